#include "platform/win32/network_management.h"

namespace ovsetup::platform::win32 {

WinError Win32NetworkManagement::ServerEnum(std::string_view, std::uint32_t, std::string_view,
                                            std::vector<std::string>*) {
  return kErrorCallNotImplemented;
}

WinError Win32NetworkManagement::GetDCName(std::string_view, std::string_view, std::string*) {
  return kErrorCallNotImplemented;
}

WinError Win32NetworkManagement::UserEnum(std::string_view, std::uint32_t,
                                          std::vector<std::string>*) {
  return kErrorCallNotImplemented;
}

WinError Win32NetworkManagement::UserGetPrivilege(std::string_view, std::string_view,
                                                  std::uint32_t*) {
  return kErrorCallNotImplemented;
}

}  // namespace ovsetup::platform::win32
