// The substitute web service: plain and TLS listeners on loopback that serve
// the download folder, the check file, the SOAP pages and the faults a test
// asked for, and log every answered request in the state.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "outside/service/file_folder.h"
#include "outside/service/options.h"
#include "outside/service/pages.h"
#include "outside/service/state_store.h"

namespace httplib {
class Server;
}

namespace ovsetup::service {

struct ServiceLimits {
  std::size_t max_body = 1 << 20;            // request body bytes
  std::size_t max_header_count = 100;        // request header fields
  std::size_t max_header_bytes = 64 << 10;   // their names and values together
  std::time_t read_timeout_s = 10;           // each read of a request
  std::time_t write_timeout_s = 30;          // each write of a response
  std::time_t keep_alive_timeout_s = 3;      // an idle connection waiting for its next request
  std::size_t keep_alive_max = 100;          // requests on one connection
  std::size_t worker_threads = 8;            // per listener
  std::size_t queued_connections = 64;       // accepted, waiting for a worker, per listener
  // How long a stop waits for the answers being sent to finish.
  std::chrono::milliseconds drain_timeout{5000};
};

// The Last-Modified of a generated body, whatever its size: 2020-01-01.
inline constexpr std::int64_t kGeneratedMtime = 1577836800;

// Byte `offset` of a generated body: the offset modulo 251, a prime, so a
// chunk sent twice or out of place shows in the bytes.
inline char GeneratedByte(std::uint64_t offset) {
  return static_cast<char>(offset % 251);
}

// What the service makes of a request's target: `target` as sent, `path`
// as the HTTP library decoded it (the part before any query). An
// origin-form target ("/path") is served as it is. An absolute-form one
// ("http://host[:port]/path"), the form a client sends to a proxy, names a
// path of this service only on the plain listener, with no port, the
// default one or `listener_port`, and with a Host header that names the
// same host and port: the service answers it itself, as the origin of any
// host, and never forwards anything. Any other absolute form (https, another
// port, on the TLS listener) is refused 403, a malformed one or a Host that
// disagrees 400.
struct TargetVerdict {
  int status = 0;      // 0: served; else the status of the refusal
  std::string path;    // what is served: a path in origin form
  std::string reason;  // why it was refused
};
TargetVerdict JudgeRequestTarget(std::string_view target, std::string_view path,
                                 std::optional<std::string_view> host_header, bool tls,
                                 int listener_port);

class Service {
 public:
  Service(const RunOptions& options, StateStore& state, ServiceLimits limits = {});
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Loads the certificate, binds every listener and starts serving. The
  // line to print is then ListeningLine().
  [[nodiscard]] bool Start(std::string& error);
  std::string ListeningLine() const;
  // Refuses new requests and ends delays (each with a whole 503 answer),
  // lets the answers being sent finish for up to the drain time-out, then
  // ends what is still going, closes the listeners and waits for the
  // workers. Safe to call twice.
  void Stop();

 private:
  struct Listener;

  bool AddListener(const ListenAddress& address, bool tls, std::string& error);
  void Configure(httplib::Server& server, const std::string& scheme);

  RunOptions options_;
  StateStore& state_;
  ServiceLimits limits_;
  std::optional<FileFolder> files_;
  std::map<std::string, FaultRule, std::less<>> faults_;
  PageTable pages_;
  std::vector<std::unique_ptr<Listener>> listeners_;

  std::mutex stop_mutex_;
  std::condition_variable stop_cv_;
  // Set when a stop begins: no new work, delays end.
  std::atomic<bool> draining_{false};
  // Set when the drain is over: answers still going out are cut.
  std::atomic<bool> stopping_{false};
  // Requests routed and not yet answered (their log line not yet written).
  int in_flight_ = 0;  // under stop_mutex_
  std::condition_variable drained_cv_;
};

}  // namespace ovsetup::service
