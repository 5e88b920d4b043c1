// Names of the machine and of its accounts: GetComputerNameA, and a SID's
// account by LookupAccountSidA after ConvertStringSidToSidA.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win_error.h"

namespace ovsetup::platform {

// SID_NAME_USE.
inline constexpr std::uint32_t kSidTypeUser = 1;
inline constexpr std::uint32_t kSidTypeGroup = 2;
inline constexpr std::uint32_t kSidTypeDomain = 3;
inline constexpr std::uint32_t kSidTypeAlias = 4;
inline constexpr std::uint32_t kSidTypeWellKnownGroup = 5;
inline constexpr std::uint32_t kSidTypeDeletedAccount = 6;
inline constexpr std::uint32_t kSidTypeInvalid = 7;
inline constexpr std::uint32_t kSidTypeUnknown = 8;
inline constexpr std::uint32_t kSidTypeComputer = 9;

// MAX_COMPUTERNAME_LENGTH: the NetBIOS name's characters, without the NUL.
inline constexpr std::uint32_t kMaxComputerNameLength = 15;

// What LookupAccountSidA tells of a SID.
struct AccountName {
  std::string name;
  std::string domain;
  std::uint32_t use = 0;  // kSidType*
};

class Accounts {
 public:
  virtual ~Accounts() = default;

  // GetComputerNameA. *size is the buffer's room in characters on entry;
  // on success the name's length (without the NUL written after it). When
  // the name and its NUL do not fit: kErrorBufferOverflow, *size the room
  // needed (with the NUL), the buffer untouched.
  [[nodiscard]] virtual WinError GetComputerName(char* buffer, std::uint32_t* size) = 0;
  // The account of a SID given as text ("S-1-5-18"), looked up on this
  // machine: kErrorInvalidSid for text that is no SID, kErrorNoneMapped for
  // a SID no account has. *account is set only on success.
  [[nodiscard]] virtual WinError LookupAccountSid(std::string_view sid,
                                                  AccountName* account) = 0;
};

// A SID's text in the form ConvertSidToStringSidA gives it ("S-1-5-18"):
// revision 1, the authority in decimal (hex "0x..." read too), 1 to 15
// decimal sub-authorities. Nothing for text that ConvertStringSidToSidA
// would not take as a SID in that form.
[[nodiscard]] std::optional<std::string> CanonicalSidText(std::string_view sid);

// The well-known SID of the local system account.
inline constexpr std::string_view kLocalSystemSid = "S-1-5-18";

}  // namespace ovsetup::platform
