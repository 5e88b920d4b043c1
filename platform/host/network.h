// The simulated machine's network, as members of its file:
//
//   "network": {"offline": false,
//               "routes": [{"host": "service.ovsetup.test", "port": 443,
//                           "to": "127.0.0.1:40124"}, ...]}
//   "trusted_roots": ["-----BEGIN CERTIFICATE-----\n...", ...]
//   "internet_settings": {...}   (written by the Internet client)
//
// The machine has no DNS: a host name reaches only the address its route
// names, a loopback address ("127.0.0.1", "::1") reaches itself, and
// anything else does not resolve. A route's "to" is a loopback address and
// a port, so nothing reaches the real network. TLS trusts exactly the
// certificates of "trusted_roots".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/internet.h"

namespace ovsetup::platform::host {

struct Machine;

struct NetworkRoute {
  std::string host;  // as the client names it, compared without letter case
  std::uint16_t port = 0;
  std::string to_address;  // a loopback IP literal, without brackets
  std::uint16_t to_port = 0;
};

struct MachineNetwork {
  bool offline = false;
  std::vector<NetworkRoute> routes;
  std::vector<std::string> trusted_roots;  // PEM texts
};

// Reads "network" and "trusted_roots" of a machine document; a machine
// without them is online with no routes and trusts nothing. False with a
// message naming the member when one is malformed.
[[nodiscard]] bool ReadMachineNetwork(const nlohmann::json& document, MachineNetwork* network,
                                      std::string* error);

// Where a connection to `host`:`port` goes: the route's address, or the host
// itself when it is a loopback literal; nothing when it does not resolve.
struct Destination {
  std::string address;  // IP literal, without brackets
  std::uint16_t port = 0;
};
[[nodiscard]] std::optional<Destination> Resolve(const MachineNetwork& network,
                                                 std::string_view host, std::uint16_t port);

// Whether `text` is an IPv4 address in 127.0.0.0/8 or the IPv6 "::1".
[[nodiscard]] bool IsLoopbackLiteral(std::string_view text);

// Records what a per-connection option set or a settings notification did
// in "internet_settings": the options last set for each connection (the
// LAN connection under "lan", others under "connections"), and how many
// sets and notifications there were:
//
//   "internet_settings": {"lan": {"flags": 4, "autoconfig_url": "..."},
//                         "option_sets": 1, "settings_changed": 1,
//                         "refreshes": 1}
void RecordPerConnectionOptions(Machine* machine, std::string_view connection,
                                const std::vector<PerConnectionOption>& options);
void RecordSettingsNotification(Machine* machine, std::uint32_t option);

}  // namespace ovsetup::platform::host
