// The inventory facility of the simulated machine, apart from the member's
// reader so that the machine tools of ovsetup-host can check a machine file
// without the whole platform.
#include "platform/host/host_platform.h"
#include "platform/host/inventory.h"

namespace ovsetup::platform::host {

WinError HostInventory::Read(InventoryReadings* readings) {
  const Machine* m = owner_.CurrentMachine();
  if (m == nullptr) return kErrorCantRead;
  std::string error;
  // The member was checked when the machine was loaded; a machine changed
  // in memory since is refused the same way.
  if (!ReadMachineInventory(*m, readings, &error)) return kErrorInvalidData;
  return kErrorSuccess;
}

}  // namespace ovsetup::platform::host
