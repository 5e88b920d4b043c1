#include "platform/host/inventory.h"

#include "platform/host/host_platform.h"

namespace ovsetup::platform::host {

WinError HostInventory::Read(InventoryReadings* readings) {
  (void)owner_;
  *readings = InventoryReadings{};
  return kErrorSuccess;
}

}  // namespace ovsetup::platform::host
