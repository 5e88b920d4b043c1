// The machine's inventory on the simulated machine: its "inventory"
// member, over what the machine's other members already say (its name in
// the registry, its Windows version, its time zone, the programs in its
// uninstall keys).
//
//   "inventory": {"SystemDefaultLangID": 1033,
//                 "Machine": {"User": "Alice", ...},
//                 "CPU": {"Processors": [{"Vendor": "GenuineIntel", ...}],
//                         "Level 2": {"Size": 256, ...},
//                         "Standard-1 Features": {"FPU": true, ...}},
//                 "Disk": {"Disks": [{"Drive": "C", "Flags": {...}}]}, ...}
//
// Groups and data carry the names the report gives them; text is UTF-8 in
// the file and the machine's ANSI code page in the readings. Every member
// is checked when the machine is loaded: an unknown name, a value of the
// wrong kind, or a text or list beyond its bound is refused with the path
// of what is wrong.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/inventory.h"

namespace ovsetup::platform::host {

class HostPlatform;
struct Machine;

// Bounds of the member: longer texts and lists are refused.
inline constexpr std::size_t kInventoryMaxText = 64 * 1024;
inline constexpr std::size_t kInventoryMaxItems = 4096;

// Reads the member `inventory` over `readings` (what it leaves out stays as
// it was). False with a message naming the datum at fault.
[[nodiscard]] bool ParseInventoryMember(const nlohmann::json& inventory, std::uint32_t code_page,
                                        InventoryReadings* readings, std::string* error);

// The readings of `machine`: what its other members give, then its
// "inventory" member over them.
[[nodiscard]] bool ReadMachineInventory(const Machine& machine, InventoryReadings* readings,
                                        std::string* error);

class HostInventory final : public Inventory {
 public:
  explicit HostInventory(HostPlatform& owner) : owner_(owner) {}
  WinError Read(InventoryReadings* readings) override;

 private:
  HostPlatform& owner_;
};

}  // namespace ovsetup::platform::host
