// Network management and account rights through the Windows API
// (netapi32, advapi32's LSA calls).
#pragma once

#include "platform/account_rights.h"
#include "platform/network_management.h"

namespace ovsetup::platform::win32 {

class Win32NetworkManagement final : public NetworkManagement {
 public:
  WinError ServerEnum(std::string_view server, std::uint32_t type, std::string_view domain,
                      std::vector<std::string>* names) override;
  WinError GetDCName(std::string_view server, std::string_view domain,
                     std::string* controller) override;
  WinError UserEnum(std::string_view server, std::uint32_t filter,
                    std::vector<std::string>* names) override;
  WinError UserGetPrivilege(std::string_view server, std::string_view user,
                            std::uint32_t* privilege) override;
};

class Win32AccountRights final : public AccountRights {
 public:
  WinError EnumerateAccountsWithUserRight(std::string_view machine, std::string_view right,
                                          std::vector<std::string>* accounts) override;
  WinError AddAccountRights(std::string_view machine, std::string_view account,
                            std::string_view right) override;
};

}  // namespace ovsetup::platform::win32
