// The service control manager of the simulated machine.
#include "platform/host/host_platform.h"
#include "platform/host/simulation.h"

namespace ovsetup::platform::host {

struct HostServices::State {};

HostServices::HostServices(HostPlatform& owner) : owner_(owner), state_(std::make_unique<State>()) {}
HostServices::~HostServices() = default;
void HostServices::Reset() {}

WinError HostServices::OpenSCManagerA(std::uint32_t, ScHandle*) { return kErrorCallNotImplemented; }
WinError HostServices::OpenServiceA(ScHandle, std::string_view, std::uint32_t, ScHandle*) {
  return kErrorCallNotImplemented;
}
WinError HostServices::CreateServiceA(ScHandle, std::string_view, std::string_view, std::uint32_t,
                                     std::uint32_t, std::uint32_t, std::uint32_t,
                                     std::string_view, std::string_view, std::uint32_t*,
                                     std::string_view, std::string_view, std::string_view,
                                     ScHandle*) {
  return kErrorCallNotImplemented;
}
WinError HostServices::ChangeServiceConfigA(ScHandle, std::uint32_t, std::uint32_t, std::uint32_t,
                                           std::optional<std::string_view>,
                                           std::optional<std::string_view>, std::uint32_t*,
                                           std::optional<std::string_view>,
                                           std::optional<std::string_view>,
                                           std::optional<std::string_view>,
                                           std::optional<std::string_view>) {
  return kErrorCallNotImplemented;
}
WinError HostServices::QueryServiceConfigA(ScHandle, ServiceConfig*, std::uint32_t,
                                          std::uint32_t*) {
  return kErrorCallNotImplemented;
}
WinError HostServices::DeleteService(ScHandle) { return kErrorCallNotImplemented; }
WinError HostServices::QueryServiceStatus(ScHandle, ServiceStatus*) {
  return kErrorCallNotImplemented;
}
WinError HostServices::ControlService(ScHandle, std::uint32_t, ServiceStatus*) {
  return kErrorCallNotImplemented;
}
WinError HostServices::CloseServiceHandle(ScHandle) { return kErrorCallNotImplemented; }

std::uint64_t VirtualNowMs(HostPlatform& os) { return os.Time().Now() / 10000; }
void AdvanceVirtualClock(HostPlatform&, std::uint32_t) {}
void SettleMachine(HostPlatform&, std::uint64_t) {}
void StopSimulatedService(Machine&, const std::string&) {}

}  // namespace ovsetup::platform::host
