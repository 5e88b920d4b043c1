// Simulated machines and platforms for tests.
#pragma once

#include <string>
#include <vector>

#include "platform/host/host_platform.h"

namespace ovsetup::testing {

// A machine of the given Windows version, with an empty registry.
platform::host::Machine MakeMachine(std::uint32_t platform_id, std::uint32_t major,
                                    std::uint32_t minor, std::string csd = "",
                                    std::uint8_t product_type = platform::kVerNtWorkstation,
                                    bool wow64 = false);

// A platform over an in-memory machine that records its debug lines, boxes
// and the shell's openings, answering boxes with `answer`.
class RecordingPlatform {
 public:
  explicit RecordingPlatform(platform::host::Machine machine, int answer = platform::kIdOk);
  platform::host::HostPlatform& os() { return platform_; }
  platform::host::Machine& machine() { return *platform_.CurrentMachine(); }

  struct Box {
    std::string text, caption;
    std::uint32_t style;
  };
  std::vector<std::string> debug;
  std::vector<Box> boxes;
  std::vector<platform::host::ShellOpened> opened;

 private:
  int answer_;
  platform::host::HostPlatform platform_;
};

}  // namespace ovsetup::testing
