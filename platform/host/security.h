// The security support provider interface on the simulated machine. Its
// NTLM package runs a real NTLM exchange (gss-ntlmssp's GSSAPI mechanism):
// the client side answers with the password of the identity it was given,
// the server side checks the answer against the NT hash the machine keeps
// for that domain's account (network_directory.h).
//
// The machine has both security libraries, "security.dll" and
// "Secur32.dll"; their one function table lives in this object, for the
// process, as do the credentials and contexts it hands out.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "platform/security.h"

namespace ovsetup::platform::host {

class HostPlatform;
class HostNtlmPackage;

class HostSecuritySupport final : public SecuritySupport {
 public:
  explicit HostSecuritySupport(HostPlatform& owner);
  ~HostSecuritySupport() override;
  WinError LoadSecurityLibrary(std::string_view name, ModuleHandle* module) override;
  SecurityFunctionTable* InitSecurityInterface(ModuleHandle module, WinError* error) override;
  WinError FreeSecurityLibrary(ModuleHandle module) override;

 private:
  HostPlatform& owner_;
  // Module handle to the number of loads not yet freed.
  std::map<ModuleHandle, std::uint32_t> loads_;
  std::unique_ptr<HostNtlmPackage> package_;
};

}  // namespace ovsetup::platform::host
