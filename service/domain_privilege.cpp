#include "service/domain_privilege.h"

namespace ovsetup::service {

bool DomainGrantPrivilege(platform::Platform&, const installer::ModuleState&, std::string_view,
                          std::string_view, std::string_view, std::string_view) {
  return false;
}

}  // namespace ovsetup::service
