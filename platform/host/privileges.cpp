// The token of the simulated machine's installer process, the machine
// file's member
//
//   "token": {"privileges": {"SeDebugPrivilege": "disabled",
//                            "SeChangeNotifyPrivilege": "enabled", ...}}
//
// naming each privilege the token holds and whether it is enabled. A
// machine without the member runs the installer with a standard user's
// token, which holds only the few privileges every user has. Adjusting a
// privilege the token holds records its new state in the machine file.
#include <cctype>

#include "platform/host/host_platform.h"

namespace ovsetup::platform::host {
namespace {

using nlohmann::json;

// Lookups on another computer: the simulated machine has no network
// neighbours.
constexpr WinError kRpcServerUnavailable = 1722;

struct KnownPrivilege {
  const char* name;
  std::uint32_t luid;
};

// The LUIDs Windows gives its privileges (the same on every version that
// has them).
constexpr KnownPrivilege kPrivileges[] = {
    {"SeCreateTokenPrivilege", 2},
    {"SeAssignPrimaryTokenPrivilege", 3},
    {"SeLockMemoryPrivilege", 4},
    {"SeIncreaseQuotaPrivilege", 5},
    {"SeMachineAccountPrivilege", 6},
    {"SeTcbPrivilege", 7},
    {"SeSecurityPrivilege", 8},
    {"SeTakeOwnershipPrivilege", 9},
    {"SeLoadDriverPrivilege", 10},
    {"SeSystemProfilePrivilege", 11},
    {"SeSystemtimePrivilege", 12},
    {"SeProfileSingleProcessPrivilege", 13},
    {"SeIncreaseBasePriorityPrivilege", 14},
    {"SeCreatePagefilePrivilege", 15},
    {"SeCreatePermanentPrivilege", 16},
    {"SeBackupPrivilege", 17},
    {"SeRestorePrivilege", 18},
    {"SeShutdownPrivilege", 19},
    {"SeDebugPrivilege", 20},
    {"SeAuditPrivilege", 21},
    {"SeSystemEnvironmentPrivilege", 22},
    {"SeChangeNotifyPrivilege", 23},
    {"SeRemoteShutdownPrivilege", 24},
    {"SeUndockPrivilege", 25},
    {"SeSyncAgentPrivilege", 26},
    {"SeEnableDelegationPrivilege", 27},
    {"SeManageVolumePrivilege", 28},
    {"SeImpersonatePrivilege", 29},
    {"SeCreateGlobalPrivilege", 30},
    {"SeTrustedCredManAccessPrivilege", 31},
    {"SeRelabelPrivilege", 32},
    {"SeIncreaseWorkingSetPrivilege", 33},
    {"SeTimeZonePrivilege", 34},
    {"SeCreateSymbolicLinkPrivilege", 35},
    {"SeDelegateSessionUserImpersonatePrivilege", 36},
};

// What a standard user's token holds.
json StandardUserPrivileges() {
  return {{"SeShutdownPrivilege", "disabled"},
          {"SeChangeNotifyPrivilege", "enabled"},
          {"SeUndockPrivilege", "disabled"},
          {"SeIncreaseWorkingSetPrivilege", "disabled"},
          {"SeTimeZonePrivilege", "disabled"}};
}

const KnownPrivilege* ByLuid(const Luid& luid) {
  if (luid.HighPart != 0) return nullptr;
  for (const KnownPrivilege& p : kPrivileges) {
    if (p.luid == luid.LowPart) return &p;
  }
  return nullptr;
}

bool IsWindows9x(const Machine& m) { return m.version.platform_id == kVerPlatformWin32Windows; }

// The token's privileges as the machine file has them: null when the
// member is missing, false when it is malformed.
bool TokenPrivileges(Machine& m, json** privileges) {
  *privileges = nullptr;
  auto token = m.document.find("token");
  if (token == m.document.end()) return true;
  if (!token->is_object()) return false;
  auto list = token->find("privileges");
  if (list == token->end()) return true;
  if (!list->is_object()) return false;
  for (const auto& [name, state] : list->items()) {
    if (state != "enabled" && state != "disabled") return false;
  }
  *privileges = &*list;
  return true;
}

}  // namespace

void HostPrivileges::Reset() { open_.clear(); }

WinError HostPrivileges::OpenProcessToken(std::uint32_t access, TokenHandle* token) {
  if (token == nullptr) return kErrorInvalidParameter;
  Machine* m = owner_.CurrentMachine();
  if (m == nullptr) return kErrorCantRead;
  if (IsWindows9x(*m)) return kErrorCallNotImplemented;
  json* privileges = nullptr;
  if (!TokenPrivileges(*m, &privileges)) return kErrorInvalidData;
  const TokenHandle handle = next_;
  next_ += 4;
  open_[handle] = access;
  *token = handle;
  return kErrorSuccess;
}

WinError HostPrivileges::LookupPrivilegeValueA(std::string_view system, std::string_view name,
                                               Luid* luid) {
  if (luid == nullptr) return kErrorInvalidParameter;
  Machine* m = owner_.CurrentMachine();
  if (m == nullptr) return kErrorCantRead;
  if (IsWindows9x(*m)) return kErrorCallNotImplemented;
  if (!system.empty()) {
    // This computer may be named, with or without the leading backslashes.
    std::string_view bare = system;
    if (bare.substr(0, 2) == "\\\\") bare.remove_prefix(2);
    char own[32] = {};
    std::uint32_t size = sizeof own;
    if (owner_.Acct().GetComputerName(own, &size) != kErrorSuccess ||
        !EqualsIgnoreCase(bare, std::string_view(own, size))) {
      return kRpcServerUnavailable;
    }
  }
  for (const KnownPrivilege& p : kPrivileges) {
    if (EqualsIgnoreCase(p.name, name)) {
      *luid = Luid{p.luid, 0};
      return kErrorSuccess;
    }
  }
  // Account rights such as SeServiceLogonRight are no privileges.
  return kErrorNoSuchPrivilege;
}

WinError HostPrivileges::AdjustTokenPrivilege(TokenHandle token, const Luid& luid,
                                              std::uint32_t attributes, WinError* last_error) {
  auto open = open_.find(token);
  if (open == open_.end()) return kErrorInvalidHandle;
  if ((open->second & kTokenAdjustPrivileges) == 0) return kErrorAccessDenied;
  Machine* m = owner_.CurrentMachine();
  if (m == nullptr) return kErrorCantRead;
  json* privileges = nullptr;
  if (!TokenPrivileges(*m, &privileges)) return kErrorInvalidData;
  json standard = StandardUserPrivileges();
  json& held = privileges != nullptr ? *privileges : standard;

  const KnownPrivilege* known = ByLuid(luid);
  std::string key;
  if (known != nullptr) {
    for (const auto& [name, state] : held.items()) {
      if (EqualsIgnoreCase(name, known->name)) key = name;
    }
  }
  if (key.empty()) {
    // The call succeeds; that nothing was changed is told by the last error.
    if (last_error != nullptr) *last_error = kErrorNotAllAssigned;
    return kErrorSuccess;
  }
  const char* wanted = (attributes & kSePrivilegeEnabled) != 0 ? "enabled" : "disabled";
  if (held[key] != wanted) {
    held[key] = wanted;
    if (privileges == nullptr) m->document["token"]["privileges"] = std::move(standard);
    owner_.MarkChanged();
  }
  if (last_error != nullptr) *last_error = kErrorSuccess;
  return kErrorSuccess;
}

WinError HostPrivileges::CloseToken(TokenHandle token) {
  return open_.erase(token) != 0 ? kErrorSuccess : kErrorInvalidHandle;
}

}  // namespace ovsetup::platform::host
