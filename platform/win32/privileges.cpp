// The process token's privileges on the Windows API.
#include "platform/win32/win32_platform.h"

namespace ovsetup::platform::win32 {

WinError Win32Privileges::OpenProcessToken(std::uint32_t, TokenHandle*) {
  return kErrorCallNotImplemented;
}
WinError Win32Privileges::LookupPrivilegeValueA(std::string_view, std::string_view, Luid*) {
  return kErrorCallNotImplemented;
}
WinError Win32Privileges::AdjustTokenPrivilege(TokenHandle, const Luid&, std::uint32_t,
                                               WinError*) {
  return kErrorCallNotImplemented;
}
WinError Win32Privileges::CloseToken(TokenHandle) { return kErrorCallNotImplemented; }

}  // namespace ovsetup::platform::win32
