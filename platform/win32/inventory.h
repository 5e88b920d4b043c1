// The machine's inventory read from Windows itself.
#pragma once

#include "platform/inventory.h"

namespace ovsetup::platform::win32 {

class Win32Inventory final : public Inventory {
 public:
  WinError Read(InventoryReadings* readings) override;
};

}  // namespace ovsetup::platform::win32
