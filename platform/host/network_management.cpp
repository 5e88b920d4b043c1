// The network browser, the domain controllers' account lists and this
// computer's local security authority on the simulated machine, all
// answered from its "network" and "account_rights" members.
//
// The servers the browser knows are the domains' controllers and, in a
// domain, the workstations its workstation-trust accounts ("NAME$") stand
// for. This computer belongs to the domain holding the trust account of
// its name, if any. Its own user accounts are the "user" entries of the
// "accounts" member: the built-in administrator (RID 500) has the
// administrator's level, the built-in guest (RID 501) the guest's, others
// the user's. Windows 9x has neither the network-management calls of NT
// nor a local security authority.
#include "platform/host/network_management.h"

#include "platform/host/host_platform.h"
#include "platform/host/network_directory.h"

namespace ovsetup::platform::host {

namespace {

using nlohmann::json;

std::string_view Bare(std::string_view server) {
  while (!server.empty() && server.front() == '\\') server.remove_prefix(1);
  return server;
}

bool IsWindows9x(const Machine& m) { return m.version.platform_id == kVerPlatformWin32Windows; }

// The directory of the current call's machine. The members were checked
// when it was loaded; one changed in memory since is refused the same way.
WinError Directory(HostPlatform& owner, NetworkDirectory* directory, Machine** machine = nullptr) {
  Machine* m = owner.CurrentMachine();
  if (m == nullptr) return kErrorCantRead;
  if (IsWindows9x(*m)) return kErrorCallNotImplemented;
  std::string error;
  if (!ReadNetworkDirectory(m->document, m->ansi_code_page, directory, &error)) {
    return kErrorInvalidData;
  }
  if (machine != nullptr) *machine = m;
  return kErrorSuccess;
}

std::string ComputerName(HostPlatform& owner) {
  char name[64] = {};
  std::uint32_t size = sizeof name;
  if (owner.Acct().GetComputerName(name, &size) != kErrorSuccess) return {};
  return std::string(name, size);
}

// Whether `server` names this computer: empty, or its name with or without
// the leading backslashes.
bool IsThisComputer(HostPlatform& owner, std::string_view server) {
  server = Bare(server);
  if (server.empty()) return true;
  const std::string own = ComputerName(owner);
  return !own.empty() && EqualsIgnoreCase(server, own);
}

// The domain this computer is a member of, or null.
const NetworkDomain* PrimaryDomain(HostPlatform& owner, const NetworkDirectory& directory) {
  const std::string trust = ComputerName(owner) + "$";
  if (trust.size() == 1) return nullptr;
  for (const NetworkDomain& domain : directory.domains) {
    for (const NetworkAccount& account : domain.accounts) {
      if (account.kind == kFilterWorkstationTrustAccount && EqualsIgnoreCase(account.name, trust)) {
        return &domain;
      }
    }
  }
  return nullptr;
}

const std::string* StringMember(const json& entry, const char* name) {
  auto it = entry.find(name);
  return it != entry.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

struct LocalAccount {
  std::string domain;  // ANSI
  std::string name;
  std::string sid;
  bool user = false;
};

// The "accounts" member as far as it is well-formed (as the account
// lookups read it).
std::vector<LocalAccount> LocalAccounts(const Machine& m) {
  std::vector<LocalAccount> out;
  auto list = m.document.find("accounts");
  if (list == m.document.end() || !list->is_array()) return out;
  for (const json& entry : *list) {
    if (!entry.is_object()) continue;
    const std::string* sid = StringMember(entry, "sid");
    const std::string* name = StringMember(entry, "name");
    const std::string* domain = StringMember(entry, "domain");
    const std::string* kind = StringMember(entry, "kind");
    if (sid == nullptr || name == nullptr || domain == nullptr || kind == nullptr) continue;
    LocalAccount account;
    if (!Utf8ToAnsi(*name, m.ansi_code_page, &account.name) ||
        !Utf8ToAnsi(*domain, m.ansi_code_page, &account.domain)) {
      continue;
    }
    account.sid = *sid;
    account.user = *kind == "user";
    out.push_back(std::move(account));
  }
  return out;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The accounts of `server`: a domain's when it is that domain's controller,
// this computer's own users when it names this computer. Null domain and
// false: a server the network does not have.
struct ServerAccounts {
  const NetworkDomain* domain = nullptr;
  std::vector<NetworkAccount> local;
};

WinError AccountsOf(HostPlatform& owner, const NetworkDirectory& directory,
                    std::string_view server, ServerAccounts* out) {
  if (const NetworkDomain* domain = directory.FindController(server)) {
    out->domain = domain;
    return kErrorSuccess;
  }
  if (!IsThisComputer(owner, server)) return kErrorBadNetPath;
  for (const LocalAccount& account : LocalAccounts(*owner.CurrentMachine())) {
    if (!account.user) continue;
    NetworkAccount user;
    user.name = account.name;
    user.privilege = EndsWith(account.sid, "-500")   ? kUserPrivAdmin
                     : EndsWith(account.sid, "-501") ? kUserPrivGuest
                                                     : kUserPrivUser;
    out->local.push_back(std::move(user));
  }
  return kErrorSuccess;
}

const std::vector<NetworkAccount>& List(const ServerAccounts& accounts) {
  return accounts.domain != nullptr ? accounts.domain->accounts : accounts.local;
}

}  // namespace

WinError HostNetworkManagement::ServerEnum(std::string_view server, std::uint32_t type,
                                           std::string_view domain,
                                           std::vector<std::string>* names) {
  if (names == nullptr) return kErrorInvalidParameter;
  NetworkDirectory directory;
  if (WinError e = Directory(owner_, &directory)) return e;
  if (!IsThisComputer(owner_, server) && directory.FindController(server) == nullptr) {
    return kErrorBadNetPath;
  }
  std::vector<std::string> found;
  if (type & kSvTypeDomainEnum) {
    for (const NetworkDomain& d : directory.domains) found.push_back(d.name);
    *names = std::move(found);
    return kErrorSuccess;
  }
  const NetworkDomain* in = domain.empty() ? PrimaryDomain(owner_, directory)
                                           : directory.FindDomain(domain);
  if (in == nullptr) return kErrorNoBrowserServersFound;
  // A controller is a server and a workstation as well.
  if (!in->controller.empty() &&
      (type & (kSvTypeWorkstation | kSvTypeServer | kSvTypeDomainCtrl)) != 0) {
    found.push_back(in->controller);
  }
  if (type & kSvTypeWorkstation) {
    for (const NetworkAccount& account : in->accounts) {
      if (account.kind == kFilterWorkstationTrustAccount && EndsWith(account.name, "$") &&
          account.name.size() > 1) {
        found.push_back(account.name.substr(0, account.name.size() - 1));
      }
    }
  }
  *names = std::move(found);
  return kErrorSuccess;
}

WinError HostNetworkManagement::GetDCName(std::string_view server, std::string_view domain,
                                          std::string* controller) {
  if (controller == nullptr) return kErrorInvalidParameter;
  NetworkDirectory directory;
  if (WinError e = Directory(owner_, &directory)) return e;
  if (!IsThisComputer(owner_, server) && directory.FindController(server) == nullptr) {
    return kErrorBadNetPath;
  }
  const NetworkDomain* in = domain.empty() ? PrimaryDomain(owner_, directory)
                                           : directory.FindDomain(domain);
  if (in == nullptr || in->controller.empty()) return kNerrDCNotFound;
  *controller = "\\\\" + in->controller;
  return kErrorSuccess;
}

WinError HostNetworkManagement::UserEnum(std::string_view server, std::uint32_t filter,
                                         std::vector<std::string>* names) {
  if (names == nullptr) return kErrorInvalidParameter;
  NetworkDirectory directory;
  if (WinError e = Directory(owner_, &directory)) return e;
  ServerAccounts accounts;
  if (WinError e = AccountsOf(owner_, directory, server, &accounts)) return e;
  std::vector<std::string> found;
  for (const NetworkAccount& account : List(accounts)) {
    // No filter is every kind of account.
    if (filter == 0 || (account.kind & filter) != 0) found.push_back(account.name);
  }
  *names = std::move(found);
  return kErrorSuccess;
}

WinError HostNetworkManagement::UserGetPrivilege(std::string_view server, std::string_view user,
                                                 std::uint32_t* privilege) {
  if (privilege == nullptr) return kErrorInvalidParameter;
  NetworkDirectory directory;
  if (WinError e = Directory(owner_, &directory)) return e;
  ServerAccounts accounts;
  if (WinError e = AccountsOf(owner_, directory, server, &accounts)) return e;
  for (const NetworkAccount& account : List(accounts)) {
    if (EqualsIgnoreCase(account.name, user)) {
      *privilege = account.privilege;
      return kErrorSuccess;
    }
  }
  return kNerrUserNotFound;
}

namespace {

// The account as the authority names it, "DOMAIN\account" in the letter
// case of its entry ("account" alone for one without a domain): a domain
// account of the network, or one of this computer's accounts. Empty: none
// such.
std::string LookUpAccount(const Machine& m, const NetworkDirectory& directory,
                          std::string_view account) {
  const std::size_t slash = account.find('\\');
  const std::string_view domain =
      slash == std::string_view::npos ? std::string_view() : account.substr(0, slash);
  const std::string_view name =
      slash == std::string_view::npos ? account : account.substr(slash + 1);
  if (name.empty()) return {};
  if (slash != std::string_view::npos) {
    if (const NetworkDomain* d = directory.FindDomain(domain)) {
      for (const NetworkAccount& a : d->accounts) {
        if (EqualsIgnoreCase(a.name, name)) return d->name + "\\" + a.name;
      }
      return {};
    }
  }
  for (const LocalAccount& a : LocalAccounts(m)) {
    if (!EqualsIgnoreCase(a.name, name)) continue;
    if (slash != std::string_view::npos && !EqualsIgnoreCase(a.domain, domain)) continue;
    return a.domain.empty() ? a.name : a.domain + "\\" + a.name;
  }
  return {};
}

}  // namespace

WinError HostAccountRights::EnumerateAccountsWithUserRight(std::string_view machine,
                                                           std::string_view right,
                                                           std::vector<std::string>* accounts) {
  if (accounts == nullptr) return kErrorInvalidParameter;
  NetworkDirectory directory;
  if (WinError e = Directory(owner_, &directory)) return e;
  if (!IsThisComputer(owner_, machine)) return kRpcServerUnavailable;
  const std::string_view known = KnownAccountRight(right);
  if (known.empty()) return kErrorNoSuchPrivilege;
  auto holders = directory.account_rights.find(known);
  *accounts = holders == directory.account_rights.end() ? std::vector<std::string>()
                                                        : holders->second;
  return kErrorSuccess;
}

WinError HostAccountRights::AddAccountRights(std::string_view machine, std::string_view account,
                                             std::string_view right) {
  NetworkDirectory directory;
  Machine* m = nullptr;
  if (WinError e = Directory(owner_, &directory, &m)) return e;
  if (!IsThisComputer(owner_, machine)) return kRpcServerUnavailable;
  const std::string name = LookUpAccount(*m, directory, account);
  if (name.empty()) return kErrorNoneMapped;
  const std::string_view known = KnownAccountRight(right);
  if (known.empty()) return kErrorNoSuchPrivilege;
  std::vector<std::string>& holders = directory.account_rights[std::string(known)];
  for (const std::string& holder : holders) {
    if (EqualsIgnoreCase(holder, name)) return kErrorSuccess;
  }
  if (holders.size() >= kNetworkMaxItems) return kErrorNotEnoughMemory;
  holders.push_back(name);
  WriteAccountRights(directory, m->ansi_code_page, &m->document);
  owner_.MarkChanged();
  return kErrorSuccess;
}

}  // namespace ovsetup::platform::host
