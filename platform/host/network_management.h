// Network management and account rights on the simulated machine: its
// "network" and "account_rights" members (network_directory.h).
#pragma once

#include "platform/account_rights.h"
#include "platform/network_management.h"

namespace ovsetup::platform::host {

// Declared only: both classes below keep just a reference to their platform, so its full
// definition is not needed in this header.
class HostPlatform;

// Answers the NetworkManagement calls for the simulated machine through owner_; the HostPlatform
// passed in must outlive this object, since only a reference to it is kept.
class HostNetworkManagement final : public NetworkManagement {
 public:
  explicit HostNetworkManagement(HostPlatform& owner) : owner_(owner) {}
  WinError ServerEnum(std::string_view server, std::uint32_t type, std::string_view domain,
                      std::vector<std::string>* names) override;
  WinError GetDCName(std::string_view server, std::string_view domain,
                     std::string* controller) override;
  WinError UserEnum(std::string_view server, std::uint32_t filter,
                    std::vector<std::string>* names) override;
  WinError UserGetPrivilege(std::string_view server, std::string_view user,
                            std::uint32_t* privilege) override;

 private:
  HostPlatform& owner_;
};

// Same arrangement for account rights: each call goes through owner_, which must outlive the
// object.
class HostAccountRights final : public AccountRights {
 public:
  explicit HostAccountRights(HostPlatform& owner) : owner_(owner) {}
  WinError EnumerateAccountsWithUserRight(std::string_view machine, std::string_view right,
                                          std::vector<std::string>* accounts) override;
  WinError AddAccountRights(std::string_view machine, std::string_view account,
                            std::string_view right) override;

 private:
  HostPlatform& owner_;
};

}  // namespace ovsetup::platform::host
