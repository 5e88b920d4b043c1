#include "platform/win32/network_management.h"

namespace ovsetup::platform::win32 {

WinError Win32AccountRights::EnumerateAccountsWithUserRight(std::string_view, std::string_view,
                                                            std::vector<std::string>*) {
  return kErrorCallNotImplemented;
}

WinError Win32AccountRights::AddAccountRights(std::string_view, std::string_view,
                                              std::string_view) {
  return kErrorCallNotImplemented;
}

}  // namespace ovsetup::platform::win32
