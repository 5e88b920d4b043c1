// The classification of the version record, row by row.
#include <gtest/gtest.h>

#include <set>

#include "installer/uGetOSVer.h"
#include "installer/version_checks.h"

namespace ovsetup::installer {
namespace {

using platform::OsVersionInfoEx;
constexpr std::uint32_t k9x = platform::kVerPlatformWin32Windows;
constexpr std::uint32_t kNT = platform::kVerPlatformWin32Nt;
constexpr std::uint8_t kWs = platform::kVerNtWorkstation;
constexpr std::uint8_t kSrv = platform::kVerNtServer;
constexpr std::uint8_t kDc = platform::kVerNtDomainController;

struct Row {
  std::uint32_t platform, major, minor;
  const char* csd;
  std::uint8_t product;
  bool wow64;      // what the 64-bit query answers
  int kind;        // expected
  bool asks64;     // whether the branch makes the 64-bit query
};

// Every row of the classification, with the corner cases of its service-pack
// texts.
const Row kRows[] = {
    {k9x, 4, 0, "", kWs, false, 1, false},
    {k9x, 4, 0, " A", kWs, false, 1, false},
    {k9x, 4, 0, " B", kWs, false, 2, false},
    {k9x, 4, 0, " C", kWs, false, 2, false},
    {k9x, 4, 0, "B", kWs, false, 1, false},    // "B" must be the second character
    {k9x, 4, 10, "", kWs, false, 3, false},
    {k9x, 4, 10, " A ", kWs, false, 4, false},
    {k9x, 4, 10, " B", kWs, false, 3, false},
    {k9x, 4, 90, " anything", kWs, true, 5, false},
    {k9x, 4, 3, "", kWs, false, 0, false},
    {k9x, 5, 0, "", kWs, false, 0, false},
    {kNT, 4, 0, "", kWs, false, 6, false},
    {kNT, 4, 0, "Service Pack 1", kWs, false, 7, false},
    {kNT, 4, 0, "Service Pack 5", kSrv, false, 11, false},
    {kNT, 4, 0, "Service Pack 6", kWs, false, 12, false},
    {kNT, 4, 0, "Service Pack 6a", kWs, false, 13, false},
    {kNT, 4, 7, "Service Pack 3", kWs, false, 9, false},   // any minor
    {kNT, 4, 0, "Service Pack 7", kWs, false, 6, false},
    {kNT, 4, 0, "service pack 1", kWs, false, 6, false},   // compared exactly
    {kNT, 5, 0, "", kWs, false, 14, false},
    {kNT, 5, 0, "Service Pack 1", kWs, false, 15, false},
    {kNT, 5, 0, "Service Pack 4", kSrv, false, 18, false},
    {kNT, 5, 0, "Service Pack 5", kWs, false, 14, false},
    {kNT, 5, 1, "", kWs, false, 19, true},
    {kNT, 5, 1, "Service Pack 1", kWs, false, 20, true},
    {kNT, 5, 1, "Service Pack 2", kWs, false, 21, true},
    {kNT, 5, 1, "Service Pack 3", kWs, false, 22, true},
    {kNT, 5, 1, "Service Pack 3 v.5512", kWs, false, 19, true},  // a suffix matches nothing
    {kNT, 5, 1, "Service Pack 2", kWs, true, 23, true},          // 64-bit whatever the pack
    {kNT, 5, 1, "", kWs, true, 23, true},
    {kNT, 5, 2, "", kSrv, false, 24, true},
    {kNT, 5, 2, "Service Pack 2", kSrv, true, 25, true},
    {kNT, 5, 2, "", kWs, true, 25, true},  // XP x64 reports 5.2 too
    {kNT, 6, 0, "", kWs, false, 26, true},
    {kNT, 6, 0, "Service Pack 2", kWs, true, 27, true},
    {kNT, 6, 0, "", kSrv, false, 28, true},
    {kNT, 6, 0, "", kDc, true, 29, true},
    {kNT, 6, 1, "", kWs, false, 30, true},
    {kNT, 6, 1, "Service Pack 1", kWs, true, 31, true},
    {kNT, 6, 1, "", kSrv, false, 32, true},
    {kNT, 6, 1, "", kSrv, true, 33, true},
    {kNT, 6, 2, "", kWs, false, 34, true},
    {kNT, 6, 2, "", kWs, true, 35, true},
    {kNT, 6, 2, "", kSrv, true, 36, false},  // no 64-bit query on Server 2012
    {kNT, 6, 3, "", kWs, true, 0, false},
    {kNT, 10, 0, "", kWs, false, 37, true},
    {kNT, 10, 0, "", kWs, true, 38, true},
    {kNT, 10, 0, "", kSrv, true, 0, false},
    {kNT, 10, 1, "", kWs, true, 0, false},
    {kNT, 3, 51, "", kWs, false, 0, false},
    {0, 3, 10, "", kWs, false, 0, false},   // Win32s
    {3, 10, 0, "", kWs, false, 0, false},   // CE or later platforms
};

TEST(ClassifyOSVersion, EveryRow) {
  for (const Row& row : kRows) {
    OsVersionInfoEx info;
    info.platform_id = row.platform;
    info.major_version = row.major;
    info.minor_version = row.minor;
    info.csd_version = row.csd;
    info.product_type = row.product;
    int queries = 0;
    const OSVersion v = ClassifyOSVersion(info, [&](std::string& error) {
      ++queries;
      (void)error;
      return row.wow64;
    });
    const std::string label = std::to_string(row.platform) + " " + std::to_string(row.major) +
                              "." + std::to_string(row.minor) + " '" + row.csd + "' type " +
                              std::to_string(row.product) + (row.wow64 ? " wow64" : "");
    EXPECT_EQ(static_cast<int>(v.Kind), row.kind) << label;
    EXPECT_EQ(queries, row.asks64 ? 1 : 0) << label;
    EXPECT_EQ(v.Is64Bit, row.asks64 && row.wow64) << label;
    EXPECT_EQ(v.Major, row.major) << label;
    EXPECT_EQ(v.Minor, row.minor) << label;
  }
}

TEST(ClassifyOSVersion, CarriesTheQueryErrorText) {
  OsVersionInfoEx info;
  info.platform_id = kNT;
  info.major_version = 6;
  info.minor_version = 1;
  info.product_type = kWs;
  const OSVersion v = ClassifyOSVersion(info, [](std::string& error) {
    error = "Access is denied. (5)";
    return false;
  });
  EXPECT_EQ(v.Kind, TOSVersionKind::Win7);
  EXPECT_FALSE(v.Is64Bit);
  EXPECT_EQ(v.Error, "Access is denied. (5)");
}

TEST(OSVersionName, AllNamesAreDistinctAndOutOfRangeLeavesTheText) {
  std::set<std::string> names;
  for (int i = 0; i < kOSVersionKindCount; ++i) {
    names.insert(OSVersionName(static_cast<TOSVersionKind>(i)));
  }
  EXPECT_EQ(names.size(), 39u);
  EXPECT_EQ(OSVersionName(TOSVersionKind::Unknown), "Unknown");
  EXPECT_EQ(OSVersionName(TOSVersionKind::WinNT4SP6a), "Windows NT4 Service Pack 6a");
  EXPECT_EQ(OSVersionName(TOSVersionKind::Win2008R2_64), "Windows Server 2008 R2 64bit");
  EXPECT_EQ(OSVersionName(TOSVersionKind::Win8_32), "Windows 8 32bit");
  EXPECT_EQ(OSVersionName(TOSVersionKind::Win10_64), "Windows 10 64bit");
  std::string text = "kept";
  OSVersionName(static_cast<TOSVersionKind>(39), text);
  EXPECT_EQ(text, "kept");
  OSVersionName(static_cast<TOSVersionKind>(255), text);
  EXPECT_EQ(text, "kept");
}

TEST(IsSupportedVersion, TheThreeSets) {
  const std::set<int> two = {17, 18, 19, 20, 21, 24};
  const std::set<int> one = {30, 31, 34, 35, 37, 38};
  std::set<int> deployer = {24, 25};
  for (int i = 28; i <= 38; ++i) deployer.insert(i);
  for (int i = 0; i < kOSVersionKindCount; ++i) {
    const auto kind = static_cast<TOSVersionKind>(i);
    EXPECT_EQ(IsSupportedVersion("2", kind), two.count(i) == 1) << i;
    EXPECT_EQ(IsSupportedVersion("1", kind), one.count(i) == 1) << i;
    EXPECT_EQ(IsSupportedVersion("DEPLOYER", kind), deployer.count(i) == 1) << i;
    for (const char* other : {"", "3", "deployer", " 1", "1 "}) {
      EXPECT_FALSE(IsSupportedVersion(other, kind)) << other << " " << i;
    }
  }
}

}  // namespace
}  // namespace ovsetup::installer
