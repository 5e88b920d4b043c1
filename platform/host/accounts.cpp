// The simulated machine's name and accounts.
//
// GetComputerNameA answers the running name, which Windows keeps in the
// registry, value "ComputerName" of the key
// HKLM\SYSTEM\CurrentControlSet\Control\ComputerName\ActiveComputerName;
// the simulation reads it from there (a machine without it gives the
// registry's error).
//
// The accounts are the member "accounts" of the machine file, the only
// SIDs that resolve (well-known ones included):
//
//   "accounts": [{"sid": "S-1-5-18", "name": "SYSTEM",
//                 "domain": "NT AUTHORITY", "kind": "well_known_group"}]
//
// "kind" names the SID_NAME_USE: "user", "group", "domain", "alias",
// "well_known_group", "deleted_account", "invalid", "unknown", "computer".
// An entry that is not of this form is left out, as if it were not there.
#include <cstring>

#include "platform/host/host_platform.h"

namespace ovsetup::platform::host {
namespace {

using nlohmann::json;

constexpr std::string_view kActiveComputerNameKey =
    "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ActiveComputerName";

std::uint32_t KindNumber(std::string_view kind) {
  static constexpr std::pair<std::string_view, std::uint32_t> kKinds[] = {
      {"user", kSidTypeUser},
      {"group", kSidTypeGroup},
      {"domain", kSidTypeDomain},
      {"alias", kSidTypeAlias},
      {"well_known_group", kSidTypeWellKnownGroup},
      {"deleted_account", kSidTypeDeletedAccount},
      {"invalid", kSidTypeInvalid},
      {"unknown", kSidTypeUnknown},
      {"computer", kSidTypeComputer},
  };
  for (const auto& [name, number] : kKinds) {
    if (name == kind) return number;
  }
  return 0;
}

const std::string* StringMember(const json& entry, const char* name) {
  auto it = entry.find(name);
  return it != entry.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

WinError HostAccounts::GetComputerName(char* buffer, std::uint32_t* size) {
  if (size == nullptr) return kErrorInvalidParameter;
  UniqueRegKey key;
  if (WinError e = OpenKey(owner_.Reg(), kHkeyLocalMachine, kActiveComputerNameKey, kKeyRead,
                           &key)) {
    return e;
  }
  std::string name;
  if (WinError e = ReadStringValue(owner_.Reg(), key.get(), "ComputerName", &name)) return e;
  const auto needed = static_cast<std::uint32_t>(name.size() + 1);
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    return kErrorBufferOverflow;
  }
  std::memcpy(buffer, name.data(), name.size());
  buffer[name.size()] = '\0';
  *size = needed - 1;
  return kErrorSuccess;
}

WinError HostAccounts::LookupAccountSid(std::string_view sid, AccountName* account) {
  const std::optional<std::string> wanted = CanonicalSidText(sid);
  if (!wanted) return kErrorInvalidSid;
  const Machine* m = owner_.CurrentMachine();
  if (m == nullptr) return kErrorNoneMapped;
  auto list = m->document.find("accounts");
  if (list == m->document.end() || !list->is_array()) return kErrorNoneMapped;
  for (const json& entry : *list) {
    if (!entry.is_object()) continue;
    const std::string* entry_sid = StringMember(entry, "sid");
    const std::string* name = StringMember(entry, "name");
    const std::string* domain = StringMember(entry, "domain");
    const std::string* kind = StringMember(entry, "kind");
    if (entry_sid == nullptr || name == nullptr || domain == nullptr || kind == nullptr) continue;
    const std::uint32_t use = KindNumber(*kind);
    if (use == 0 || CanonicalSidText(*entry_sid) != wanted) continue;
    AccountName found;
    found.use = use;
    if (!Utf8ToAnsi(*name, m->ansi_code_page, &found.name) ||
        !Utf8ToAnsi(*domain, m->ansi_code_page, &found.domain)) {
      continue;
    }
    *account = std::move(found);
    return kErrorSuccess;
  }
  return kErrorNoneMapped;
}

}  // namespace ovsetup::platform::host
