// The embedded default machine, in memory, for tests that want its
// registry and accounts.
#pragma once

#include <string_view>

#include <gtest/gtest.h>

#include "platform/host/machine.h"

namespace ovsetup::testing {

// Where Windows, and the simulated machine, keep the running computer name.
inline constexpr std::string_view kActiveComputerNameKey =
    "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ActiveComputerName";

inline platform::host::Machine DefaultMachine() {
  platform::host::Machine m;
  std::string error;
  EXPECT_TRUE(platform::host::ParseMachine(platform::host::DefaultMachineText(), ".", &m, &error))
      << error;
  return m;
}

}  // namespace ovsetup::testing
