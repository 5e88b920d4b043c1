// The calendar arithmetic of FILETIME and SYSTEMTIME, and the simulated
// machine's time zone.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "tests/support/test_machine.h"

namespace ovsetup::testing {
namespace {

using platform::FileTime;
using platform::SystemTime;

// Turns whole seconds since the Unix epoch into FILETIME ticks: the epoch's tick count plus
// seconds times ticks per second. Seconds(0) is therefore kFileTimeUnixEpoch itself, and negative
// seconds would reach dates before 1970.
constexpr FileTime Seconds(std::int64_t unix_seconds) {
  return platform::kFileTimeUnixEpoch +
         static_cast<FileTime>(unix_seconds) * platform::kFileTimeTicksPerSecond;
}

// Each row is checked both ways. The conversion to SYSTEMTIME must also produce the day-of-week
// field given in the table; for 1601-01-01 that field is 1.
TEST(Calendar, KnownDatesBothWays) {
  struct Case {
    FileTime time;
    SystemTime date;  // year, month, day of week, day, h, m, s, ms
  } cases[] = {
      {0, {1601, 1, 1, 1, 0, 0, 0, 0}},
      {platform::kFileTimeUnixEpoch, {1970, 1, 4, 1, 0, 0, 0, 0}},
      {Seconds(951782400), {2000, 2, 2, 29, 0, 0, 0, 0}},  // a leap day of a 400th year
      {Seconds(1781427600) + 1234567, {2026, 6, 0, 14, 9, 0, 0, 123}},
      {Seconds(4102444799), {2099, 12, 4, 31, 23, 59, 59, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.date.year);
    SystemTime date;
    ASSERT_TRUE(platform::FileTimeToSystemTime(c.time, &date));
    EXPECT_EQ(date, c.date);
    // In the 2026 row the extra 1234567 ticks of 100 ns are 123.4567 ms. The date keeps 123 ms,
    // and converting back drops the remaining 4567 ticks, which is the amount c.time % 10'000
    // removes.
    FileTime back = 0;
    ASSERT_TRUE(platform::SystemTimeToFileTime(c.date, &back));
    // SYSTEMTIME keeps milliseconds, not the 100 ns ticks below them.
    EXPECT_EQ(back, c.time - c.time % 10'000);
  }
}

// Each date has a field out of its range: Feb 29 of a non-leap century, month 13, April 31, hour
// 24, day 0 or 1000 ms. One row is a year before 1601, where FILETIME's count begins. The
// conversion must return false for all of them.
TEST(Calendar, DatesThatDoNotExistAreRefused) {
  const SystemTime bad[] = {
      {2100, 2, 0, 29, 0, 0, 0, 0},  // 2100 is no leap year
      {2026, 13, 0, 1, 0, 0, 0, 0},  {2026, 4, 0, 31, 0, 0, 0, 0},  {1600, 12, 0, 31, 0, 0, 0, 0},
      {2026, 1, 0, 1, 24, 0, 0, 0},  {2026, 1, 0, 0, 0, 0, 0, 0},   {2026, 1, 0, 1, 0, 0, 0, 1000},
  };
  for (const auto& date : bad) {
    FileTime out = 0;
    EXPECT_FALSE(platform::SystemTimeToFileTime(date, &out)) << date.year << "-" << date.month;
  }
  SystemTime out;
  // A tick count with only bit 63 set lies past any date the conversion accepts, so it must report
  // failure.
  EXPECT_FALSE(platform::FileTimeToSystemTime(FileTime{1} << 63, &out));
}

// With no time_zone entry the machine reports an unknown zone and local time equals UTC. Once a
// zone is written into the machine's document, the same clock object reads it on its next call,
// with no reload.
TEST(MachineClock, TheZoneShiftsLocalTimeByTheBiasInForce) {
  RecordingPlatform machine(MakeMachine(2, 10, 0));
  platform::Clock& clock = machine.os().Time();
  platform::TimeZoneInformation zone;
  platform::WinError error = 0;
  EXPECT_EQ(clock.GetTimeZoneInformation(&zone, &error), platform::kTimeZoneIdUnknown)
      << "a machine without a zone is in UTC";
  FileTime local = 0;
  ASSERT_EQ(clock.FileTimeToLocalFileTime(Seconds(1781427600), &local), 0u);
  EXPECT_EQ(local, Seconds(1781427600));

  // Central European Summer Time: bias -60, daylight bias -60.
  machine.machine().document["time_zone"] = {
      {"bias", -60}, {"standard_bias", 0}, {"daylight_bias", -60}, {"in_force", "daylight"},
      {"standard_name", "W. Europe Standard Time"}};
  // Biases are minutes subtracted from UTC. With bias -60 and the daylight bias -60 in force,
  // local time is UTC plus 120 minutes, the two hours checked below.
  EXPECT_EQ(clock.GetTimeZoneInformation(&zone, &error), platform::kTimeZoneIdDaylight);
  EXPECT_EQ(zone.bias, -60);
  EXPECT_EQ(zone.daylight_bias, -60);
  EXPECT_EQ(zone.standard_name, "W. Europe Standard Time");
  ASSERT_EQ(clock.FileTimeToLocalFileTime(Seconds(1781427600), &local), 0u);
  EXPECT_EQ(local, Seconds(1781427600 + 2 * 3600));

  // With standard in force, standard_bias 0 is added to bias -60 instead, one hour ahead of UTC.
  machine.machine().document["time_zone"]["in_force"] = "standard";
  ASSERT_EQ(clock.FileTimeToLocalFileTime(Seconds(1781427600), &local), 0u);
  EXPECT_EQ(local, Seconds(1781427600 + 3600));
}

}  // namespace
}  // namespace ovsetup::testing
