// The simulated machine's folders and the error mode.
#include "platform/host/host_platform.h"

namespace ovsetup::platform::host {

std::uint32_t HostSystem::SetErrorMode(std::uint32_t mode) {
  const std::uint32_t previous = error_mode_;
  error_mode_ = mode;
  return previous;
}
std::uint32_t HostSystem::GetSystemDirectoryA(char*, std::uint32_t, WinError* error) {
  *error = kErrorCallNotImplemented;
  return 0;
}
std::uint32_t HostSystem::GetWindowsDirectoryA(char*, std::uint32_t, WinError* error) {
  *error = kErrorCallNotImplemented;
  return 0;
}

}  // namespace ovsetup::platform::host
