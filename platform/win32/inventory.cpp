#include "platform/win32/inventory.h"

#include <windows.h>

namespace ovsetup::platform::win32 {

WinError Win32Inventory::Read(InventoryReadings* readings) {
  *readings = InventoryReadings{};
  return ERROR_SUCCESS;
}

}  // namespace ovsetup::platform::win32
