/*
 * Formats a Guid as its 38-character braced, upper-case hexadecimal text and parses that exact
 * form back, taking digits in either case; parsing checks the braces and dashes by position before
 * reading any digits.
 */
#include <cstdio>

#include "platform/winsock.h"

namespace ovsetup::platform {

std::string GuidText(const Guid& g) {
  // 38 characters plus the terminating NUL.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(g.data1), static_cast<unsigned>(g.data2),
                static_cast<unsigned>(g.data3), g.data4[0], g.data4[1], g.data4[2], g.data4[3],
                g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// `digits` hexadecimal digits at text[at...].
bool ReadHex(std::string_view text, std::size_t at, int digits, std::uint32_t* value) {
  std::uint32_t v = 0;
  for (int i = 0; i < digits; ++i) {
    // No bounds check here: ParseGuid has already required 38 characters, so every offset it
    // passes stays in range.
    const int d = HexDigit(text[at + static_cast<std::size_t>(i)]);
    if (d < 0) return false;
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  *value = v;
  return true;
}

}  // namespace

bool ParseGuid(std::string_view t, Guid* guid) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (t.size() != 38 || t[0] != '{' || t[37] != '}' || t[9] != '-' || t[14] != '-' ||
      t[19] != '-' || t[24] != '-') {
    return false;
  }
  Guid g;
  std::uint32_t v = 0;
  if (!ReadHex(t, 1, 8, &g.data1)) return false;
  if (!ReadHex(t, 10, 4, &v)) return false;
  g.data2 = static_cast<std::uint16_t>(v);
  if (!ReadHex(t, 15, 4, &v)) return false;
  g.data3 = static_cast<std::uint16_t>(v);
  // Where each two-digit byte starts: two pairs before the dash at 24, then six pairs from 25
  // through 35.
  static constexpr std::size_t kByteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(t, kByteAt[i], 2, &v)) return false;
    g.data4[i] = static_cast<std::uint8_t>(v);
  }
  *guid = g;
  return true;
}

}  // namespace ovsetup::platform
