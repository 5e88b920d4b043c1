/*
 * Reads and edits the service records of a simulated machine. Service keys live under
 * HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services in machine.registry, and running state
 * lives in the "services" object of machine.document. Every lookup reaches the Services key
 * through ServicesKey, which builds missing levels only when asked, so read paths never add keys.
 * A key counts as a service only when it holds a "Type" value. The value readers decode raw
 * registry bytes, and missing or short data yields 0 or empty rather than an error.
 */
#include "platform/host/service_database.h"

#include "platform/registry.h"
#include "platform/services.h"

namespace ovsetup::platform::host {

using nlohmann::json;

// Walks HKEY_LOCAL_MACHINE, then SYSTEM, CurrentControlSet and Services, one level at a time;
// without create, the first missing level returns null, so a query never alters the registry.
RegistryNode* ServicesKey(Machine& machine, bool create) {
  auto root = machine.registry.find("HKEY_LOCAL_MACHINE");
  if (root == machine.registry.end()) {
    if (!create) return nullptr;
    root = machine.registry.emplace("HKEY_LOCAL_MACHINE", RegistryNode{}).first;
  }
  RegistryNode* node = &root->second;
  for (const char* part : {"SYSTEM", "CurrentControlSet", "Services"}) {
    auto child = node->subkeys.find(part);
    if (child == node->subkeys.end()) {
      if (!create) return nullptr;
      child = node->subkeys.emplace(part, RegistryNode{}).first;
    }
    node = &child->second;
  }
  return node;
}

bool IsServiceKey(const RegistryNode& key) { return key.values.count("Type") != 0; }

RegistryNode* FindServiceKey(Machine& machine, std::string_view name, std::string* stored_name) {
  RegistryNode* services = ServicesKey(machine, false);
  if (services == nullptr) return nullptr;
  auto it = services->subkeys.find(name);
  // A subkey without Type reads as missing here even though the key itself exists.
  if (it == services->subkeys.end() || !IsServiceKey(it->second)) return nullptr;
  if (stored_name != nullptr) *stored_name = it->first;
  return &it->second;
}

json* ServiceStateEntry(Machine& machine, std::string_view name) {
  auto services = machine.document.find("services");
  if (services == machine.document.end() || !services->is_object()) return nullptr;
  // Scans every member because the document's keys keep their own case; the first member matching
  // name case-insensitively wins.
  for (auto& [key, entry] : services->items()) {
    if (EqualsIgnoreCase(key, name)) return &entry;
  }
  return nullptr;
}

std::optional<std::uint64_t> WholeNumber(const json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(name);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // Signed integers pass only when not negative; floats, strings and negatives give nothing, so -1
  // or 2.5 read as absent.
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(it->get<std::int64_t>());
  }
  return std::nullopt;
}

std::uint32_t ServiceStateOf(const json* entry) {
  if (entry == nullptr) return kServiceStopped;
  const auto state = WholeNumber(*entry, "state");
  // A state outside the range from kServiceStopped to kServicePaused reads as stopped, the same as
  // a missing entry.
  return state && *state >= kServiceStopped && *state <= kServicePaused
             ? static_cast<std::uint32_t>(*state)
             : kServiceStopped;
}

void RemoveServiceRecord(Machine& machine, std::string_view name) {
  if (RegistryNode* services = ServicesKey(machine, false)) {
    // Erasing the subkey drops its whole tree; the document member is then matched
    // case-insensitively, and only the first match is erased.
    if (auto it = services->subkeys.find(name); it != services->subkeys.end()) {
      services->subkeys.erase(it);
    }
  }
  auto services = machine.document.find("services");
  if (services == machine.document.end() || !services->is_object()) return;
  for (auto it = services->begin(); it != services->end(); ++it) {
    if (EqualsIgnoreCase(it.key(), name)) {
      services->erase(it);
      return;
    }
  }
}

std::uint32_t DwordOf(const RegistryNode& key, std::string_view name) {
  auto it = key.values.find(name);
  if (it == key.values.end() || it->second.data.size() < 4) return 0;
  const auto& d = it->second.data;
  // Little-endian: bytes 01 00 00 00 give 1; bytes past the fourth are ignored, and fewer than
  // four give 0.
  return static_cast<std::uint32_t>(d[0]) | (static_cast<std::uint32_t>(d[1]) << 8) |
         (static_cast<std::uint32_t>(d[2]) << 16) | (static_cast<std::uint32_t>(d[3]) << 24);
}

std::string TextOf(const RegistryNode& key, std::string_view name) {
  auto it = key.values.find(name);
  if (it == key.values.end()) return {};
  const auto& d = it->second.data;
  std::string text(d.begin(), d.end());
  // A string value is read up to its first NUL, as a C string is.
  if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

std::vector<std::string> MultiTextOf(const RegistryNode& key, std::string_view name) {
  std::vector<std::string> items;
  auto it = key.values.find(name);
  if (it == key.values.end()) return items;
  std::string current;
  for (std::uint8_t byte : it->second.data) {
    if (byte != 0) {
      current.push_back(static_cast<char>(byte));
      continue;
    }
    // A NUL at the start or right after another NUL ends the list, so a\0b\0\0c\0 yields {a, b}
    // and c is never read.
    if (current.empty()) return items;  // the empty name ends the list
    items.push_back(std::move(current));
    current.clear();
  }
  if (!current.empty()) items.push_back(std::move(current));  // a last name without its NUL
  return items;
}

}  // namespace ovsetup::platform::host
