/*
 * Wraps the platform's network-management calls for the login dialog's components. Each method
 * makes one NetApi call, asking ServerName (or, for a domain controller, this computer), fills a
 * local from the call's out-parameter and passes the status through Check. Components hold
 * references, so the Platform and the server component must outlive them.
 */
#include "service/net_components.h"

#include "installer/failure.h"

namespace ovsetup::service {

namespace {

// Any status but kNerrSuccess raises OSFailure carrying that status, so callers never see a partly
// filled result.
void Check(platform::WinError status) {
  if (status != platform::kNerrSuccess) throw installer::OSFailure(status);
}

}  // namespace

std::vector<std::string> TServerComponent::Domains(std::uint32_t type) const {
  std::vector<std::string> names;
  Check(os_.NetApi().ServerEnum(ServerName, type, "", &names));
  return names;
}

std::string TServerComponent::DomainController(const std::string& domain) const {
  // Asked of this computer: ServerName may be another domain's controller,
  // which knows nothing of this one's trusts.
  std::string controller;
  Check(os_.NetApi().GetDCName("", domain, &controller));
  return controller;
}

std::vector<std::string> TServerComponent::Users() const {
  std::vector<std::string> names;
  Check(os_.NetApi().UserEnum(ServerName, platform::kFilterNormalAccount, &names));
  return names;
}

std::uint32_t TAccountComponent::PrivilegeLevel() const {
  // The guest level is only a starting value: a failing call raises before it could be returned.
  std::uint32_t privilege = platform::kUserPrivGuest;
  Check(server_.os().NetApi().UserGetPrivilege(server_.ServerName, UserName, &privilege));
  return privilege;
}

}  // namespace ovsetup::service
