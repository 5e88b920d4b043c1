// Windows paths on the simulated machine: names in any case, and the short
// names Windows gives long ones, as installers pass them ("SHORTMAINDIR").
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/host/paths.h"
#include "tests/support/test_machine.h"

namespace ovsetup {
namespace {

namespace fs = std::filesystem;
using platform::host::ResolvePath;

TEST(HostPaths, ShortNamesResolveToTheLongNamesWindowsWouldGiveThem) {
  const fs::path root = fs::path(::testing::TempDir()) / "ovsetup-host-paths";
  fs::remove_all(root);
  for (const char* folder : {"Program Files", "Program Files (x86)/Orvalis Home", "Windows"}) {
    fs::create_directories(root / folder);
  }
  std::ofstream(root / "Long Document Name.html") << "x";
  std::ofstream(root / "readme.txt") << "x";
  platform::host::Machine machine = testing::MakeMachine(platform::kVerPlatformWin32Nt, 10, 0);
  machine.drives['C'] = root;

  const struct {
    const char* path;
    const char* real;  // below the drive's folder
  } cases[] = {
      {"C:\\PROGRA~1", "Program Files"},
      {"C:\\PROGRA~2\\ORVALI~1", "Program Files (x86)/Orvalis Home"},
      {"c:\\progra~2\\orvali~1\\", "Program Files (x86)/Orvalis Home"},
      {"C:\\LONGDO~1.HTM", "Long Document Name.html"},
      {"C:\\README.TXT", "readme.txt"},
      // A name that is already short has no other: WINDOW~1 names nothing.
      {"C:\\WINDOW~1", "WINDOW~1"},
      {"C:\\PROGRA~3", "PROGRA~3"},
      {"C:\\PROGRA~2\\new.txt", "Program Files (x86)/new.txt"},
  };
  for (const auto& c : cases) {
    fs::path real;
    ASSERT_EQ(ResolvePath(machine, c.path, &real), platform::kErrorSuccess) << c.path;
    EXPECT_EQ(real.lexically_normal(), (root / c.real).lexically_normal()) << c.path;
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace ovsetup
