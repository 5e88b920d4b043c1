// Which Windows the library runs on: a fixed classification with display
// names, and whether the system is 64-bit.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/version_info.h"

namespace ovsetup::installer {

// The numbers are part of the interface: supported-version sets, the Citrix
// test and the debug line of CheckOSVersion use them.
enum class TOSVersionKind : std::uint8_t {
  Unknown = 0,
  Win95 = 1,
  Win95OSR2 = 2,
  Win98 = 3,
  Win98SE = 4,
  WinME = 5,
  WinNT4 = 6,
  WinNT4SP1 = 7,
  WinNT4SP2 = 8,
  WinNT4SP3 = 9,
  WinNT4SP4 = 10,
  WinNT4SP5 = 11,
  WinNT4SP6 = 12,
  WinNT4SP6a = 13,
  Win2000 = 14,
  Win2000SP1 = 15,
  Win2000SP2 = 16,
  Win2000SP3 = 17,
  Win2000SP4 = 18,
  WinXP = 19,
  WinXPSP1 = 20,
  WinXPSP2 = 21,
  WinXPSP3 = 22,
  WinXP64 = 23,
  Win2003 = 24,
  Win2003_64 = 25,
  WinVista = 26,
  WinVista64 = 27,
  Win2008 = 28,
  Win2008_64 = 29,
  Win7 = 30,
  Win7_64 = 31,
  Win2008R2 = 32,
  Win2008R2_64 = 33,
  Win8_32 = 34,
  Win8_64 = 35,
  Win2012 = 36,
  Win10_32 = 37,
  Win10_64 = 38,
};

inline constexpr int kOSVersionKindCount = 39;

// Sets `name` to the display name of `kind`; a value outside 0 to 38 leaves
// `name` unchanged.
void OSVersionName(TOSVersionKind kind, std::string& name);
// The display name, or "" for a value outside the enumeration.
[[nodiscard]] std::string OSVersionName(TOSVersionKind kind);

// Whether the process runs under WOW64 (a 32-bit process on 64-bit Windows).
// `error` is emptied first; when the query fails it holds "%s (%d)" and the
// answer is false. Never raises.
[[nodiscard]] bool IsWindows64Bit(platform::VersionInfo& version, std::string& error);

struct OSVersion {
  TOSVersionKind Kind = TOSVersionKind::Unknown;
  bool Is64Bit = false;
  std::string Error;  // the 64-bit query's error text, empty when none
  std::uint32_t Major = 0;
  std::uint32_t Minor = 0;
};

// The 64-bit query as the classification calls it: answers whether the
// system is 64-bit, setting the error text.
using Wow64Query = std::function<bool(std::string& error)>;

// Classifies a version record. Pure: `is64` is called only by the branches
// that ask whether the system is 64-bit.
[[nodiscard]] OSVersion ClassifyOSVersion(const platform::OsVersionInfoEx& info,
                                          const Wow64Query& is64);

// Asks the system for its version and classifies it. Raises an OSFailure
// when the version query is refused.
[[nodiscard]] OSVersion GetOSVersion(platform::VersionInfo& version);

// "%d.%d" of major and minor.
[[nodiscard]] std::string FormatVersionNumber(const OSVersion& version);

}  // namespace ovsetup::installer
