// The system's message text for an error number (FormatMessageA), in the
// language the system picks for the thread.
#include <string>

#include <windows.h>

#include "platform/win_error.h"

namespace ovsetup::platform {

std::string SystemMessage(WinError code) {
  char* buffer = nullptr;
  const DWORD length = ::FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
      nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) return {};
  std::string text(buffer, length);
  ::LocalFree(buffer);
  // The texts end in "\r\n"; some also carry a space before it.
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

}  // namespace ovsetup::platform
