// HTTP dates: Last-Modified is written as an IMF-fixdate; If-Modified-Since
// is read in all three forms a recipient must accept.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ovsetup::service {

// Seconds since 1970-01-01T00:00:00Z, for years 1970 to 9999.
std::string FormatHttpDate(std::int64_t seconds);

// "Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT" or
// "Sun Nov  6 08:49:37 1994". Anything else, or a date that does not exist,
// gives nothing: such a header is ignored, as if it had not been sent.
std::optional<std::int64_t> ParseHttpDate(std::string_view text);

// "2024-05-01T10:00:00.123Z" for the request log.
std::string FormatLogTime(std::int64_t unix_ms);

}  // namespace ovsetup::service
