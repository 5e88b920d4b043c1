// Modules by name (to be filled in).
#include "platform/host/host_platform.h"

namespace ovsetup::platform::host {

struct HostModules::State {};
HostModules::HostModules(HostPlatform& owner) : owner_(owner), state_(std::make_unique<State>()) {}
HostModules::~HostModules() = default;
WinError HostModules::Load(std::string_view, ModuleHandle*) { return kErrorModNotFound; }
void* HostModules::GetProcAddress(ModuleHandle, std::string_view, WinError* error) {
  *error = kErrorInvalidHandle;
  return nullptr;
}
WinError HostModules::FreeLibrary(ModuleHandle) { return kErrorInvalidHandle; }

}  // namespace ovsetup::platform::host
