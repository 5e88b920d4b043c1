// The process's command line on the Windows API.
#include "platform/win32/win32_platform.h"

#include <windows.h>

namespace ovsetup::platform::win32 {

std::string Win32CommandLine::GetCommandLineA() {
  const char* line = ::GetCommandLineA();
  return line != nullptr ? std::string(line) : std::string();
}

}  // namespace ovsetup::platform::win32
