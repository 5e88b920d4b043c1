// The service control manager on the Windows API.
#include "platform/win32/win32_platform.h"

namespace ovsetup::platform::win32 {

WinError Win32Services::OpenSCManagerA(std::uint32_t, ScHandle*) { return kErrorCallNotImplemented; }
WinError Win32Services::OpenServiceA(ScHandle, std::string_view, std::uint32_t, ScHandle*) {
  return kErrorCallNotImplemented;
}
WinError Win32Services::CreateServiceA(ScHandle, std::string_view, std::string_view,
                                       std::uint32_t, std::uint32_t, std::uint32_t,
                                       std::uint32_t, std::string_view, std::string_view,
                                       std::uint32_t*, std::string_view, std::string_view,
                                       std::string_view, ScHandle*) {
  return kErrorCallNotImplemented;
}
WinError Win32Services::ChangeServiceConfigA(ScHandle, std::uint32_t, std::uint32_t,
                                             std::uint32_t, std::optional<std::string_view>,
                                             std::optional<std::string_view>, std::uint32_t*,
                                             std::optional<std::string_view>,
                                             std::optional<std::string_view>,
                                             std::optional<std::string_view>,
                                             std::optional<std::string_view>) {
  return kErrorCallNotImplemented;
}
WinError Win32Services::QueryServiceConfigA(ScHandle, ServiceConfig*, std::uint32_t,
                                            std::uint32_t*) {
  return kErrorCallNotImplemented;
}
WinError Win32Services::DeleteService(ScHandle) { return kErrorCallNotImplemented; }
WinError Win32Services::QueryServiceStatus(ScHandle, ServiceStatus*) {
  return kErrorCallNotImplemented;
}
WinError Win32Services::ControlService(ScHandle, std::uint32_t, ServiceStatus*) {
  return kErrorCallNotImplemented;
}
WinError Win32Services::CloseServiceHandle(ScHandle) { return kErrorCallNotImplemented; }

}  // namespace ovsetup::platform::win32
