// The machine's inventory: the readings of its hardware and software that
// the inventory report writes, taken once per report.
#pragma once

#include "platform/win_error.h"

namespace ovsetup::platform {

struct InventoryReadings {};

class Inventory {
 public:
  virtual ~Inventory() = default;
  // Reads the machine. An error when a reading cannot be taken at all;
  // a reading the machine does not have stays empty.
  virtual WinError Read(InventoryReadings* readings) = 0;
};

}  // namespace ovsetup::platform
