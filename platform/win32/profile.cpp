// Profile files on the Win32 API.
#include <string>

#include <windows.h>

#include "platform/win32/win32_platform.h"

namespace ovsetup::platform::win32 {

WinError Win32Profiles::WriteProfileString(std::string_view path, std::string_view section,
                                           std::string_view key, std::string_view value) {
  const std::string file(path), s(section), k(key), v(value);
  if (!::WritePrivateProfileStringA(s.c_str(), k.c_str(), v.c_str(), file.c_str())) {
    const DWORD error = ::GetLastError();
    return error != ERROR_SUCCESS ? error : ERROR_WRITE_FAULT;
  }
  return kErrorSuccess;
}

}  // namespace ovsetup::platform::win32
