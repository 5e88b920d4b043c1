/*
 * Text-only parts of the simulated WinINet client. CrackUrlText reports a URL's parts as offsets
 * and lengths into the text it was given, once that text is cut at its first NUL. ParseStatusLine
 * and ParseHeaderField read single response lines. AddRequestHeaderLines parses every line with
 * ParseHeaderField before it edits a copy of the headers, so the caller's list changes only when
 * all lines apply. WinInetMessageText is a lookup in a fixed table; no function keeps state
 * between calls.
 */
#include "platform/host/http_text.h"

#include <algorithm>
#include <array>
#include <utility>

#include "platform/host/machine.h"

namespace ovsetup::platform::host {
namespace {

// Any position may hold any of these, so a scheme need not start with a letter: "1x:y" has one.
bool IsSchemeChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '-' || c == '.';
}

// Matches without letter case and returns the index plus one, so "HTTPS" gives 4 and "res" gives
// 11; a name not listed is kInternetSchemeUnknown.
std::int32_t SchemeNumber(std::string_view name) {
  // INTERNET_SCHEME_FTP (1) onwards, in wininet.h's order.
  static constexpr std::array<std::string_view, 11> kNames = {
      "ftp", "gopher", "http", "https", "file", "news", "mailto", "socks", "javascript",
      "vbscript", "res"};
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (EqualsIgnoreCase(name, kNames[i])) return static_cast<std::int32_t>(i) + 1;
  }
  return kInternetSchemeUnknown;
}

// The leading decimal digits of `text` as a port: what is past 16 bits is
// dropped, as the system's reading does.
std::uint16_t PortDigits(std::string_view text) {
  // Masking to 24 bits keeps value * 10 + 9 inside 32 bits and leaves the low 16 bits as they
  // would be without it, since 2^16 divides 2^24: "65537" gives 1, and text with no leading digit
  // gives 0.
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = (value * 10 + static_cast<std::uint32_t>(c - '0')) & 0xFFFFFFu;
  }
  return static_cast<std::uint16_t>(value);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Only spaces and tabs count as blanks here.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

WinError CrackUrlText(std::string_view url, CrackedUrl* parts) {
  if (const std::size_t nul = url.find('\0'); nul != std::string_view::npos) {
    url = url.substr(0, nul);
  }
  std::size_t colon = 0;
  while (colon < url.size() && IsSchemeChar(url[colon])) ++colon;
  // Fails when the scan runs off the end, an empty text included, or stops at anything but ':', as
  // in "a b:c".
  if (colon >= url.size() || url[colon] != ':') return kErrorInternetUnrecognizedScheme;

  CrackedUrl out;
  // ":x" has an empty scheme; it is accepted as unknown, and its path starts after the colon.
  out.scheme = colon == 0 ? kInternetSchemeUnknown : SchemeNumber(url.substr(0, colon));
  std::size_t at = colon + 1;
  // Without "//" no host or port is set and the path begins right after the colon, so "mailto:a@b"
  // has the path "a@b".
  if (url.substr(at, 2) == "//") {
    at += 2;
    // The net location ends at the path or at the extra information.
    const std::size_t end = std::min(url.find('/', at), url.find_first_of("?#", at));
    const std::size_t net_end = end == std::string_view::npos ? url.size() : end;
    std::size_t host = at;
    // A user part ending at the first '@' inside the net location is skipped and not reported.
    if (const std::size_t user = url.find('@', at); user != std::string_view::npos &&
                                                    user < net_end) {
      host = user + 1;
    }
    if (out.scheme == kInternetSchemeRes) {
      // A resource address names a module, which has no port.
      out.host_offset = host;
      out.host_length = net_end - host;
      at = net_end;
    } else {
      // The last ':' splits host from port: in "h:8080" the host is "h" and the port is 8080.
      const std::size_t last_colon = url.substr(host, net_end - host).rfind(':');
      const std::size_t host_end = last_colon == std::string_view::npos ? net_end : host + last_colon;
      if (out.scheme == kInternetSchemeFile && host_end <= host + 1) {
        // "file:///C:/..." and "file://C:/...": a drive, no host.
        at = host;
      } else {
        out.host_offset = host;
        out.host_length = host_end - host;
        // A ':' with nothing after it still counts as a port and gives 0, not the default.
        if (host_end != net_end) {
          out.port = PortDigits(url.substr(host_end + 1, net_end - host_end - 1));
        } else if (out.scheme == kInternetSchemeHttp) {
          out.port = kInternetDefaultHttpPort;
        } else if (out.scheme == kInternetSchemeHttps) {
          out.port = kInternetDefaultHttpsPort;
        } else if (out.scheme == kInternetSchemeFtp) {
          out.port = kInternetDefaultFtpPort;
        }
        at = net_end;
      }
    }
  }
  out.path_offset = at;
  // The path stops at the first line feed; a carriage return before it stays in the path.
  const std::size_t line_feed = url.find('\n', at);
  out.path_length = (line_feed == std::string_view::npos ? url.size() : line_feed) - at;
  *parts = out;
  return kErrorSuccess;
}

bool ParseStatusLine(std::string_view line, StatusLine* out) {
  if (!line.starts_with("HTTP/")) return false;
  const std::size_t space = line.find(' ');
  // space == 5 means an empty version, as in "HTTP/ 200".
  if (space == std::string_view::npos || space == 5) return false;
  // The version is only checked for digits and dots; it is stored with its "HTTP/" prefix.
  for (char c : line.substr(5, space - 5)) {
    if (!((c >= '0' && c <= '9') || c == '.')) return false;
  }
  std::string_view rest = line.substr(space + 1);
  // Exactly three digits followed by the end or a space, so "HTTP/1.1 2000" fails.
  if (rest.size() < 3) return false;
  std::uint32_t code = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    if (rest[i] < '0' || rest[i] > '9') return false;
    code = code * 10 + static_cast<std::uint32_t>(rest[i] - '0');
  }
  rest.remove_prefix(3);
  if (!rest.empty() && rest.front() != ' ') return false;
  // Only one space is taken off, so "HTTP/1.1 200  OK" keeps " OK" as the reason.
  if (!rest.empty()) rest.remove_prefix(1);
  // Built aside so out is written only on success.
  StatusLine parsed;
  parsed.version = std::string(line.substr(0, space));
  parsed.code = code;
  parsed.reason = std::string(rest);
  *out = std::move(parsed);
  return true;
}

bool ParseHeaderField(std::string_view line, HeaderField* out) {
  // The first ':' ends the name, so "A: b:c" has the value "b:c".
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view name = line.substr(0, colon);
  // The name may hold no blank, control or DEL; bytes above 0x7F pass.
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F) return false;
  }
  // The value may hold tabs but no other control character or DEL.
  for (char c : line.substr(colon + 1)) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7F) return false;
  }
  out->name = std::string(name);
  out->value = std::string(TrimBlanks(line.substr(colon + 1)));
  return true;
}

WinError AddRequestHeaderLines(std::vector<HeaderField>* headers, std::string_view text,
                               std::uint32_t modifiers) {
  std::vector<HeaderField> lines;
  // Lines end at LF with one CR before it removed. Empty lines are skipped, so a text of only line
  // breaks has no lines and fails below.
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text = lf == std::string_view::npos ? std::string_view() : text.substr(lf + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    HeaderField field;
    // Every line is parsed before any edit, so one bad line rejects the whole text.
    if (!ParseHeaderField(line, &field)) return kErrorHttpInvalidHeader;
    lines.push_back(std::move(field));
  }
  if (lines.empty()) return kErrorHttpInvalidHeader;

  // Edits go to a copy that is assigned back only at the end, so a later line failing with an
  // exists or not-found error undoes the earlier lines too. Each line sees the edits of those
  // before it: ADD_IF_NEW with "A: 1" then "A: 2" fails.
  std::vector<HeaderField> edited = *headers;
  for (HeaderField& field : lines) {
    // Only the first header of that name is found and edited.
    auto same = std::find_if(edited.begin(), edited.end(), [&](const HeaderField& h) {
      return EqualsIgnoreCase(h.name, field.name);
    });
    const bool there = same != edited.end();
    // Tested in this order, so ADD_IF_NEW wins over REPLACE, and REPLACE over the coalescing
    // flags.
    if (modifiers & kHttpAddreqFlagAddIfNew) {
      if (there) return kErrorHttpHeaderAlreadyExists;
      edited.push_back(std::move(field));
    } else if (modifiers & kHttpAddreqFlagReplace) {
      if (there) {
        if (field.value.empty()) {
          edited.erase(same);
        } else {
          same->value = std::move(field.value);
        }
      } else if (!(modifiers & kHttpAddreqFlagAdd)) {
        return kErrorHttpHeaderNotFound;
      } else if (!field.value.empty()) {
        edited.push_back(std::move(field));
      }
    } else if (modifiers & (kHttpAddreqFlagCoalesceWithComma | kHttpAddreqFlagCoalesceWithSemicolon)) {
      if (there) {
        // Semicolon wins when both coalescing bits are set. With the comma bit, "Accept: a"
        // followed by "Accept: b" gives "a, b".
        same->value += (modifiers & kHttpAddreqFlagCoalesceWithSemicolon) ? "; " : ", ";
        same->value += field.value;
      } else {
        edited.push_back(std::move(field));
      }
    } else {
      edited.push_back(std::move(field));
    }
  }
  *headers = std::move(edited);
  return kErrorSuccess;
}

std::string WinInetMessageText(WinError code) {
  // The English message table of wininet.dll.
  static constexpr std::pair<WinError, const char*> kTexts[] = {
      {kErrorInternetOutOfHandles, "No more Internet handles can be allocated"},
      {kErrorInternetTimeout, "The operation timed out"},
      {kErrorInternetExtendedError, "The server returned extended information"},
      {kErrorInternetInternalError, "An internal error occurred in the Microsoft Internet extensions"},
      {kErrorInternetInvalidUrl, "The URL is invalid"},
      {kErrorInternetUnrecognizedScheme, "The URL does not use a recognized protocol"},
      {kErrorInternetNameNotResolved, "The server name or address could not be resolved"},
      {kErrorInternetProtocolNotFound, "A protocol with the required capabilities was not found"},
      {kErrorInternetInvalidOption, "The option is invalid"},
      {kErrorInternetBadOptionLength, "The length is incorrect for the option type"},
      {kErrorInternetOptionNotSettable, "The option value cannot be set"},
      {kErrorInternetShutdown, "Microsoft Internet Extension support has been shut down"},
      {kErrorInternetIncorrectUserName, "The user name was not allowed"},
      {kErrorInternetIncorrectPassword, "The password was not allowed"},
      {kErrorInternetLoginFailure, "The login request was denied"},
      {kErrorInternetInvalidOperation, "The requested operation is invalid"},
      {kErrorInternetOperationCancelled, "The operation has been canceled"},
      {kErrorInternetIncorrectHandleType, "The supplied handle is the wrong type for the requested operation"},
      {kErrorInternetIncorrectHandleState, "The handle is in the wrong state for the requested operation"},
      {kErrorInternetNotProxyRequest, "The request cannot be made on a Proxy session"},
      {kErrorInternetRegistryValueNotFound, "The registry value could not be found"},
      {kErrorInternetBadRegistryParameter, "The registry parameter is incorrect"},
      {kErrorInternetNoDirectAccess, "Direct Internet access is not available"},
      {kErrorInternetNoContext, "No context value was supplied"},
      {kErrorInternetNoCallback, "No status callback was supplied"},
      {kErrorInternetRequestPending, "There are outstanding requests"},
      {kErrorInternetIncorrectFormat, "The information format is incorrect"},
      {kErrorInternetItemNotFound, "The requested item could not be found"},
      {kErrorInternetCannotConnect, "A connection with the server could not be established"},
      {kErrorInternetConnectionAborted, "The connection with the server was terminated abnormally"},
      {kErrorInternetConnectionReset, "The connection with the server was reset"},
      {kErrorInternetForceRetry, "The action must be retried"},
      {kErrorInternetInvalidProxyRequest, "The proxy request is invalid"},
      {kErrorInternetNeedUi, "User interaction is required to complete the operation"},
      {kErrorInternetHandleExists, "The handle already exists"},
      {kErrorInternetSecCertDateInvalid, "The date in the certificate is invalid or has expired"},
      {kErrorInternetSecCertCnInvalid, "The host name in the certificate is invalid or does not match"},
      {kErrorInternetHttpToHttpsOnRedir, "A redirect request will change a non-secure to a secure connection"},
      {kErrorInternetHttpsToHttpOnRedir, "A redirect request will change a secure to a non-secure connection"},
      {kErrorInternetMixedSecurity, "Mixed secure and non-secure connections"},
      {kErrorInternetChgPostIsNonSecure, "Changing to non-secure post"},
      {kErrorInternetPostIsNonSecure, "Data is being posted on a non-secure connection"},
      {kErrorInternetClientAuthCertNeeded, "A certificate is required to complete client authentication"},
      {kErrorInternetInvalidCa, "The certificate authority is invalid or incorrect"},
      {kErrorInternetClientAuthNotSetup, "Client authentication has not been correctly installed"},
      {kErrorInternetAsyncThreadFailed, "An error has occurred in a Wininet asynchronous thread. You may need to restart"},
      // The table's own spelling.
      {kErrorInternetRedirectSchemeChange, "The protocol scheme has changed during a redirect operaiton"},
      {kErrorInternetSecCertErrors, "The SSL certificate contains errors."},
      {kErrorInternetSecCertRevFailed, "It was not possible to connect to the revocation server or a definitive response could not be obtained."},
      {kErrorInternetSecCertRevoked, "The supplied certificate has been revoked"},
      {kErrorInternetSecurityChannelError, "An error occurred in the secure channel support"},
      {kErrorInternetDisconnected, "The computer is disconnected from the network"},
      {kErrorInternetSecInvalidCert, "The supplied certificate is invalid"},
      {kErrorInternetDecodingFailed, "Content decoding has failed"},
      {kErrorHttpHeaderNotFound, "The requested header was not found"},
      {kErrorHttpDownlevelServer, "The server does not support the requested protocol level"},
      {kErrorHttpInvalidServerResponse, "The server returned an invalid or unrecognized response"},
      {kErrorHttpInvalidHeader, "The supplied HTTP header is invalid"},
      {kErrorHttpInvalidQueryRequest, "The request for a HTTP header is invalid"},
      {kErrorHttpHeaderAlreadyExists, "The HTTP header already exists"},
      {kErrorHttpRedirectFailed, "The HTTP redirect request failed"},
      {kErrorHttpNotRedirected, "The HTTP request was not redirected"},
      {kErrorHttpCookieNeedsConfirmation, "A cookie from the server must be confirmed by the user"},
      {kErrorHttpCookieDeclined, "A cookie from the server has been declined acceptance"},
      {kErrorHttpRedirectNeedsConfirmation, "The HTTP redirect request must be confirmed by the user"},
  };
  // Linear search: the first entry with the number wins, and its text gains "\r\n".
  for (const auto& [number, text] : kTexts) {
    if (number == code) return std::string(text) + "\r\n";
  }
  return {};
}

}  // namespace ovsetup::platform::host
