// The shell of the simulated machine keeps what it is asked to open in the
// machine, so that a test or ovsetup-host can see it; no program starts.
#include "platform/host/host_platform.h"

namespace ovsetup::platform::host {

std::uintptr_t HostShell::Execute(std::string_view verb, std::string_view file,
                                  std::string_view parameters, std::string_view directory,
                                  int show) {
  Machine* m = owner_.CurrentMachine();
  if (m == nullptr) return 0;  // out of resources, as ShellExecute says it
  m->shell_opened.push_back({std::string(verb), std::string(file), std::string(parameters),
                             std::string(directory), show});
  owner_.MarkChanged();
  return 42;  // any value above 32 is success
}

}  // namespace ovsetup::platform::host
