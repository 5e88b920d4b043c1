/*
 * Turns the command line into a Command. That is either a help or version request, the dump
 * options, or the run options: listen addresses, TLS files, fault rules and proxy lists.
 * ParseCommandLine walks the arguments once, handing --listen values to ParseListenAddress and
 * --fault values to ParseFaultRule. It then checks the rules that tie options together. On failure
 * each parser returns nothing and leaves one message in `error`, with the offending text passed
 * through Shown so the message stays one printable line.
 */
#include "outside/service/options.h"

#include <arpa/inet.h>

#include <array>
#include <charconv>
#include <cstdio>

namespace ovsetup::service {

// The limits this text states for delay and status match the checks in ParseFaultRule, so a change
// to one needs the same change to the other.
const char kUsage[] =
    R"USAGE(ovsetup-service: a substitute web service for ovsetup's tests, on loopback.

Usage:
  ovsetup-service --listen ADDR:PORT [--listen-tls ADDR:PORT --cert FILE --key FILE]
                  --state DIR [--files DIR] [--fault RULE]... [--allow-non-loopback]
                  [--https-only] [--proxy-list CUSTOMER=TEXT]...
  ovsetup-service dump --state DIR [--json]
  ovsetup-service --help
  ovsetup-service --version

ADDR is a numeric address (127.0.0.1, [::1]); PORT 0 takes a free port. At
least one of --listen and --listen-tls is given; addresses outside loopback
need --allow-non-loopback. --https-only (with both listeners) answers every
GET and HEAD of the plain listener with 301 to the same host and path over
https. Once bound, one line is printed:
  listening http=127.0.0.1:40123 https=127.0.0.1:40124

RULE is PATH:KEY=VALUE[,KEY=VALUE]..., one rule per path:
  delay=MS        wait MS milliseconds (at most 600000) before answering
  status=N        answer with status N (200-599) and a short body
  location=URL    the Location of a 3xx status
  cut=N           close the connection after N bytes of the body
  size=N          serve a generated body of N bytes (GET and HEAD)
for example /installer_check.txt:status=404 or /large.bin:size=268435456.

--proxy-list sets the proxy server list that getProxyServerList answers to
the clients of customer CUSTOMER (kept in the state; given again, replaced).

dump prints the state kept in DIR/service.sqlite: the request log, the
registered clients and deployers, the data they queued, the proxy lists and
the provider reports.
Exit status: 0 stopped by SIGTERM or SIGINT, or done; 1 a failure at run
time; 2 a bad command line.
)USAGE";

namespace {

// The offending text for a message: at most 64 characters, control and
// non-ASCII bytes escaped, so a message stays one readable line.
std::string Shown(std::string_view text) {
  // n counts input bytes, not output characters, so an escaped byte counts once while taking four
  // characters: "a'b" shows as 'a\x27b'. From the 65th byte on, "..." stands for the rest.
  std::string out = "'";
  std::size_t n = 0;
  for (unsigned char c : text) {
    if (++n > 64) {
      out += "...";
      break;
    }
    if (c < 0x20 || c >= 0x7f || c == '\'' || c == '\\') {
      std::array<char, 8> hex{};
      std::snprintf(hex.data(), hex.size(), "\\x%02x", c);
      out += hex.data();
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out + "'";
}

// Decimal digits only (no sign, no blanks), at most `max`.
std::optional<std::uint64_t> ParseNumber(std::string_view text, std::uint64_t max) {
  // Twenty digits is the width of the largest 64-bit value, and from_chars still reports out of
  // range for 20-digit text above it. Leading zeros are accepted, so "007" gives 7.
  if (text.empty() || text.size() > 20) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

bool IsPathByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  // The first ':' of a rule ends its path, and ',' separates keys. Blanks, control bytes and bytes
  // from 0x80 up are refused as well.
  return u > 0x20 && u < 0x7f && c != ':' && c != '?' && c != '#' && c != ',';
}

bool IsLocationByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  // ':' and '=' may appear, because only the first ':' of the rule and the first '=' of each item
  // split it. A ',' would start the next item.
  return u > 0x20 && u < 0x7f && c != ',';
}

// The characters a numeric address can hold; inet_pton reads a C string, so
// a NUL inside the text would otherwise end it early.
bool IsAddressText(std::string_view text, bool ipv6) {
  // '.' is allowed for both families, since an IPv6 text may end in dotted IPv4. A '%' zone suffix
  // and names such as "localhost" are refused.
  for (char c : text) {
    const bool ok = (c >= '0' && c <= '9') || c == '.' ||
                    (ipv6 && (c == ':' || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool ListenAddress::is_loopback() const {
  if (ipv6) {
    in6_addr a{};
    return inet_pton(AF_INET6, host.c_str(), &a) == 1 && IN6_IS_ADDR_LOOPBACK(&a);
  }
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

// bound_port is the port actually bound, which differs from `port` when 0 asked for a free one.
// IPv6 goes back into brackets, as in [::1]:40123.
std::string ListenAddress::text(int bound_port) const {
  const std::string port = std::to_string(bound_port);
  return ipv6 ? "[" + host + "]:" + port : host + ":" + port;
}

std::optional<ListenAddress> ParseListenAddress(std::string_view text, std::string& error) {
  ListenAddress address;
  std::string_view port_text;
  // Example: for "[::1]:8080", close is 4, the host is "::1" and the port text is "8080". "[::1]"
  // and "[::1]8080" fail the check after ']'.
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      error = "listen address " + Shown(text) + " is not [IPv6]:PORT";
      return std::nullopt;
    }
    address.host = std::string(text.substr(1, close - 1));
    address.ipv6 = true;
    port_text = text.substr(close + 2);
    in6_addr a{};
    // 45 characters is the longest text form of an IPv6 address. The character check runs before
    // inet_pton, which stops reading at a NUL.
    if (address.host.empty() || address.host.size() > 45 || !IsAddressText(address.host, true) ||
        inet_pton(AF_INET6, address.host.c_str(), &a) != 1) {
      error = "listen address " + Shown(text) + " has no numeric IPv6 address in brackets";
      return std::nullopt;
    }
  } else {
    // rfind takes the last ':', so "::1:80" gives host "::1". The IPv4 check refuses that host,
    // with the hint about brackets.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
      error = "listen address " + Shown(text) + " has no :PORT";
      return std::nullopt;
    }
    address.host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
    in_addr a{};
    if (address.host.empty() || address.host.size() > 15 || !IsAddressText(address.host, false) ||
        inet_pton(AF_INET, address.host.c_str(), &a) != 1) {
      error = "listen address " + Shown(text) +
              " has no numeric IPv4 address (IPv6 goes in brackets: [::1]:PORT)";
      return std::nullopt;
    }
  }
  const auto port = port_text.size() <= 5 ? ParseNumber(port_text, 65535) : std::nullopt;
  if (!port) {
    error = "listen address " + Shown(text) + " has no port from 0 to 65535";
    return std::nullopt;
  }
  address.port = static_cast<std::uint16_t>(*port);
  return address;
}

std::optional<FaultRule> ParseFaultRule(std::string_view text, std::string& error) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) {
    error = "fault " + Shown(text) + " is not PATH:KEY=VALUE[,KEY=VALUE]...";
    return std::nullopt;
  }
  FaultRule rule;
  const std::string_view path = text.substr(0, colon);
  if (path.empty() || path.front() != '/' || path.size() > 1024) {
    error = "fault " + Shown(text) + ": the path must start with '/' (at most 1024 bytes)";
    return std::nullopt;
  }
  for (char c : path) {
    if (!IsPathByte(c)) {
      error = "fault " + Shown(text) +
              ": the path holds a blank, control, non-ASCII, ':', '?', '#' or ',' byte";
      return std::nullopt;
    }
  }
  rule.path = std::string(path);

  std::string_view rest = text.substr(colon + 1);
  if (rest.empty()) {
    error = "fault " + Shown(text) + " names no KEY=VALUE";
    return std::nullopt;
  }
  bool has_location = false;
  // Items are split on ','. An empty item, as from a trailing ',' or ",,", has no '=' and is
  // reported as not KEY=VALUE. Example: "/x:status=302,location=/y" holds two items.
  while (true) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos || eq == 0) {
      error = "fault " + Shown(text) + ": " + Shown(item) + " is not KEY=VALUE";
      return std::nullopt;
    }
    const std::string_view key = item.substr(0, eq);
    const std::string_view value = item.substr(eq + 1);
    // Both lambdas set the message and return std::nullopt, which becomes the empty
    // optional<FaultRule> at each return.
    auto twice = [&] {
      error = "fault " + Shown(text) + ": " + Shown(key) + " is given twice";
      return std::nullopt;
    };
    auto bad = [&](const char* what) {
      error = "fault " + Shown(text) + ": " + std::string(key) + " needs " + what + ", not " +
              Shown(value);
      return std::nullopt;
    };
    if (key == "delay") {
      if (rule.delay_ms) return twice();
      const auto v = ParseNumber(value, kMaxFaultDelayMs);
      if (!v) return bad("milliseconds from 0 to 600000");
      rule.delay_ms = static_cast<std::uint32_t>(*v);
    } else if (key == "status") {
      if (rule.status) return twice();
      const auto v = ParseNumber(value, 599);
      // ParseNumber caps the value at 599 and this refuses anything below 200, so "status=99" and
      // "status=600" both fail.
      if (!v || *v < 200) return bad("a status from 200 to 599");
      rule.status = static_cast<int>(*v);
    } else if (key == "location") {
      // has_location records that a location was given; the check after the loop relies on it as
      // well.
      if (has_location) return twice();
      if (value.empty() || value.size() > 2048) return bad("a URL of 1 to 2048 bytes");
      for (char c : value) {
        if (!IsLocationByte(c)) return bad("a URL without blanks, control bytes or ','");
      }
      rule.location = std::string(value);
      has_location = true;
    } else if (key == "cut") {
      if (rule.cut_after) return twice();
      const auto v = ParseNumber(value, kMaxGeneratedSize);
      if (!v) return bad("a byte count up to 1 TiB");
      rule.cut_after = *v;
    } else if (key == "size") {
      if (rule.size) return twice();
      const auto v = ParseNumber(value, kMaxGeneratedSize);
      if (!v) return bad("a byte count up to 1 TiB");
      rule.size = *v;
    } else {
      error = "fault " + Shown(text) + ": unknown key " + Shown(key) +
              " (delay, status, location, cut, size)";
      return std::nullopt;
    }
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  // Rules that join keys are checked only after every item is read, so key order does not matter:
  // "location=/y,status=302" is accepted like the reverse.
  if (has_location && !(rule.status && *rule.status >= 300 && *rule.status < 400)) {
    error = "fault " + Shown(text) + ": location needs a status from 300 to 399";
    return std::nullopt;
  }
  if (rule.status && rule.size) {
    error = "fault " + Shown(text) + ": status and size do not go together";
    return std::nullopt;
  }
  return rule;
}

std::optional<Command> ParseCommandLine(const std::vector<std::string>& args, std::string& error) {
  Command command;
  std::size_t i = 0;
  // "dump" is the subcommand only as the first argument; anywhere else it is an unknown argument.
  if (!args.empty() && args[0] == "dump") {
    command.kind = Command::Kind::kDump;
    i = 1;
  } else {
    command.kind = Command::Kind::kRun;
  }
  // The value after an option, or an error naming the option.
  auto value = [&](const std::string& option) -> std::optional<std::string> {
    // value() moves i onto the value it returns, so the loop's ++i lands on the next option. An
    // option given last has no value.
    if (i + 1 >= args.size()) {
      error = option + " needs a value";
      return std::nullopt;
    }
    return args[++i];
  };
  bool has_state = false, has_files = false, has_cert = false, has_key = false;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    // --help and --version win wherever they appear, but only if no earlier argument has already
    // failed: "--bogus --help" reports --bogus.
    if (a == "--help" || a == "-h") {
      command.kind = Command::Kind::kHelp;
      return command;
    }
    if (a == "--version") {
      command.kind = Command::Kind::kVersion;
      return command;
    }
    // Marks a flag as seen and refuses a second sighting, naming the argument as typed.
    auto once = [&](bool& seen) {
      if (seen) {
        error = a + " is given twice";
        return false;
      }
      seen = true;
      return true;
    };
    if (a == "--state") {
      if (!once(has_state)) return std::nullopt;
      const auto v = value(a);
      if (!v) return std::nullopt;
      if (v->empty()) {
        error = "--state needs a folder";
        return std::nullopt;
      }
      // --state serves both kinds of command, so it is stored in both option sets.
      command.run.state_dir = command.dump.state_dir = *v;
      continue;
    }
    // dump accepts only --state and --json, which may repeat. Any run option given to dump is
    // reported as unknown.
    if (command.kind == Command::Kind::kDump) {
      if (a == "--json") {
        command.dump.json = true;
        continue;
      }
      error = "dump: unknown argument " + Shown(a);
      return std::nullopt;
    }
    RunOptions& run = command.run;
    if (a == "--listen" || a == "--listen-tls") {
      // Whether the optional is engaged records whether this address was already given, so no seen
      // flag is needed.
      std::optional<ListenAddress>& slot = a == "--listen" ? run.http : run.https;
      if (slot) {
        error = a + " is given twice";
        return std::nullopt;
      }
      const auto v = value(a);
      if (!v) return std::nullopt;
      slot = ParseListenAddress(*v, error);
      if (!slot) return std::nullopt;
    } else if (a == "--files" || a == "--cert" || a == "--key") {
      std::string& slot = a == "--files"  ? run.files_dir
                          : a == "--cert" ? run.cert_file
                                          : run.key_file;
      // The same three-way choice as for slot picks the seen flag. It is checked before the value
      // is read.
      if (!once(a == "--files" ? has_files : a == "--cert" ? has_cert : has_key)) {
        return std::nullopt;
      }
      const auto v = value(a);
      if (!v) return std::nullopt;
      if (v->empty()) {
        error = a + " needs a non-empty value";
        return std::nullopt;
      }
      slot = *v;
    } else if (a == "--fault") {
      const auto v = value(a);
      if (!v) return std::nullopt;
      auto rule = ParseFaultRule(*v, error);
      if (!rule) return std::nullopt;
      // Faults are matched on the exact path text. A second rule for a path is refused rather than
      // merged into the first.
      for (const FaultRule& other : run.faults) {
        if (other.path == rule->path) {
          error = "fault for " + Shown(rule->path) +
                  " is given twice (put its keys in one rule, separated by ',')";
          return std::nullopt;
        }
      }
      run.faults.push_back(std::move(*rule));
    } else if (a == "--proxy-list") {
      const auto v = value(a);
      if (!v) return std::nullopt;
      // The customer ends at the first '=', so it cannot contain one, while the list can. The list
      // may also be empty, as in "C=".
      const std::size_t eq = v->find('=');
      if (eq == std::string::npos || eq == 0 || eq > kMaxProxyCustomerBytes) {
        error = "--proxy-list " + Shown(*v) + ": CUSTOMER=TEXT expected, CUSTOMER of 1 to " +
                std::to_string(kMaxProxyCustomerBytes) + " bytes";
        return std::nullopt;
      }
      // eq is below size here, so v->size() - eq - 1, the list's length, does not wrap.
      if (v->size() - eq - 1 > kMaxProxyListTextBytes) {
        error = "--proxy-list " + Shown(*v) + ": the list is longer than " +
                std::to_string(kMaxProxyListTextBytes) + " bytes";
        return std::nullopt;
      }
      std::string customer = v->substr(0, eq);
      // Each customer may be named once per command line.
      for (const auto& [other, list] : run.proxy_lists) {
        if (other == customer) {
          error = "--proxy-list for " + Shown(customer) + " is given twice";
          return std::nullopt;
        }
      }
      run.proxy_lists.emplace_back(std::move(customer), v->substr(eq + 1));
    } else if (a == "--allow-non-loopback") {
      // --allow-non-loopback and --https-only may repeat without error.
      run.allow_non_loopback = true;
    } else if (a == "--https-only") {
      run.https_only = true;
    } else {
      error = "unknown argument " + Shown(a) + " (see --help)";
      return std::nullopt;
    }
  }

  // The checks from here on run after the whole line is read, so options may come in any order.
  // For example, --allow-non-loopback may follow the --listen it permits.
  if (!has_state) {
    error = "--state DIR is required";
    return std::nullopt;
  }
  if (command.kind == Command::Kind::kDump) return command;

  RunOptions& run = command.run;
  if (!run.http && !run.https) {
    error = "nothing to listen on: give --listen or --listen-tls";
    return std::nullopt;
  }
  // Each of these two checks refuses one direction: TLS without both files, and a file without
  // TLS.
  if (run.https && (!has_cert || !has_key)) {
    error = "--listen-tls needs --cert FILE and --key FILE";
    return std::nullopt;
  }
  if (!run.https && (has_cert || has_key)) {
    error = "--cert and --key go with --listen-tls";
    return std::nullopt;
  }
  if (run.https_only && (!run.http || !run.https)) {
    error = "--https-only needs both --listen and --listen-tls";
    return std::nullopt;
  }
  for (const auto* address : {&run.http, &run.https}) {
    // Only the host decides; the port plays no part.
    if (*address && !run.allow_non_loopback && !(*address)->is_loopback()) {
      error = "listen address " + Shown((*address)->host) +
              " is not loopback (127.0.0.0/8, ::1); --allow-non-loopback allows it";
      return std::nullopt;
    }
  }
  return command;
}

}  // namespace ovsetup::service
