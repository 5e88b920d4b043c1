// The shell on the Win32 API.
#include <string>

#include <windows.h>
#include <shellapi.h>

#include "platform/win32/win32_platform.h"

namespace ovsetup::platform::win32 {

std::uintptr_t Win32Shell::Execute(std::string_view verb, std::string_view file,
                                   std::string_view parameters, std::string_view directory,
                                   int show) {
  const std::string v(verb), f(file), p(parameters), d(directory);
  HINSTANCE result = ::ShellExecuteA(nullptr, v.empty() ? nullptr : v.c_str(), f.c_str(),
                                     p.empty() ? nullptr : p.c_str(),
                                     d.empty() ? nullptr : d.c_str(), show);
  return reinterpret_cast<std::uintptr_t>(result);
}

}  // namespace ovsetup::platform::win32
