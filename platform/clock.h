// Time: the system's clock and its time zone (GetSystemTimeAsFileTime,
// GetLocalTime, GetTimeZoneInformation, FileTimeToLocalFileTime), Sleep
// and GetTickCount, and the
// calendar conversions of FILETIME and SYSTEMTIME, which are arithmetic and
// the same everywhere.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win_error.h"

namespace ovsetup::platform {

// FILETIME: 100-nanosecond intervals since 1 January 1601.
using FileTime = std::uint64_t;

// SYSTEMTIME.
struct SystemTime {
  std::uint16_t year = 0;
  std::uint16_t month = 0;
  std::uint16_t day_of_week = 0;  // 0 is Sunday
  std::uint16_t day = 0;
  std::uint16_t hour = 0;
  std::uint16_t minute = 0;
  std::uint16_t second = 0;
  std::uint16_t milliseconds = 0;
  friend bool operator==(const SystemTime&, const SystemTime&) = default;
};

// GetTimeZoneInformation results.
inline constexpr std::uint32_t kTimeZoneIdUnknown = 0;
inline constexpr std::uint32_t kTimeZoneIdStandard = 1;
inline constexpr std::uint32_t kTimeZoneIdDaylight = 2;
inline constexpr std::uint32_t kTimeZoneIdInvalid = 0xFFFFFFFFu;

// TIME_ZONE_INFORMATION. Biases are minutes: UTC = local time + bias.
struct TimeZoneInformation {
  std::int32_t bias = 0;
  std::string standard_name;
  SystemTime standard_date;  // month 0: the zone has no daylight time
  std::int32_t standard_bias = 0;
  std::string daylight_name;
  SystemTime daylight_date;
  std::int32_t daylight_bias = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;

  // GetSystemTimeAsFileTime: now, in UTC.
  [[nodiscard]] virtual FileTime Now() = 0;
  // GetLocalTime.
  [[nodiscard]] virtual SystemTime LocalTime() = 0;
  // GetTimeZoneInformation: kTimeZoneId*, or kTimeZoneIdInvalid with the
  // error in *error.
  [[nodiscard]] virtual std::uint32_t GetTimeZoneInformation(TimeZoneInformation* zone,
                                                             WinError* error) = 0;
  // FileTimeToLocalFileTime: shifts by the bias in force now, as Windows
  // does (not by the bias of the time's own date).
  [[nodiscard]] virtual WinError FileTimeToLocalFileTime(FileTime utc, FileTime* local) = 0;
  // Sleep: the calling thread waits. (On the simulated machine time is
  // virtual: the clock moves on at once.)
  virtual void Sleep(std::uint32_t milliseconds) = 0;
  // GetTickCount: milliseconds since the system started, wrapping at 2^32.
  [[nodiscard]] virtual std::uint32_t GetTickCount() = 0;
};

// FileTimeToSystemTime: false for a time past year 30827.
[[nodiscard]] bool FileTimeToSystemTime(FileTime time, SystemTime* out);
// SystemTimeToFileTime: false for a field out of range (day_of_week is
// ignored).
[[nodiscard]] bool SystemTimeToFileTime(const SystemTime& time, FileTime* out);

inline constexpr FileTime kFileTimeTicksPerSecond = 10'000'000;
// The FILETIME of 1 January 1970, the Unix epoch.
inline constexpr FileTime kFileTimeUnixEpoch = 116'444'736'000'000'000ull;

}  // namespace ovsetup::platform
