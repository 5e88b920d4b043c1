// Processes (to be filled in).
#include "platform/host/host_platform.h"

namespace ovsetup::platform::host {

struct HostProcesses::State {};
HostProcesses::HostProcesses(HostPlatform& owner)
    : owner_(owner), state_(std::make_unique<State>()) {}
HostProcesses::~HostProcesses() = default;
WinError HostProcesses::Create(std::string_view, std::string_view, bool, std::uint32_t,
                               const StartupInfo&, ProcessInformation*) {
  return kErrorFileNotFound;
}
std::uint32_t HostProcesses::WaitForInputIdle(ProcessHandle, std::uint32_t, WinError* error) {
  *error = kErrorInvalidHandle;
  return kWaitFailed;
}
std::uint32_t HostProcesses::WaitForSingleObject(ProcessHandle, std::uint32_t, WinError* error) {
  *error = kErrorInvalidHandle;
  return kWaitFailed;
}
WinError HostProcesses::GetExitCodeProcess(ProcessHandle, std::uint32_t*) {
  return kErrorInvalidHandle;
}
WinError HostProcesses::CloseHandle(ProcessHandle) { return kErrorInvalidHandle; }
WinError HostProcesses::CreateProcessSnapshot(ProcessHandle*) { return kErrorNotEnoughMemory; }
WinError HostProcesses::SnapshotFirst(ProcessHandle, ProcessEntry*) { return kErrorInvalidHandle; }
WinError HostProcesses::SnapshotNext(ProcessHandle, ProcessEntry*) { return kErrorInvalidHandle; }
void HostProcesses::Reset() {}

}  // namespace ovsetup::platform::host
