// The ANSI code page on the Win32 API. The character types are asked for in
// the system locale, whose ANSI code page is the one GetACP returns.
#include <string>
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

namespace ovsetup::platform::win32 {

WinError Win32Locale::MultiByteToWideChar(std::uint32_t code_page, std::string_view text,
                                          std::u16string* out) {
  if (out == nullptr) return kErrorInvalidParameter;
  if (text.empty()) {
    out->clear();
    return kErrorSuccess;
  }
  const int length = static_cast<int>(text.size());
  const int needed = ::MultiByteToWideChar(code_page, 0, text.data(), length, nullptr, 0);
  if (needed <= 0) return ::GetLastError();
  std::u16string wide(static_cast<std::size_t>(needed), u'\0');
  if (::MultiByteToWideChar(code_page, 0, text.data(), length,
                            reinterpret_cast<wchar_t*>(wide.data()), needed) != needed) {
    return ::GetLastError();
  }
  *out = std::move(wide);
  return kErrorSuccess;
}

WinError Win32Locale::WideCharToMultiByte(std::uint32_t code_page, std::u16string_view text,
                                          std::string* out) {
  if (out == nullptr) return kErrorInvalidParameter;
  if (text.empty()) {
    out->clear();
    return kErrorSuccess;
  }
  const auto* wide = reinterpret_cast<const wchar_t*>(text.data());
  const int length = static_cast<int>(text.size());
  const int needed =
      ::WideCharToMultiByte(code_page, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return ::GetLastError();
  std::string bytes(static_cast<std::size_t>(needed), '\0');
  if (::WideCharToMultiByte(code_page, 0, wide, length, bytes.data(), needed, nullptr,
                            nullptr) != needed) {
    return ::GetLastError();
  }
  *out = std::move(bytes);
  return kErrorSuccess;
}

}  // namespace ovsetup::platform::win32
