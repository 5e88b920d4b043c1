#include "platform/dialogs.h"

#include <stdexcept>

namespace ovsetup::platform {

Control* Form::Find(std::string_view control_name) {
  for (Control& c : controls) {
    if (c.name == control_name) return &c;
  }
  return nullptr;
}

const Control* Form::Find(std::string_view control_name) const {
  for (const Control& c : controls) {
    if (c.name == control_name) return &c;
  }
  return nullptr;
}

Control& Form::At(std::string_view control_name) {
  if (Control* c = Find(control_name)) return *c;
  throw std::logic_error("The form " + name + " has no control " + std::string(control_name));
}

}  // namespace ovsetup::platform
