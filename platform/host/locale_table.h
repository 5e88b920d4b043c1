// What an ANSI code page says of each of its 256 bytes, as the simulated
// machine answers GetStringTypeA, CharUpperBuffA and CharLowerBuffA.
#pragma once

#include <cstdint>

namespace ovsetup::platform::host {

struct CodePageCharacters {
  std::uint32_t code_page = 0;
  std::uint16_t types[256] = {};  // CT_CTYPE1 bits (platform/locale.h)
  unsigned char upper[256] = {};  // the byte itself when it has no other case
  unsigned char lower[256] = {};
};

// Each byte is read as the Unicode character the code page gives it (a byte
// the code page leaves undefined as the control character of its number),
// classified and case-mapped by fixed Unicode rules; a case whose character
// the code page has no byte for leaves the byte as it is.
[[nodiscard]] CodePageCharacters DescribeCodePage(std::uint32_t code_page);

}  // namespace ovsetup::platform::host
