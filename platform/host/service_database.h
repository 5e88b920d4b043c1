// The service database of the simulated machine, as Windows keeps it: each
// subkey of HKLM\SYSTEM\CurrentControlSet\Services that has a "Type" value
// is a service; its running state is the machine file's "services" member
// (simulation.h). Shared by the service manager and what settles the
// machine as time passes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/host/machine.h"

namespace ovsetup::platform::host {

// HKLM\SYSTEM\CurrentControlSet\Services; with `create`, made when missing.
RegistryNode* ServicesKey(Machine& machine, bool create);

// Whether a key under Services is a service (it has a "Type").
[[nodiscard]] bool IsServiceKey(const RegistryNode& key);

// The key of the service `name` (any case) and its name as stored; null
// when the database holds no such service.
RegistryNode* FindServiceKey(Machine& machine, std::string_view name, std::string* stored_name);

// The service's entry in "services" (any case); null when there is none or
// the member is not an object.
nlohmann::json* ServiceStateEntry(Machine& machine, std::string_view name);

// A member of `object` that is a whole number not below 0 (however the
// document holds it); nothing otherwise.
[[nodiscard]] std::optional<std::uint64_t> WholeNumber(const nlohmann::json& object,
                                                       const char* name);

// The service's current state (kServiceStopped when the entry is missing
// or holds no valid state).
[[nodiscard]] std::uint32_t ServiceStateOf(const nlohmann::json* entry);

// The service's key tree and its "services" entry go.
void RemoveServiceRecord(Machine& machine, std::string_view name);

// Registry values as the service manager reads them: missing or malformed
// ones read as 0 or empty.
[[nodiscard]] std::uint32_t DwordOf(const RegistryNode& key, std::string_view name);
[[nodiscard]] std::string TextOf(const RegistryNode& key, std::string_view name);
[[nodiscard]] std::vector<std::string> MultiTextOf(const RegistryNode& key, std::string_view name);

}  // namespace ovsetup::platform::host
