#include "installer/uGetOSVer.h"

#include <array>

#include "installer/failure.h"

namespace ovsetup::installer {
namespace {

using platform::OsVersionInfoEx;

constexpr std::array<const char*, kOSVersionKindCount> kNames = {
    "Unknown",
    "Windows 95",
    "Windows 95 OSR2",
    "Windows 98",
    "Windows 98 SE",
    "Windows ME",
    "Windows NT4",
    "Windows NT4 Service Pack 1",
    "Windows NT4 Service Pack 2",
    "Windows NT4 Service Pack 3",
    "Windows NT4 Service Pack 4",
    "Windows NT4 Service Pack 5",
    "Windows NT4 Service Pack 6",
    "Windows NT4 Service Pack 6a",
    "Windows 2000",
    "Windows 2000 Service Pack 1",
    "Windows 2000 Service Pack 2",
    "Windows 2000 Service Pack 3",
    "Windows 2000 Service Pack 4",
    "Windows XP",
    "Windows XP Service Pack 1",
    "Windows XP Service Pack 2",
    "Windows XP Service Pack 3",
    "Windows XP 64bit",
    "Windows Server 2003",
    "Windows Server 2003 64bit",
    "Windows Vista",
    "Windows Vista 64bit",
    "Windows Server 2008",
    "Windows Server 2008 64bit",
    "Windows 7",
    "Windows 7 64bit",
    "Windows Server 2008 R2",
    "Windows Server 2008 R2 64bit",
    "Windows 8 32bit",
    "Windows 8 64bit",
    "Windows Server 2012",
    "Windows 10 32bit",
    "Windows 10 64bit",
};

TOSVersionKind Kind(int value) { return static_cast<TOSVersionKind>(value); }

// The kind for "Service Pack 1" .. "Service Pack <last>" as first + n - 1,
// or `none` when the text is anything else (compared whole and exactly).
TOSVersionKind ServicePack(const std::string& csd, int last, int first, TOSVersionKind none) {
  for (int n = 1; n <= last; ++n) {
    if (csd == "Service Pack " + std::to_string(n)) return Kind(first + n - 1);
  }
  return none;
}

// How each (platform, version) row picks a kind.
enum class Rule { k95, k98, kME, kNT4, k2000, kXP, k2003, k6_0, k6_1, k6_2, k10, kNone };

struct Row {
  std::uint32_t platform;
  std::uint32_t major;
  int minor;  // -1: any minor version
  Rule rule;
};

constexpr Row kRows[] = {
    {platform::kVerPlatformWin32Windows, 4, 0, Rule::k95},
    {platform::kVerPlatformWin32Windows, 4, 10, Rule::k98},
    {platform::kVerPlatformWin32Windows, 4, 90, Rule::kME},
    {platform::kVerPlatformWin32Nt, 4, -1, Rule::kNT4},
    {platform::kVerPlatformWin32Nt, 5, 0, Rule::k2000},
    {platform::kVerPlatformWin32Nt, 5, 1, Rule::kXP},
    {platform::kVerPlatformWin32Nt, 5, 2, Rule::k2003},
    {platform::kVerPlatformWin32Nt, 6, 0, Rule::k6_0},
    {platform::kVerPlatformWin32Nt, 6, 1, Rule::k6_1},
    {platform::kVerPlatformWin32Nt, 6, 2, Rule::k6_2},
    {platform::kVerPlatformWin32Nt, 10, 0, Rule::k10},
};

Rule FindRule(const OsVersionInfoEx& info) {
  for (const Row& row : kRows) {
    if (row.platform == info.platform_id && row.major == info.major_version &&
        (row.minor < 0 || static_cast<std::uint32_t>(row.minor) == info.minor_version)) {
      return row.rule;
    }
  }
  return Rule::kNone;
}

}  // namespace

void OSVersionName(TOSVersionKind kind, std::string& name) {
  const auto index = static_cast<std::size_t>(kind);
  if (index < kNames.size()) name = kNames[index];
}

std::string OSVersionName(TOSVersionKind kind) {
  std::string name;
  OSVersionName(kind, name);
  return name;
}

bool IsWindows64Bit(platform::VersionInfo& version, std::string& error) {
  error.clear();
  if (!version.HasIsWow64Process()) return false;
  bool wow64 = false;
  const platform::WinError code = version.IsWow64Process(&wow64);
  if (code != platform::kErrorSuccess) {
    error = platform::DescribeError(code);
    return false;
  }
  return wow64;
}

OSVersion ClassifyOSVersion(const OsVersionInfoEx& info, const Wow64Query& is64) {
  OSVersion result;
  result.Major = info.major_version;
  result.Minor = info.minor_version;
  const std::string& csd = info.csd_version;
  const bool workstation = info.product_type == platform::kVerNtWorkstation;
  auto ask64 = [&] { result.Is64Bit = is64(result.Error); };
  auto pick = [&](int plain, int wide) { result.Kind = Kind(result.Is64Bit ? wide : plain); };

  switch (FindRule(info)) {
    case Rule::k95:
      result.Kind = Kind(csd.size() >= 2 && (csd[1] == 'B' || csd[1] == 'C') ? 2 : 1);
      break;
    case Rule::k98:
      result.Kind = Kind(csd.size() >= 2 && csd[1] == 'A' ? 4 : 3);
      break;
    case Rule::kME:
      result.Kind = TOSVersionKind::WinME;
      break;
    case Rule::kNT4:
      result.Kind = csd == "Service Pack 6a" ? TOSVersionKind::WinNT4SP6a
                                             : ServicePack(csd, 6, 7, TOSVersionKind::WinNT4);
      break;
    case Rule::k2000:
      result.Kind = ServicePack(csd, 4, 15, TOSVersionKind::Win2000);
      break;
    case Rule::kXP:
      result.Kind = ServicePack(csd, 3, 20, TOSVersionKind::WinXP);
      ask64();
      if (result.Is64Bit) result.Kind = TOSVersionKind::WinXP64;
      break;
    case Rule::k2003:
      ask64();
      pick(24, 25);
      break;
    case Rule::k6_0:
      ask64();
      workstation ? pick(26, 27) : pick(28, 29);
      break;
    case Rule::k6_1:
      ask64();
      workstation ? pick(30, 31) : pick(32, 33);
      break;
    case Rule::k6_2:
      if (workstation) {
        ask64();
        pick(34, 35);
      } else {
        result.Kind = TOSVersionKind::Win2012;  // this branch makes no 64-bit query
      }
      break;
    case Rule::k10:
      if (workstation) {
        ask64();
        pick(37, 38);
      }
      break;
    case Rule::kNone:
      break;
  }
  return result;
}

OSVersion GetOSVersion(platform::VersionInfo& version) {
  platform::OsVersionInfoEx info;
  platform::WinError last_error = 0;
  if (!version.GetVersionEx(&info, &last_error)) throw OSFailure(last_error);
  return ClassifyOSVersion(info, [&](std::string& error) { return IsWindows64Bit(version, error); });
}

std::string FormatVersionNumber(const OSVersion& version) {
  return std::to_string(version.Major) + "." + std::to_string(version.Minor);
}

}  // namespace ovsetup::installer
