// What the simulated machine does on its own as time passes, shared by the
// facilities that see it: the virtual clock, services that stop some time
// after being asked, processes that end after closing their windows.
//
// Members of the machine file (all optional):
//
//   "clock":     {"advanced_ms": N}  virtual milliseconds the machine's
//                                    clock runs ahead of the Linux clock
//                                    (every Sleep adds its time).
//   "processes": [{"id", "image", "parent", "threads",
//                  "path": "C:\\...\\x.exe",  main module (absent: the
//                                    module cannot be read, error 299),
//                  "protected": true,         OpenProcess is refused (5),
//                  "terminate": "denied",     TerminateProcess is refused (5),
//                  "exit_at_ms": N,           ends at virtual time N,
//                  "windows": [{"handle": H, "title": "...",
//                               "on_close": "exit" | "ignore",
//                               "exit_after_ms": N}]}]
//   "services":  {"<name>": {"state": 1..7, "process": pid, "wait_hint": ms,
//                  "stop": "at_once" | "after" | "never" | "refuse",
//                  "stop_after_ms": N, "stop_at_ms": N}}
//                A service the registry holds and this member does not
//                name is stopped.
#pragma once

#include <cstdint>

#include "platform/host/machine.h"

namespace ovsetup::platform::host {

class HostPlatform;

// The most the virtual clock runs ahead, some twelve thousand years: the
// time stays a FILETIME that converts to a date.
inline constexpr std::uint64_t kMaxVirtualAdvanceMs = 400'000'000'000'000;
// "clock.advanced_ms" of the machine (0 when missing or malformed), at most
// kMaxVirtualAdvanceMs.
[[nodiscard]] std::uint64_t VirtualClockAdvancedMs(const Machine& machine);

// The machine's virtual time: the Linux clock plus "clock.advanced_ms", in
// milliseconds since 1 January 1601 (FILETIME / 10000).
[[nodiscard]] std::uint64_t VirtualNowMs(HostPlatform& os);
// Moves the virtual clock on by `milliseconds` (kept in the machine file),
// then lets what fell due happen (SettleMachine).
void AdvanceVirtualClock(HostPlatform& os, std::uint32_t milliseconds);

// Lets everything due by `now_ms` happen: a process whose "exit_at_ms" has
// passed ends (EndSimulatedProcess); a service whose "stop_at_ms" has
// passed stops. Marks the machine changed when anything happened.
void SettleMachine(HostPlatform& os, std::uint64_t now_ms);

// A process ends: it leaves "processes", and every service it hosted is
// stopped (state 1, no process). False when no such process was listed.
bool EndSimulatedProcess(Machine& machine, std::uint32_t process_id);
// A service stops: state 1; its process ends too when no other running
// service names it.
void StopSimulatedService(Machine& machine, const std::string& name);

}  // namespace ovsetup::platform::host
