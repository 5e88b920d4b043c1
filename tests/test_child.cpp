// A program the process tests start on a simulated machine's drive.
//
//   child exit N          exits with N
//   child signal N        ends by signal N
//   child record [ARGS]   appends {"argv": [...], "machine": <OVSETUP_MACHINE>}
//                         to the machine's "child_runs" and exits with 0
//   child wait FILE       runs while the native file FILE exists (at most a
//                         minute), then exits with 0
//
// The command is the first argument that is one: a program started by an
// unquoted path with blanks gets that path in several arguments. Anything
// else, or a machine that cannot be loaded, exits with 100.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

#include "platform/host/host_platform.h"

namespace {

constexpr int kUsage = 100;

int Record(int argc, char** argv) {
  const char* machine = std::getenv("OVSETUP_MACHINE");
  // Without a named machine the platform would use the user's own one.
  if (machine == nullptr || *machine == '\0') return kUsage;
  using ovsetup::platform::host::HostPlatform;
  HostPlatform platform(std::filesystem::path(machine), ovsetup::platform::host::HostPorts{});
  std::string error;
  if (!platform.BeginCall(&error)) {
    std::cerr << "child: " << error << "\n";
    return kUsage;
  }
  // Arguments come as a Windows program gets them, in the machine's ANSI
  // code page; the machine file is UTF-8.
  ovsetup::platform::host::Machine* m = platform.CurrentMachine();
  nlohmann::json run;
  run["argv"] = nlohmann::json::array();
  for (int i = 0; i < argc; ++i) {
    run["argv"].push_back(ovsetup::platform::host::AnsiToUtf8(argv[i], m->ansi_code_page));
  }
  run["machine"] = machine;
  m->document["child_runs"].push_back(std::move(run));
  platform.MarkChanged();
  if (!platform.EndCall(&error)) {
    std::cerr << "child: " << error << "\n";
    return kUsage;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int k = 1;
  auto known = [](std::string_view a) {
    return a == "exit" || a == "signal" || a == "record" || a == "wait";
  };
  while (k < argc && !known(argv[k])) ++k;
  if (k == argc) return kUsage;
  const std::string_view command = argv[k];
  const int rest = argc - k - 1;
  if (command == "exit" && rest == 1) return std::atoi(argv[k + 1]);
  if (command == "signal" && rest == 1) {
    std::signal(std::atoi(argv[k + 1]), SIG_DFL);
    std::raise(std::atoi(argv[k + 1]));
    return kUsage;
  }
  if (command == "record") return Record(argc, argv);
  if (command == "wait" && rest == 1) {
    for (int i = 0; i < 60000 / 5; ++i) {
      if (!std::filesystem::exists(argv[k + 1])) return 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return kUsage;
  }
  return kUsage;
}
