#include "service/net_components.h"

#include "installer/failure.h"

namespace ovsetup::service {

std::vector<std::string> TServerComponent::Domains(std::uint32_t) const { return {}; }

std::string TServerComponent::DomainController(const std::string&) const { return {}; }

std::vector<std::string> TServerComponent::Users() const { return {}; }

std::uint32_t TAccountComponent::PrivilegeLevel() const { return platform::kUserPrivGuest; }

}  // namespace ovsetup::service
