#include "outside/service/service.h"

#include <httplib.h>
#include <openssl/err.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <variant>

#include "outside/service/http_date.h"
#include "outside/service/soap_pages.h"

namespace ovsetup::service {

namespace {

using httplib::DataSink;
using httplib::Request;
using httplib::Response;
using Routed = httplib::Server::HandlerResponse;

constexpr std::string_view kCheckPath = "/installer_check.txt";
constexpr std::string_view kCheckBody = "hello";
constexpr std::size_t kChunk = 64 << 10;

// The request body size for the log line written after the response: the
// logger runs on the worker thread that read the body, right after it.
thread_local std::uint64_t t_body_size = 0;
// Whether the request this worker is on was counted in flight: one the
// server library answers itself (a malformed request line) never reaches
// the routing, but is logged.
thread_local bool t_in_flight = false;

// Worker threads over a queue of accepted connections that holds at most
// `capacity`: when it is full the accepting thread waits, and further
// connections wait in the kernel's backlog instead of in memory.
class BoundedTaskQueue : public httplib::TaskQueue {
 public:
  BoundedTaskQueue(std::size_t threads, std::size_t capacity) : capacity_(capacity) {
    for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
  }

  void enqueue(std::function<void()> fn) override {
    std::unique_lock lock(mutex_);
    space_.wait(lock, [&] { return jobs_.size() < capacity_; });
    jobs_.push_back(std::move(fn));
    lock.unlock();
    ready_.notify_one();
  }

  void shutdown() override {
    {
      std::lock_guard lock(mutex_);
      shutdown_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
  }

 private:
  void Work() {
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !jobs_.empty() || shutdown_; });
        if (jobs_.empty()) return;
        fn = std::move(jobs_.front());
        jobs_.pop_front();
      }
      space_.notify_one();
      fn();
    }
  }

  std::size_t capacity_;
  std::vector<std::thread> threads_;
  std::deque<std::function<void()>> jobs_;
  std::mutex mutex_;
  std::condition_variable ready_, space_;
  bool shutdown_ = false;
};

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Payload Too Large";
    case 415: return "Unsupported Media Type";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// What a response's body comes from. Every body is sent through a content
// provider, so a file or a generated body of any size is streamed in
// chunks, and a cut fault applies to each alike.
struct Generated {
  std::uint64_t size;
};
using BodySource = std::variant<std::string, std::shared_ptr<OpenFile>, Generated>;

std::uint64_t SizeOf(const BodySource& body) {
  if (const auto* text = std::get_if<std::string>(&body)) return text->size();
  if (const auto* file = std::get_if<std::shared_ptr<OpenFile>>(&body)) return (*file)->size();
  return std::get<Generated>(body).size;
}

// Writes `length` bytes of `body` from `offset`, through `buffer` (at least
// `length` bytes, kept for the whole response).
bool WriteChunk(const BodySource& body, std::uint64_t offset, std::size_t length,
                std::vector<char>& buffer, DataSink& sink) {
  if (const auto* text = std::get_if<std::string>(&body)) {
    return sink.write(text->data() + offset, length);
  }
  if (const auto* file = std::get_if<std::shared_ptr<OpenFile>>(&body)) {
    std::size_t done = 0;
    while (done < length) {
      const ssize_t n = ::pread((*file)->fd(), buffer.data() + done, length - done,
                                static_cast<off_t>(offset + done));
      if (n <= 0) return false;  // a read error, or the file shrank under us
      done += static_cast<std::size_t>(n);
    }
  } else {
    // The pattern repeats every 251 bytes: one chunk of it, copied from the
    // point the offset falls on.
    static const std::vector<char> pattern = [] {
      std::vector<char> p(kChunk + 251);
      for (std::size_t i = 0; i < p.size(); ++i) p[i] = GeneratedByte(i);
      return p;
    }();
    std::copy_n(pattern.data() + offset % 251, length, buffer.data());
  }
  return sink.write(buffer.data(), length);
}

// A response that closes its connection once it is sent, for answers given
// without reading the request's body (the next request would start inside
// it). The provider returning false after the whole body is what makes the
// server close.
void AnswerAndClose(Response& res, int status, const std::string& text) {
  res.status = status;
  res.set_header("Connection", "close");
  auto body = std::make_shared<std::string>(text + "\n");
  res.set_content_provider(body->size(), "text/plain; charset=utf-8",
                           [body](std::size_t offset, std::size_t, DataSink& sink) {
                             sink.write(body->data() + offset, body->size() - offset);
                             return false;
                           });
}

// A Content-Length value: decimal digits only, at most 18 of them.
std::optional<std::uint64_t> DeclaredLength(const std::string& text) {
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

std::string TooLarge(std::size_t bound) {
  return "Payload Too Large: at most " + std::to_string(bound) + " bytes";
}

std::optional<std::string> Header(const Request& req, const char* name) {
  if (!req.has_header(name)) return std::nullopt;
  return req.get_header_value(name);
}

std::string ContentTypeOf(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? "" : path.substr(dot);
  if (ext == ".txt") return "text/plain";
  if (ext == ".xml") return "text/xml";
  if (ext == ".html" || ext == ".htm") return "text/html";
  if (ext == ".json") return "application/json";
  return "application/octet-stream";
}

// A host and port as a request target or a Host header gives them: a name
// or IPv4 address of letters, digits, dots and hyphens, or an IPv6 address
// in brackets, then ":port" or nothing. Lower case, the port 80 when none is
// given. Nothing else (no user part, no percent escape, no empty port).
struct Authority {
  std::string host;
  int port = 80;
};

std::optional<Authority> ParseAuthority(std::string_view text) {
  Authority out;
  std::size_t end = 0;
  if (!text.empty() && text.front() == '[') {
    end = text.find(']');
    if (end == std::string_view::npos || end < 2) return std::nullopt;
    for (char c : text.substr(1, end - 1)) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') {
        return std::nullopt;
      }
    }
    ++end;
  } else {
    end = std::min(text.find(':'), text.size());
    if (end == 0) return std::nullopt;
    for (char c : text.substr(0, end)) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') {
        return std::nullopt;
      }
    }
  }
  for (char c : text.substr(0, end)) {
    out.host += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (end < text.size()) {
    const std::string_view port = text.substr(end);
    if (port.size() < 2 || port.size() > 6 || port.front() != ':') return std::nullopt;
    int value = 0;
    for (char c : port.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return std::nullopt;
    out.port = value;
  }
  return out;
}

}  // namespace

TargetVerdict JudgeRequestTarget(std::string_view target, std::string_view path,
                                 std::optional<std::string_view> host_header, bool tls,
                                 int listener_port) {
  // Only a target that opens with a scheme is in absolute form; any other
  // is served (or refused by the folder) as it always was.
  const std::size_t colon = target.find("://");
  const std::string_view scheme =
      colon == std::string_view::npos ? std::string_view() : target.substr(0, colon);
  const bool has_scheme =
      !scheme.empty() && std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      });
  if (target.empty() || target.front() == '/' || !has_scheme) return {0, std::string(path), ""};

  std::string lower_scheme;
  for (char c : scheme) {
    lower_scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (lower_scheme != "http" || tls) {
    return {403, "", "Forbidden: this service is no proxy; only http:// on its plain port"};
  }
  const std::size_t authority_at = colon + 3;
  const std::size_t authority_end = std::min(target.find_first_of("/?#", authority_at),
                                             target.size());
  const std::string_view raw_authority =
      target.substr(authority_at, authority_end - authority_at);
  const auto authority = ParseAuthority(raw_authority);
  if (!authority) return {400, "", "Bad Request: not a host in the request target"};
  if (authority->port != 80 && authority->port != listener_port) {
    return {403, "", "Forbidden: this service is no proxy; another port is not served"};
  }
  const auto named = host_header ? ParseAuthority(*host_header) : std::nullopt;
  if (!named || named->host != authority->host || named->port != authority->port) {
    return {400, "", "Bad Request: the Host header does not name the target's host"};
  }
  // The scheme and the host have no escapes, so the decoded path opens
  // with them as sent.
  const std::string_view prefix = target.substr(0, authority_end);
  if (path.substr(0, prefix.size()) != prefix) {
    return {400, "", "Bad Request: not a request target"};
  }
  std::string served(path.substr(prefix.size()));
  if (served.empty()) served = "/";
  if (served.front() != '/') return {400, "", "Bad Request: not a request target"};
  return {0, std::move(served), ""};
}

// Where a request was sent, for addresses a page hands back: its Host when
// that is a plain authority, else the address it arrived on.
static std::string BaseUrl(const Request& req, const std::string& scheme) {
  const std::string host = req.get_header_value("Host");
  if (!host.empty() && host.size() <= 255 &&
      host.find_first_of("/?#@\\ \t\"<>") == std::string::npos) {
    return scheme + "://" + host;
  }
  const bool ipv6 = req.local_addr.find(':') != std::string::npos;
  return scheme + "://" + (ipv6 ? "[" + req.local_addr + "]" : req.local_addr) + ":" +
         std::to_string(req.local_port);
}

struct Service::Listener {
  std::unique_ptr<httplib::Server> server;
  std::string scheme;
  ListenAddress address;
  int port = 0;
  std::thread thread;
};

Service::Service(const RunOptions& options, StateStore& state, ServiceLimits limits)
    : options_(options), state_(state), limits_(limits), pages_(MakePageTable(state)) {
  for (const FaultRule& rule : options_.faults) faults_.emplace(rule.path, rule);
}

Service::~Service() {
  Stop();
}

bool Service::Start(std::string& error) {
  if (!options_.files_dir.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(options_.files_dir, ec)) {
      error = "--files " + options_.files_dir + ": not a folder";
      return false;
    }
    try {
      files_.emplace(options_.files_dir);
    } catch (const std::filesystem::filesystem_error& e) {
      error = "--files " + options_.files_dir + ": " + e.code().message();
      return false;
    }
  }
  if (options_.http && !AddListener(*options_.http, false, error)) return false;
  if (options_.https && !AddListener(*options_.https, true, error)) return false;
  for (auto& l : listeners_) {
    httplib::Server* server = l->server.get();
    l->thread = std::thread([server] { server->listen_after_bind(); });
  }
  // listen_after_bind only accepts once it runs; a client connecting before
  // that waits in the backlog, so the line may be printed now.
  return true;
}

std::string Service::ListeningLine() const {
  std::string line = "listening";
  for (const auto& l : listeners_) line += " " + l->scheme + "=" + l->address.text(l->port);
  return line;
}

void Service::Stop() {
  // An answer cut after its headers would leave a client not knowing what
  // was done for it (a registration stored, its id never read): the
  // answers under way are let finish first, for a bounded time.
  {
    std::unique_lock lock(stop_mutex_);
    draining_ = true;
    stop_cv_.notify_all();
    drained_cv_.wait_for(lock, limits_.drain_timeout, [this] { return in_flight_ == 0; });
    stopping_ = true;
  }
  stop_cv_.notify_all();
  for (auto& l : listeners_) l->server->stop();
  for (auto& l : listeners_) {
    if (l->thread.joinable()) l->thread.join();
  }
}

bool Service::AddListener(const ListenAddress& address, bool tls, std::string& error) {
  auto listener = std::make_unique<Listener>();
  listener->address = address;
  listener->scheme = tls ? "https" : "http";
  if (tls) {
    ERR_clear_error();
    auto server = std::make_unique<httplib::SSLServer>(options_.cert_file.c_str(),
                                                       options_.key_file.c_str());
    if (!server->is_valid()) {
      const unsigned long code = ERR_peek_last_error();
      std::array<char, 256> text{};
      if (code != 0) ERR_error_string_n(code, text.data(), text.size());
      error = "cannot use the certificate " + options_.cert_file + " with the key " +
              options_.key_file + (code != 0 ? std::string(": ") + text.data() : std::string());
      return false;
    }
    listener->server = std::move(server);
  } else {
    listener->server = std::make_unique<httplib::Server>();
  }
  Configure(*listener->server, listener->scheme);
  httplib::Server& server = *listener->server;
  if (address.port == 0) {
    listener->port = server.bind_to_any_port(address.host);
  } else {
    listener->port = server.bind_to_port(address.host, address.port) ? address.port : -1;
  }
  if (listener->port <= 0) {
    error = "cannot listen on " + address.text(address.port) + " (" + listener->scheme +
            "): the address is in use or not on this machine";
    return false;
  }
  listeners_.push_back(std::move(listener));
  return true;
}

void Service::Configure(httplib::Server& server, const std::string& scheme) {
  const ServiceLimits limits = limits_;
  server.new_task_queue = [limits] {
    return new BoundedTaskQueue(limits.worker_threads, limits.queued_connections);
  };
  server.set_read_timeout(limits.read_timeout_s);
  server.set_write_timeout(limits.write_timeout_s);
  server.set_keep_alive_timeout(limits.keep_alive_timeout_s);
  server.set_keep_alive_max_count(limits.keep_alive_max);
  // A response goes out in several writes (headers, then body): with Nagle's
  // algorithm on, the second waits for the client's delayed ACK, 40 ms on
  // Linux, and a small SOAP call would take that long every time.
  server.set_tcp_nodelay(true);
  // A Content-Length over the bound is answered 413 before the body is
  // read; a chunked body is bounded while it is read, below.
  server.set_payload_max_length(limits.max_body);

  // Sends `body` as the response body, from `offset` 0, closing the
  // connection after `cut` bytes when a fault asks for it.
  auto set_body = [this](Response& res, BodySource body, const std::string& content_type,
                         std::optional<std::uint64_t> cut) {
    const std::uint64_t size = SizeOf(body);
    const std::uint64_t limit = cut ? std::min(*cut, size) : size;
    auto source = std::make_shared<BodySource>(std::move(body));
    auto buffer = std::make_shared<std::vector<char>>();
    res.set_content_provider(
        static_cast<std::size_t>(size), content_type,
        [this, source, buffer, limit](std::size_t offset, std::size_t length, DataSink& sink) {
          if (stopping_ || offset >= limit) return false;
          const std::size_t n =
              static_cast<std::size_t>(std::min<std::uint64_t>({length, kChunk, limit - offset}));
          if (buffer->size() < n) buffer->resize(kChunk);
          return WriteChunk(*source, offset, n, *buffer, sink);
        });
  };

  // A download: Last-Modified always, 304 when the client's copy is not
  // older, else the body (HEAD: its length only, the server sends no body).
  auto serve = [set_body](const Request& req, Response& res, BodySource body,
                          std::int64_t mtime, const std::string& content_type,
                          std::optional<std::uint64_t> cut) {
    res.set_header("Last-Modified", FormatHttpDate(mtime));
    if (const auto since = Header(req, "If-Modified-Since")) {
      const auto when = ParseHttpDate(*since);
      if (when && *when >= mtime) {
        res.status = 304;
        return;
      }
    }
    res.status = 200;
    set_body(res, std::move(body), content_type, cut);
  };

  // The path a request is served by, its target judged on this listener.
  const bool tls = scheme == "https";
  auto judge = [tls](const Request& req) {
    const std::optional<std::string> host = Header(req, "Host");
    return JudgeRequestTarget(req.target, req.path,
                              host ? std::optional<std::string_view>(*host) : std::nullopt, tls,
                              req.local_port);
  };

  // A status a fault asks for, with a short body (none for 204 and 304).
  auto answer_status = [set_body](Response& res, const FaultRule& rule) {
    if (!rule.location.empty()) res.set_header("Location", rule.location);
    const int status = *rule.status;
    if (status != 204 && status != 304) {
      set_body(res, std::string(Reason(status)) + "\n", "text/plain; charset=utf-8",
               rule.cut_after);
    }
    res.status = status;
  };

  auto route = [this, set_body, serve, answer_status, limits, judge, tls](const Request& req,
                                                                     Response& res) {
    t_body_size = 0;
    {
      std::lock_guard lock(stop_mutex_);
      if (!t_in_flight) ++in_flight_;
      t_in_flight = true;
    }
    // Once a stop has begun nothing new is taken on; the answer says so
    // whole.
    if (draining_) {
      AnswerAndClose(res, 503, "Service Unavailable: stopping");
      return Routed::Handled;
    }
    if (req.method != "GET" && req.method != "HEAD" && req.method != "POST") {
      res.set_header("Allow", "GET, HEAD, POST");
      AnswerAndClose(res, 405, "Method Not Allowed");
      return Routed::Handled;
    }
    std::size_t header_bytes = 0;
    for (const auto& [name, value] : req.headers) header_bytes += name.size() + value.size();
    if (req.headers.size() > limits.max_header_count || header_bytes > limits.max_header_bytes) {
      AnswerAndClose(res, 431, "Request Header Fields Too Large");
      return Routed::Handled;
    }
    // GET and HEAD are answered without reading a body; one sent anyway
    // would be read as the next request.
    const std::string length = req.get_header_value("Content-Length");
    if (req.method != "POST" &&
        (req.has_header("Transfer-Encoding") || (!length.empty() && length != "0"))) {
      AnswerAndClose(res, 400, "Bad Request: a GET or HEAD carries no body");
      return Routed::Handled;
    }

    const TargetVerdict target = judge(req);
    if (target.status != 0) {
      AnswerAndClose(res, target.status, target.reason);
      return Routed::Handled;
    }
    const std::string& path = target.path;

    if (!tls && options_.https_only && req.method != "POST") {
      // The Host's name without its port: the https listener is where the
      // client's own routing puts port 443 of that name.
      std::string host = req.get_header_value("Host");
      if (!host.empty() && host.front() != '[') host = host.substr(0, host.find(':'));
      if (host.empty() || host.find_first_of("/?#@\\ \t") != std::string::npos) {
        AnswerAndClose(res, 400, "Bad Request: no host to send to");
        return Routed::Handled;
      }
      res.set_header("Location", "https://" + host + path);
      set_body(res, "Moved Permanently\n", "text/plain; charset=utf-8", std::nullopt);
      res.status = 301;
      return Routed::Handled;
    }

    const auto fault = faults_.find(path);
    const FaultRule* rule = fault == faults_.end() ? nullptr : &fault->second;
    if (rule && rule->delay_ms) {
      std::unique_lock lock(stop_mutex_);
      if (stop_cv_.wait_for(lock, std::chrono::milliseconds(*rule->delay_ms),
                            [this] { return draining_.load(); })) {
        AnswerAndClose(res, 503, "Service Unavailable: stopping");
        return Routed::Handled;
      }
    }
    if (req.method == "POST") {
      // The declared length is judged before any of the body is read, so an
      // oversized or malformed one is refused at once rather than drained.
      if (req.has_header("Transfer-Encoding") && req.has_header("Content-Length")) {
        AnswerAndClose(res, 400, "Bad Request: both Content-Length and Transfer-Encoding");
        return Routed::Handled;
      }
      if (req.has_header("Content-Length")) {
        const auto declared = DeclaredLength(length);
        if (!declared) {
          AnswerAndClose(res, 400, "Bad Request: Content-Length is not a byte count");
          return Routed::Handled;
        }
        if (*declared > limits.max_body) {
          AnswerAndClose(res, 413, TooLarge(limits.max_body));
          return Routed::Handled;
        }
      }
      return Routed::Unhandled;  // read by the handler below
    }

    const std::optional<std::uint64_t> cut = rule ? rule->cut_after : std::nullopt;
    if (rule && rule->status) {
      answer_status(res, *rule);
      return Routed::Handled;
    }
    if (rule && rule->size) {
      serve(req, res, Generated{*rule->size}, kGeneratedMtime, "application/octet-stream", cut);
      return Routed::Handled;
    }
    OpenFile file;
    const FileLookup found = files_ ? files_->Open(path, file) : FileLookup::kNotFound;
    if (found == FileLookup::kRefused) {
      res.status = 403;
      res.set_content("Forbidden\n", "text/plain; charset=utf-8");
      return Routed::Handled;
    }
    if (found == FileLookup::kFound) {
      const std::int64_t mtime = file.mtime();
      serve(req, res, std::make_shared<OpenFile>(std::move(file)), mtime,
            ContentTypeOf(path), cut);
      return Routed::Handled;
    }
    if (path == kLspAttentionPath) {
      serve(req, res, LspAttentionPage(), kGeneratedMtime, "text/html; charset=utf-8", cut);
      return Routed::Handled;
    }
    if (path == kCheckPath) {
      // The check file answers even with no download folder; its date is
      // the generated bodies' fixed one.
      serve(req, res, std::string(kCheckBody), kGeneratedMtime, "text/plain", cut);
      return Routed::Handled;
    }
    res.status = 404;
    res.set_content("Not Found\n", "text/plain; charset=utf-8");
    return Routed::Handled;
  };
  // Everything but a POST's body is answered here, before the library's
  // own routing, which would match each path against patterns.
  server.set_pre_routing_handler(route);

  // Every POST is read here, within the bound, before it is answered, so an
  // answer never leaves a body unread on a kept-alive connection. (The
  // pattern matches anything; request paths are at most 8 KiB, which the
  // regex matcher's recursion handles.)
  server.Post("[\\s\\S]*", [this, set_body, answer_status, limits, judge, scheme](
                                         const Request& req, Response& res,
                                         const httplib::ContentReader& read) {
    std::string body;
    bool over = false;
    const bool complete = read([&](const char* data, std::size_t n) {
      if (body.size() + n > limits.max_body) {
        over = true;
        return false;
      }
      body.append(data, n);
      return true;
    });
    t_body_size = body.size();
    if (over || res.status == 413) {
      AnswerAndClose(res, 413, TooLarge(limits.max_body));
      return;
    }
    if (!complete) {
      AnswerAndClose(res, 400, "Bad Request: the body could not be read");
      return;
    }
    // Its target was judged before the body was read: it is served.
    const std::string path = judge(req).path;
    const auto fault = faults_.find(path);
    const FaultRule* rule = fault == faults_.end() ? nullptr : &fault->second;
    if (rule && rule->status) {
      answer_status(res, *rule);
      return;
    }
    const std::string soap_action = req.get_header_value("SOAPAction");
    const std::string base_url = BaseUrl(req, scheme);
    const PageReply reply = DispatchPage(pages_, path, req.get_header_value("Content-Type"),
                                         PageRequest{body, soap_action, base_url});
    res.status = reply.status;
    set_body(res, reply.body, reply.content_type, rule ? rule->cut_after : std::nullopt);
  });

  server.set_exception_handler([](const Request&, Response& res, std::exception_ptr) {
    res.status = 500;
    res.set_content("Internal Server Error\n", "text/plain; charset=utf-8");
  });

  server.set_logger([this, scheme, judge](const Request& req, const Response& res) {
    RequestRecord record;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    record.time = FormatLogTime(now.count());
    record.scheme = scheme;
    record.method = req.method;
    // A refused target is logged as it came.
    const TargetVerdict target = judge(req);
    record.path = target.status == 0 ? target.path : req.path;
    record.host = Header(req, "Host");
    record.status = res.status;
    record.if_modified_since = Header(req, "If-Modified-Since");
    record.user_agent = Header(req, "User-Agent");
    record.soap_action = Header(req, "SOAPAction");
    record.body_size = t_body_size;
    t_body_size = 0;
    std::string error;
    if (!state_.LogRequest(record, error)) {
      std::fprintf(stderr, "ovsetup-service: %s\n", error.c_str());
    }
    // The answer is out and logged: one request fewer to wait for.
    if (t_in_flight) {
      t_in_flight = false;
      std::lock_guard lock(stop_mutex_);
      if (--in_flight_ == 0) drained_cv_.notify_all();
    }
  });
}

}  // namespace ovsetup::service
