// Granting an account a right on a machine, as the deployer service's
// logon account needs "SeServiceLogonRight".
#pragma once

#include <string_view>

#include "installer/uSetupCommon.h"
#include "platform/platform.h"

namespace ovsetup::service {

// Gives `domain`\`account` the right `privilege` on `machine` unless it
// holds it already; false when it could not be given (reported). Reading
// who holds the right raises its failure to the caller.
bool DomainGrantPrivilege(platform::Platform& os, const installer::ModuleState& module,
                          std::string_view domain, std::string_view machine,
                          std::string_view account, std::string_view privilege);

}  // namespace ovsetup::service
