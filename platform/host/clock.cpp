// The clock of the simulated machine: the Linux clock for "now", ahead by
// the virtual time its sleeps added (simulation.h), shifted into the
// machine's time zone, the member "time_zone" of its file:
//
//   "time_zone": {"bias": -60, "standard_bias": 0, "daylight_bias": -60,
//                 "in_force": "daylight", "standard_name": "...",
//                 "daylight_name": "..."}
//
// Biases are minutes (UTC = local + bias); "in_force" is "standard",
// "daylight" or "unknown" (a zone without daylight time). A machine without
// the member is in UTC with no daylight time.
#include <chrono>

#include "platform/host/host_platform.h"
#include "platform/host/simulation.h"

namespace ovsetup::platform::host {
namespace {

using nlohmann::json;

std::int32_t Minutes(const json& zone, const char* name) {
  auto it = zone.find(name);
  if (it == zone.end() || !it->is_number_integer()) return 0;
  const auto value = it->get<std::int64_t>();
  // A bias beyond a day is no time zone; keep the arithmetic sane.
  if (value < -1440 || value > 1440) return 0;
  return static_cast<std::int32_t>(value);
}

std::string Text(const json& zone, const char* name) {
  auto it = zone.find(name);
  return it != zone.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The zone and which bias is in force.
std::uint32_t ZoneOf(const Machine* m, TimeZoneInformation* info) {
  *info = TimeZoneInformation{};
  if (m == nullptr) return kTimeZoneIdUnknown;
  auto it = m->document.find("time_zone");
  if (it == m->document.end() || !it->is_object()) return kTimeZoneIdUnknown;
  const json& zone = *it;
  info->bias = Minutes(zone, "bias");
  info->standard_bias = Minutes(zone, "standard_bias");
  info->daylight_bias = Minutes(zone, "daylight_bias");
  info->standard_name = Text(zone, "standard_name");
  info->daylight_name = Text(zone, "daylight_name");
  const std::string in_force = Text(zone, "in_force");
  if (in_force == "daylight") {
    // A zone with daylight time has its change dates; the exact rule is not
    // simulated, only that there is one.
    info->standard_date.month = 10;
    info->daylight_date.month = 3;
    return kTimeZoneIdDaylight;
  }
  if (in_force == "standard") {
    info->standard_date.month = 10;
    info->daylight_date.month = 3;
    return kTimeZoneIdStandard;
  }
  return kTimeZoneIdUnknown;
}

// Minutes to add to UTC for local time now.
std::int64_t LocalOffsetMinutes(const Machine* m) {
  TimeZoneInformation zone;
  const std::uint32_t id = ZoneOf(m, &zone);
  const std::int32_t extra = id == kTimeZoneIdDaylight   ? zone.daylight_bias
                             : id == kTimeZoneIdStandard ? zone.standard_bias
                                                         : 0;
  return -(static_cast<std::int64_t>(zone.bias) + extra);
}

}  // namespace

// The machine's virtual time runs ahead of the Linux clock by what its
// sleeps added (simulation.h).
FileTime HostClock::Now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count() / 100;
  const Machine* m = owner_.CurrentMachine();
  const std::uint64_t advanced = m != nullptr ? VirtualClockAdvancedMs(*m) : 0;
  return kFileTimeUnixEpoch + static_cast<FileTime>(ticks) + advanced * 10'000;
}

SystemTime HostClock::LocalTime() {
  FileTime local = 0;
  SystemTime out;
  if (FileTimeToLocalFileTime(Now(), &local) == kErrorSuccess) {
    (void)FileTimeToSystemTime(local, &out);
  }
  return out;
}

std::uint32_t HostClock::GetTimeZoneInformation(TimeZoneInformation* zone, WinError* error) {
  *error = kErrorSuccess;
  return ZoneOf(owner_.CurrentMachine(), zone);
}

WinError HostClock::FileTimeToLocalFileTime(FileTime utc, FileTime* local) {
  const std::int64_t shift = LocalOffsetMinutes(owner_.CurrentMachine()) * 60 *
                             static_cast<std::int64_t>(kFileTimeTicksPerSecond);
  const std::int64_t value = static_cast<std::int64_t>(utc) + shift;
  if (value < 0 || (static_cast<FileTime>(value) >> 63) != 0) return kErrorInvalidParameter;
  *local = static_cast<FileTime>(value);
  return kErrorSuccess;
}

}  // namespace ovsetup::platform::host

namespace ovsetup::platform::host {

// A sleep waits for nothing: the virtual clock moves on, and what fell due
// in the meantime happens.
void HostClock::Sleep(std::uint32_t milliseconds) { AdvanceVirtualClock(owner_, milliseconds); }

// Milliseconds since the Linux machine started (its monotonic clock), plus
// the virtual time, wrapping at 2^32 as the tick count does after 49.7 days.
std::uint32_t HostClock::GetTickCount() {
  const auto uptime = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  const Machine* m = owner_.CurrentMachine();
  const std::uint64_t advanced = m != nullptr ? VirtualClockAdvancedMs(*m) : 0;
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(uptime) + advanced);
}

}  // namespace ovsetup::platform::host
