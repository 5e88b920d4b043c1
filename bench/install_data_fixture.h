// What the install data benchmark and its instruction-count driver share:
// a long install's log and a simulated machine whose C: drive is a
// temporary folder.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/host_platform.h"

namespace ovsetup::bench {

namespace fs = std::filesystem;

// The bytes of `lines` as the install data keeps them, each with CR LF.
inline std::size_t LogBytes(const std::vector<std::string>& lines) {
  std::size_t bytes = 0;
  for (const auto& line : lines) bytes += line.size() + 2;
  return bytes;
}

// A long install's log: 10 MiB of lines.
inline std::vector<std::string> TenMegabyteLog() {
  std::vector<std::string> lines;
  std::size_t size = 0;
  for (int i = 0; size < (std::size_t{10} << 20); ++i) {
    lines.push_back("Installed file C:\\Program Files\\Orvalis\\component" + std::to_string(i) +
                    ".dll, version 4.2." + std::to_string(i % 97) + " <ok> & verified");
    size += lines.back().size() + 2;
  }
  return lines;
}

struct Fixture {
  Fixture() : folder(fs::temp_directory_path() / "ovsetup-install-data-bench") {
    fs::remove_all(folder);
    fs::create_directories(folder / "OV");
    ovsetup::platform::host::Machine m;
    m.version.platform_id = 2;
    m.version.major_version = 10;
    m.drives['C'] = folder;
    os = std::make_unique<ovsetup::platform::host::HostPlatform>(
        std::move(m), ovsetup::platform::host::HostPorts{});
  }
  ~Fixture() { fs::remove_all(folder); }
  fs::path folder;
  std::unique_ptr<ovsetup::platform::host::HostPlatform> os;
};

}  // namespace ovsetup::bench
