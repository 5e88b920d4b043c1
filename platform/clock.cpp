// The calendar arithmetic of FILETIME and SYSTEMTIME (proleptic Gregorian,
// as Windows counts), with no call to the system.
#include "platform/clock.h"

namespace ovsetup::platform {
namespace {

constexpr std::int64_t kTicksPerMillisecond = 10'000;
constexpr std::int64_t kMillisecondsPerDay = 86'400'000;

// Days from 1 January 1601 to the given date (month 1-12).
std::int64_t DaysFrom1601(std::int64_t year, std::int64_t month, std::int64_t day) {
  // Days since 1 March of year 0 by the civil-from-days method, shifted.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = year / 400;
  const std::int64_t year_of_era = year - era * 400;
  const std::int64_t shifted_month = month > 2 ? month - 3 : month + 9;
  const std::int64_t day_of_year = (153 * shifted_month + 2) / 5 + day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  const std::int64_t days_from_0000_03_01 = era * 146097 + day_of_era;
  // 1601-01-01 is day 584,694 counted from 0000-03-01.
  return days_from_0000_03_01 - 584'694;
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

}  // namespace

bool FileTimeToSystemTime(FileTime time, SystemTime* out) {
  // Windows refuses times with the top bit set (year 30828 and later).
  if ((time >> 63) != 0) return false;
  const std::int64_t milliseconds = static_cast<std::int64_t>(time) / kTicksPerMillisecond;
  std::int64_t days = milliseconds / kMillisecondsPerDay;
  std::int64_t in_day = milliseconds % kMillisecondsPerDay;
  SystemTime st;
  st.day_of_week = static_cast<std::uint16_t>((days + 1) % 7);  // 1601-01-01 was a Monday
  // Back from days since 1601-01-01 to a civil date.
  const std::int64_t z = days + 584'694;
  const std::int64_t era = z / 146097;
  const std::int64_t day_of_era = z - era * 146097;
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
  const std::int64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
  const std::int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
  const std::int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  st.year = static_cast<std::uint16_t>(year);
  st.month = static_cast<std::uint16_t>(month);
  st.day = static_cast<std::uint16_t>(day);
  st.hour = static_cast<std::uint16_t>(in_day / 3'600'000);
  in_day %= 3'600'000;
  st.minute = static_cast<std::uint16_t>(in_day / 60'000);
  in_day %= 60'000;
  st.second = static_cast<std::uint16_t>(in_day / 1000);
  st.milliseconds = static_cast<std::uint16_t>(in_day % 1000);
  *out = st;
  return true;
}

bool SystemTimeToFileTime(const SystemTime& time, FileTime* out) {
  if (time.year < 1601 || time.year > 30827 || time.month < 1 || time.month > 12 ||
      time.day < 1 || time.day > DaysInMonth(time.year, time.month) || time.hour > 23 ||
      time.minute > 59 || time.second > 59 || time.milliseconds > 999) {
    return false;
  }
  const std::int64_t days = DaysFrom1601(time.year, time.month, time.day);
  const std::int64_t milliseconds = days * kMillisecondsPerDay + time.hour * 3'600'000LL +
                                    time.minute * 60'000LL + time.second * 1000LL +
                                    time.milliseconds;
  *out = static_cast<FileTime>(milliseconds * kTicksPerMillisecond);
  return true;
}

}  // namespace ovsetup::platform
