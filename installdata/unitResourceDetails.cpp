#include "installdata/unitResourceDetails.h"

namespace ovsetup::installdata {

std::string TResourceDetails::ResourceTypeText() const {
  return type_.IsNumber() ? std::to_string(type_.number) : type_.name;
}

}  // namespace ovsetup::installdata
