// Stopping a Windows service through the service control manager and,
// when it will not stop, ending the process of its executable. Each
// routine answers whether it succeeded; `error` says why not (and is empty
// when it did, but for the one case StopNamedService names).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace ovsetup::winsvc {

// StopNamedService with a wait; when that fails, TerminateServiceProcess.
bool StopServiceOrTerminate(platform::Platform& os, std::string_view service,
                            std::string_view executable, std::string& error);

// Sends the stop control to a running or stop-pending service and, with
// `wait`, waits up to 30 seconds for it to stop. A service in any other
// state is left alone: true, with `error` naming its state.
bool StopNamedService(platform::Platform& os, std::string_view name, bool wait,
                      std::string& error);

// Waits until the service is in state `wanted`, sleeping for its wait hint
// (2 s when it gives none) between queries, for at most `seconds` and one
// more sleep. On timeout `error` is "Timed Out Waiting for Service to " +
// `word`.
bool WaitForServiceState(platform::Platform& os, platform::ScHandle service,
                         std::uint32_t wanted, std::string_view word, std::uint32_t seconds,
                         std::string& error);

// Finds the process of `executable`, asks its top-level windows to close,
// and terminates it when it has not ended within 2 seconds.
bool TerminateServiceProcess(platform::Platform& os, std::string_view executable,
                             std::string& error);

// What CloseProcessWindowsProc is given: the windows to ask and whose.
struct CloseWindowsTarget {
  platform::Windowing* windows = nullptr;
  std::uint32_t process_id = 0;
};

// The EnumWindows callback: posts WM_CLOSE to a window of the target
// process (lparam points to a CloseWindowsTarget); always asks for more.
bool CloseProcessWindowsProc(platform::WindowHandle window, std::intptr_t lparam);

}  // namespace ovsetup::winsvc
