// The plain HTTP GET transport over the platform's Internet facility: one
// session handle and one connection, opened by a worker thread whose start
// is awaited for a bounded time, one request, the status checked, the body
// appended to a stream, and everything closed again.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "installdata/stream.h"
#include "installer/failure.h"
#include "platform/platform.h"

namespace ovsetup::service {

// The milliseconds within which every request ends, however the server
// trickles its answer: the build setting OVSETUP_REQUEST_DEADLINE_MINUTES.
[[nodiscard]] std::uint32_t RequestDeadlineMs();

// An HTTP status of 300 or more: "%s (%d) - '%s'" with the status text, the
// status and the address, e.g. "Not Modified (304) - 'http://host/file'".
class EStatusException : public installer::Failure {
 public:
  EStatusException(std::int32_t status_code, std::string url, std::string status_text);
  std::int32_t StatusCode;
  std::string StatusText;
  std::string URL;
};

// A body longer than the reader takes: "The response is larger than %llu
// bytes - URL:%s". Declared so, it is refused before any of it is read.
class EBodyTooLarge : public installer::Failure {
 public:
  EBodyTooLarge(std::uint64_t bound, const std::string& url);
  std::uint64_t Bound;
};

// "%s - URL:%s" with the system's (or WinINet's) text for `code`; nothing
// when `code` is 0, since then there is no error to tell.
void RaiseLastWinINetError(platform::Platform& os, platform::WinError code, std::string_view url);

// WinINet's own text for an error number, without its trailing full stops
// and line break; empty when there is none.
[[nodiscard]] std::string WinINetErrorText(platform::Platform& os, platform::WinError code);

// The worker that opens a connection (InternetConnectA) so that its caller
// can bound the wait. Created with its inputs, started, and freed by its
// owner; freeing waits for the call to return.
class TWinInetConnectionThread {
 public:
  TWinInetConnectionThread(platform::Platform& os, std::string host_name, std::uint16_t port,
                           std::uintptr_t context, platform::InternetHandle internet);
  ~TWinInetConnectionThread();
  TWinInetConnectionThread(const TWinInetConnectionThread&) = delete;
  TWinInetConnectionThread& operator=(const TWinInetConnectionThread&) = delete;

  // Starts the thread; false when it cannot be started.
  [[nodiscard]] bool Start();
  // kWaitObject0 when the call has returned within `milliseconds`.
  [[nodiscard]] std::uint32_t WaitFor(std::uint32_t milliseconds);

  // Set by the thread.
  platform::InternetHandle ConnectionHandle = 0;
  platform::WinError ConnectError = 0;

 private:
  static void Body(void* self);

  platform::Platform& os_;
  std::string host_name_;
  std::uint16_t port_;
  std::string user_name_;
  std::string password_;
  std::uintptr_t context_;
  platform::InternetHandle internet_;
  platform::ThreadHandle thread_ = 0;
};

class TSimpleHTTPReqResp {
 public:
  explicit TSimpleHTTPReqResp(platform::Platform& os);
  virtual ~TSimpleHTTPReqResp();
  TSimpleHTTPReqResp(const TSimpleHTTPReqResp&) = delete;
  TSimpleHTTPReqResp& operator=(const TSimpleHTTPReqResp&) = delete;

  // Takes and splits a new address and drops any open connection.
  void SetURL(std::string_view url);
  // Opens the session and the connection unless they are open.
  void Connect();
  // Closes whatever handles are open.
  void Disconnect();
  // GETs URL and appends the body to `stream`; ends disconnected.
  void Get(installdata::Stream& stream, std::string_view if_modified_since);

  bool Connected = false;
  std::string URL;
  std::string Agent = "Borland HTTP 1.1";
  std::string HostName;
  std::string URLPath;
  std::uint32_t Port = 0;
  std::int32_t Scheme = 0;
  platform::InternetHandle InternetHandle = 0;
  platform::InternetHandle Connection = 0;
  std::uint32_t ConnectTimeout = 10000;
  std::uint32_t ReceiveTimeout = 300000;
  std::uint32_t SendTimeout = 300000;
  std::string PACURL;
  bool DontChangePACSettings = false;
  // Bounds of our own on each request: all of it within TotalTimeout ms,
  // and no wait for the server longer than SilenceTimeout ms beside the
  // send and receive time-outs (0: no such bound).
  std::uint32_t TotalTimeout = RequestDeadlineMs();
  std::uint32_t SilenceTimeout = 0;
  // The longest body read (0: no bound); a longer one is an EBodyTooLarge,
  // and no byte past the bound reaches the stream.
  std::uint64_t MaxBodyBytes = 0;

 protected:
  // Fails with the text of a WinINet call's error: "%s - URL:%s" here; a
  // transport that says more (the SOAP action) words it its own way.
  virtual void RaiseLastError(platform::WinError code);
  // Gives a request just opened the bounds above.
  void LimitRequest(platform::InternetHandle request);
  // Fails for a status of 300 or more other than `accepted_status` (0: none)
  // with an EStatusException, then appends the whole body to `stream`
  // (refusing one longer than MaxBodyBytes).
  void ReadResponse(platform::InternetHandle request, installdata::Stream& stream,
                    std::uint32_t accepted_status = 0);

  platform::Platform& os_;

 private:
  void InstallProxyAutoConfiguration();
  platform::InternetHandle SendGet(std::string_view if_modified_since);
};

}  // namespace ovsetup::service
