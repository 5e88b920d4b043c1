// The user's ANSI code page and what it says of each of its characters. Each
// member is the Windows call named in its comment (names differ so that the
// <windows.h> macros CharUpperBuff and CharLowerBuff cannot rename them).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win_error.h"

namespace ovsetup::platform {

// CT_CTYPE1 character type bits, as GetStringType returns them.
inline constexpr std::uint16_t kC1Upper = 0x0001;
inline constexpr std::uint16_t kC1Lower = 0x0002;
inline constexpr std::uint16_t kC1Digit = 0x0004;
inline constexpr std::uint16_t kC1Space = 0x0008;
inline constexpr std::uint16_t kC1Punct = 0x0010;
inline constexpr std::uint16_t kC1Cntrl = 0x0020;
inline constexpr std::uint16_t kC1Blank = 0x0040;
inline constexpr std::uint16_t kC1Xdigit = 0x0080;
inline constexpr std::uint16_t kC1Alpha = 0x0100;
inline constexpr std::uint16_t kC1Defined = 0x0200;

// Code pages of MultiByteToWideChar and WideCharToMultiByte.
inline constexpr std::uint32_t kCpAcp = 0;
inline constexpr std::uint32_t kCpUtf8 = 65001;

class Locale {
 public:
  virtual ~Locale() = default;

  // GetACP: the ANSI code page the "A" functions use.
  [[nodiscard]] virtual std::uint32_t AnsiCodePage() = 0;
  // GetStringTypeA with CT_CTYPE1, for text in the ANSI code page: one
  // entry of kC1* bits per byte of `text` into `types` (room for
  // text.size() entries).
  [[nodiscard]] virtual WinError CharTypes(std::string_view text, std::uint16_t* types) = 0;
  // CharUpperBuffA / CharLowerBuffA: converts `length` bytes in place and
  // returns how many were processed. A character whose other case the code
  // page cannot hold stays as it is.
  virtual std::uint32_t ToUpper(char* text, std::uint32_t length) = 0;
  virtual std::uint32_t ToLower(char* text, std::uint32_t length) = 0;
  // MultiByteToWideChar(code_page, 0, ...): `text` in the code page (kCpAcp:
  // the ANSI one) as UTF-16. Broken UTF-8 comes out as U+FFFD, bytes a code
  // page leaves undefined as Windows maps them. A code page the system does
  // not have fails with kErrorInvalidParameter and leaves `*out` untouched.
  [[nodiscard]] virtual WinError MultiByteToWideChar(std::uint32_t code_page,
                                                     std::string_view text,
                                                     std::u16string* out) = 0;
  // WideCharToMultiByte(code_page, 0, ..., NULL, NULL): UTF-16 in the code
  // page; a character it cannot hold becomes the default character '?'.
  [[nodiscard]] virtual WinError WideCharToMultiByte(std::uint32_t code_page,
                                                     std::u16string_view text,
                                                     std::string* out) = 0;
};

// Text from one code page to another through UTF-16, as the two calls above
// do it; on failure `*out` is untouched.
[[nodiscard]] WinError RecodeText(Locale& locale, std::uint32_t from, std::uint32_t to,
                                  std::string_view text, std::string* out);

}  // namespace ovsetup::platform
