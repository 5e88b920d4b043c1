/*
 * Builds in-memory test machines of a chosen Windows version, and a platform over one whose host
 * ports append debug lines, boxes and shell openings to RecordingPlatform's public vectors.
 */
#include "tests/support/test_machine.h"

namespace ovsetup::testing {

platform::host::Machine MakeMachine(std::uint32_t platform_id, std::uint32_t major,
                                    std::uint32_t minor, std::string csd,
                                    std::uint8_t product_type, bool wow64) {
  platform::host::Machine m;
  m.version.platform_id = platform_id;
  m.version.major_version = major;
  m.version.minor_version = minor;
  m.version.csd_version = std::move(csd);
  m.version.product_type = product_type;
  m.wow64 = {true, wow64, 0};
  // Indexing the registry creates each root as an empty entry, so both hives exist without any
  // keys.
  for (const char* root : {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER"}) m.registry[root];
  return m;
}

// The lambdas capture this; answer_ is declared before platform_, so it is set before the platform
// can call them.
RecordingPlatform::RecordingPlatform(platform::host::Machine machine, int answer)
    : answer_(answer),
      platform_(std::move(machine),
                platform::host::HostPorts{
                    [this](std::string_view line) { debug.emplace_back(line); },
                    [this](std::string_view text, std::string_view caption, std::uint32_t style) {
                      boxes.push_back({std::string(text), std::string(caption), style});
                      // Every box gets the same fixed answer, after it has been recorded.
                      return answer_;
                    },
                    [this](const platform::host::ShellOpened& entry) { opened.push_back(entry); },
                    {}}) {}

}  // namespace ovsetup::testing
