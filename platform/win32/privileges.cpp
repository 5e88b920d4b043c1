// The process token's privileges on the Windows API.
#include <string>

#include <windows.h>

#include "platform/win32/win32_platform.h"

namespace ovsetup::platform::win32 {

WinError Win32Privileges::OpenProcessToken(std::uint32_t access, TokenHandle* token) {
  if (token == nullptr) return kErrorInvalidParameter;
  HANDLE opened = nullptr;
  if (!::OpenProcessToken(::GetCurrentProcess(), access, &opened)) return ::GetLastError();
  *token = reinterpret_cast<TokenHandle>(opened);
  return kErrorSuccess;
}

WinError Win32Privileges::LookupPrivilegeValueA(std::string_view system, std::string_view name,
                                                Luid* luid) {
  if (luid == nullptr) return kErrorInvalidParameter;
  if (system.find('\0') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return kErrorNoSuchPrivilege;
  }
  const std::string system_text(system), name_text(name);
  LUID value{};
  if (!::LookupPrivilegeValueA(system.empty() ? nullptr : system_text.c_str(), name_text.c_str(),
                               &value)) {
    return ::GetLastError();
  }
  luid->LowPart = value.LowPart;
  luid->HighPart = value.HighPart;
  return kErrorSuccess;
}

WinError Win32Privileges::AdjustTokenPrivilege(TokenHandle token, const Luid& luid,
                                               std::uint32_t attributes, WinError* last_error) {
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Luid.LowPart = luid.LowPart;
  privileges.Privileges[0].Luid.HighPart = luid.HighPart;
  privileges.Privileges[0].Attributes = attributes;
  // A call that succeeds tells in the last error whether every privilege
  // was held; cleared first so that an older error is never read as that.
  ::SetLastError(kErrorSuccess);
  const BOOL ok = ::AdjustTokenPrivileges(reinterpret_cast<HANDLE>(token), FALSE, &privileges, 0,
                                          nullptr, nullptr);
  const WinError error = ::GetLastError();
  if (last_error != nullptr) *last_error = error;
  return ok ? kErrorSuccess : error;
}

WinError Win32Privileges::CloseToken(TokenHandle token) {
  return ::CloseHandle(reinterpret_cast<HANDLE>(token)) ? kErrorSuccess : ::GetLastError();
}

}  // namespace ovsetup::platform::win32
