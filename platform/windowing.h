// Top-level windows of other processes: EnumWindows,
// GetWindowThreadProcessId and PostMessageA.
#pragma once

#include <cstdint>

#include "platform/win_error.h"

namespace ovsetup::platform {

// HWND.
using WindowHandle = std::uintptr_t;

inline constexpr std::uint32_t kWmClose = 0x0010;

// A window that is not there (any more).
inline constexpr WinError kErrorInvalidWindowHandle = 1400;

// The EnumWindows callback: true asks for the next window. (The backend
// adapts it to the system's calling convention.)
using EnumWindowsProc = bool (*)(WindowHandle window, std::intptr_t lparam);

class Windowing {
 public:
  virtual ~Windowing() = default;

  // EnumWindows: every top-level window in turn until the callback answers
  // false. 0 when the walk ended, with every window or by the callback.
  [[nodiscard]] virtual WinError EnumWindows(EnumWindowsProc proc, std::intptr_t lparam) = 0;
  // GetWindowThreadProcessId: the thread that made the window, and in
  // *process_id (may be null) its process; 0 for a window that is gone.
  virtual std::uint32_t GetWindowThreadProcessId(WindowHandle window,
                                                 std::uint32_t* process_id) = 0;
  // PostMessageA.
  [[nodiscard]] virtual WinError PostMessageA(WindowHandle window, std::uint32_t message,
                                             std::uintptr_t wparam, std::intptr_t lparam) = 0;
};

}  // namespace ovsetup::platform
