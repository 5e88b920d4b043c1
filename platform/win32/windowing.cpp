// Top-level windows on the Windows API.
#include "platform/win32/win32_platform.h"

namespace ovsetup::platform::win32 {

WinError Win32Windowing::EnumWindows(EnumWindowsProc, std::intptr_t) {
  return kErrorCallNotImplemented;
}
std::uint32_t Win32Windowing::GetWindowThreadProcessId(WindowHandle, std::uint32_t* process_id) {
  if (process_id != nullptr) *process_id = 0;
  return 0;
}
WinError Win32Windowing::PostMessageA(WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) {
  return kErrorCallNotImplemented;
}

}  // namespace ovsetup::platform::win32
