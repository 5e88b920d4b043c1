/*
 * Converts text between an ANSI code page and UTF-8, and prepares library text for one-line
 * display. On Windows, conversion goes through UTF-16 using the process's ANSI code page (CP_ACP);
 * elsewhere it forwards to platform::host with the codec's code_page_. EscapeControls and
 * SplitShownLines are the same on every platform.
 */
#include "host/text.h"

#include <cstdio>

#if defined(_WIN32)
#include <windows.h>
#else
#include "platform/host/machine.h"
#endif

namespace ovsetup::hostapp {

#if defined(_WIN32)

namespace {
bool Recode(unsigned from, unsigned to, const std::string& in, std::string* out, bool strict) {
  // Empty input returns early, because the size queries would return 0, which reads as failure.
  if (in.empty()) {
    out->clear();
    return true;
  }
  // In strict mode, bad input bytes fail, and for a non-UTF-8 target any unmappable character sets
  // lossy. After a lossy conversion, out still holds the converted text.
  const DWORD flags = strict ? MB_ERR_INVALID_CHARS : 0;
  int wide_length = MultiByteToWideChar(from, flags, in.data(), static_cast<int>(in.size()), nullptr, 0);
  if (wide_length <= 0) return false;
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  MultiByteToWideChar(from, flags, in.data(), static_cast<int>(in.size()), wide.data(), wide_length);
  BOOL lossy = FALSE;
  // The lossy flag stays null for CP_UTF8, which WideCharToMultiByte rejects it with.
  BOOL* lossy_ptr = (strict && to != CP_UTF8) ? &lossy : nullptr;
  int length = WideCharToMultiByte(to, 0, wide.data(), wide_length, nullptr, 0, nullptr, lossy_ptr);
  if (length <= 0) return false;
  out->assign(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(to, 0, wide.data(), wide_length, out->data(), length, nullptr, lossy_ptr);
  return !lossy;
}
}  // namespace

std::string TextCodec::ToUtf8(const std::string& ansi) const {
  std::string out;
  // Conversion is not strict here, and on failure the input is returned unchanged.
  return Recode(CP_ACP, CP_UTF8, ansi, &out, false) ? out : ansi;
}

bool TextCodec::FromUtf8(const std::string& utf8, std::string* ansi) const {
  return Recode(CP_UTF8, CP_ACP, utf8, ansi, true);
}

#else

std::string TextCodec::ToUtf8(const std::string& ansi) const {
  return platform::host::AnsiToUtf8(ansi, code_page_);
}

bool TextCodec::FromUtf8(const std::string& utf8, std::string* ansi) const {
  return platform::host::Utf8ToAnsi(utf8, code_page_, ansi);
}

#endif

// Only C0 controls and 0x7F change; "a\tb" plus byte 0x01 becomes a\tb\x01. Bytes from 0x80 up
// pass through, so UTF-8 stays intact.
std::string EscapeControls(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\x%02X", c);
          out += buffer;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out;
}

// CR, LF, VT and FF each end a line, and CRLF counts as one break. A final break adds no empty
// line: "a\n" gives ["a"], "" gives [""] and "a\n\nb" gives ["a", "", "b"]. The views point into
// text, which must outlive them.
std::vector<std::string_view> SplitShownLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t begin = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n' && c != '\v' && c != '\f') continue;
    lines.push_back(text.substr(begin, i - begin));
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    begin = i + 1;
  }
  if (begin < text.size() || lines.empty()) lines.push_back(text.substr(begin));
  return lines;
}

}  // namespace ovsetup::hostapp
