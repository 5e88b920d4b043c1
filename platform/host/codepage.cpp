// ANSI code page <-> UTF-8 for the machine file, through the C library's
// iconv (the simulated machine's one use of it).
#include <iconv.h>

#include <cerrno>
#include <string>

#include "platform/host/machine.h"

namespace ovsetup::platform::host {
namespace {

std::string IconvName(std::uint32_t code_page) {
  switch (code_page) {
    case 65001: return "UTF-8";
    case 28591: return "ISO-8859-1";
    case 20127: return "ASCII";
    default: return "CP" + std::to_string(code_page);
  }
}

// Converts all of `in`; false when iconv cannot (unknown set, invalid or
// unmappable input).
bool Convert(const std::string& from, const std::string& to, std::string_view in,
             std::string* out) {
  iconv_t cd = iconv_open(to.c_str(), from.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string result;
  std::string input(in);
  char* src = input.data();
  std::size_t src_left = input.size();
  char buffer[512];
  bool ok = true;
  while (src_left > 0) {
    char* dst = buffer;
    std::size_t dst_left = sizeof buffer;
    std::size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    result.append(buffer, sizeof buffer - dst_left);
    if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
      ok = false;
      break;
    }
  }
  if (ok) {
    // Stateful converters (CP1255, CP1258 compose letters with their marks)
    // hold back the last character until told the input has ended.
    char* dst = buffer;
    std::size_t dst_left = sizeof buffer;
    if (iconv(cd, nullptr, nullptr, &dst, &dst_left) == static_cast<std::size_t>(-1)) ok = false;
    result.append(buffer, sizeof buffer - dst_left);
  }
  iconv_close(cd);
  if (ok) *out = std::move(result);
  return ok;
}

void AppendUtf8(std::uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

std::string AnsiToUtf8(std::string_view text, std::uint32_t code_page) {
  std::string out;
  if (Convert(IconvName(code_page), "UTF-8", text, &out)) return out;
  // Byte by byte: a byte the code page leaves undefined keeps its own
  // number as a code point, as MultiByteToWideChar does for them.
  out.clear();
  for (unsigned char byte : text) {
    std::string one;
    if (Convert(IconvName(code_page), "UTF-8", std::string_view(reinterpret_cast<char*>(&byte), 1),
                &one)) {
      out += one;
    } else {
      AppendUtf8(byte, &out);
    }
  }
  return out;
}

bool Utf8ToAnsi(std::string_view text, std::uint32_t code_page, std::string* out) {
  return Convert("UTF-8", IconvName(code_page), text, out);
}

}  // namespace ovsetup::platform::host
