// The command line of ovsetup-service: listen addresses, fault rules and the
// two commands. Pure parsing, no sockets: the fuzz target and the unit tests
// run it without a server.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovsetup::service {

// A numeric IP literal and a port ("127.0.0.1:0", "[::1]:8443"). Port 0
// asks the system for a free one.
struct ListenAddress {
  std::string host;  // without brackets
  std::uint16_t port = 0;
  bool ipv6 = false;

  bool is_loopback() const;
  // "127.0.0.1:40123" or "[::1]:40123" with the given port.
  std::string text(int bound_port) const;
};

// What a test asks of one request path. Every member is optional; at least
// one is set.
struct FaultRule {
  std::string path;                       // exact, as decoded from the request
  std::optional<std::uint32_t> delay_ms;  // wait before answering
  std::optional<int> status;              // answer this status instead
  std::string location;                   // Location of a 3xx status
  std::optional<std::uint64_t> cut_after; // close the connection after N body bytes
  std::optional<std::uint64_t> size;      // a generated body of this size
};

inline constexpr std::uint32_t kMaxFaultDelayMs = 600000;
inline constexpr std::uint64_t kMaxGeneratedSize = std::uint64_t{1} << 40;  // 1 TiB

struct RunOptions {
  std::optional<ListenAddress> http;
  std::optional<ListenAddress> https;
  std::string cert_file, key_file;
  std::string files_dir;  // empty: no download folder
  std::string state_dir;
  std::vector<FaultRule> faults;
  bool allow_non_loopback = false;
  // The plain listener only sends every GET and HEAD to the same address
  // over https (301), as a site that serves nothing in the clear does.
  bool https_only = false;
  // The proxy server lists getProxyServerList answers, by customer number,
  // stored in the state when the service starts (replacing what it had).
  std::vector<std::pair<std::string, std::string>> proxy_lists;
};

inline constexpr std::size_t kMaxProxyCustomerBytes = 256;
inline constexpr std::size_t kMaxProxyListTextBytes = 64 << 10;

struct DumpOptions {
  std::string state_dir;
  bool json = false;
};

struct Command {
  enum class Kind { kRun, kDump, kHelp, kVersion } kind = Kind::kHelp;
  RunOptions run;
  DumpOptions dump;
};

// Each parser returns nothing and sets `error` to a one-line message naming
// the offending text when the input is not exactly what it accepts.
std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string& error);
std::optional<FaultRule> ParseFaultRule(std::string_view text, std::string& error);
std::optional<Command> ParseCommandLine(const std::vector<std::string>& args, std::string& error);

extern const char kUsage[];

}  // namespace ovsetup::service
