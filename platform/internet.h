// The Internet client (WinINet): handles for the session, a connection to
// one server and one HTTP request on it, the calls that open, send and read
// them, and the option calls. Each member is the WinINet function named in
// its comment, with the same arguments and results; failures are WinINet's
// error numbers (12001 and up) or Windows system errors, as the last error
// of the real call would be.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_error.h"

namespace ovsetup::platform {

// HINTERNET; 0 is no handle.
using InternetHandle = std::uintptr_t;

// InternetOpenA access types.
inline constexpr std::uint32_t kInternetOpenTypePreconfig = 0;
inline constexpr std::uint32_t kInternetOpenTypeDirect = 1;

// InternetConnectA services and default ports.
inline constexpr std::uint32_t kInternetServiceHttp = 3;
inline constexpr std::uint16_t kInternetInvalidPortNumber = 0;
inline constexpr std::uint16_t kInternetDefaultHttpPort = 80;
inline constexpr std::uint16_t kInternetDefaultHttpsPort = 443;

// URL schemes (INTERNET_SCHEME).
inline constexpr std::int32_t kInternetSchemeUnknown = -1;
inline constexpr std::int32_t kInternetSchemeHttp = 3;
inline constexpr std::int32_t kInternetSchemeHttps = 4;

// HttpOpenRequestA flags.
inline constexpr std::uint32_t kInternetFlagReload = 0x80000000u;
inline constexpr std::uint32_t kInternetFlagNoCacheWrite = 0x04000000u;
inline constexpr std::uint32_t kInternetFlagSecure = 0x00800000u;
inline constexpr std::uint32_t kInternetFlagKeepConnection = 0x00400000u;
inline constexpr std::uint32_t kInternetFlagNoAutoRedirect = 0x00200000u;
inline constexpr std::uint32_t kInternetFlagPragmaNoCache = 0x00000100u;

// HttpAddRequestHeadersA modifiers.
inline constexpr std::uint32_t kHttpAddreqFlagAdd = 0x20000000u;
inline constexpr std::uint32_t kHttpAddreqFlagReplace = 0x80000000u;

// HttpQueryInfoA levels and modifiers.
inline constexpr std::uint32_t kHttpQueryContentLength = 5;
inline constexpr std::uint32_t kHttpQueryContentType = 1;
inline constexpr std::uint32_t kHttpQueryLastModified = 11;
inline constexpr std::uint32_t kHttpQueryStatusCode = 19;
inline constexpr std::uint32_t kHttpQueryStatusText = 20;
inline constexpr std::uint32_t kHttpQueryRawHeadersCrlf = 22;
inline constexpr std::uint32_t kHttpQueryLocation = 33;
inline constexpr std::uint32_t kHttpQueryFlagNumber = 0x20000000u;
inline constexpr std::uint32_t kHttpQueryModifierMask = 0xF0000000u;

// InternetSetOptionA options.
inline constexpr std::uint32_t kInternetOptionConnectTimeout = 2;
inline constexpr std::uint32_t kInternetOptionControlSendTimeout = 5;
inline constexpr std::uint32_t kInternetOptionControlReceiveTimeout = 6;
inline constexpr std::uint32_t kInternetOptionSendTimeout = 5;
inline constexpr std::uint32_t kInternetOptionReceiveTimeout = 6;
inline constexpr std::uint32_t kInternetOptionRefresh = 37;
inline constexpr std::uint32_t kInternetOptionSettingsChanged = 39;
inline constexpr std::uint32_t kInternetOptionPerConnectionOption = 75;

// Per-connection options (INTERNET_PER_CONN_OPTION) and proxy types.
inline constexpr std::uint32_t kInternetPerConnFlags = 1;
inline constexpr std::uint32_t kInternetPerConnProxyServer = 2;
inline constexpr std::uint32_t kInternetPerConnProxyBypass = 3;
inline constexpr std::uint32_t kInternetPerConnAutoconfigUrl = 4;
inline constexpr std::uint32_t kProxyTypeDirect = 0x1;
inline constexpr std::uint32_t kProxyTypeProxy = 0x2;
inline constexpr std::uint32_t kProxyTypeAutoProxyUrl = 0x4;
inline constexpr std::uint32_t kProxyTypeAutoDetect = 0x8;

// WinINet's error numbers (wininet.h).
inline constexpr WinError kErrorInternetOutOfHandles = 12001;
inline constexpr WinError kErrorInternetTimeout = 12002;
inline constexpr WinError kErrorInternetExtendedError = 12003;
inline constexpr WinError kErrorInternetInternalError = 12004;
inline constexpr WinError kErrorInternetInvalidUrl = 12005;
inline constexpr WinError kErrorInternetUnrecognizedScheme = 12006;
inline constexpr WinError kErrorInternetNameNotResolved = 12007;
inline constexpr WinError kErrorInternetProtocolNotFound = 12008;
inline constexpr WinError kErrorInternetInvalidOption = 12009;
inline constexpr WinError kErrorInternetBadOptionLength = 12010;
inline constexpr WinError kErrorInternetOptionNotSettable = 12011;
inline constexpr WinError kErrorInternetShutdown = 12012;
inline constexpr WinError kErrorInternetIncorrectUserName = 12013;
inline constexpr WinError kErrorInternetIncorrectPassword = 12014;
inline constexpr WinError kErrorInternetLoginFailure = 12015;
inline constexpr WinError kErrorInternetInvalidOperation = 12016;
inline constexpr WinError kErrorInternetOperationCancelled = 12017;
inline constexpr WinError kErrorInternetIncorrectHandleType = 12018;
inline constexpr WinError kErrorInternetIncorrectHandleState = 12019;
inline constexpr WinError kErrorInternetNotProxyRequest = 12020;
inline constexpr WinError kErrorInternetRegistryValueNotFound = 12021;
inline constexpr WinError kErrorInternetBadRegistryParameter = 12022;
inline constexpr WinError kErrorInternetNoDirectAccess = 12023;
inline constexpr WinError kErrorInternetNoContext = 12024;
inline constexpr WinError kErrorInternetNoCallback = 12025;
inline constexpr WinError kErrorInternetRequestPending = 12026;
inline constexpr WinError kErrorInternetIncorrectFormat = 12027;
inline constexpr WinError kErrorInternetItemNotFound = 12028;
inline constexpr WinError kErrorInternetCannotConnect = 12029;
inline constexpr WinError kErrorInternetConnectionAborted = 12030;
inline constexpr WinError kErrorInternetConnectionReset = 12031;
inline constexpr WinError kErrorInternetForceRetry = 12032;
inline constexpr WinError kErrorInternetInvalidProxyRequest = 12033;
inline constexpr WinError kErrorInternetNeedUi = 12034;
inline constexpr WinError kErrorInternetHandleExists = 12036;
inline constexpr WinError kErrorInternetSecCertDateInvalid = 12037;
inline constexpr WinError kErrorInternetSecCertCnInvalid = 12038;
inline constexpr WinError kErrorInternetHttpToHttpsOnRedir = 12039;
inline constexpr WinError kErrorInternetHttpsToHttpOnRedir = 12040;
inline constexpr WinError kErrorInternetMixedSecurity = 12041;
inline constexpr WinError kErrorInternetChgPostIsNonSecure = 12042;
inline constexpr WinError kErrorInternetPostIsNonSecure = 12043;
inline constexpr WinError kErrorInternetClientAuthCertNeeded = 12044;
inline constexpr WinError kErrorInternetInvalidCa = 12045;
inline constexpr WinError kErrorInternetClientAuthNotSetup = 12046;
inline constexpr WinError kErrorInternetAsyncThreadFailed = 12047;
inline constexpr WinError kErrorInternetRedirectSchemeChange = 12048;
inline constexpr WinError kErrorInternetSecCertErrors = 12055;
inline constexpr WinError kErrorInternetSecCertNoRev = 12056;
inline constexpr WinError kErrorInternetSecCertRevFailed = 12057;
inline constexpr WinError kErrorInternetSecCertRevoked = 12170;
inline constexpr WinError kErrorInternetSecurityChannelError = 12157;
inline constexpr WinError kErrorInternetDisconnected = 12163;
inline constexpr WinError kErrorInternetSecInvalidCert = 12169;
inline constexpr WinError kErrorInternetDecodingFailed = 12175;
inline constexpr WinError kErrorHttpHeaderNotFound = 12150;
inline constexpr WinError kErrorHttpDownlevelServer = 12151;
inline constexpr WinError kErrorHttpInvalidServerResponse = 12152;
inline constexpr WinError kErrorHttpInvalidHeader = 12153;
inline constexpr WinError kErrorHttpInvalidQueryRequest = 12154;
inline constexpr WinError kErrorHttpHeaderAlreadyExists = 12155;
inline constexpr WinError kErrorHttpRedirectFailed = 12156;
inline constexpr WinError kErrorHttpNotRedirected = 12160;
inline constexpr WinError kErrorHttpCookieNeedsConfirmation = 12161;
inline constexpr WinError kErrorHttpCookieDeclined = 12162;
inline constexpr WinError kErrorHttpRedirectNeedsConfirmation = 12168;

// What InternetCrackUrlA reports when asked for the scheme, the host name
// and the URL path only: the scheme and port, and where the host name and
// the path (which then includes any "?..." extra information) lie in the
// text given.
struct CrackedUrl {
  std::int32_t scheme = kInternetSchemeUnknown;
  std::uint16_t port = 0;
  std::size_t host_offset = 0;
  std::size_t host_length = 0;
  std::size_t path_offset = 0;
  std::size_t path_length = 0;
};

// One entry of an INTERNET_PER_CONN_OPTION_LIST: a number (the flags) or a
// text (an address), by option.
struct PerConnectionOption {
  std::uint32_t option = 0;
  std::uint32_t number = 0;
  std::string text;
};

class Internet {
 public:
  virtual ~Internet() = default;

  // InternetAttemptConnect(0): 0 when the system lets a connection be tried.
  [[nodiscard]] virtual WinError AttemptConnect() = 0;
  // InternetOpenA with no proxy and no bypass list of its own.
  [[nodiscard]] virtual WinError Open(std::string_view agent, std::uint32_t access_type,
                                      std::uint32_t flags, InternetHandle* internet) = 0;
  // InternetConnectA. An empty user name and password are passed as none.
  [[nodiscard]] virtual WinError Connect(InternetHandle internet, std::string_view host,
                                         std::uint16_t port, std::string_view user,
                                         std::string_view password, std::uint32_t service,
                                         std::uint32_t flags, std::uintptr_t context,
                                         InternetHandle* connection) = 0;
  // HttpOpenRequestA with the default HTTP version and no referrer.
  [[nodiscard]] virtual WinError OpenRequest(InternetHandle connection, std::string_view verb,
                                             std::string_view object,
                                             const std::vector<std::string>& accept_types,
                                             std::uint32_t flags, std::uintptr_t context,
                                             InternetHandle* request) = 0;
  // HttpAddRequestHeadersA: one or more "Name: value\r\n" lines.
  [[nodiscard]] virtual WinError AddRequestHeaders(InternetHandle request,
                                                   std::string_view headers,
                                                   std::uint32_t modifiers) = 0;
  // HttpSendRequestA with extra header lines (may be empty) and a body (may
  // be empty).
  [[nodiscard]] virtual WinError SendRequest(InternetHandle request, std::string_view headers,
                                             std::string_view body) = 0;
  // HttpQueryInfoA. With kHttpQueryFlagNumber the value is a 32-bit number
  // in `buffer` (length 4); else text with its NUL. `*length` is the
  // buffer's size in, the length written (without the NUL) out; a buffer too
  // small fails with kErrorInsufficientBuffer and the size needed.
  // `index` may be null.
  [[nodiscard]] virtual WinError QueryInfo(InternetHandle request, std::uint32_t info_level,
                                           void* buffer, std::uint32_t* length,
                                           std::uint32_t* index) = 0;
  // InternetQueryDataAvailable: how many bytes can be read now without
  // waiting for the network; 0 at the end of the body.
  [[nodiscard]] virtual WinError QueryDataAvailable(InternetHandle request,
                                                    std::uint32_t* available) = 0;
  // InternetReadFile: *read is 0 at the end of the body.
  [[nodiscard]] virtual WinError ReadFile(InternetHandle request, void* buffer,
                                          std::uint32_t count, std::uint32_t* read) = 0;
  // Bounds of our own on one request, which WinINet's options do not give:
  // the whole exchange (sending, the response's head, its body, redirects
  // included) ends within `total_ms` of this call, and no wait for the
  // server's next bytes lasts longer than `silence_ms`, whatever the send
  // and receive time-outs allow. 0 leaves that bound off; the time-outs
  // still hold. Past either bound the call waiting fails, and every later
  // one on the request, with kErrorInternetTimeout.
  [[nodiscard]] virtual WinError SetRequestLimits(InternetHandle request, std::uint32_t total_ms,
                                                  std::uint32_t silence_ms) = 0;
  // InternetSetOptionA with a 32-bit value (time-outs), or with no buffer
  // (`value` null: settings changed, refresh). Handle 0 is the process's
  // defaults.
  [[nodiscard]] virtual WinError SetOption(InternetHandle handle, std::uint32_t option,
                                           const std::uint32_t* value) = 0;
  // InternetSetOptionA(handle, INTERNET_OPTION_PER_CONNECTION_OPTION) with an
  // option list for `connection` (empty: the LAN connection).
  [[nodiscard]] virtual WinError SetPerConnectionOptions(
      InternetHandle handle, std::string_view connection,
      const std::vector<PerConnectionOption>& options) = 0;
  // InternetCloseHandle. Closing a connection or session handle closes the
  // handles opened under it.
  virtual WinError CloseHandle(InternetHandle handle) = 0;
  // InternetCrackUrlA, without decoding or escaping.
  [[nodiscard]] virtual WinError CrackUrl(std::string_view url, CrackedUrl* parts) = 0;
  // FormatMessageA from the module "wininet.dll" only (the module loaded if
  // it is not): the text of a WinINet error number with Windows' line
  // break, or empty when the module or the text cannot be had.
  [[nodiscard]] virtual std::string ModuleMessage(WinError code) = 0;
};

}  // namespace ovsetup::platform
