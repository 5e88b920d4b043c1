// The library's embedded resources (to be filled in).
#include "platform/host/host_platform.h"

namespace ovsetup::platform::host {

void RegisterEmbeddedResource(const EmbeddedResource&) {}
void UnregisterEmbeddedResource(std::string_view, std::string_view) {}
WinError HostResources::Find(std::string_view, std::string_view, ResourceHandle*) {
  return kErrorResourceTypeNotFound;
}
std::uint32_t HostResources::Size(ResourceHandle) { return 0; }
const void* HostResources::Load(ResourceHandle) { return nullptr; }

}  // namespace ovsetup::platform::host
