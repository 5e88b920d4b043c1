// Global memory (to be filled in).
#include "platform/host/host_platform.h"

namespace ovsetup::platform::host {

struct HostMemory::State {};
HostMemory::HostMemory() : state_(std::make_unique<State>()) {}
HostMemory::~HostMemory() = default;
void* HostMemory::GlobalAlloc(std::uint32_t, std::size_t, WinError* error) {
  *error = kErrorNotEnoughMemory;
  return nullptr;
}
void* HostMemory::GlobalFree(void* block, WinError* error) {
  *error = kErrorInvalidHandle;
  return block;
}

}  // namespace ovsetup::platform::host
