// The shell of the simulated machine tells the ports what it is asked to
// open and keeps the latest of it in the machine, so that a test or
// ovsetup-host can see it; no program starts.
#include "platform/host/host_platform.h"

namespace ovsetup::platform::host {

std::uintptr_t HostShell::Execute(std::string_view verb, std::string_view file,
                                  std::string_view parameters, std::string_view directory,
                                  int show) {
  Machine* m = owner_.CurrentMachine();
  if (m == nullptr) return 0;  // out of resources, as ShellExecute says it
  ShellOpened entry{std::string(verb), std::string(file), std::string(parameters),
                    std::string(directory), show};
  auto& kept = m->shell_opened;
  kept.push_back(entry);
  if (kept.size() > kShellOpenedKept) {
    kept.erase(kept.begin(), kept.end() - static_cast<std::ptrdiff_t>(kShellOpenedKept));
  }
  owner_.MarkChanged();
  if (const HostPorts& ports = owner_.Ports(); ports.shell_opened) ports.shell_opened(entry);
  return 42;  // any value above 32 is success
}

}  // namespace ovsetup::platform::host
