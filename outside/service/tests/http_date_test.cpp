#include "outside/service/http_date.h"

#include <gtest/gtest.h>

#include <ctime>

namespace ovsetup::service {
namespace {

// The C library's formatting of the same instant, in the C locale.
std::string Strftime(std::int64_t seconds, const char* format) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char out[64];
  const std::size_t n = std::strftime(out, sizeof out, format, &tm);
  return std::string(out, n);
}

TEST(HttpDate, FormatsAsTheCLibraryDoesAcrossTheCalendar) {
  // Every 999,983 s (a prime, so hours, days and leap days all come round)
  // from 1970 to 2100, and the ends of leap and common years.
  for (std::int64_t t = 0; t < 4102444800; t += 999983) {
    ASSERT_EQ(FormatHttpDate(t), Strftime(t, "%a, %d %b %Y %H:%M:%S GMT")) << t;
  }
  for (std::int64_t t : {951782399LL, 951782400LL, 951868800LL, 4107542399LL, 4107542400LL}) {
    EXPECT_EQ(FormatHttpDate(t), Strftime(t, "%a, %d %b %Y %H:%M:%S GMT")) << t;
  }
  EXPECT_EQ(FormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST(HttpDate, ReadsTheThreeFormsBack) {
  for (std::int64_t t = 0; t < 4102444800; t += 999983) {
    ASSERT_EQ(ParseHttpDate(FormatHttpDate(t)), t) << t;
    ASSERT_EQ(ParseHttpDate(Strftime(t, "%a %b %e %H:%M:%S %Y")), t) << t;
    if (t < 3155760000) {  // two-digit years read as 1970-2069
      ASSERT_EQ(ParseHttpDate(Strftime(t, "%A, %d-%b-%y %H:%M:%S GMT")), t) << t;
    }
  }
  EXPECT_EQ(ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(ParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
  EXPECT_EQ(ParseHttpDate("Sun Nov  6 08:49:37 1994"), 784111777);
  EXPECT_EQ(ParseHttpDate("Tue, 29 Feb 2000 00:00:00 GMT"), 951782400);
  EXPECT_EQ(ParseHttpDate("Sat, 31 Dec 2016 23:59:60 GMT"), 1483228799);  // leap second
}

TEST(HttpDate, IgnoresWhatIsNotADate) {
  const char* cases[] = {
      "",
      "Sun, 06 Nov 1994 08:49:37",         // no zone
      "Sun, 06 Nov 1994 08:49:37 UTC",     // another zone name
      "Sun, 06 Nov 1994 08:49:37 GMT ",    // trailing blank
      " Sun, 06 Nov 1994 08:49:37 GMT",    // leading blank
      "Mon, 06 Nov 1994 08:49:37 GMT",     // not that day's weekday
      "sun, 06 nov 1994 08:49:37 GMT",     // names are case-sensitive
      "Sun, 6 Nov 1994 08:49:37 GMT",      // one-digit day
      "Sun,  6 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 94 08:49:37 GMT",       // two-digit year in the fixed form
      "Tue, 29 Feb 2001 00:00:00 GMT",     // no such day
      "Thu, 31 Apr 2020 00:00:00 GMT",
      "Sun, 00 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 24:00:00 GMT",
      "Sun, 06 Nov 1994 08:60:00 GMT",
      "Sun, 06 Nov 1994 08:49:61 GMT",
      "Wed, 31 Dec 1969 23:59:59 GMT",     // before 1970
      "Sun, 06 Nov 1994 8:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:37 GMTx",
      "Sun Nov 6 08:49:37 1994",           // asctime pads the day with a blank
      "Sun Nov 06 1994 08:49:37",
      "Sund, 06-Nov-94 08:49:37 GMT",
      "Sunday, 06 Nov 1994 08:49:37 GMT",
      "1994-11-06T08:49:37Z",
  };
  for (const char* c : cases) EXPECT_FALSE(ParseHttpDate(c)) << c;
}

TEST(HttpDate, LogTimeIsIsoWithMilliseconds) {
  EXPECT_EQ(FormatLogTime(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(FormatLogTime(784111777123), "1994-11-06T08:49:37.123Z");
  EXPECT_EQ(FormatLogTime(951782400009), "2000-02-29T00:00:00.009Z");
}

}  // namespace
}  // namespace ovsetup::service
