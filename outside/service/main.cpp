// ovsetup-service: the substitute web service that ovsetup's HTTP and SOAP
// calls reach in tests, on loopback.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "outside/service/dump.h"
#include "outside/service/options.h"
#include "outside/service/service.h"
#include "outside/service/state_store.h"
#include "ovsetup_version.h"

using namespace ovsetup::service;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "ovsetup-service: %s\n", message.c_str());
  return code;
}

int Dump(const DumpOptions& options) {
  std::string error;
  auto state = StateStore::OpenForReading(options.state_dir, error);
  if (!state) return Fail(kExitFailed, error);
  std::vector<RequestRecord> requests;
  if (!state->Requests(requests, error)) return Fail(kExitFailed, error);
  PageState pages;
  if (!state->ReadPageState(pages, error)) return Fail(kExitFailed, error);
  const std::string out = options.json ? DumpJson(state->SchemaVersion(), requests, pages)
                                       : DumpText(requests) + DumpPageStateText(pages);
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0) {
    return Fail(kExitFailed, "cannot write the dump");
  }
  return kExitOk;
}

int Run(const RunOptions& options) {
  // SIGTERM and SIGINT are taken by sigwait below, so they are blocked in
  // every thread, which inherit the mask; a client gone mid-write must not
  // kill the process.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // Files named on the command line that are missing are a bad command
  // line; what fails once they are there (a certificate that does not load,
  // a port in use) is a failure at run time.
  std::error_code ec;
  if (!options.files_dir.empty() && !std::filesystem::is_directory(options.files_dir, ec)) {
    return Fail(kExitUsage, "--files " + options.files_dir + ": no such folder");
  }
  for (const std::string* file : {&options.cert_file, &options.key_file}) {
    if (!file->empty() && !std::filesystem::is_regular_file(*file, ec)) {
      return Fail(kExitUsage, *file + ": no such file");
    }
  }

  std::string error;
  auto state = StateStore::OpenForService(options.state_dir, error);
  if (!state) return Fail(kExitFailed, error);
  for (const auto& [customer, list] : options.proxy_lists) {
    if (!state->SetProxyList({customer, list}, error)) return Fail(kExitFailed, error);
  }
  Service service(options, *state);
  if (!service.Start(error)) return Fail(kExitFailed, error);
  const std::string line = service.ListeningLine() + "\n";
  if (std::fputs(line.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    return Fail(kExitFailed, "cannot write the listening line");
  }
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  // The stop is bounded: it lets the answers under way finish for the
  // drain time-out, and should the server library then not return from it
  // (a listener caught between its bind and its accept loop), the process
  // still ends. Every logged request is already committed to the state.
  std::thread([] {
    std::this_thread::sleep_for(ServiceLimits{}.drain_timeout + std::chrono::seconds(10));
    std::fflush(stdout);
    std::_Exit(kExitOk);
  }).detach();
  service.Stop();
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  const auto command = ParseCommandLine(args, error);
  if (!command) {
    std::fprintf(stderr, "ovsetup-service: %s\nTry 'ovsetup-service --help'.\n", error.c_str());
    return kExitUsage;
  }
  switch (command->kind) {
    case Command::Kind::kHelp:
      std::fputs(kUsage, stdout);
      return kExitOk;
    case Command::Kind::kVersion:
      std::printf("ovsetup-service %s%s\n", OVSETUP_VERSION,
                  OVSETUP_TEST_BUILD ? " (test build)" : "");
      return kExitOk;
    case Command::Kind::kDump:
      return Dump(command->dump);
    case Command::Kind::kRun:
      return Run(command->run);
  }
  return kExitUsage;
}
