// The token of the simulated machine's installer process.
#include "platform/host/host_platform.h"

namespace ovsetup::platform::host {

void HostPrivileges::Reset() { open_.clear(); }
WinError HostPrivileges::OpenProcessToken(std::uint32_t, TokenHandle*) {
  return kErrorCallNotImplemented;
}
WinError HostPrivileges::LookupPrivilegeValueA(std::string_view, std::string_view, Luid*) {
  return kErrorCallNotImplemented;
}
WinError HostPrivileges::AdjustTokenPrivilege(TokenHandle, const Luid&, std::uint32_t,
                                              WinError*) {
  return kErrorCallNotImplemented;
}
WinError HostPrivileges::CloseToken(TokenHandle) { return kErrorInvalidHandle; }

}  // namespace ovsetup::platform::host
