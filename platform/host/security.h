// The security support provider interface on the simulated machine. Its
// NTLM package runs a real NTLM exchange: the client side answers with the
// password of the identity it was given, the server side checks the answer
// against the NT hash the machine keeps for that domain's account
// (network_directory.h).
#pragma once

#include <memory>

#include "platform/security.h"

namespace ovsetup::platform::host {

class HostPlatform;

class HostSecuritySupport final : public SecuritySupport {
 public:
  explicit HostSecuritySupport(HostPlatform& owner);
  ~HostSecuritySupport() override;
  WinError LoadSecurityLibrary(std::string_view name, ModuleHandle* module) override;
  SecurityFunctionTable* InitSecurityInterface(ModuleHandle module, WinError* error) override;
  WinError FreeSecurityLibrary(ModuleHandle module) override;

 private:
  HostPlatform& owner_;
};

}  // namespace ovsetup::platform::host
