// The text rules of the simulated Internet client, apart from the network:
// how a URL is split, how a response's status line and header lines read,
// and how request headers are added. Pure functions over text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/internet.h"

namespace ovsetup::platform::host {

// URL schemes other than the two the interface names (INTERNET_SCHEME).
inline constexpr std::int32_t kInternetSchemeFtp = 1;
inline constexpr std::int32_t kInternetSchemeGopher = 2;
inline constexpr std::int32_t kInternetSchemeFile = 5;
inline constexpr std::int32_t kInternetSchemeRes = 11;
inline constexpr std::uint16_t kInternetDefaultFtpPort = 21;

// InternetCrackUrlA(url, 0, 0, ...) asked for the scheme, the host name and
// the URL path by pointer (lengths 1, no buffers): the text ends at its
// first NUL; a text without a scheme (no ':' after letters, digits, '+',
// '-' or '.') fails with kErrorInternetUnrecognizedScheme, an empty one
// with kErrorInternetUnrecognizedScheme too. Any other scheme is taken:
// one this function does not know is kInternetSchemeUnknown with port 0.
// The path runs to the end of the text or to a line feed and includes any
// "?..." or "#...". A port is the digits after the host's last ':', kept
// to 16 bits; without one, http, https and ftp take their default port.
// `parts` is written only on success.
[[nodiscard]] WinError CrackUrlText(std::string_view url, CrackedUrl* parts);

// "HTTP/1.1 200 OK": the version, a three-digit code and the reason
// phrase as sent (possibly empty). False for anything else.
struct StatusLine {
  std::string version;
  std::uint32_t code = 0;
  std::string reason;
};
[[nodiscard]] bool ParseStatusLine(std::string_view line, StatusLine* out);

struct HeaderField {
  std::string name;
  std::string value;
};

// One header line without its line break: "Name: value", blanks around the
// value taken off. False when there is no ':' or the name is empty or holds
// a blank or a control character.
[[nodiscard]] bool ParseHeaderField(std::string_view line, HeaderField* out);

// HttpAddRequestHeadersA's modifiers beside ADD and REPLACE.
inline constexpr std::uint32_t kHttpAddreqFlagAddIfNew = 0x10000000u;
inline constexpr std::uint32_t kHttpAddreqFlagCoalesceWithComma = 0x40000000u;
inline constexpr std::uint32_t kHttpAddreqFlagCoalesceWithSemicolon = 0x01000000u;

// Adds the header lines of `text` ("Name: value" lines, each ended by CR
// LF or LF, the last maybe by nothing) to `headers` by the modifiers:
//   ADD_IF_NEW           adds; fails with kErrorHttpHeaderAlreadyExists
//                        if the name is there;
//   REPLACE              replaces the first of that name (an empty value
//                        removes it); not there: with ADD it is added,
//                        without ADD it fails with kErrorHttpHeaderNotFound;
//   COALESCE_WITH_COMMA  appends the value to the first of that name with
//   / _SEMICOLON         ", " or "; ", or adds it;
//   otherwise (ADD, 0)   adds one more.
// A line that is no header field fails with kErrorHttpInvalidHeader, as
// does a text with no line. Names compare without letter case. On failure
// `headers` is as it was.
[[nodiscard]] WinError AddRequestHeaderLines(std::vector<HeaderField>* headers,
                                             std::string_view text, std::uint32_t modifiers);

// The message-table text of wininet.dll for a WinINet error number, with
// its "\r\n", or empty when the table has none.
[[nodiscard]] std::string WinInetMessageText(WinError code);

}  // namespace ovsetup::platform::host
