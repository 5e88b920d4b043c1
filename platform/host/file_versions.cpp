// Version resources of files on the simulated machine.
#include "platform/host/host_platform.h"

namespace ovsetup::platform::host {

std::uint32_t HostFileVersions::GetFileVersionInfoSizeA(std::string_view, WinError* error) {
  if (error != nullptr) *error = kErrorCallNotImplemented;
  return 0;
}
WinError HostFileVersions::GetFileVersionInfoA(std::string_view, std::uint32_t, void*) {
  return kErrorCallNotImplemented;
}
bool HostFileVersions::VerQueryValueA(void*, std::string_view, const void**, std::uint32_t*) {
  return false;
}

}  // namespace ovsetup::platform::host
