// A libcurl client for the service tests, over loopback only: host names
// reach 127.0.0.1 through connect-to, as the simulated machine routes them.
#pragma once

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ovsetup::service::testing {

struct Request {
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string method;                // empty: GET, or POST when there is a body
  std::optional<std::string> body;
  bool chunked = false;              // send the body chunked
  bool path_as_is = false;           // send "/../x" as written
  std::string connect_to;            // "HOST:PORT:127.0.0.1:PORT"
  std::string ca_file;               // trusted roots for https
  // Takes the body instead of Reply::body (which then stays empty).
  std::function<void(const char*, std::size_t)> sink;
};

struct Reply {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string error;                           // curl's text for a failure
  std::uint64_t received = 0;                  // body bytes
  long new_connections = 0;                    // connections this transfer opened
  std::chrono::milliseconds elapsed{0};

  std::string Header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
  bool Has(const std::string& name) const { return headers.count(name) != 0; }
};

// One easy handle, so successive Fetch calls may reuse a connection.
class Client {
 public:
  Client() : curl_(curl_easy_init()) {}
  ~Client() { curl_easy_cleanup(curl_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Closes the connections kept alive for reuse.
  void CloseConnections() {
    curl_easy_cleanup(curl_);
    curl_ = curl_easy_init();
  }

  Reply Fetch(const Request& r) {
    curl_easy_reset(curl_);
    Reply reply;
    State state{&reply, &r, r.body ? *r.body : std::string(), 0};
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl_, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(curl_, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT, 120L);
    curl_easy_setopt(curl_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &Client::OnBody);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &state);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, &Client::OnHeader);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &state);
    if (r.path_as_is) curl_easy_setopt(curl_, CURLOPT_PATH_AS_IS, 1L);
    curl_slist* connect_to = nullptr;
    if (!r.connect_to.empty()) {
      connect_to = curl_slist_append(nullptr, r.connect_to.c_str());
      curl_easy_setopt(curl_, CURLOPT_CONNECT_TO, connect_to);
    }
    if (!r.ca_file.empty()) {
      curl_easy_setopt(curl_, CURLOPT_CAINFO, r.ca_file.c_str());
      curl_easy_setopt(curl_, CURLOPT_CAPATH, nullptr);
    }
    curl_slist* headers = nullptr;
    for (const auto& h : r.headers) headers = curl_slist_append(headers, h.c_str());
    if (r.chunked) headers = curl_slist_append(headers, "Transfer-Encoding: chunked");
    // No "Expect: 100-continue" pause before the body.
    if (r.body) headers = curl_slist_append(headers, "Expect:");
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers);
    if (r.method == "HEAD") {
      curl_easy_setopt(curl_, CURLOPT_NOBODY, 1L);
    } else if (!r.method.empty()) {
      curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    if (r.body) {
      curl_easy_setopt(curl_, CURLOPT_POST, 1L);
      curl_easy_setopt(curl_, CURLOPT_READFUNCTION, &Client::OnUpload);
      curl_easy_setopt(curl_, CURLOPT_READDATA, &state);
      if (!r.chunked) {
        curl_easy_setopt(curl_, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(r.body->size()));
      }
    }
    const auto start = std::chrono::steady_clock::now();
    reply.code = curl_easy_perform(curl_);
    reply.elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_getinfo(curl_, CURLINFO_NUM_CONNECTS, &reply.new_connections);
    reply.error = error[0] ? error : curl_easy_strerror(reply.code);
    curl_slist_free_all(headers);
    curl_slist_free_all(connect_to);
    return reply;
  }

 private:
  struct State {
    Reply* reply;
    const Request* request;
    std::string upload;
    std::size_t uploaded;
  };

  static std::size_t OnBody(char* data, std::size_t size, std::size_t n, void* user) {
    auto* s = static_cast<State*>(user);
    s->reply->received += size * n;
    if (s->request->sink) {
      s->request->sink(data, size * n);
    } else {
      s->reply->body.append(data, size * n);
    }
    return size * n;
  }

  static std::size_t OnHeader(char* data, std::size_t size, std::size_t n, void* user) {
    auto* s = static_cast<State*>(user);
    const std::string line(data, size * n);
    if (line.rfind("HTTP/", 0) == 0) s->reply->headers.clear();  // a new response
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string name = line.substr(0, colon);
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      std::string value = line.substr(colon + 1);
      const auto b = value.find_first_not_of(" \t");
      const auto e = value.find_last_not_of(" \t\r\n");
      s->reply->headers[name] = b == std::string::npos ? "" : value.substr(b, e - b + 1);
    }
    return size * n;
  }

  static std::size_t OnUpload(char* buffer, std::size_t size, std::size_t n, void* user) {
    auto* s = static_cast<State*>(user);
    const std::size_t count = std::min(size * n, s->upload.size() - s->uploaded);
    std::copy_n(s->upload.data() + s->uploaded, count, buffer);
    s->uploaded += count;
    return count;
  }

  CURL* curl_;
};

// Sends `bytes` on a new loopback connection and reads the answer: one
// whole response (by its Content-Length), or what comes until the server
// closes, at most 10 s. With `half_close` the sending side is shut after the
// bytes, as a client that stops mid-request does.
inline std::string RawExchange(int port, const std::string& bytes, bool half_close = false) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "socket failed";
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    if (half_close) ::shutdown(fd, SHUT_WR);
    char buffer[4096];
    ssize_t n;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
      answer.append(buffer, static_cast<std::size_t>(n));
      const std::size_t end = answer.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      std::size_t length = 0;
      const std::size_t at = answer.find("Content-Length: ");
      if (at != std::string::npos && at < end) length = std::stoul(answer.substr(at + 16));
      if (answer.size() >= end + 4 + length) break;
    }
  } else {
    answer = "connect failed";
  }
  ::close(fd);
  return answer;
}

}  // namespace ovsetup::service::testing
