// Version resources of files through version.dll.
#include "platform/win32/win32_platform.h"

namespace ovsetup::platform::win32 {

std::uint32_t Win32FileVersions::GetFileVersionInfoSizeA(std::string_view, WinError* error) {
  if (error != nullptr) *error = kErrorCallNotImplemented;
  return 0;
}
WinError Win32FileVersions::GetFileVersionInfoA(std::string_view, std::uint32_t, void*) {
  return kErrorCallNotImplemented;
}
bool Win32FileVersions::VerQueryValueA(void*, std::string_view, const void**, std::uint32_t*) {
  return false;
}

}  // namespace ovsetup::platform::win32
