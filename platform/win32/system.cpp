// The system's folders and the error mode on the Windows API.
#include "platform/win32/win32_platform.h"

namespace ovsetup::platform::win32 {

std::uint32_t Win32System::SetErrorMode(std::uint32_t) { return 0; }
std::uint32_t Win32System::GetSystemDirectoryA(char*, std::uint32_t, WinError* error) {
  *error = kErrorCallNotImplemented;
  return 0;
}
std::uint32_t Win32System::GetWindowsDirectoryA(char*, std::uint32_t, WinError* error) {
  *error = kErrorCallNotImplemented;
  return 0;
}

}  // namespace ovsetup::platform::win32
