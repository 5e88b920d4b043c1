// The ANSI code page of the simulated machine (see locale_table.cpp for how
// its characters are described).
#include "platform/host/host_platform.h"
#include "platform/host/locale_table.h"

namespace ovsetup::platform::host {

std::uint32_t HostLocale::AnsiCodePage() {
  Machine* m = owner_.CurrentMachine();
  return m != nullptr ? m->ansi_code_page : 1252;
}

const CodePageCharacters& HostLocale::Current() {
  const std::uint32_t code_page = AnsiCodePage();
  if (!table_ || table_->code_page != code_page) table_ = DescribeCodePage(code_page);
  return *table_;
}

WinError HostLocale::CharTypes(std::string_view text, std::uint16_t* types) {
  if (types == nullptr && !text.empty()) return kErrorInvalidParameter;
  const CodePageCharacters& table = Current();
  for (std::size_t i = 0; i < text.size(); ++i) {
    types[i] = table.types[static_cast<unsigned char>(text[i])];
  }
  return kErrorSuccess;
}

std::uint32_t HostLocale::ToUpper(char* text, std::uint32_t length) {
  if (text == nullptr) return 0;
  const CodePageCharacters& table = Current();
  for (std::uint32_t i = 0; i < length; ++i) {
    text[i] = static_cast<char>(table.upper[static_cast<unsigned char>(text[i])]);
  }
  return length;
}

std::uint32_t HostLocale::ToLower(char* text, std::uint32_t length) {
  if (text == nullptr) return 0;
  const CodePageCharacters& table = Current();
  for (std::uint32_t i = 0; i < length; ++i) {
    text[i] = static_cast<char>(table.lower[static_cast<unsigned char>(text[i])]);
  }
  return length;
}

}  // namespace ovsetup::platform::host
