// Network management as the network-management API gives it: the servers
// the network browser knows (NetServerEnum, level 100), a domain's
// controller (NetGetDCName), the user accounts of a server (NetUserEnum,
// level 0) and one account's privilege level (NetUserGetInfo, level 1).
// Names are ANSI text in the machine's code page; the API's own wide texts
// are converted at this door. Errors are the API's status numbers
// (NERR_* or Windows errors).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_error.h"

namespace ovsetup::platform {

inline constexpr WinError kNerrSuccess = 0;
inline constexpr WinError kNerrGroupNotFound = 2220;
inline constexpr WinError kNerrUserNotFound = 2221;
inline constexpr WinError kNerrInvalidComputer = 2351;
inline constexpr WinError kNerrDCNotFound = 2453;
inline constexpr WinError kErrorNoBrowserServersFound = 6118;

// NetServerEnum's server types.
inline constexpr std::uint32_t kSvTypeWorkstation = 0x00000001;
inline constexpr std::uint32_t kSvTypeServer = 0x00000002;
inline constexpr std::uint32_t kSvTypeDomainCtrl = 0x00000008;
inline constexpr std::uint32_t kSvTypeDomainEnum = 0x80000000;

// NetUserEnum's account filters.
inline constexpr std::uint32_t kFilterNormalAccount = 0x0002;
inline constexpr std::uint32_t kFilterWorkstationTrustAccount = 0x0010;

// usri1_priv.
inline constexpr std::uint32_t kUserPrivGuest = 0;
inline constexpr std::uint32_t kUserPrivUser = 1;
inline constexpr std::uint32_t kUserPrivAdmin = 2;

class NetworkManagement {
 public:
  virtual ~NetworkManagement() = default;

  // NetServerEnum(server, 100, ..., type, domain): the names of the servers
  // of `type` the browser reports, in its order. `server` empty is this
  // computer, `domain` empty its primary domain; with kSvTypeDomainEnum the
  // names are those of the domains. *names is set only on success.
  [[nodiscard]] virtual WinError ServerEnum(std::string_view server, std::uint32_t type,
                                            std::string_view domain,
                                            std::vector<std::string>* names) = 0;
  // NetGetDCName(server, domain): the controller's name with its leading
  // backslashes ("\\DC01"). kNerrDCNotFound when the domain has none.
  [[nodiscard]] virtual WinError GetDCName(std::string_view server, std::string_view domain,
                                           std::string* controller) = 0;
  // NetUserEnum(server, 0, filter): the account names of `server` (a name
  // with or without its backslashes; empty for this computer), in the
  // server's order. *names is set only on success.
  [[nodiscard]] virtual WinError UserEnum(std::string_view server, std::uint32_t filter,
                                          std::vector<std::string>* names) = 0;
  // NetUserGetInfo(server, user, 1): the account's usri1_priv.
  // kNerrUserNotFound for a name the server does not have.
  [[nodiscard]] virtual WinError UserGetPrivilege(std::string_view server, std::string_view user,
                                                  std::uint32_t* privilege) = 0;
};

}  // namespace ovsetup::platform
