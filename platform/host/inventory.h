// The machine's inventory on the simulated machine: its "inventory"
// member, with a realistic default.
#pragma once

#include "platform/inventory.h"

namespace ovsetup::platform::host {

class HostPlatform;

class HostInventory final : public Inventory {
 public:
  explicit HostInventory(HostPlatform& owner) : owner_(owner) {}
  WinError Read(InventoryReadings* readings) override;

 private:
  HostPlatform& owner_;
};

}  // namespace ovsetup::platform::host
