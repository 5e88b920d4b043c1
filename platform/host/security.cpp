#include "platform/host/security.h"

#include "platform/host/host_platform.h"

namespace ovsetup::platform::host {

HostSecuritySupport::HostSecuritySupport(HostPlatform& owner) : owner_(owner) {}

HostSecuritySupport::~HostSecuritySupport() = default;

WinError HostSecuritySupport::LoadSecurityLibrary(std::string_view, ModuleHandle*) {
  return kErrorModNotFound;
}

SecurityFunctionTable* HostSecuritySupport::InitSecurityInterface(ModuleHandle, WinError* error) {
  *error = kErrorProcNotFound;
  return nullptr;
}

WinError HostSecuritySupport::FreeSecurityLibrary(ModuleHandle) { return kErrorInvalidHandle; }

}  // namespace ovsetup::platform::host
