// The computer name and account lookups on the Windows API.
#include <string>
#include <vector>

#include "platform/win32/win32_platform.h"

#include <windows.h>
#include <sddl.h>

#undef GetComputerName
#undef LookupAccountSid

namespace ovsetup::platform::win32 {

WinError Win32Accounts::GetComputerName(char* buffer, std::uint32_t* size) {
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  DWORD room = *size;
  if (!::GetComputerNameA(buffer, &room)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_BUFFER_OVERFLOW) *size = room;
    return error;
  }
  *size = room;
  return ERROR_SUCCESS;
}

WinError Win32Accounts::LookupAccountSid(std::string_view sid, AccountName* account) {
  const std::string text(sid);
  PSID binary = nullptr;
  if (!::ConvertStringSidToSidA(text.c_str(), &binary)) return ::GetLastError();
  std::vector<char> name(64);
  std::vector<char> domain(64);
  WinError result = ERROR_SUCCESS;
  SID_NAME_USE use = SidTypeUnknown;
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD name_size = static_cast<DWORD>(name.size());
    DWORD domain_size = static_cast<DWORD>(domain.size());
    if (::LookupAccountSidA(nullptr, binary, name.data(), &name_size, domain.data(),
                            &domain_size, &use)) {
      result = ERROR_SUCCESS;
      break;
    }
    result = ::GetLastError();
    if (result != ERROR_INSUFFICIENT_BUFFER) break;
    // The sizes asked for include the NUL.
    name.resize(name_size > name.size() ? name_size : name.size());
    domain.resize(domain_size > domain.size() ? domain_size : domain.size());
  }
  ::LocalFree(binary);
  if (result != ERROR_SUCCESS) return result;
  account->name = name.data();
  account->domain = domain.data();
  account->use = static_cast<std::uint32_t>(use);
  return ERROR_SUCCESS;
}

}  // namespace ovsetup::platform::win32
