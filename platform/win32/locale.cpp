// The ANSI code page on the Win32 API. The character types are asked for in
// the system locale, whose ANSI code page is the one GetACP returns.
#include <vector>

#include <windows.h>

#include "platform/win32/win32_platform.h"

namespace ovsetup::platform::win32 {

std::uint32_t Win32Locale::AnsiCodePage() { return ::GetACP(); }

WinError Win32Locale::CharTypes(std::string_view text, std::uint16_t* types) {
  if (text.empty()) return kErrorSuccess;
  std::vector<WORD> out(text.size());
  if (!::GetStringTypeA(LOCALE_SYSTEM_DEFAULT, CT_CTYPE1, text.data(),
                        static_cast<int>(text.size()), out.data())) {
    return ::GetLastError();
  }
  for (std::size_t i = 0; i < out.size(); ++i) types[i] = out[i];
  return kErrorSuccess;
}

std::uint32_t Win32Locale::ToUpper(char* text, std::uint32_t length) {
  return ::CharUpperBuffA(text, length);
}

std::uint32_t Win32Locale::ToLower(char* text, std::uint32_t length) {
  return ::CharLowerBuffA(text, length);
}

}  // namespace ovsetup::platform::win32
