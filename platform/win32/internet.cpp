// WinINet. (Not connected yet: every call fails.)
#include "platform/win32/win32_platform.h"

namespace ovsetup::platform::win32 {

WinError Win32Internet::AttemptConnect() { return kErrorCallNotImplemented; }
WinError Win32Internet::Open(std::string_view, std::uint32_t, std::uint32_t, InternetHandle*) {
  return kErrorCallNotImplemented;
}
WinError Win32Internet::Connect(InternetHandle, std::string_view, std::uint16_t,
                                std::string_view, std::string_view, std::uint32_t,
                                std::uint32_t, std::uintptr_t, InternetHandle*) {
  return kErrorCallNotImplemented;
}
WinError Win32Internet::OpenRequest(InternetHandle, std::string_view, std::string_view,
                                    const std::vector<std::string>&, std::uint32_t,
                                    std::uintptr_t, InternetHandle*) {
  return kErrorCallNotImplemented;
}
WinError Win32Internet::AddRequestHeaders(InternetHandle, std::string_view, std::uint32_t) {
  return kErrorCallNotImplemented;
}
WinError Win32Internet::SendRequest(InternetHandle, std::string_view, std::string_view) {
  return kErrorCallNotImplemented;
}
WinError Win32Internet::QueryInfo(InternetHandle, std::uint32_t, void*, std::uint32_t*,
                                  std::uint32_t*) {
  return kErrorCallNotImplemented;
}
WinError Win32Internet::QueryDataAvailable(InternetHandle, std::uint32_t*) {
  return kErrorCallNotImplemented;
}
WinError Win32Internet::ReadFile(InternetHandle, void*, std::uint32_t, std::uint32_t*) {
  return kErrorCallNotImplemented;
}
WinError Win32Internet::SetOption(InternetHandle, std::uint32_t, const std::uint32_t*) {
  return kErrorCallNotImplemented;
}
WinError Win32Internet::SetPerConnectionOptions(InternetHandle, std::string_view,
                                                const std::vector<PerConnectionOption>&) {
  return kErrorCallNotImplemented;
}
WinError Win32Internet::CloseHandle(InternetHandle) { return kErrorInvalidHandle; }
WinError Win32Internet::CrackUrl(std::string_view, CrackedUrl*) {
  return kErrorCallNotImplemented;
}
std::string Win32Internet::ModuleMessage(WinError) { return {}; }

}  // namespace ovsetup::platform::win32
