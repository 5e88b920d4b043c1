// The ANSI code page of the simulated machine (see locale_table.cpp for how
// its characters are described).
#include "platform/host/host_platform.h"
#include "platform/host/locale_table.h"
#include "platform/host/machine.h"

namespace ovsetup::platform::host {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf16(char32_t c, std::u16string* out) {
  if (c < 0x10000) {
    out->push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// UTF-8 as Windows reads it without MB_ERR_INVALID_CHARS: every byte that
// starts no valid sequence (overlong forms, surrogates and values past
// U+10FFFF included) is one U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    std::size_t length = 0;
    char32_t c = 0;
    char32_t least = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2, c = b & 0x1F, least = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      length = 3, c = b & 0x0F, least = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      length = 4, c = b & 0x07, least = 0x10000;
    }
    bool valid = length != 0 && i + length <= text.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) valid = false;
      c = (c << 6) | (next & 0x3F);
    }
    if (valid && (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))) valid = false;
    if (valid) {
      AppendUtf16(c, &out);
      i += length;
    } else {
      out.push_back(static_cast<char16_t>(kReplacement));
      ++i;
    }
  }
  return out;
}

// Code points of UTF-16; a surrogate without its pair is U+FFFD.
template <typename Each>
void ForEachCodePoint(std::u16string_view text, Each each) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = kReplacement;
    }
    each(c);
  }
}

}  // namespace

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

namespace ovsetup::platform::host {

WinError HostLocale::MultiByteToWideChar(std::uint32_t code_page, std::string_view text,
                                         std::u16string* out) {
  if (out == nullptr) return kErrorInvalidParameter;
  if (code_page == kCpAcp) code_page = AnsiCodePage();
  if (code_page == kCpUtf8) {
    *out = Utf8ToUtf16(text);
    return kErrorSuccess;
  }
  if (!CodePageKnown(code_page)) return kErrorInvalidParameter;
  *out = Utf8ToUtf16(AnsiToUtf8(text, code_page));
  return kErrorSuccess;
}

WinError HostLocale::WideCharToMultiByte(std::uint32_t code_page, std::u16string_view text,
                                         std::string* out) {
  if (out == nullptr) return kErrorInvalidParameter;
  if (code_page == kCpAcp) code_page = AnsiCodePage();
  if (code_page != kCpUtf8 && !CodePageKnown(code_page)) return kErrorInvalidParameter;
  std::string utf8;
  utf8.reserve(text.size());
  ForEachCodePoint(text, [&](char32_t c) { AppendUtf8(c, &utf8); });
  if (code_page == kCpUtf8) {
    *out = std::move(utf8);
    return kErrorSuccess;
  }
  std::string converted;
  if (Utf8ToAnsi(utf8, code_page, &converted)) {
    *out = std::move(converted);
    return kErrorSuccess;
  }
  // Some character has no place in the code page: one at a time, so that
  // only those become the default character.
  converted.clear();
  ForEachCodePoint(text, [&](char32_t c) {
    std::string one;
    std::string in;
    AppendUtf8(c, &in);
    if (c != kReplacement && Utf8ToAnsi(in, code_page, &one)) {
      converted += one;
    } else {
      converted.push_back('?');
    }
  });
  *out = std::move(converted);
  return kErrorSuccess;
}

}  // namespace ovsetup::platform::host
