// Threads: the current thread's id, and a worker thread that is started,
// waited for with a bound and closed (CreateThread, WaitForSingleObject,
// CloseHandle). The 32-bit Windows build has no std::thread, so the library
// starts its threads only here.
#pragma once

#include <cstdint>

#include "platform/win_error.h"

namespace ovsetup::platform {

using ThreadHandle = std::uintptr_t;
using ThreadBody = void (*)(void* argument);

inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;
inline constexpr std::uint32_t kWaitObject0 = 0;
inline constexpr std::uint32_t kWaitTimeout = 258;
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFFu;

class Threads {
 public:
  virtual ~Threads() = default;

  // GetCurrentThreadId.
  [[nodiscard]] virtual std::uint32_t CurrentThreadId() = 0;
  // CreateThread running body(argument); *thread only on success.
  [[nodiscard]] virtual WinError Start(ThreadBody body, void* argument, ThreadHandle* thread) = 0;
  // WaitForSingleObject on the thread: kWaitObject0 once it has ended,
  // kWaitTimeout when it runs on after `milliseconds` (kInfinite: no bound),
  // kWaitFailed for a bad handle.
  [[nodiscard]] virtual std::uint32_t Wait(ThreadHandle thread, std::uint32_t milliseconds) = 0;
  // CloseHandle. A thread still running goes on to its end.
  virtual WinError Close(ThreadHandle thread) = 0;
};

}  // namespace ovsetup::platform
