/*
 * Stops a Windows service through the service control manager and, when that fails, ends the
 * process of its executable. StopServiceOrTerminate tries StopNamedService first, which opens the
 * manager and the service, checks the state, sends the stop control and polls through
 * WaitForServiceState. It falls back to TerminateServiceProcess, which posts WM_CLOSE to the
 * process's windows through CloseProcessWindowsProc and terminates the process if it outlives the
 * wait. The two RAII helpers hold the handles, so every return path and every caught exception
 * closes them.
 */
#include "winsvc/uServiceUtils.h"

#include <exception>

#include "winsvc/uLSPHelperProcs.h"

namespace ovsetup::winsvc {
namespace {

// The stop wait's budget in seconds, turned into 30000 ms by WaitForServiceState.
constexpr std::uint32_t kStopWaitSeconds = 30;
// The sleep between status queries when the service reports a wait hint of 0.
constexpr std::uint32_t kDefaultWaitHintMs = 2000;
// How long a process gets to end after its windows were asked to close.
constexpr std::uint32_t kProcessCloseWaitMs = 2000;

// Closes a manager or service handle when it goes; 0 is none.
class ServiceHandle {
 public:
  explicit ServiceHandle(platform::Services& services) : services_(services) {}
  ~ServiceHandle() {
    if (handle_ != 0) services_.CloseServiceHandle(handle_);
  }
  ServiceHandle(const ServiceHandle&) = delete;
  ServiceHandle& operator=(const ServiceHandle&) = delete;
  platform::ScHandle* out() { return &handle_; }
  platform::ScHandle get() const { return handle_; }

 private:
  platform::Services& services_;
  platform::ScHandle handle_ = 0;
};

// Closes a process handle when it goes; it is built only after OpenProcess has succeeded, so it
// never holds an empty handle.
class ProcessCloser {
 public:
  ProcessCloser(platform::Processes& processes, platform::ProcessHandle process)
      : processes_(processes), process_(process) {}
  ~ProcessCloser() { processes_.CloseHandle(process_); }
  ProcessCloser(const ProcessCloser&) = delete;
  ProcessCloser& operator=(const ProcessCloser&) = delete;

 private:
  platform::Processes& processes_;
  platform::ProcessHandle process_;
};

std::string SystemText(platform::WinError error) { return platform::SystemMessage(error); }

}  // namespace

bool StopServiceOrTerminate(platform::Platform& os, std::string_view service,
                            std::string_view executable, std::string& error) {
  // Termination happens only on false: a service that is not running returns true, and its process
  // is left alone.
  if (StopNamedService(os, service, true, error)) return true;
  return TerminateServiceProcess(os, executable, error);
}

bool StopNamedService(platform::Platform& os, std::string_view name, bool wait,
                      std::string& error) {
  error.clear();
  try {
    platform::Services& services = os.Svc();
    ServiceHandle manager(services);
    // The handles live in ServiceHandle objects inside the try, so they are closed before the
    // catch runs as well as on every early return.
    platform::WinError failed = services.OpenSCManagerA(platform::kScManagerAllAccess, manager.out());
    if (failed != platform::kErrorSuccess) {
      error = "Error Opening SC Manager: " + SystemText(failed);
      return false;
    }
    ServiceHandle service(services);
    failed = services.OpenServiceA(manager.get(), name, platform::kServiceAllAccess, service.out());
    if (failed != platform::kErrorSuccess) {
      error = "Error Opening Service: " + SystemText(failed);
      return false;
    }
    platform::ServiceStatus status;
    failed = services.QueryServiceStatus(service.get(), &status);
    if (failed != platform::kErrorSuccess) {
      error = "Error Querying Service Status: " + SystemText(failed);
      return false;
    }
    if (status.dwCurrentState != platform::kServiceRunning &&
        status.dwCurrentState != platform::kServiceStopPending) {
      error = "Service not Running or Stopping (currently in state " +
              std::to_string(status.dwCurrentState) + ")";
      // Counted as success so that StopServiceOrTerminate does not go on to kill the process; the
      // caller sees the state only in error.
      return true;
    }
    failed = services.ControlService(service.get(), platform::kServiceControlStop, &status);
    if (failed != platform::kErrorSuccess) {
      error = "Error Stopping Service: " + SystemText(failed);
      return false;
    }
    // Without a wait, an accepted stop control is success even though the service may still be
    // stopping.
    if (!wait) return true;
    std::string wait_error;
    if (WaitForServiceState(os, service.get(), platform::kServiceStopped, "Stop", kStopWaitSeconds,
                            wait_error)) {
      return true;
    }
    error = "Error Waiting On Service to Stop: " + wait_error;
    return false;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

bool WaitForServiceState(platform::Platform& os, platform::ScHandle service,
                         std::uint32_t wanted, std::string_view word, std::uint32_t seconds,
                         std::string& error) {
  error.clear();
  try {
    platform::Services& services = os.Svc();
    platform::Clock& clock = os.Time();
    platform::ServiceStatus status;
    platform::WinError failed = services.QueryServiceStatus(service, &status);
    if (failed != platform::kErrorSuccess) {
      error = SystemText(failed);
      return false;
    }
    const std::uint32_t start = clock.GetTickCount();
    // Widened to 64 bits so that seconds times 1000 cannot overflow.
    const std::uint64_t limit_ms = std::uint64_t{seconds} * 1000;
    while (status.dwCurrentState != wanted) {
      clock.Sleep(status.dwWaitHint != 0 ? status.dwWaitHint : kDefaultWaitHintMs);
      platform::ServiceStatus now;
      failed = services.QueryServiceStatus(service, &now);
      if (failed != platform::kErrorSuccess) {
        error = SystemText(failed);
        break;
      }
      // The status is replaced only after a query succeeds, so on a failed query the check below
      // sees the last good state.
      status = now;
      // Unsigned difference: right across the tick count's wrap.
      const std::uint32_t elapsed = clock.GetTickCount() - start;
      // The timeout is checked only after a sleep and a query, so the wait can run one sleep past
      // the limit.
      if (elapsed > limit_ms) {
        error = "Timed Out Waiting for Service to " + std::string(word);
        break;
      }
    }
    // Reached on a match or a break; a timeout whose last query already found the wanted state
    // still returns true, and its error is cleared.
    if (status.dwCurrentState == wanted) {
      error.clear();
      return true;
    }
    return false;
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
}

bool CloseProcessWindowsProc(platform::WindowHandle window, std::intptr_t lparam) {
  const auto* target = reinterpret_cast<const CloseWindowsTarget*>(lparam);
  std::uint32_t owner = 0;
  target->windows->GetWindowThreadProcessId(window, &owner);
  if (owner == target->process_id) {
    (void)target->windows->PostMessageA(window, platform::kWmClose, 0, 0);
  }
  // Returning true keeps EnumWindows going over every top-level window, so each window of the
  // process is asked to close.
  return true;
}

bool TerminateServiceProcess(platform::Platform& os, std::string_view executable,
                             std::string& error) {
  error.clear();
  std::uint32_t process_id = 0;
  // Both no match and a failed lookup end here, and FindProcess's own error text is replaced by
  // this message.
  if (!FindProcess(os, executable, process_id, error)) {
    error = "Unable to get ProcessID for Service";
    return false;
  }
  // The lookup gives SeDebugPrivilege up when it is done, and without it
  // the process of a service that runs as the system cannot be opened.
  platform::WinError ignored = platform::kErrorSuccess;
  // The result is not checked; without the privilege, OpenProcess below fails and reports that
  // instead.
  EnableProcessPrivilege(os, "SeDebugPrivilege", &ignored);

  platform::Processes& processes = os.Proc();
  platform::ProcessHandle process = 0;
  const platform::WinError failed = processes.OpenProcess(
      platform::kSynchronize | platform::kProcessTerminate, false, process_id, &process);
  if (failed != platform::kErrorSuccess) {
    error = "Unable to Open Process: " + SystemText(failed);
    return false;
  }
  const ProcessCloser closer(processes, process);
  CloseWindowsTarget target{&os.Wnd(), process_id};
  (void)os.Wnd().EnumWindows(CloseProcessWindowsProc, reinterpret_cast<std::intptr_t>(&target));
  platform::WinError wait_error = platform::kErrorSuccess;
  // Any result other than the process being signalled, whether a timeout or a wait failure, goes
  // on to TerminateProcess.
  if (processes.WaitForSingleObject(process, kProcessCloseWaitMs, &wait_error) ==
      platform::kWaitObject0) {
    return true;
  }
  const platform::WinError refused = processes.TerminateProcess(process, 0);
  if (refused != platform::kErrorSuccess) {
    error = "Unable to Terminate Process: " + SystemText(refused);
    return false;
  }
  return true;
}

}  // namespace ovsetup::winsvc
