// The simulated machine's network as its machine file describes it: the
// domains the network browser reports, each with its controller and its
// accounts, and the account rights of this computer.
//
//   "network": {"domains": [
//       {"name": "ORVALIS", "controller": "ORV-DC01",
//        "accounts": [{"name": "Administrator", "privilege": "admin",
//                      "nt_hash": "<32 hex digits>"},
//                     {"name": "jsmith", "privilege": "user", "nt_hash": "..."},
//                     {"name": "Guest", "privilege": "guest"},
//                     {"name": "ORV-WS01$", "kind": "workstation_trust"}]},
//       {"name": "WORKGROUP"}]},
//   "account_rights": {"SeServiceLogonRight": ["NT AUTHORITY\\NETWORK SERVICE"]}
//
// An account keeps the NT hash of its password (MD4 of its UTF-16LE form),
// never the password. "privilege" is "guest", "user" (the default) or
// "admin"; "kind" is "normal" (the default), "temp_duplicate",
// "interdomain_trust", "workstation_trust" or "server_trust". A domain
// without "controller" has none. Text is UTF-8 in the file and the
// machine's ANSI code page here. Both members are checked when the machine
// is loaded. "network" also holds the Internet's "offline" and "routes"
// (network.h), which this reader leaves to that one.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/host/machine.h"

namespace ovsetup::platform::host {

// Bounds of the members: more is refused.
inline constexpr std::size_t kNetworkMaxName = 256;
inline constexpr std::size_t kNetworkMaxItems = 4096;

struct NetworkAccount {
  std::string name;
  std::uint32_t privilege = 1;        // usri1_priv (kUserPriv*)
  std::uint32_t kind = 0x0002;        // the NetUserEnum filter bit it answers (kFilter*)
  std::optional<std::array<std::uint8_t, 16>> nt_hash;  // none: it cannot log on
};

struct NetworkDomain {
  std::string name;
  std::string controller;  // without backslashes; empty: none
  std::vector<NetworkAccount> accounts;
};

struct NetworkDirectory {
  std::vector<NetworkDomain> domains;
  // Right name to the accounts holding it, "DOMAIN\account", in file order.
  std::map<std::string, std::vector<std::string>, CaseInsensitiveLess> account_rights;

  // The domain of that name (without regard to case), or null.
  [[nodiscard]] const NetworkDomain* FindDomain(std::string_view name) const;
  // The domain whose controller is `server` (with or without its leading
  // backslashes), or null.
  [[nodiscard]] const NetworkDomain* FindController(std::string_view server) const;
};

// The account right's own spelling ("SeServiceLogonRight") for a name of
// one in any letter case, or empty for a name that is none. The rights are
// the kinds of logon; privileges are the token's ("token" member).
[[nodiscard]] std::string_view KnownAccountRight(std::string_view right);

// Reads the members "network" and "account_rights" of a machine document
// (both optional). False with a message naming the member at fault.
[[nodiscard]] bool ReadNetworkDirectory(const nlohmann::json& document, std::uint32_t code_page,
                                        NetworkDirectory* directory, std::string* error);
// Writes `directory`'s account rights back as the document's
// "account_rights" member.
void WriteAccountRights(const NetworkDirectory& directory, std::uint32_t code_page,
                        nlohmann::json* document);

}  // namespace ovsetup::platform::host
