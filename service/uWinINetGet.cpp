/*
 * Performs a single HTTP or HTTPS GET through the platform's WinINet layer and copies the body
 * into a stream. SetURL splits the URL and drops any connection. Get then calls SendGet, which
 * connects (opening an internet handle and connecting on a worker thread with a time-out), opens
 * the request, adds If-Modified-Since and sends it. ReadResponse rejects unwanted status codes,
 * enforces MaxBodyBytes and the declared Content-Length, and streams the body in bounded chunks.
 * Every Get closes its request and disconnects afterwards, so each download opens a fresh
 * connection. Errors surface as Failure, EStatusException or EBodyTooLarge.
 */
#include "service/uWinINetGet.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

#include "installer/text.h"

namespace ovsetup::service {
namespace {

using installer::Failure;
using platform::InternetHandle;
using platform::WinError;

// Reads of the body go through a buffer of at most this size, whatever the
// server says is ready, so memory stays bounded for any download.
constexpr std::uint32_t kReadChunk = 64 * 1024;

// FormatMessageA's buffer in these reports holds 256 characters.
constexpr std::size_t kMessageBuffer = 256;

// Strips trailing CR and LF characters only; inner line breaks stay.
std::string CutLineBreaks(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

// Truncates to 255 characters, the room the 256-character buffer leaves beside its terminator.
std::string Fit(std::string text) {
  if (text.size() > kMessageBuffer - 1) text.resize(kMessageBuffer - 1);
  return text;
}

// The Content-Length of a response, from its leading digits as the
// system's conversion reads them (past 2^64 - 1 it stays there); none when
// the header is missing or starts with no digit.
std::optional<std::uint64_t> ReadDeclaredLength(platform::Platform& os, InternetHandle request) {
  char text[64];
  std::uint32_t length = sizeof text;
  // A failed query, including a missing header, is treated as no declared length.
  if (os.Net().QueryInfo(request, platform::kHttpQueryContentLength, text, &length, nullptr) != 0) {
    return std::nullopt;
  }
  // Clamped so the digit scan never reads past the local buffer, whatever length the query
  // reports.
  length = std::min<std::uint32_t>(length, sizeof text);
  std::uint64_t value = 0;
  std::uint32_t digits = 0;
  for (; digits < length && text[digits] >= '0' && text[digits] <= '9'; ++digits) {
    const auto digit = static_cast<std::uint64_t>(text[digits] - '0');
    // Saturating step: once another digit would overflow, the value pins at UINT64_MAX. Example:
    // "123abc" stops at 'a' and gives 123.
    value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

// "(%4d)": the thread id right-aligned in four places.
std::string ThreadTag(platform::Platform& os) {
  char tag[32];
  // Example: thread id 42 gives "(  42)".
  std::snprintf(tag, sizeof tag, "(%4u)", os.Thr().CurrentThreadId());
  return tag;
}

// The one failure of opening the connection that reaches the caller.
class TimedOutConnecting : public Failure {
 public:
  // Its own type lets Connect's handler tell the time-out apart from every other Failure.
  TimedOutConnecting() : Failure("Timed out connecting to server") {}
};

}  // namespace

// Minutes to milliseconds: a configured 5 gives 300000.
std::uint32_t RequestDeadlineMs() { return OVSETUP_REQUEST_DEADLINE_MINUTES * 60u * 1000u; }

EBodyTooLarge::EBodyTooLarge(std::uint64_t bound, const std::string& url)
    : Failure("The response is larger than " + std::to_string(bound) + " bytes - URL:" + url),
      Bound(bound) {}

// The message reads like "Not Found (404) - 'url'", and the parts are kept separately for callers.
EStatusException::EStatusException(std::int32_t status_code, std::string url,
                                   std::string status_text)
    : Failure(status_text + " (" + std::to_string(status_code) + ") - '" + url + "'"),
      StatusCode(status_code),
      StatusText(std::move(status_text)),
      URL(std::move(url)) {}

void RaiseLastWinINetError(platform::Platform& os, WinError code, std::string_view url) {
  // Code 0 means no error, and the call returns without throwing.
  if (code == 0) return;
  // The system's table first, then WinINet's own, as FormatMessageA does when
  // asked for both.
  std::string text = platform::SystemMessage(code);
  // Falls back to WinINet's own table only when the system has no text for the code.
  if (text.empty()) text = os.Net().ModuleMessage(code);
  text = CutLineBreaks(Fit(std::move(text)));
  throw Failure(text + " - URL:" + std::string(url));
}

std::string WinINetErrorText(platform::Platform& os, WinError code) {
  std::string text = Fit(os.Net().ModuleMessage(code));
  // Drops every trailing character below '!' (spaces, CR, LF, other control characters) and any
  // trailing periods. Example: "The operation timed out.\r\n" becomes "The operation timed out".
  while (!text.empty() && (static_cast<unsigned char>(text.back()) < '!' || text.back() == '.')) {
    text.pop_back();
  }
  return text;
}

TWinInetConnectionThread::TWinInetConnectionThread(platform::Platform& os, std::string host_name,
                                                   std::uint16_t port, std::uintptr_t context,
                                                   InternetHandle internet)
    : os_(os),
      host_name_(std::move(host_name)),
      port_(port),
      context_(context),
      internet_(internet) {}

// Waits without a time limit for the worker to finish before closing its handle. A worker stuck in
// a slow connect therefore holds up whoever destroys the object.
TWinInetConnectionThread::~TWinInetConnectionThread() {
  if (thread_ != 0) {
    (void)os_.Thr().Wait(thread_, platform::kInfinite);
    (void)os_.Thr().Close(thread_);
  }
}

bool TWinInetConnectionThread::Start() {
  // True only when the platform reports 0 for the thread start; the handle lands in thread_.
  return os_.Thr().Start(&TWinInetConnectionThread::Body, this, &thread_) == 0;
}

std::uint32_t TWinInetConnectionThread::WaitFor(std::uint32_t milliseconds) {
  return os_.Thr().Wait(thread_, milliseconds);
}

// Runs on the worker thread. It writes ConnectError and ConnectionHandle, which Connect reads only
// after the wait has seen the thread end.
void TWinInetConnectionThread::Body(void* self) {
  auto* me = static_cast<TWinInetConnectionThread*>(self);
  platform::InternetHandle connection = 0;
  me->ConnectError = me->os_.Net().Connect(me->internet_, me->host_name_, me->port_,
                                           me->user_name_, me->password_,
                                           platform::kInternetServiceHttp, 0, me->context_,
                                           &connection);
  // The handle is kept only when the connect reported no error.
  me->ConnectionHandle = me->ConnectError == 0 ? connection : 0;
}

TSimpleHTTPReqResp::TSimpleHTTPReqResp(platform::Platform& os) : os_(os) {}

TSimpleHTTPReqResp::~TSimpleHTTPReqResp() { Disconnect(); }

void TSimpleHTTPReqResp::SetURL(std::string_view url) {
  // An empty URL resets every part, and Get later refuses to run.
  if (url.empty()) {
    Port = 0;
    HostName.clear();
    URLPath.clear();
    Scheme = 0;
  } else {
    platform::CrackedUrl parts;
    // A URL that cannot be split gets cleared parts, which then meet the scheme check.
    if (os_.Net().CrackUrl(url, &parts) != 0) parts = platform::CrackedUrl{};
    if (parts.scheme != platform::kInternetSchemeHttp &&
        parts.scheme != platform::kInternetSchemeHttps) {
      // Thrown before URL is assigned or the connection dropped, so a refused URL leaves the
      // previous state in place.
      throw Failure("Invalid url '" + std::string(url) +
                    "' - only supports 'http' and 'https' schemes");
    }
    Scheme = parts.scheme;
    Port = parts.port;
    // Offsets are clamped to the URL's length so substr cannot throw; substr also trims a length
    // that runs past the end.
    HostName = std::string(url.substr(std::min(parts.host_offset, url.size()), parts.host_length));
    URLPath = std::string(url.substr(std::min(parts.path_offset, url.size()), parts.path_length));
  }
  URL = std::string(url);
  // Dropping the connection makes the next request connect to the new host.
  Disconnect();
}

void TSimpleHTTPReqResp::InstallProxyAutoConfiguration() {
  // Two per-connection options: the PAC URL, and the flag that makes the connection use an
  // automatic proxy URL.
  const std::vector<platform::PerConnectionOption> options = {
      {platform::kInternetPerConnAutoconfigUrl, 0, PACURL},
      {platform::kInternetPerConnFlags, platform::kProxyTypeAutoProxyUrl, {}},
  };
  // Applied to the default connection settings; a failure is logged with WinINet's text, then
  // aborts.
  if (WinError e = os_.Net().SetPerConnectionOptions(0, {}, options); e != 0) {
    os_.Debug().Write(ThreadTag(os_) + ": Error Setting Proxy Info. Error: " +
                      WinINetErrorText(os_, e));
    throw installer::AbortFailure();
  }
  (void)os_.Net().SetOption(0, platform::kInternetOptionSettingsChanged, nullptr);
  (void)os_.Net().SetOption(0, platform::kInternetOptionRefresh, nullptr);
}

void TSimpleHTTPReqResp::Connect() {
  // Idempotent while connected, so SendGet can call it unconditionally.
  if (Connected) return;
  // This check and the PAC setup run before the try block, so their failures always reach the
  // caller.
  if (os_.Net().AttemptConnect() != 0) throw installer::AbortFailure();
  if (!DontChangePACSettings && !installer::IsSpaces(PACURL)) InstallProxyAutoConfiguration();

  platform::InternetHandle internet = 0;
  // A failure to open is raised before the try block, so it reaches the caller and leaves
  // InternetHandle unchanged.
  if (WinError e = os_.Net().Open(Agent, platform::kInternetOpenTypePreconfig, 0, &internet)) {
    RaiseLastError(e);
  }
  InternetHandle = internet;

  try {
    platform::InternetHandle connection = 0;
    WinError connect_error = 0;
    {
      TWinInetConnectionThread worker(os_, HostName, static_cast<std::uint16_t>(Port),
                                      reinterpret_cast<std::uintptr_t>(this), InternetHandle);
      // The connect call runs on the worker so that ConnectTimeout can bound it; the call itself
      // offers no such limit.
      if (!worker.Start()) throw Failure("Cannot start the connection thread");
      if (worker.WaitFor(ConnectTimeout) != platform::kWaitObject0) {
        // Leaving the block frees the worker, which waits for its call.
        throw TimedOutConnecting();
      }
      connection = worker.ConnectionHandle;
      connect_error = worker.ConnectError;
    }
    // Assigned before the check so the handler below sees 0 when no connection was made.
    Connection = connection;
    if (Connection == 0) RaiseLastError(connect_error);
    Connected = true;
    // Send and receive time-outs are set on the connection; failures to set them are ignored.
    const std::uint32_t send = SendTimeout;
    const std::uint32_t receive = ReceiveTimeout;
    (void)os_.Net().SetOption(Connection, platform::kInternetOptionControlSendTimeout, &send);
    (void)os_.Net().SetOption(Connection, platform::kInternetOptionControlReceiveTimeout,
                              &receive);
  } catch (...) {
    // Resets both handles and Connected so a later call starts from scratch.
    if (Connection != 0) (void)os_.Net().CloseHandle(Connection);
    Connection = 0;
    Connected = false;
    (void)os_.Net().CloseHandle(InternetHandle);
    InternetHandle = 0;
    // Only the time-out (and what is no failure of the connection, such as
    // memory running out) reaches the caller; without a connection the
    // request that follows fails on the missing handle.
    try {
      throw;
    } catch (const TimedOutConnecting&) {
      throw;
    } catch (const Failure&) {
    }
  }
}

void TSimpleHTTPReqResp::Disconnect() {
  // Safe to call repeatedly; each handle is closed only if open, then zeroed.
  if (Connection != 0) (void)os_.Net().CloseHandle(Connection);
  Connection = 0;
  if (InternetHandle != 0) (void)os_.Net().CloseHandle(InternetHandle);
  InternetHandle = 0;
  Connected = false;
}

void TSimpleHTTPReqResp::RaiseLastError(WinError code) { RaiseLastWinINetError(os_, code, URL); }

platform::InternetHandle TSimpleHTTPReqResp::SendGet(std::string_view if_modified_since) {
  Connect();
  platform::InternetHandle request = 0;
  try {
    // Responses are never written to the cache; HTTPS adds the secure flag.
    std::uint32_t flags = platform::kInternetFlagNoCacheWrite;
    if (Scheme == platform::kInternetSchemeHttps) flags |= platform::kInternetFlagSecure;
    if (WinError e = os_.Net().OpenRequest(Connection, "GET", URLPath, {"*/*"}, flags,
                                           reinterpret_cast<std::uintptr_t>(this), &request)) {
      // Keeps the handler from closing a handle the failed call may have left set.
      request = 0;
      RaiseLastError(e);
    }
    LimitRequest(request);
    if (!installer::IsSpaces(if_modified_since)) {
      // A line break in the date would start a header of its own: such a
      // text is refused like a header the system will not add.
      WinError e = if_modified_since.find_first_of("\r\n") != std::string_view::npos
                       ? platform::kErrorHttpInvalidHeader
                       : os_.Net().AddRequestHeaders(
                             request,
                             "If-Modified-Since: " + std::string(if_modified_since) + "\r\n",
                             platform::kHttpAddreqFlagAdd | platform::kHttpAddreqFlagReplace);
      // A refused header is only logged, and the request is still sent without it.
      if (e != 0) {
        os_.Debug().Write(ThreadTag(os_) + ": Error Setting Last Modified Header. Error: " +
                          WinINetErrorText(os_, e));
      }
    }
    if (WinError e = os_.Net().SendRequest(request, {}, {})) RaiseLastError(e);
  } catch (...) {
    // Any failure closes the request and the connection before rethrowing, so the caller owns a
    // handle only on success.
    if (request != 0) (void)os_.Net().CloseHandle(request);
    Disconnect();
    throw;
  }
  return request;
}

void TSimpleHTTPReqResp::LimitRequest(platform::InternetHandle request) {
  // Applies TotalTimeout and SilenceTimeout to this request; the platform call's failure is raised
  // with the URL.
  if (WinError e = os_.Net().SetRequestLimits(request, TotalTimeout, SilenceTimeout)) {
    RaiseLastError(e);
  }
}

void TSimpleHTTPReqResp::ReadResponse(platform::InternetHandle request, installdata::Stream& stream,
                                      std::uint32_t accepted_status) {
  std::uint32_t status = 0;
  std::uint32_t length = sizeof status;
  // Statuses below 300 always pass. accepted_status 0 accepts nothing else; a caller passing 304
  // has a 304 read like a success. If the status cannot be read, the check is skipped.
  if (os_.Net().QueryInfo(request, platform::kHttpQueryStatusCode | platform::kHttpQueryFlagNumber,
                          &status, &length, nullptr) == 0 &&
      status >= 300 && (accepted_status == 0 || status != accepted_status)) {
    std::vector<char> text(4096);
    std::uint32_t text_length = static_cast<std::uint32_t>(text.size());
    // When the status text cannot be read, no exception is raised and the body is read as usual.
    if (os_.Net().QueryInfo(request, platform::kHttpQueryStatusText, text.data(), &text_length,
                            nullptr) == 0) {
      text_length = std::min<std::uint32_t>(text_length, static_cast<std::uint32_t>(text.size()));
      throw EStatusException(static_cast<std::int32_t>(status), URL,
                             std::string(text.data(), text_length));
    }
  }
  // A connection that ends early can look like the end of the body to the
  // reader; where the server said how long the body is, a shorter one is
  // the connection's failure, never a complete download. The length is read
  // as text: a number of 32 bits would take 2^32 + 10 bytes for 10.
  const std::optional<std::uint64_t> declared = ReadDeclaredLength(os_, request);
  // A declared length over the bound fails before any byte is read; MaxBodyBytes 0 means no bound.
  if (MaxBodyBytes != 0 && declared && *declared > MaxBodyBytes) {
    throw EBodyTooLarge(MaxBodyBytes, URL);
  }
  std::uint64_t received = 0;
  std::vector<char> buffer;
  for (;;) {
    std::uint32_t available = 0;
    if (WinError e = os_.Net().QueryDataAvailable(request, &available)) RaiseLastError(e);
    if (available == 0) break;
    std::uint32_t chunk = std::min(available, kReadChunk);
    // Under a bound, one byte past it is the most ever read: enough to know
    // the body is longer.
    if (MaxBodyBytes != 0) {
      // Example: bound 100 with 90 received allows 11 bytes. received never exceeds the bound,
      // because reading past it throws, so the subtraction cannot wrap.
      chunk = static_cast<std::uint32_t>(
          std::min<std::uint64_t>(chunk, MaxBodyBytes - received + 1));
    }
    // The buffer only grows, so it is reused across chunks.
    if (buffer.size() < chunk) buffer.resize(chunk);
    std::uint32_t read = 0;
    if (WinError e = os_.Net().ReadFile(request, buffer.data(), chunk, &read)) RaiseLastError(e);
    // A zero-byte read ends the body even when data was reported available.
    if (read == 0) break;
    // With the example above, reading 11 bytes exceeds the 10 still allowed and throws.
    if (MaxBodyBytes != 0 && read > MaxBodyBytes - received) {
      throw EBodyTooLarge(MaxBodyBytes, URL);
    }
    stream.Write(buffer.data(), read);
    received += read;
  }
  // Only a short body is an error; one longer than declared is accepted.
  if (declared && received < *declared) {
    RaiseLastError(platform::kErrorInternetConnectionAborted);
  }
}

void TSimpleHTTPReqResp::Get(installdata::Stream& stream, std::string_view if_modified_since) {
  // Checked before SendGet, so no connection is opened without a URL.
  if (URL.empty()) throw Failure("No URL was specified for 'GET'");
  platform::InternetHandle request = SendGet(if_modified_since);
  try {
    ReadResponse(request, stream);
  } catch (...) {
    (void)os_.Net().CloseHandle(request);
    // Success and failure alike close the request and disconnect, so every Get starts with a new
    // connection.
    Disconnect();
    throw;
  }
  (void)os_.Net().CloseHandle(request);
  Disconnect();
}

}  // namespace ovsetup::service
