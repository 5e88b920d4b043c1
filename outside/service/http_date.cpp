/*
 * Converts between Unix seconds and HTTP date text, and formats the millisecond timestamp of the
 * request log. Formatting splits seconds into a day count and a time of day, then gets the civil
 * date from CivilFromDays and the weekday from Weekday. Parsing tries the three text forms in
 * turn; each is a Scanner-driven parser that fills Parts and must consume the whole text.
 * ParseHttpDate then checks the ranges and the weekday, and turns the date back into a day count
 * with DaysFromCivil.
 */
#include "outside/service/http_date.h"

#include <array>
#include <cstdio>

namespace ovsetup::service {

namespace {

constexpr std::array<std::string_view, 7> kDays = {"Sun", "Mon", "Tue", "Wed",
                                                   "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDays = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12), and back.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so February and its leap day come last: January and February
  // belong to the previous year, and doy is 0 on 1 March. An era is 400 years of 146097 days, and
  // subtracting 399 first makes the era division round down for negative years.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month, day;
};

// The inverse of DaysFromCivil, using the same March-based era: yoe runs 0 to 399, and mp is 0 for
// March. The year is moved up by one for January and February. Example: 0 gives 1970-01-01, and -1
// gives 1969-12-31.
Civil CivilFromDays(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

unsigned DaysInMonth(std::int64_t y, unsigned m) {
  static constexpr unsigned kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2000 is a leap year and 1900 is not. m must be 1 to 12, and the parsers only
  // supply their name index plus one.
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDaysIn[m - 1];
}

// Weekday of a day count: 1970-01-01 was a Thursday.
unsigned Weekday(std::int64_t days) {
  // days % 7 is negative before 1970, and adding 11 (Thursday's 4 plus 7) keeps the sum positive.
  // Example: 0 gives 4, Thu, and -1 gives 3, Wed.
  return static_cast<unsigned>(((days % 7) + 11) % 7);
}

// A cursor over the header text that only moves forward on a match.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  // pos_ never passes the end, so substr does not throw. A failed match leaves pos_ where it was.
  bool Literal(std::string_view s) {
    if (text_.substr(pos_, s.size()) != s) return false;
    pos_ += s.size();
    return true;
  }
  // Exactly `n` digits (n <= 4).
  std::optional<unsigned> Digits(std::size_t n) {
    // Fails without moving when fewer than n characters remain or one of them is not a digit. Four
    // digits fit easily in unsigned.
    if (pos_ + n > text_.size()) return std::nullopt;
    unsigned v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    pos_ += n;
    return v;
  }
  // One of the names; its index.
  template <std::size_t N>
  std::optional<unsigned> Name(const std::array<std::string_view, N>& names) {
    // Names are tried in order and the first match wins; no name in these tables is a prefix of
    // another.
    for (std::size_t i = 0; i < N; ++i) {
      if (Literal(names[i])) return static_cast<unsigned>(i);
    }
    return std::nullopt;
  }
  bool AtEnd() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

struct Parts {
  unsigned weekday = 0;
  std::int64_t year = 0;
  unsigned month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

// Only the two-digit widths are checked here. ParseHttpDate checks the ranges, so "99:99:99"
// passes at this point.
bool Time(Scanner& s, Parts& p) {
  const auto h = s.Digits(2);
  if (!h || !s.Literal(":")) return false;
  const auto m = s.Digits(2);
  if (!m || !s.Literal(":")) return false;
  const auto sec = s.Digits(2);
  if (!sec) return false;
  p.hour = *h;
  p.minute = *m;
  p.second = *sec;
  return true;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<Parts> ImfFixdate(std::string_view text) {
  Scanner s(text);
  Parts p;
  const auto wd = s.Name(kDays);
  if (!wd || !s.Literal(", ")) return std::nullopt;
  const auto d = s.Digits(2);
  if (!d || !s.Literal(" ")) return std::nullopt;
  const auto mo = s.Name(kMonths);
  if (!mo || !s.Literal(" ")) return std::nullopt;
  const auto y = s.Digits(4);
  if (!y || !s.Literal(" ") || !Time(s, p) || !s.Literal(" GMT") || !s.AtEnd()) {
    return std::nullopt;
  }
  p.weekday = *wd;
  p.day = *d;
  p.month = *mo + 1;
  p.year = *y;
  return p;
}

// "Sunday, 06-Nov-94 08:49:37 GMT"
std::optional<Parts> Rfc850(std::string_view text) {
  Scanner s(text);
  Parts p;
  const auto wd = s.Name(kLongDays);
  if (!wd || !s.Literal(", ")) return std::nullopt;
  const auto d = s.Digits(2);
  if (!d || !s.Literal("-")) return std::nullopt;
  const auto mo = s.Name(kMonths);
  if (!mo || !s.Literal("-")) return std::nullopt;
  const auto y = s.Digits(2);
  if (!y || !s.Literal(" ") || !Time(s, p) || !s.Literal(" GMT") || !s.AtEnd()) {
    return std::nullopt;
  }
  p.weekday = *wd;
  p.day = *d;
  p.month = *mo + 1;
  // Two-digit years pivot at 70: 94 gives 1994, and 69 gives 2069.
  p.year = *y < 70 ? 2000 + *y : 1900 + *y;
  return p;
}

// "Sun Nov  6 08:49:37 1994" (a single-digit day after two blanks)
std::optional<Parts> Asctime(std::string_view text) {
  Scanner s(text);
  Parts p;
  const auto wd = s.Name(kDays);
  if (!wd || !s.Literal(" ")) return std::nullopt;
  const auto mo = s.Name(kMonths);
  if (!mo || !s.Literal(" ")) return std::nullopt;
  std::optional<unsigned> d;
  // A second blank means a one-digit day, as in "Nov  6". Otherwise two digits are required, so
  // "Nov 6" with one blank fails.
  if (s.Literal(" ")) {
    d = s.Digits(1);
  } else {
    d = s.Digits(2);
  }
  if (!d || !s.Literal(" ") || !Time(s, p) || !s.Literal(" ")) return std::nullopt;
  const auto y = s.Digits(4);
  if (!y || !s.AtEnd()) return std::nullopt;
  p.weekday = *wd;
  p.day = *d;
  p.month = *mo + 1;
  p.year = *y;
  return p;
}

}  // namespace

std::string FormatHttpDate(std::int64_t seconds) {
  // Division truncates toward zero, so a negative remainder is moved into the previous day.
  // Example: -1 gives days -1 and rest 86399, which is 23:59:59 on a Wednesday. 90061 gives day 1
  // and rest 3661, which is "Fri, 02 Jan 1970 01:01:01 GMT".
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  const Civil c = CivilFromDays(days);
  std::array<char, 40> out{};
  // snprintf stops at the buffer's size, which is room for the 29-character result with four-digit
  // years.
  std::snprintf(out.data(), out.size(), "%s, %02u %s %04lld %02lld:%02lld:%02lld GMT",
                kDays[Weekday(days)].data(), c.day, kMonths[c.month - 1].data(),
                static_cast<long long>(c.year), static_cast<long long>(rest / 3600),
                static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
  return out.data();
}

std::optional<std::int64_t> ParseHttpDate(std::string_view text) {
  // Each parser refuses any text it does not consume in full, so a partial match of one form
  // cannot be taken for another.
  std::optional<Parts> p = ImfFixdate(text);
  if (!p) p = Rfc850(text);
  if (!p) p = Asctime(text);
  if (!p) return std::nullopt;
  // A leap second (:60) is accepted as the second before the next minute.
  if (p->year < 1970 || p->day < 1 || p->day > DaysInMonth(p->year, p->month) || p->hour > 23 ||
      p->minute > 59 || p->second > 60) {
    return std::nullopt;
  }
  // The date is now known to exist, so the day count is exact. A stated weekday that disagrees
  // with it rejects the whole header.
  const std::int64_t days = DaysFromCivil(p->year, p->month, p->day);
  if (Weekday(days) != p->weekday) return std::nullopt;
  // Example: "Thu, 01 Jan 1970 00:00:60 GMT" gives day 0 and 0 + 59 = 59 seconds.
  return days * 86400 + p->hour * 3600 + p->minute * 60 + std::min(p->second, 59u);
}

std::string FormatLogTime(std::int64_t unix_ms) {
  // Example: 90061005 ms gives 90061 s, day 1 and rest 3661, so "1970-01-02T01:01:01.005Z".
  const std::int64_t seconds = unix_ms / 1000;
  const std::int64_t days = seconds / 86400;
  const std::int64_t rest = seconds % 86400;
  const Civil c = CivilFromDays(days);
  std::array<char, 40> out{};
  std::snprintf(out.data(), out.size(), "%04lld-%02u-%02uT%02lld:%02lld:%02lld.%03lldZ",
                static_cast<long long>(c.year), c.month, c.day,
                static_cast<long long>(rest / 3600), static_cast<long long>(rest / 60 % 60),
                static_cast<long long>(rest % 60), static_cast<long long>(unix_ms % 1000));
  return out.data();
}

}  // namespace ovsetup::service
