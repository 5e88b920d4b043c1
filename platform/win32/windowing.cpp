// Top-level windows on the Windows API.
#include <exception>

#include <windows.h>

#include "platform/win32/win32_platform.h"

namespace ovsetup::platform::win32 {
namespace {

// What the system's callback needs to call the portable one. An exception
// must not unwind through user32's frames: it is held here and thrown again
// once EnumWindows has returned.
struct Walk {
  EnumWindowsProc proc;
  std::intptr_t lparam;
  bool stopped = false;
  std::exception_ptr failure;
};

BOOL CALLBACK EachWindow(HWND window, LPARAM context) {
  auto* walk = reinterpret_cast<Walk*>(context);
  try {
    if (walk->proc(reinterpret_cast<WindowHandle>(window), walk->lparam)) return TRUE;
  } catch (...) {
    walk->failure = std::current_exception();
  }
  walk->stopped = true;
  return FALSE;
}

}  // namespace

WinError Win32Windowing::EnumWindows(EnumWindowsProc proc, std::intptr_t lparam) {
  if (proc == nullptr) return kErrorInvalidParameter;
  Walk walk{proc, lparam, false, nullptr};
  const BOOL ok = ::EnumWindows(EachWindow, reinterpret_cast<LPARAM>(&walk));
  if (walk.failure) std::rethrow_exception(walk.failure);
  // A walk the callback ended answers FALSE too, which is no failure.
  if (ok || walk.stopped) return kErrorSuccess;
  const WinError error = ::GetLastError();
  return error != kErrorSuccess ? error : kErrorInvalidParameter;
}

std::uint32_t Win32Windowing::GetWindowThreadProcessId(WindowHandle window,
                                                       std::uint32_t* process_id) {
  DWORD process = 0;
  const DWORD thread = ::GetWindowThreadProcessId(reinterpret_cast<HWND>(window), &process);
  if (process_id != nullptr) *process_id = thread != 0 ? process : 0;
  return thread;
}

WinError Win32Windowing::PostMessageA(WindowHandle window, std::uint32_t message,
                                      std::uintptr_t wparam, std::intptr_t lparam) {
  if (!::PostMessageA(reinterpret_cast<HWND>(window), message, static_cast<WPARAM>(wparam),
                      static_cast<LPARAM>(lparam))) {
    return ::GetLastError();
  }
  return kErrorSuccess;
}

}  // namespace ovsetup::platform::win32
