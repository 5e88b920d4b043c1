// HTTP of the simulated machine. (Not connected yet: every call fails as a
// system without WinINet would.)
#include "platform/host/host_platform.h"

namespace ovsetup::platform::host {

struct HostInternet::State {};

HostInternet::HostInternet(HostPlatform& owner)
    : owner_(owner), state_(std::make_unique<State>()) {}
HostInternet::~HostInternet() = default;
void HostInternet::Reset() {}

WinError HostInternet::AttemptConnect() { return kErrorCallNotImplemented; }
WinError HostInternet::Open(std::string_view, std::uint32_t, std::uint32_t, InternetHandle*) {
  return kErrorCallNotImplemented;
}
WinError HostInternet::Connect(InternetHandle, std::string_view, std::uint16_t,
                               std::string_view, std::string_view, std::uint32_t,
                               std::uint32_t, std::uintptr_t, InternetHandle*) {
  return kErrorCallNotImplemented;
}
WinError HostInternet::OpenRequest(InternetHandle, std::string_view, std::string_view,
                                   const std::vector<std::string>&, std::uint32_t,
                                   std::uintptr_t, InternetHandle*) {
  return kErrorCallNotImplemented;
}
WinError HostInternet::AddRequestHeaders(InternetHandle, std::string_view, std::uint32_t) {
  return kErrorCallNotImplemented;
}
WinError HostInternet::SendRequest(InternetHandle, std::string_view, std::string_view) {
  return kErrorCallNotImplemented;
}
WinError HostInternet::QueryInfo(InternetHandle, std::uint32_t, void*, std::uint32_t*,
                                 std::uint32_t*) {
  return kErrorCallNotImplemented;
}
WinError HostInternet::QueryDataAvailable(InternetHandle, std::uint32_t*) {
  return kErrorCallNotImplemented;
}
WinError HostInternet::ReadFile(InternetHandle, void*, std::uint32_t, std::uint32_t*) {
  return kErrorCallNotImplemented;
}
WinError HostInternet::SetOption(InternetHandle, std::uint32_t, const std::uint32_t*) {
  return kErrorCallNotImplemented;
}
WinError HostInternet::SetPerConnectionOptions(InternetHandle, std::string_view,
                                               const std::vector<PerConnectionOption>&) {
  return kErrorCallNotImplemented;
}
WinError HostInternet::CloseHandle(InternetHandle) { return kErrorInvalidHandle; }
WinError HostInternet::CrackUrl(std::string_view, CrackedUrl*) {
  return kErrorCallNotImplemented;
}
std::string HostInternet::ModuleMessage(WinError) { return {}; }

}  // namespace ovsetup::platform::host
