// The embedded default machine, in memory, for tests that want its
// registry and accounts.
#pragma once

#include <gtest/gtest.h>

#include "platform/host/machine.h"

namespace ovsetup::testing {

inline platform::host::Machine DefaultMachine() {
  platform::host::Machine m;
  std::string error;
  EXPECT_TRUE(platform::host::ParseMachine(platform::host::DefaultMachineText(), ".", &m, &error))
      << error;
  return m;
}

}  // namespace ovsetup::testing
