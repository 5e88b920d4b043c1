// Top-level windows of the simulated machine's processes.
#include "platform/host/host_platform.h"
#include "platform/host/simulation.h"

namespace ovsetup::platform::host {

WinError HostWindowing::EnumWindows(EnumWindowsProc, std::intptr_t) { return kErrorSuccess; }
std::uint32_t HostWindowing::GetWindowThreadProcessId(WindowHandle, std::uint32_t* process_id) {
  if (process_id != nullptr) *process_id = 0;
  return 0;
}
WinError HostWindowing::PostMessageA(WindowHandle, std::uint32_t, std::uintptr_t, std::intptr_t) {
  return kErrorInvalidHandle;
}

bool EndSimulatedProcess(Machine&, std::uint32_t) { return false; }

}  // namespace ovsetup::platform::host
