#include "platform/host/network_management.h"

#include "platform/host/host_platform.h"
#include "platform/host/network_directory.h"

namespace ovsetup::platform::host {

WinError HostNetworkManagement::ServerEnum(std::string_view, std::uint32_t, std::string_view,
                                           std::vector<std::string>*) {
  return kErrorCallNotImplemented;
}

WinError HostNetworkManagement::GetDCName(std::string_view, std::string_view, std::string*) {
  return kErrorCallNotImplemented;
}

WinError HostNetworkManagement::UserEnum(std::string_view, std::uint32_t,
                                         std::vector<std::string>*) {
  return kErrorCallNotImplemented;
}

WinError HostNetworkManagement::UserGetPrivilege(std::string_view, std::string_view,
                                                 std::uint32_t*) {
  return kErrorCallNotImplemented;
}

WinError HostAccountRights::EnumerateAccountsWithUserRight(std::string_view, std::string_view,
                                                           std::vector<std::string>*) {
  return kErrorCallNotImplemented;
}

WinError HostAccountRights::AddAccountRights(std::string_view, std::string_view,
                                             std::string_view) {
  return kErrorCallNotImplemented;
}

}  // namespace ovsetup::platform::host
