// The ANSI code page of the simulated machine. Each byte is read as the
// Unicode character the code page gives it (the same conversion the machine
// file uses); that character is classified and case-mapped through the
// C library's fixed "C.UTF-8" locale, never the process's own, so that the
// answers are the same whatever the environment of the program.
#include <locale.h>
#include <wctype.h>

#include <cstring>
#include <optional>
#include <string>

#include "platform/host/locale_table.h"
#include "platform/host/machine.h"
#include "platform/locale.h"

namespace ovsetup::platform::host {
namespace {

// The fixed locale, made once; null when the C library has none, and then
// only ASCII is classified.
locale_t UnicodeLocale() {
  static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  return locale;
}

// The first code point of UTF-8 text; 0xFFFFFFFF when there is none.
char32_t DecodeOne(const std::string& text) {
  if (text.empty()) return 0xFFFFFFFFu;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = b(0);
  if (lead < 0x80) return text.size() == 1 ? lead : 0xFFFFFFFFu;
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || text.size() != length) return 0xFFFFFFFFu;
  char32_t cp = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (b(i) & 0x3F);
  return cp;
}

std::string EncodeOne(char32_t cp) {
  std::string out;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

std::uint16_t AsciiTypes(char32_t c) {
  std::uint16_t t = kC1Defined;
  if (c < 0x20 || c == 0x7F) t |= kC1Cntrl;
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) t |= kC1Space;
  if (c == 0x09 || c == 0x20) t |= kC1Blank;
  if (c >= '0' && c <= '9') t |= kC1Digit | kC1Xdigit;
  if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) t |= kC1Xdigit;
  if (c >= 'A' && c <= 'Z') t |= kC1Upper | kC1Alpha;
  if (c >= 'a' && c <= 'z') t |= kC1Lower | kC1Alpha;
  if (c > 0x20 && c < 0x7F && (t & (kC1Alpha | kC1Digit)) == 0) t |= kC1Punct;
  return t;
}

bool In(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

// Combining marks: Windows gives them no class but "defined".
bool IsCombiningMark(char32_t c) {
  return In(c, 0x0300, 0x036F) || In(c, 0x0483, 0x0489) || In(c, 0x0591, 0x05BD) ||
         c == 0x05BF || In(c, 0x05C1, 0x05C2) || In(c, 0x05C4, 0x05C5) || c == 0x05C7 ||
         In(c, 0x064B, 0x065F) || c == 0x0670 || c == 0x0E31 || In(c, 0x0E34, 0x0E3A) ||
         In(c, 0x0E47, 0x0E4E);
}

// Symbols beyond Latin-1 (currency, letterlike, spacing accents): Windows
// does not count them as punctuation, the C library does.
bool IsPlainSymbol(char32_t c) {
  return In(c, 0x02D8, 0x02DD) || In(c, 0x0384, 0x0385) || c == 0x0E3F ||
         In(c, 0x20A0, 0x20CF) || In(c, 0x2100, 0x214F);
}

// Decimal digits of other scripts: digits to Windows, letters to the C
// library.
bool IsOtherDigit(char32_t c) {
  return In(c, 0x0660, 0x0669) || In(c, 0x06F0, 0x06F9) || In(c, 0x0E50, 0x0E59);
}

std::uint16_t Classify(char32_t c) {
  if (c < 0x80) return AsciiTypes(c);
  const locale_t l = UnicodeLocale();
  if (l == static_cast<locale_t>(nullptr) || c == 0xFFFFFFFFu) return 0;
  if (IsCombiningMark(c) || IsPlainSymbol(c)) return kC1Defined;
  if (IsOtherDigit(c)) return kC1Defined | kC1Digit;
  if (c == 0x00AD) return kC1Defined | kC1Cntrl | kC1Punct;      // soft hyphen
  if (In(c, 0x200B, 0x200F)) return kC1Defined | kC1Cntrl;       // joiners, direction marks
  const auto w = static_cast<wint_t>(c);
  std::uint16_t t = kC1Defined;
  if (iswupper_l(w, l)) t |= kC1Upper;
  if (iswlower_l(w, l)) t |= kC1Lower;
  if (iswdigit_l(w, l)) t |= kC1Digit;
  if (iswspace_l(w, l)) t |= kC1Space;
  if (iswpunct_l(w, l)) t |= kC1Punct;
  if (iswcntrl_l(w, l)) t |= kC1Cntrl;
  if (iswblank_l(w, l)) t |= kC1Blank;
  if (iswxdigit_l(w, l)) t |= kC1Xdigit;
  if (iswalpha_l(w, l)) t |= kC1Alpha;
  // Windows counts the no-break spaces as spaces; the C library does not.
  if (c == 0x00A0 || c == 0x2007 || c == 0x202F) t = (t & ~kC1Punct) | kC1Space | kC1Blank;
  // Superscript digits are digits to Windows (and still punctuation).
  if (c == 0x00B2 || c == 0x00B3 || c == 0x00B9) t |= kC1Digit;
  // The ordinal indicators and the micro sign are letters that Windows
  // also counts as punctuation.
  if (c == 0x00AA || c == 0x00B5 || c == 0x00BA) t |= kC1Punct;
  return t;
}

char32_t Upper(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 0x20 : c;
  const locale_t l = UnicodeLocale();
  return l == static_cast<locale_t>(nullptr) ? c : static_cast<char32_t>(towupper_l(static_cast<wint_t>(c), l));
}

char32_t Lower(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
  const locale_t l = UnicodeLocale();
  return l == static_cast<locale_t>(nullptr) ? c : static_cast<char32_t>(towlower_l(static_cast<wint_t>(c), l));
}

// The byte standing for `cp` in the code page, or `fallback` when the code
// page has no single byte for it.
unsigned char ToByte(char32_t cp, std::uint32_t code_page, unsigned char fallback) {
  std::string ansi;
  if (!Utf8ToAnsi(EncodeOne(cp), code_page, &ansi) || ansi.size() != 1) return fallback;
  return static_cast<unsigned char>(ansi[0]);
}


// The character a byte stands for in the code page; nothing when the code
// page leaves the byte undefined.
std::optional<char32_t> CharacterOf(unsigned char byte, std::uint32_t code_page) {
  // A space after the byte makes converters that wait for a combining mark
  // (1255, 1258) give the character out.
  const char pair[2] = {static_cast<char>(byte), ' '};
  std::string utf8 = AnsiToUtf8(std::string_view(pair, 2), code_page);
  if (utf8.empty() || utf8.back() != ' ') return std::nullopt;
  utf8.pop_back();
  const char32_t cp = DecodeOne(utf8);
  std::string back;
  if (cp == 0xFFFFFFFFu || !Utf8ToAnsi(utf8, code_page, &back) ||
      back != std::string(1, static_cast<char>(byte))) {
    return std::nullopt;
  }
  return cp;
}

// The other case of `c` when the pair holds both ways; else `c`. Windows
// leaves out the one-way mappings (dotted capital I, dotless small i, the
// final sigma, the micro sign).
char32_t OtherCase(char32_t c, char32_t (*to)(char32_t), char32_t (*back)(char32_t)) {
  const char32_t other = to(c);
  return other != c && back(other) == c ? other : c;
}

}  // namespace

CodePageCharacters DescribeCodePage(std::uint32_t code_page) {
  CodePageCharacters table;
  table.code_page = code_page;
  for (int i = 0; i < 256; ++i) {
    const auto byte = static_cast<unsigned char>(i);
    table.upper[i] = table.lower[i] = byte;
    const std::optional<char32_t> cp = CharacterOf(byte, code_page);
    if (!cp) {
      // Windows reads an undefined byte as a C1 control character (0x80 to
      // 0x9F) or a private-use character (the rest).
      table.types[i] = byte >= 0x80 && byte <= 0x9F ? kC1Defined | kC1Cntrl : kC1Defined;
      continue;
    }
    table.types[i] = Classify(*cp);
    table.upper[i] = ToByte(OtherCase(*cp, Upper, Lower), code_page, byte);
    table.lower[i] = ToByte(OtherCase(*cp, Lower, Upper), code_page, byte);
  }
  return table;
}

}  // namespace ovsetup::platform::host
