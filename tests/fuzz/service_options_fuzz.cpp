// ovsetup-service's command line from raw bytes: a listen address, a fault
// rule, or a whole argument list (arguments separated by NUL). What parses
// holds to the parsers' promises; what does not gets a one-line message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "outside/service/options.h"

using namespace ovsetup::service;

namespace {

// Any failed property aborts the process, which the fuzzer reports as a crash; every check below
// goes through this.
void Check(bool ok) {
  if (!ok) std::abort();
}

// A refused input must come with a message that is nonempty, a single line and under 1024 bytes.
void CheckMessage(const std::string& error) {
  Check(!error.empty());
  Check(error.find('\n') == std::string::npos);
  Check(error.size() < 1024);  // offending text is shown cut, never whole
}

// Round trip: the text printed for the address with its own port must parse back to the same host,
// port and IPv6 flag.
void CheckAddress(const ListenAddress& a) {
  // The text it prints for its port reads back as the same address.
  std::string error;
  const auto again = ParseListenAddress(a.text(a.port), error);
  Check(again && again->host == a.host && again->port == a.port && again->ipv6 == a.ipv6);
}

// A parsed rule has a path starting with '/', at most 1024 bytes, free of ":?#, ", and at least
// one effect; a location needs a 3xx status, and a generated size excludes any status.
void CheckRule(const FaultRule& r) {
  Check(!r.path.empty() && r.path.front() == '/' && r.path.size() <= 1024);
  Check(r.path.find_first_of(":?#, ") == std::string::npos);
  Check(r.delay_ms || r.status || r.cut_after || r.size || !r.location.empty());
  if (r.delay_ms) Check(*r.delay_ms <= kMaxFaultDelayMs);
  if (r.status) Check(*r.status >= 200 && *r.status <= 599);
  if (!r.location.empty()) Check(r.status && *r.status >= 300 && *r.status < 400);
  if (r.size) Check(*r.size <= kMaxGeneratedSize && !r.status);
  if (r.cut_after) Check(*r.cut_after <= kMaxGeneratedSize);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string error;
  // The first byte picks the parser for the rest, e.g. 0x05 % 3 == 2 takes the argument-list
  // branch.
  switch (data[0] % 3) {
    case 0: {
      const auto a = ParseListenAddress(text, error);
      if (a) {
        CheckAddress(*a);
      } else {
        CheckMessage(error);
      }
      break;
    }
    case 1: {
      const auto r = ParseFaultRule(text, error);
      if (r) {
        CheckRule(*r);
      } else {
        CheckMessage(error);
      }
      break;
    }
    default: {
      std::vector<std::string> args;
      std::size_t start = 0;
      // The "<=" keeps a final empty argument: "a\0" splits into {"a", ""} and empty text into
      // {""}.
      while (start <= text.size()) {
        const std::size_t nul = text.find('\0', start);
        const std::size_t end = nul == std::string_view::npos ? text.size() : nul;
        args.emplace_back(text.substr(start, end - start));
        start = end + 1;
      }
      const auto c = ParseCommandLine(args, error);
      if (!c) {
        CheckMessage(error);
        break;
      }
      // A run needs a state directory and at least one listener; the certificate and key files are
      // set exactly when HTTPS is.
      if (c->kind == Command::Kind::kRun) {
        const RunOptions& run = c->run;
        Check(!run.state_dir.empty() && (run.http || run.https));
        Check(!run.https == run.cert_file.empty() && !run.https == run.key_file.empty());
        // Each listener that is set must round-trip and be loopback unless non-loopback listening
        // is allowed.
        for (const auto* a : {&run.http, &run.https}) {
          if (*a) {
            CheckAddress(**a);
            Check(run.allow_non_loopback || (*a)->is_loopback());
          }
        }
        // Each rule must be valid, and the inner loop compares it with every earlier one so no two
        // rules share a path.
        for (std::size_t i = 0; i < run.faults.size(); ++i) {
          CheckRule(run.faults[i]);
          for (std::size_t j = 0; j < i; ++j) Check(run.faults[j].path != run.faults[i].path);
        }
      } else if (c->kind == Command::Kind::kDump) {
        // A dump needs a state directory.
        Check(!c->dump.state_dir.empty());
      }
      break;
    }
  }
  return 0;
}
