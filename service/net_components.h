// The network-management components of the login dialog: a server
// component (its server's name, the domains the network browser reports,
// a domain's controller, the server's user accounts) and an account
// component bound to it (a user name and its privilege level there).
// Failures raise installer::OSFailure with the status of the call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace ovsetup::service {

class TServerComponent {
 public:
  explicit TServerComponent(platform::Platform& os) : os_(os) {}

  // The server the component asks; empty for this computer.
  std::string ServerName;

  // The names the network browser reports on ServerName for servers of
  // `type` (kSvTypeDomainEnum: the domains).
  [[nodiscard]] std::vector<std::string> Domains(std::uint32_t type) const;
  // The controller of `domain`, as NetGetDCName names it ("\\DC01").
  [[nodiscard]] std::string DomainController(const std::string& domain) const;
  // The normal user accounts of ServerName, in the server's order.
  [[nodiscard]] std::vector<std::string> Users() const;

  [[nodiscard]] platform::Platform& os() const { return os_; }

 private:
  platform::Platform& os_;
};

class TAccountComponent {
 public:
  explicit TAccountComponent(const TServerComponent& server) : server_(server) {}

  std::string UserName;

  // UserName's privilege level on the server (kUserPriv*).
  [[nodiscard]] std::uint32_t PrivilegeLevel() const;

 private:
  const TServerComponent& server_;
};

}  // namespace ovsetup::service
