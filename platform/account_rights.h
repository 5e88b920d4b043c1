// Account rights as the local security authority keeps them on a machine:
// LsaOpenPolicy, LsaEnumerateAccountsWithUserRight (each SID named by
// LookupAccountSidA on that machine) and LsaAddAccountRights (the account's
// SID by LookupAccountNameA). Failures are the Windows errors
// LsaNtStatusToWinError gives for the authority's status.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/privileges.h"
#include "platform/win_error.h"

namespace ovsetup::platform {

// What LsaNtStatusToWinError gives for the statuses these calls meet.
inline constexpr WinError kRpcServerUnavailable = 1722;

class AccountRights {
 public:
  virtual ~AccountRights() = default;

  // The accounts that hold `right` ("SeServiceLogonRight") on `machine`
  // (empty: this computer), each as "DOMAIN\account" (a SID without a name
  // as its text, "S-1-5-..."; an account without a domain as its name
  // alone). None holding it is an empty list and success.
  // kErrorNoSuchPrivilege for a right the authority does not know.
  // *accounts is set only on success.
  [[nodiscard]] virtual WinError EnumerateAccountsWithUserRight(
      std::string_view machine, std::string_view right, std::vector<std::string>* accounts) = 0;
  // Gives `account` ("DOMAIN\account" or a name alone) `right` on
  // `machine`. kErrorNoneMapped for an account that cannot be
  // looked up; adding a right the account holds already succeeds.
  [[nodiscard]] virtual WinError AddAccountRights(std::string_view machine,
                                                  std::string_view account,
                                                  std::string_view right) = 0;
};

}  // namespace ovsetup::platform
