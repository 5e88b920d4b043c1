// The service control manager of the simulated machine, over the service
// database in the registry (service_database.h): whatever it creates a
// registry read sees, and a key written to the registry is a service to it.
// Running states come from the machine file's "services" (simulation.h).
#include <algorithm>
#include <map>
#include <set>

#include "platform/host/host_platform.h"
#include "platform/host/service_database.h"
#include "platform/host/simulation.h"
#include "platform/registry.h"

namespace ovsetup::platform::host {
namespace {

using nlohmann::json;

// Access-mask, type, error and control numbers used only in this file; generic bits are mapped to
// specific rights before any check tests them.
constexpr std::uint32_t kGenericRead = 0x80000000u;
constexpr std::uint32_t kGenericWrite = 0x40000000u;
constexpr std::uint32_t kGenericExecute = 0x20000000u;
constexpr std::uint32_t kGenericAll = 0x10000000u;
constexpr std::uint32_t kMaximumAllowed = 0x02000000u;
constexpr std::uint32_t kServiceEnumerateDependents = 0x0008;
constexpr std::uint32_t kServicePauseContinue = 0x0040;
constexpr std::uint32_t kServiceUserDefinedControl = 0x0100;
constexpr std::uint32_t kReadControl = 0x00020000u;
constexpr std::uint32_t kServiceInteractiveProcess = 0x100;
constexpr std::uint32_t kServiceErrorCritical = 3;
constexpr std::uint32_t kServiceControlPause = 2;
constexpr std::uint32_t kServiceControlContinue = 3;
constexpr std::size_t kMaxServiceName = 256;

// The generic rights of a service handle, as the manager maps them.
std::uint32_t ServiceAccess(std::uint32_t access) {
  // MAXIMUM_ALLOWED is treated like GENERIC_ALL and grants every service right; the generic bits
  // stay set beside the specific ones, and later checks test only the specific bits.
  if ((access & (kGenericAll | kMaximumAllowed)) != 0) access |= kServiceAllAccess;
  if ((access & kGenericRead) != 0) {
    access |= kServiceQueryConfig | kServiceQueryStatus | kServiceInterrogate |
              kServiceEnumerateDependents | kReadControl;
  }
  if ((access & kGenericWrite) != 0) access |= kServiceChangeConfig | kReadControl;
  if ((access & kGenericExecute) != 0) {
    access |= kServiceStart | kServiceStop | kServicePauseContinue | kServiceUserDefinedControl |
              kReadControl;
  }
  return access;
}

// The generic rights of a manager handle.
std::uint32_t ManagerAccess(std::uint32_t access) {
  // GENERIC_READ alone yields connect and enumerate but not create, so CreateServiceA through such
  // a handle fails with access denied.
  if ((access & (kGenericAll | kMaximumAllowed)) != 0) access |= kScManagerAllAccess;
  if ((access & kGenericRead) != 0) access |= kScManagerConnect | kScManagerEnumerateService;
  if ((access & kGenericWrite) != 0) access |= kScManagerCreateService;
  if ((access & kGenericExecute) != 0) access |= kScManagerConnect;
  return access;
}

bool IsDriver(std::uint32_t type) {
  return type == kServiceKernelDriver || type == kServiceFileSystemDriver;
}

bool ValidType(std::uint32_t type) {
  if (IsDriver(type)) return true;
  // The interactive flag is accepted only with own or shared process types; a driver type with the
  // flag added fails both tests, since IsDriver compares exactly.
  const std::uint32_t own = type & ~kServiceInteractiveProcess;
  return own == kServiceWin32OwnProcess || own == kServiceWin32ShareProcess;
}

// Start and error settings for a service of `type` (SERVICE_NO_CHANGE
// numbers pass); boot and system start are for drivers only.
bool ValidSettings(std::uint32_t type, std::uint32_t start, std::uint32_t error_control) {
  // Start types run up to kServiceDisabled; those at or below kServiceSystemStart are boot and
  // system start, allowed only for drivers.
  if (start != kServiceNoChange) {
    if (start > kServiceDisabled) return false;
    if (start <= kServiceSystemStart && !IsDriver(type)) return false;
  }
  return error_control == kServiceNoChange || error_control <= kServiceErrorCritical;
}

// A name as a C string reads it: up to its first NUL.
std::string_view CText(std::string_view text) {
  // find returns npos when there is no NUL, and min clamps it to the full length, so text without
  // a NUL passes whole.
  return text.substr(0, std::min(text.find('\0'), text.size()));
}

bool ValidServiceName(std::string_view name) {
  // Names must be 1 to 256 bytes with no slash or backslash; the NUL test matters only for text
  // that did not go through CText.
  return !name.empty() && name.size() <= kMaxServiceName &&
         name.find_first_of("\\/") == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Writes the DWORD little-endian, the layout DwordOf decodes.
RegistryValue DwordValue(std::uint32_t v) {
  return {kRegDword,
          {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
           static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)}};
}

RegistryValue TextValue(std::uint32_t type, std::string_view text) {
  RegistryValue value{type, std::vector<std::uint8_t>(text.begin(), text.end())};
  // Adds the terminating NUL that TextOf strips on reading.
  value.data.push_back(0);
  return value;
}

RegistryValue MultiTextValue(const std::vector<std::string>& items) {
  RegistryValue value{kRegMultiSz, {}};
  for (const std::string& item : items) {
    value.data.insert(value.data.end(), item.begin(), item.end());
    value.data.push_back(0);
  }
  // The extra NUL is the empty name that ends the list for MultiTextOf: {a, b} becomes a\0b\0\0,
  // and an empty list is a single NUL.
  value.data.push_back(0);
  return value;
}

// A dependency list laid out as ServiceConfig::lpDependencies, read up to
// its empty name (a last name without its NUL still counts), split into
// services and groups (the names with the group prefix, taken off).
void SplitDependencies(std::string_view list, std::vector<std::string>* services,
                       std::vector<std::string>* groups) {
  std::size_t start = 0;
  while (start < list.size()) {
    std::size_t end = std::min(list.find('\0', start), list.size());
    // An empty name ends the list. For "A", then a group-prefixed "G", then an empty name,
    // services gets A and groups gets G; a lone group prefix is dropped.
    if (end == start) break;
    std::string_view name = list.substr(start, end - start);
    if (name.front() == kScGroupIdentifier) {
      if (name.size() > 1) groups->emplace_back(name.substr(1));
    } else {
      services->emplace_back(name);
    }
    start = end + 1;
  }
}

void SetDependencies(RegistryNode& key, std::string_view list) {
  std::vector<std::string> services, groups;
  SplitDependencies(list, &services, &groups);
  // Both old values go first, so a new list without services or groups leaves no stale value, and
  // empty lists write nothing.
  key.values.erase("DependOnService");
  key.values.erase("DependOnGroup");
  if (!services.empty()) key.values["DependOnService"] = MultiTextValue(services);
  if (!groups.empty()) key.values["DependOnGroup"] = MultiTextValue(groups);
}

// Another service (not `self`) whose name or display name is `display`.
bool DisplayNameTaken(const RegistryNode& services, std::string_view display,
                      std::string_view self) {
  for (const auto& [name, key] : services.subkeys) {
    // The service itself is skipped, so keeping its own display name is never a clash.
    if (!IsServiceKey(key) || EqualsIgnoreCase(name, self)) continue;
    // A service without DisplayName is compared by its key name; every other key name is compared
    // too, so a display equal to another service's name counts as taken.
    const std::string other = key.values.count("DisplayName") ? TextOf(key, "DisplayName") : name;
    if (EqualsIgnoreCase(other, display) || EqualsIgnoreCase(name, display)) return true;
  }
  return false;
}

// The lowest tag above every tag a service of `group` holds (`self` aside);
// false when no number is left above them.
bool NextTag(const RegistryNode& services, std::string_view group, std::string_view self,
             std::uint32_t* tag) {
  // Only tagged services of the same group, compared case-insensitively, count; with none, highest
  // stays 0 and the first tag given is 1.
  std::uint32_t highest = 0;
  for (const auto& [name, key] : services.subkeys) {
    if (!IsServiceKey(key) || EqualsIgnoreCase(name, self) || key.values.count("Tag") == 0 ||
        !EqualsIgnoreCase(TextOf(key, "Group"), group)) {
      continue;
    }
    highest = std::max(highest, DwordOf(key, "Tag"));
  }
  // A group already holding 0xFFFFFFFF leaves no higher tag, so the caller refuses the call.
  if (highest == 0xFFFFFFFFu) return false;
  *tag = highest + 1;
  return true;
}

// Running services that name `service` among their dependencies.
bool DependentsRunning(Machine& machine, std::string_view service) {
  // Only DependOnService is read, so group dependencies never block a stop; a dependent counts as
  // running in any state but stopped, pending ones included.
  RegistryNode* services = ServicesKey(machine, false);
  if (services == nullptr) return false;
  for (const auto& [name, key] : services->subkeys) {
    if (!IsServiceKey(key)) continue;
    const auto depends = MultiTextOf(key, "DependOnService");
    const bool names_it = std::any_of(depends.begin(), depends.end(), [&](const std::string& d) {
      return EqualsIgnoreCase(d, service);
    });
    if (names_it && ServiceStateOf(ServiceStateEntry(machine, name)) != kServiceStopped) {
      return true;
    }
  }
  return false;
}

std::uint32_t WaitHintOf(const json* entry) {
  if (entry == nullptr) return 0;
  const auto hint = WholeNumber(*entry, "wait_hint");
  // A hint beyond 32 bits reads as 0 instead of being truncated.
  return hint && *hint <= 0xFFFFFFFFu ? static_cast<std::uint32_t>(*hint) : 0;
}

std::string StopModeOf(const json* entry) {
  // A missing entry or a missing or non-string "stop" member means the service stops at once when
  // asked.
  if (entry == nullptr || !entry->is_object()) return "at_once";
  auto it = entry->find("stop");
  return it != entry->end() && it->is_string() ? it->get<std::string>() : "at_once";
}

std::uint64_t StopAfterOf(const json& entry) {
  // A missing delay reads as 0, and a large one is clamped to kMaxVirtualAdvanceMs.
  return std::min(WholeNumber(entry, "stop_after_ms").value_or(0), kMaxVirtualAdvanceMs);
}

bool IsPending(std::uint32_t state) {
  return state == kServiceStartPending || state == kServiceStopPending ||
         state == kServiceContinuePending || state == kServicePausePending;
}

}  // namespace

struct HostServices::State {
  // One entry per open handle; manager handles carry no name, and a service handle keeps name and
  // type so it can still answer after the service is deleted.
  struct Handle {
    bool manager = false;
    std::string name;  // the service's name as stored
    std::uint32_t access = 0;
    std::uint32_t type = 0;  // kept for a service deleted while the handle is open
  };
  std::map<ScHandle, Handle> handles;
  // Each handle takes next and advances it by 8; Reset leaves next alone, so numbers handed out
  // earlier never become valid again.
  ScHandle next = 0x5C000;
  // Services deleted in this call, whose handles answer as Windows does for
  // a service marked for deletion.
  std::set<std::string, CaseInsensitiveLess> deleted;

  ScHandle Add(Handle handle) {
    const ScHandle id = next;
    next += 8;
    handles.emplace(id, std::move(handle));
    return id;
  }
};

HostServices::HostServices(HostPlatform& owner) : owner_(owner), state_(std::make_unique<State>()) {}
HostServices::~HostServices() = default;

void HostServices::Reset() {
  // Drops every open handle and forgets which services were deleted.
  state_->handles.clear();
  state_->deleted.clear();
}

WinError HostServices::OpenSCManagerA(std::uint32_t access, ScHandle* manager) {
  Machine* m = owner_.CurrentMachine();
  // All checks run before a handle is made, so a failed open leaves nothing to close.
  if (m == nullptr) return kErrorDatabaseDoesNotExist;
  // Windows 9x has no service manager.
  if (m->version.platform_id != kVerPlatformWin32Nt) return kErrorCallNotImplemented;
  *manager = state_->Add({true, {}, ManagerAccess(access), 0});
  return kErrorSuccess;
}

WinError HostServices::OpenServiceA(ScHandle manager, std::string_view name, std::uint32_t access,
                                    ScHandle* service) {
  auto it = state_->handles.find(manager);
  if (it == state_->handles.end() || !it->second.manager) return kErrorInvalidHandle;
  Machine* m = owner_.CurrentMachine();
  if (m == nullptr) return kErrorDatabaseDoesNotExist;
  // Text after a NUL is cut before validation, so a name "svc\0x" opens svc.
  name = CText(name);
  if (!ValidServiceName(name)) return kErrorInvalidName;
  std::string stored;
  // stored keeps the name as the registry holds it; the handle, the deleted set and later lookups
  // all use that spelling.
  RegistryNode* key = FindServiceKey(*m, name, &stored);
  if (key == nullptr) return kErrorServiceDoesNotExist;
  *service = state_->Add({false, stored, ServiceAccess(access), DwordOf(*key, "Type")});
  return kErrorSuccess;
}

WinError HostServices::CreateServiceA(ScHandle manager, std::string_view name,
                                      std::string_view display_name, std::uint32_t access,
                                      std::uint32_t service_type, std::uint32_t start_type,
                                      std::uint32_t error_control, std::string_view binary_path,
                                      std::string_view load_order_group, std::uint32_t* tag_id,
                                      std::string_view dependencies, std::string_view account,
                                      std::string_view, ScHandle* service) {
  auto it = state_->handles.find(manager);
  if (it == state_->handles.end() || !it->second.manager) return kErrorInvalidHandle;
  // The manager handle needs the create right after generic mapping.
  if ((it->second.access & kScManagerCreateService) == 0) return kErrorAccessDenied;
  Machine* m = owner_.CurrentMachine();
  if (m == nullptr) return kErrorDatabaseDoesNotExist;
  name = CText(name);
  display_name = CText(display_name);
  binary_path = CText(binary_path);
  load_order_group = CText(load_order_group);
  account = CText(account);
  if (!ValidServiceName(name)) return kErrorInvalidName;
  // Unlike ChangeServiceConfigA, SERVICE_NO_CHANGE is refused for start and error control, since a
  // new service needs real values; asking for a tag also needs a group.
  if (!ValidType(service_type) || !ValidSettings(service_type, start_type, error_control) ||
      start_type == kServiceNoChange || error_control == kServiceNoChange ||
      binary_path.empty() || (tag_id != nullptr && load_order_group.empty())) {
    return kErrorInvalidParameter;
  }
  if (display_name.size() > kMaxServiceName) return kErrorInvalidName;
  std::string existing;
  if (RegistryNode* key = FindServiceKey(*m, name, &existing)) {
    // A name still in the database is reported as marked for delete when it carries a DeleteFlag
    // or was deleted through this object; otherwise it simply exists.
    return key->values.count("DeleteFlag") != 0 || state_->deleted.count(existing) != 0
               ? kErrorServiceMarkedForDelete
               : kErrorServiceExists;
  }
  // The Services key is created only after the input checks pass; the display-name and tag checks
  // below read it.
  RegistryNode* services = ServicesKey(*m, true);
  // An empty display name falls back to the service name, both for the duplicate check and for the
  // stored DisplayName.
  const std::string_view display = display_name.empty() ? name : display_name;
  if (DisplayNameTaken(*services, display, name)) return kErrorDuplicateServiceName;
  std::uint32_t tag = 0;
  if (tag_id != nullptr && !NextTag(*services, load_order_group, name, &tag)) {
    return kErrorInvalidParameter;
  }

  // A key without a Type (left from an earlier service) takes the values.
  auto [entry, added] = services->subkeys.try_emplace(std::string(name));
  RegistryNode& key = entry->second;
  // Each value written here replaces the old one, but a reused key keeps any other values it
  // already held.
  key.values["Type"] = DwordValue(service_type);
  key.values["Start"] = DwordValue(start_type);
  key.values["ErrorControl"] = DwordValue(error_control);
  key.values["ImagePath"] = TextValue(kRegExpandSz, binary_path);
  key.values["DisplayName"] = TextValue(kRegSz, display);
  if (!load_order_group.empty()) key.values["Group"] = TextValue(kRegSz, load_order_group);
  if (tag_id != nullptr) key.values["Tag"] = DwordValue(tag);
  SetDependencies(key, dependencies);
  // Drivers run with no account; a service without one runs as LocalSystem.
  if (!account.empty()) {
    key.values["ObjectName"] = TextValue(kRegSz, account);
  } else if (!IsDriver(service_type)) {
    key.values["ObjectName"] = TextValue(kRegSz, "LocalSystem");
  }
  // Removing the name from deleted makes a later CreateServiceA on it report that the service
  // exists rather than marked for delete.
  owner_.MarkChanged();
  state_->deleted.erase(entry->first);
  // tag_id is written only once the call has succeeded.
  if (tag_id != nullptr) *tag_id = tag;
  *service = state_->Add({false, entry->first, ServiceAccess(access), service_type});
  return kErrorSuccess;
}

// The service a handle names, checked for `right`: its key, or an error
// (kErrorServiceMarkedForDelete once this call deleted it).
WinError HostServices::Lookup(ScHandle service, std::uint32_t right, RegistryNode** key,
                              const std::string** name) {
  auto it = state_->handles.find(service);
  // Manager handles are rejected here, so only service handles pass.
  if (it == state_->handles.end() || it->second.manager) return kErrorInvalidHandle;
  if ((it->second.access & right) != right) return kErrorAccessDenied;
  Machine* m = owner_.CurrentMachine();
  if (m == nullptr) return kErrorDatabaseDoesNotExist;
  *name = &it->second.name;
  *key = FindServiceKey(*m, it->second.name, nullptr);
  // When the key is gone, a name deleted through this object reports marked for delete, and any
  // other reports does not exist.
  if (*key != nullptr) return kErrorSuccess;
  return state_->deleted.count(it->second.name) != 0 ? kErrorServiceMarkedForDelete
                                                     : kErrorServiceDoesNotExist;
}

WinError HostServices::ChangeServiceConfigA(
    ScHandle service, std::uint32_t service_type, std::uint32_t start_type,
    std::uint32_t error_control, std::optional<std::string_view> binary_path,
    std::optional<std::string_view> load_order_group, std::uint32_t* tag_id,
    std::optional<std::string_view> dependencies, std::optional<std::string_view> account,
    std::optional<std::string_view>, std::optional<std::string_view> display_name) {
  RegistryNode* key = nullptr;
  const std::string* name = nullptr;
  if (WinError e = Lookup(service, kServiceChangeConfig, &key, &name); e != kErrorSuccess) {
    return e;
  }
  // A service waiting to be removed accepts no changes.
  if (key->values.count("DeleteFlag") != 0) return kErrorServiceMarkedForDelete;
  const std::uint32_t type =
      service_type == kServiceNoChange ? DwordOf(*key, "Type") : service_type;
  const std::uint32_t start = start_type == kServiceNoChange ? DwordOf(*key, "Start") : start_type;
  // Validity is checked on the merged settings: changing only start to boot on a Win32 service
  // fails because the stored type is not a driver.
  if (!ValidType(type) || !ValidSettings(type, start, error_control)) {
    return kErrorInvalidParameter;
  }
  const std::string group =
      load_order_group ? std::string(CText(*load_order_group)) : TextOf(*key, "Group");
  if (tag_id != nullptr && group.empty()) return kErrorInvalidParameter;
  // Lookup succeeded, so the machine and the Services key exist and both dereferences hold.
  Machine& m = *owner_.CurrentMachine();
  RegistryNode& services = *ServicesKey(m, false);
  // An empty display name skips the duplicate check; it is still written, and QueryServiceConfigA
  // then returns it as empty.
  if (display_name && !CText(*display_name).empty() &&
      DisplayNameTaken(services, CText(*display_name), *name)) {
    return kErrorDuplicateServiceName;
  }
  std::uint32_t tag = 0;
  // The tag is worked out before any write, so a failure leaves the key unchanged.
  if (tag_id != nullptr && !NextTag(services, group, *name, &tag)) return kErrorInvalidParameter;

  // Writes start only after every check passed, so a failed call leaves the key as it was.
  if (service_type != kServiceNoChange) key->values["Type"] = DwordValue(service_type);
  if (start_type != kServiceNoChange) key->values["Start"] = DwordValue(start_type);
  if (error_control != kServiceNoChange) key->values["ErrorControl"] = DwordValue(error_control);
  if (binary_path) key->values["ImagePath"] = TextValue(kRegExpandSz, CText(*binary_path));
  if (load_order_group) {
    if (group.empty()) {
      key->values.erase("Group");
    } else {
      key->values["Group"] = TextValue(kRegSz, group);
    }
  }
  if (tag_id != nullptr) key->values["Tag"] = DwordValue(tag);
  if (dependencies) SetDependencies(*key, *dependencies);
  if (account) key->values["ObjectName"] = TextValue(kRegSz, CText(*account));
  if (display_name) key->values["DisplayName"] = TextValue(kRegSz, CText(*display_name));
  owner_.MarkChanged();
  if (tag_id != nullptr) *tag_id = tag;
  // The handle's type follows the new Type, so it stays right if the service is deleted while the
  // handle is open.
  state_->handles[service].type = DwordOf(*key, "Type");
  return kErrorSuccess;
}

WinError HostServices::QueryServiceConfigA(ScHandle service, ServiceConfig* config,
                                           std::uint32_t buffer_size,
                                           std::uint32_t* bytes_needed) {
  RegistryNode* key = nullptr;
  const std::string* name = nullptr;
  if (WinError e = Lookup(service, kServiceQueryConfig, &key, &name); e != kErrorSuccess) {
    return e;
  }
  ServiceConfig found;
  found.dwServiceType = DwordOf(*key, "Type");
  found.dwStartType = DwordOf(*key, "Start");
  found.dwErrorControl = DwordOf(*key, "ErrorControl");
  found.lpBinaryPathName = TextOf(*key, "ImagePath");
  found.lpLoadOrderGroup = TextOf(*key, "Group");
  found.dwTagId = DwordOf(*key, "Tag");
  // lpDependencies is rebuilt in the ServiceConfig layout: service names, then group names with
  // the group prefix, each NUL-terminated, then a closing NUL; with no dependencies it is a single
  // NUL.
  for (const std::string& depends : MultiTextOf(*key, "DependOnService")) {
    found.lpDependencies += depends;
    found.lpDependencies.push_back('\0');
  }
  for (const std::string& group : MultiTextOf(*key, "DependOnGroup")) {
    found.lpDependencies += kScGroupIdentifier + group;
    found.lpDependencies.push_back('\0');
  }
  found.lpDependencies.push_back('\0');
  found.lpServiceStartName = TextOf(*key, "ObjectName");
  // A service without a display name shows its name.
  found.lpDisplayName = key->values.count("DisplayName") ? TextOf(*key, "DisplayName") : *name;
  // The size is measured before the buffer check; a short buffer reports it and leaves config
  // untouched, even when config is null.
  const std::uint32_t needed = QueryServiceConfigBytes(found);
  if (buffer_size < needed) {
    if (bytes_needed != nullptr) *bytes_needed = needed;
    return kErrorInsufficientBuffer;
  }
  if (config == nullptr) return kErrorInvalidParameter;
  *config = std::move(found);
  return kErrorSuccess;
}

WinError HostServices::DeleteService(ScHandle service) {
  RegistryNode* key = nullptr;
  const std::string* name = nullptr;
  if (WinError e = Lookup(service, kDelete, &key, &name); e != kErrorSuccess) return e;
  const std::string stored = *name;
  // A service marked earlier may have stopped, and gone, by now.
  SettleMachine(owner_, VirtualNowMs(owner_));
  // Settling can remove the key, so the lookup repeats; a service gone by then answers marked for
  // delete, since its name is in the deleted set.
  if (WinError e = Lookup(service, kDelete, &key, &name); e != kErrorSuccess) return e;
  if (key->values.count("DeleteFlag") != 0) return kErrorServiceMarkedForDelete;
  Machine& m = *owner_.CurrentMachine();
  // A stopped service loses its key and state entry at once; the deleted set still lets open
  // handles answer for it.
  if (ServiceStateOf(ServiceStateEntry(m, stored)) == kServiceStopped) {
    RemoveServiceRecord(m, stored);
  } else {
    // A running service keeps its key until it stops.
    key->values["DeleteFlag"] = DwordValue(1);
  }
  state_->deleted.insert(stored);
  owner_.MarkChanged();
  return kErrorSuccess;
}

// The status of a service as the machine has it now.
ServiceStatus HostServices::StatusOf(const std::string& name, std::uint32_t type) {
  Machine& m = *owner_.CurrentMachine();
  // Controls accepted holds only stop, set while running or paused unless the stop mode is
  // "refuse"; pending states report checkpoint 1 and the entry's wait hint, while others keep
  // ServiceStatus's defaults.
  const json* entry = ServiceStateEntry(m, name);
  ServiceStatus status;
  status.dwServiceType = type;
  status.dwCurrentState = ServiceStateOf(entry);
  if (status.dwCurrentState == kServiceRunning || status.dwCurrentState == kServicePaused) {
    if (StopModeOf(entry) != "refuse") status.dwControlsAccepted = kServiceAcceptStop;
  }
  if (IsPending(status.dwCurrentState)) {
    status.dwCheckPoint = 1;
    status.dwWaitHint = WaitHintOf(entry);
  }
  return status;
}

WinError HostServices::QueryServiceStatus(ScHandle service, ServiceStatus* status) {
  auto it = state_->handles.find(service);
  if (it == state_->handles.end() || it->second.manager) return kErrorInvalidHandle;
  if ((it->second.access & kServiceQueryStatus) == 0) return kErrorAccessDenied;
  if (owner_.CurrentMachine() == nullptr) return kErrorDatabaseDoesNotExist;
  // Time is settled first, so pending starts and stops that are due show their end state.
  SettleMachine(owner_, VirtualNowMs(owner_));
  RegistryNode* key = FindServiceKey(*owner_.CurrentMachine(), it->second.name, nullptr);
  if (key == nullptr && state_->deleted.count(it->second.name) == 0) {
    return kErrorServiceDoesNotExist;
  }
  // A service deleted while stopped answers as stopped while its handle lasts.
  *status = StatusOf(it->second.name, key != nullptr ? DwordOf(*key, "Type") : it->second.type);
  return kErrorSuccess;
}

WinError HostServices::ControlService(ScHandle service, std::uint32_t control,
                                      ServiceStatus* status) {
  auto it = state_->handles.find(service);
  if (it == state_->handles.end() || it->second.manager) return kErrorInvalidHandle;
  // Each control needs its own right, and an unknown control below 128 needs none; pause, continue
  // and user-defined controls pass this check but are refused as invalid controls below.
  const std::uint32_t right = control == kServiceControlStop          ? kServiceStop
                              : control == kServiceControlInterrogate ? kServiceInterrogate
                              : control == kServiceControlPause || control == kServiceControlContinue
                                  ? kServicePauseContinue
                              : control >= 128 && control <= 255 ? kServiceUserDefinedControl
                                                                 : 0;
  if ((it->second.access & right) != right) return kErrorAccessDenied;
  Machine* m = owner_.CurrentMachine();
  if (m == nullptr) return kErrorDatabaseDoesNotExist;
  SettleMachine(owner_, VirtualNowMs(owner_));
  const std::string name = it->second.name;
  RegistryNode* key = FindServiceKey(*m, name, nullptr);
  if (key == nullptr && state_->deleted.count(name) == 0) return kErrorServiceDoesNotExist;
  const std::uint32_t type = key != nullptr ? DwordOf(*key, "Type") : it->second.type;
  ServiceStatus now = StatusOf(name, type);
  auto answer = [&](WinError e) {
    if (status != nullptr) *status = now;
    return e;
  };
  // Stopped answers not-active to any control; only interrogate and stop are carried out, and stop
  // is refused while pending or when stop is not accepted. Each such answer copies the current
  // status.
  if (now.dwCurrentState == kServiceStopped) return answer(kErrorServiceNotActive);
  if (control == kServiceControlInterrogate) return answer(kErrorSuccess);
  if (control != kServiceControlStop) return answer(kErrorInvalidServiceControl);
  if (IsPending(now.dwCurrentState)) return answer(kErrorServiceCannotAcceptCtrl);
  if ((now.dwControlsAccepted & kServiceAcceptStop) == 0) {
    return answer(kErrorInvalidServiceControl);
  }
  // This error returns without filling status.
  if (DependentsRunning(*m, name)) return kErrorDependentServicesRunning;

  json& entry = *ServiceStateEntry(*m, name);  // a running service has one
  const std::string mode = StopModeOf(&entry);
  // "after" leaves the service stop-pending with a stop_at_ms deadline, now plus the clamped
  // stop_after_ms (now 1000 with 500 gives 1500); "never" leaves it pending with no deadline; any
  // other mode stops it through StopSimulatedService.
  if (mode == "after" || mode == "never") {
    entry["state"] = kServiceStopPending;
    if (mode == "after") entry["stop_at_ms"] = VirtualNowMs(owner_) + StopAfterOf(entry);
  } else {
    StopSimulatedService(*m, name);
  }
  owner_.MarkChanged();
  // Status is read again, so the caller sees the pending or stopped state that results.
  now = StatusOf(name, type);
  return answer(kErrorSuccess);
}

WinError HostServices::CloseServiceHandle(ScHandle handle) {
  // Closing an unknown or already closed handle fails; manager and service handles close the same
  // way.
  return state_->handles.erase(handle) == 1 ? kErrorSuccess : kErrorInvalidHandle;
}

}  // namespace ovsetup::platform::host
