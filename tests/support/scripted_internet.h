// An Internet facility that answers from a script instead of a network, and
// a platform that uses it in place of the machine's own: for the steps of a
// transport that a real server cannot be made to take on cue (a refused
// header, a connection that never opens, an unreadable status text).
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/forwarding_platform.h"

namespace ovsetup::testing {

class ScriptedInternet final : public platform::Internet {
 public:
  struct Answer {
    std::uint32_t status = 200;
    std::string status_text = "OK";
    std::string body;
    bool status_text_fails = false;
    // A Content-Length to send (0: none).
    std::uint64_t content_length = 0;
    // A body of this many bytes made as it is read ('x' after 'x'), in
    // place of `body` (0: `body`).
    std::uint64_t generated_size = 0;
  };

  // What the requests for a path get (a path not given: 404 "Not Found").
  std::map<std::string, Answer> answers;
  // Failures on cue.
  platform::WinError attempt_connect_error = 0;
  platform::WinError open_error = 0;
  platform::WinError connect_error = 0;
  platform::WinError open_request_error = 0;
  platform::WinError add_headers_error = 0;
  platform::WinError send_error = 0;
  platform::WinError per_connection_error = 0;
  platform::WinError read_error = 0;
  // InternetConnectA does not return until Release().
  bool connect_blocks = false;
  // At most this many bytes are "available" at a time.
  std::uint32_t chunk = 5;

  // Every call, in order ("Open Agent", "Request GET /x", "Header ...",
  // "PerConnection ...", "Option N", "Close"...).
  std::vector<std::string> calls;
  // The body of every request sent, in order.
  std::vector<std::string> bodies;
  // The accepted types of the last request opened.
  std::vector<std::string> accept_types;
  int open_handles = 0;
  // Body bytes handed out by ReadFile, over every request.
  std::uint64_t bytes_read = 0;

  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    released_signal_.notify_all();
  }
  bool Called(std::string_view prefix) const {
    return std::any_of(calls.begin(), calls.end(),
                       [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
  }

  platform::WinError AttemptConnect() override {
    Log("AttemptConnect");
    return attempt_connect_error;
  }
  platform::WinError Open(std::string_view agent, std::uint32_t, std::uint32_t,
                          platform::InternetHandle* internet) override {
    Log("Open " + std::string(agent));
    if (open_error != 0) return open_error;
    *internet = New(Kind::kSession);
    return 0;
  }
  platform::WinError Connect(platform::InternetHandle internet, std::string_view host,
                             std::uint16_t port, std::string_view, std::string_view,
                             std::uint32_t, std::uint32_t, std::uintptr_t,
                             platform::InternetHandle* connection) override {
    if (connect_blocks) {
      std::unique_lock lock(mutex_);
      released_signal_.wait(lock, [&] { return released_; });
    }
    Log("Connect " + std::string(host) + ":" + std::to_string(port));
    if (connect_error != 0) return connect_error;
    if (!Is(internet, Kind::kSession)) return platform::kErrorInvalidHandle;
    *connection = New(Kind::kConnection);
    return 0;
  }
  platform::WinError OpenRequest(platform::InternetHandle connection, std::string_view verb,
                                 std::string_view object, const std::vector<std::string>& accept,
                                 std::uint32_t flags, std::uintptr_t,
                                 platform::InternetHandle* request) override {
    accept_types = accept;
    Log("Request " + std::string(verb) + " " + std::string(object) +
        ((flags & platform::kInternetFlagSecure) != 0 ? " secure" : ""));
    if (!Is(connection, Kind::kConnection)) return platform::kErrorInvalidHandle;
    if (open_request_error != 0) return open_request_error;
    *request = New(Kind::kRequest);
    handles_[*request].path = std::string(object);
    return 0;
  }
  platform::WinError AddRequestHeaders(platform::InternetHandle, std::string_view headers,
                                       std::uint32_t) override {
    Log("Header " + std::string(headers));
    return add_headers_error;
  }
  platform::WinError SendRequest(platform::InternetHandle request, std::string_view,
                                 std::string_view body) override {
    Log("Send");
    bodies.emplace_back(body);
    if (send_error != 0) return send_error;
    auto it = handles_.find(request);
    if (it == handles_.end()) return platform::kErrorInvalidHandle;
    auto answer = answers.find(it->second.path);
    it->second.answer =
        answer != answers.end() ? answer->second : Answer{404, "Not Found", "", false};
    return 0;
  }
  platform::WinError QueryInfo(platform::InternetHandle request, std::uint32_t level,
                               void* buffer, std::uint32_t* length, std::uint32_t*) override {
    auto it = handles_.find(request);
    if (it == handles_.end()) return platform::kErrorInvalidHandle;
    const Answer& a = it->second.answer;
    if (level == (platform::kHttpQueryStatusCode | platform::kHttpQueryFlagNumber)) {
      std::memcpy(buffer, &a.status, 4);
      *length = 4;
      return 0;
    }
    if (level == (platform::kHttpQueryContentLength | platform::kHttpQueryFlagNumber)) {
      if (a.content_length == 0) return platform::kErrorHttpHeaderNotFound;
      // The low 32 bits, as a number of that size holds it.
      const auto number = static_cast<std::uint32_t>(a.content_length);
      std::memcpy(buffer, &number, 4);
      *length = 4;
      return 0;
    }
    if (level == platform::kHttpQueryContentLength) {
      if (a.content_length == 0) return platform::kErrorHttpHeaderNotFound;
      const std::string text = std::to_string(a.content_length);
      if (*length < text.size() + 1) return platform::kErrorInsufficientBuffer;
      std::memcpy(buffer, text.c_str(), text.size() + 1);
      *length = static_cast<std::uint32_t>(text.size());
      return 0;
    }
    if (level == platform::kHttpQueryStatusText) {
      if (a.status_text_fails) return platform::kErrorHttpHeaderNotFound;
      if (*length < a.status_text.size() + 1) return platform::kErrorInsufficientBuffer;
      std::memcpy(buffer, a.status_text.c_str(), a.status_text.size() + 1);
      *length = static_cast<std::uint32_t>(a.status_text.size());
      return 0;
    }
    return platform::kErrorHttpHeaderNotFound;
  }
  platform::WinError QueryDataAvailable(platform::InternetHandle request,
                                        std::uint32_t* available) override {
    auto it = handles_.find(request);
    if (it == handles_.end()) return platform::kErrorInvalidHandle;
    const auto left = BodySize(it->second.answer) - it->second.read;
    *available = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, chunk));
    return 0;
  }
  platform::WinError ReadFile(platform::InternetHandle request, void* buffer,
                              std::uint32_t count, std::uint32_t* read) override {
    if (read_error != 0) return read_error;
    auto it = handles_.find(request);
    if (it == handles_.end()) return platform::kErrorInvalidHandle;
    const Answer& a = it->second.answer;
    const auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>(count, BodySize(a) - it->second.read));
    if (a.generated_size != 0) {
      std::memset(buffer, 'x', n);
    } else {
      std::memcpy(buffer, a.body.data() + it->second.read, n);
    }
    it->second.read += n;
    bytes_read += n;
    *read = static_cast<std::uint32_t>(n);
    return 0;
  }
  platform::WinError SetRequestLimits(platform::InternetHandle request, std::uint32_t total_ms,
                                      std::uint32_t silence_ms) override {
    Log("Limits " + std::to_string(total_ms) + " " + std::to_string(silence_ms));
    return Is(request, Kind::kRequest) ? 0 : platform::kErrorInvalidHandle;
  }
  platform::WinError SetOption(platform::InternetHandle handle, std::uint32_t option,
                               const std::uint32_t* value) override {
    Log("Option " + std::to_string(handle == 0 ? 0 : 1) + " " + std::to_string(option) +
        (value != nullptr ? " = " + std::to_string(*value) : std::string()));
    return 0;
  }
  platform::WinError SetPerConnectionOptions(
      platform::InternetHandle, std::string_view,
      const std::vector<platform::PerConnectionOption>& options) override {
    std::string line = "PerConnection";
    for (const auto& o : options) {
      line += " " + std::to_string(o.option) + "=" +
              (o.text.empty() ? std::to_string(o.number) : o.text);
    }
    Log(line);
    return per_connection_error;
  }
  platform::WinError CloseHandle(platform::InternetHandle handle) override {
    Log("Close");
    if (handles_.erase(handle) == 0) return platform::kErrorInvalidHandle;
    --open_handles;
    return 0;
  }
  // "http[s]://host[:port]/path": enough for the addresses of these tests.
  platform::WinError CrackUrl(std::string_view url, platform::CrackedUrl* parts) override {
    *parts = platform::CrackedUrl{};
    std::size_t at = 0;
    if (url.rfind("http://", 0) == 0) {
      parts->scheme = platform::kInternetSchemeHttp;
      parts->port = 80;
      at = 7;
    } else if (url.rfind("https://", 0) == 0) {
      parts->scheme = platform::kInternetSchemeHttps;
      parts->port = 443;
      at = 8;
    } else {
      return platform::kErrorInternetUnrecognizedScheme;
    }
    const std::size_t end = std::min(url.find_first_of(":/", at), url.size());
    parts->host_offset = at;
    parts->host_length = end - at;
    std::size_t path = end;
    if (end < url.size() && url[end] == ':') {
      path = std::min(url.find('/', end), url.size());
      parts->port = static_cast<std::uint16_t>(std::stoi(std::string(url.substr(end + 1, path - end - 1))));
    }
    parts->path_offset = path;
    parts->path_length = url.size() - path;
    return 0;
  }
  std::string ModuleMessage(platform::WinError code) override {
    if (code == platform::kErrorInternetCannotConnect) {
      return "A connection with the server could not be established\r\n";
    }
    if (code == platform::kErrorInternetConnectionAborted) {
      return "The connection with the server was terminated abnormally\r\n";
    }
    if (code == platform::kErrorHttpInvalidHeader) {
      return "The supplied HTTP header is invalid.\r\n";
    }
    return {};
  }

 private:
  enum class Kind { kSession, kConnection, kRequest };
  struct Handle {
    Kind kind;
    std::string path;
    Answer answer;
    std::uint64_t read = 0;
  };
  static std::uint64_t BodySize(const Answer& a) {
    return a.generated_size != 0 ? a.generated_size : a.body.size();
  }
  platform::InternetHandle New(Kind kind) {
    const platform::InternetHandle h = next_++;
    handles_[h] = Handle{kind, {}, {}, 0};
    ++open_handles;
    return h;
  }
  bool Is(platform::InternetHandle h, Kind kind) const {
    auto it = handles_.find(h);
    return it != handles_.end() && it->second.kind == kind;
  }
  void Log(std::string line) {
    std::lock_guard lock(log_mutex_);
    calls.push_back(std::move(line));
  }

  std::map<platform::InternetHandle, Handle> handles_;
  platform::InternetHandle next_ = 0x10;
  std::mutex mutex_;
  std::mutex log_mutex_;
  std::condition_variable released_signal_;
  bool released_ = false;
};

// A platform whose Internet facility is `net`, the rest `inner`'s.
class WithInternet final : public ForwardingPlatform {
 public:
  WithInternet(platform::Platform& inner, platform::Internet& net) : inner_(inner), net_(net) {}
  platform::Internet& Net() override { return net_; }

 protected:
  platform::Platform& Inner() override { return inner_; }

 private:
  platform::Platform& inner_;
  platform::Internet& net_;
};

}  // namespace ovsetup::testing
