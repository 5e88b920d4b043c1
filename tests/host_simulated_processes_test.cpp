// The simulated machine's processes by id, their windows, the installer's
// token and the system folders.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/simulation.h"
#include "platform/privileges.h"
#include "platform/processes.h"
#include "platform/system.h"
#include "platform/windowing.h"
#include "tests/support/default_machine.h"
#include "tests/support/test_machine.h"

namespace ovsetup::testing {
namespace {

using namespace platform;
using nlohmann::json;

constexpr std::uint32_t kQuery = kProcessQueryInformation | kProcessVmRead;
constexpr std::uint32_t kStop =
    kSynchronize | kProcessTerminate | kProcessQueryInformation | kProcessVmRead;

// A Windows 10 machine with a few processes of every kind, and a service
// hosted by one of them.
host::Machine ProcessMachine() {
  host::Machine m = MakeMachine(2, 10, 0, "", kVerNtWorkstation, true);
  m.document["processes"] = json::parse(R"([
      {"id": 0, "image": "[System Process]"},
      {"id": 4, "image": "System", "protected": true},
      {"id": 700, "image": "services.exe"},
      {"id": 1200, "image": "client.exe", "path": "C:\\Program Files (x86)\\Client\\client.exe"},
      {"id": 1300, "image": "stubborn.exe", "path": "C:\\stubborn.exe", "terminate": "denied"},
      {"id": 1400, "image": "Caf\u00e9.exe", "path": "C:\\Caf\u00e9.exe"}])");
  m.document["services"] = json::parse(R"({
      "OVService": {"state": 4, "process": 1200},
      "Other": {"state": 4, "process": 700}})");
  return m;
}

json* Listed(host::Machine& m, std::uint32_t id) {
  for (json& p : m.document["processes"]) {
    if (p["id"] == id) return &p;
  }
  return nullptr;
}

std::vector<std::uint32_t> Enumerated(Processes& proc) {
  std::vector<std::uint32_t> ids(64, 0xDEAD);
  std::uint32_t bytes = 0;
  EXPECT_EQ(proc.EnumProcesses(ids.data(), 64 * 4, &bytes), kErrorSuccess);
  ids.resize(bytes / 4);
  return ids;
}

// The process list is read back in document order, and a buffer too small for every id is filled
// with as many whole ids as fit.
TEST(HostSimulatedProcesses, EnumeratedInOrderIntoTheRoomGiven) {
  RecordingPlatform p(ProcessMachine());
  Processes& proc = p.os().Proc();
  // The document's order is kept, with no sorting by id; id 0 and the protected id 4 are listed
  // even though OpenProcess refuses both.
  EXPECT_EQ(Enumerated(proc), (std::vector<std::uint32_t>{0, 4, 700, 1200, 1300, 1400}));
  // Room for two: two ids, and all the bytes used tell there may be more.
  std::uint32_t ids[3] = {9, 9, 9}, bytes = 0;
  // An 11-byte buffer holds 11 / 4 = 2 whole ids, so 8 bytes come back, ids[1] is 4 and the third
  // slot keeps its 9. The partial trailing 3 bytes are never written.
  ASSERT_EQ(proc.EnumProcesses(ids, 11, &bytes), kErrorSuccess);
  EXPECT_EQ(bytes, 8u);
  EXPECT_EQ(ids[1], 4u);
  EXPECT_EQ(ids[2], 9u);
  // A null buffer with a nonzero size is refused outright, not treated as a request for the size
  // needed.
  EXPECT_EQ(proc.EnumProcesses(nullptr, 8, &bytes), kErrorInvalidParameter);
}

// OpenProcess gives a handle only for an id that is listed and not marked protected.
TEST(HostSimulatedProcesses, OpenedByIdUnlessUnknownOrProtected) {
  RecordingPlatform p(ProcessMachine());
  Processes& proc = p.os().Proc();
  const struct {
    std::uint32_t id;
    WinError want;
  } cases[] = {
      {0, kErrorInvalidParameter},  // the idle process, as on Windows
      {4, kErrorAccessDenied},
      {8, kErrorInvalidParameter},
      {1200, kErrorSuccess},
  };
  // For each id, a handle is handed out exactly when the call succeeds. Every handle that is
  // opened is closed again so the cases stay independent.
  for (const auto& c : cases) {
    ProcessHandle h = 0;
    EXPECT_EQ(proc.OpenProcess(kQuery, false, c.id, &h), c.want) << c.id;
    EXPECT_EQ(h != 0, c.want == kErrorSuccess) << c.id;
    if (h != 0) {
      EXPECT_EQ(proc.CloseHandle(h), kErrorSuccess);
    }
  }
}

// GetModuleFileNameExA returns a process's stored path, cut to the buffer size, and fails for
// handles without read access or that are not process handles.
TEST(HostSimulatedProcesses, ModuleNameIsThePathCutToTheRoomAndNeedsReadAccess) {
  RecordingPlatform p(ProcessMachine());
  Processes& proc = p.os().Proc();
  ProcessHandle client = 0, system_like = 0, accented = 0, limited = 0, snapshot = 0;
  ASSERT_EQ(proc.OpenProcess(kQuery, false, 1200, &client), kErrorSuccess);
  ASSERT_EQ(proc.OpenProcess(kQuery, false, 700, &system_like), kErrorSuccess);
  ASSERT_EQ(proc.OpenProcess(kQuery, false, 1400, &accented), kErrorSuccess);
  ASSERT_EQ(proc.OpenProcess(kProcessQueryInformation, false, 1200, &limited), kErrorSuccess);
  ASSERT_EQ(proc.CreateProcessSnapshot(&snapshot), kErrorSuccess);

  // The preset text shows whether a failing call wrote anything. The check at the end expects all
  // four failures to leave it alone.
  std::string path = "untouched";
  ASSERT_EQ(proc.GetModuleFileNameExA(client, 260, &path), kErrorSuccess);
  EXPECT_EQ(path, "C:\\Program Files (x86)\\Client\\client.exe");
  // The size counts the terminating NUL, so 11 leaves room for 10 characters: "C:\Program".
  ASSERT_EQ(proc.GetModuleFileNameExA(client, 11, &path), kErrorSuccess);
  EXPECT_EQ(path, "C:\\Program");
  ASSERT_EQ(proc.GetModuleFileNameExA(accented, 260, &path), kErrorSuccess);
  EXPECT_EQ(path, "C:\\Caf\xe9.exe");  // in the ANSI code page

  path = "untouched";
  // Process 700 has no "path" entry, which is reported as a partial copy rather than an empty
  // name.
  EXPECT_EQ(proc.GetModuleFileNameExA(system_like, 260, &path), kErrorPartialCopy);
  // This handle has query information but no VM read, which the module name needs.
  EXPECT_EQ(proc.GetModuleFileNameExA(limited, 260, &path), kErrorAccessDenied);
  // A snapshot handle is a valid handle of the wrong kind, so it is rejected as invalid like an
  // unknown value.
  EXPECT_EQ(proc.GetModuleFileNameExA(snapshot, 260, &path), kErrorInvalidHandle);
  // 0x7777 was never handed out, so it is rejected as an invalid handle.
  EXPECT_EQ(proc.GetModuleFileNameExA(0x7777, 260, &path), kErrorInvalidHandle);
  EXPECT_EQ(path, "untouched");
}

// Terminating a process removes it from the document, resets the services it hosts, and leaves its
// exit code readable through every open handle.
TEST(HostSimulatedProcesses, TerminatedProcessIsGoneWithItsServicesAndKeepsItsCode) {
  RecordingPlatform p(ProcessMachine());
  Processes& proc = p.os().Proc();
  ProcessHandle h = 0, other = 0, weak = 0, stubborn = 0;
  // Two handles on the same process check that the end is seen through a handle other than the one
  // used to terminate.
  ASSERT_EQ(proc.OpenProcess(kStop, false, 1200, &h), kErrorSuccess);
  ASSERT_EQ(proc.OpenProcess(kStop, false, 1200, &other), kErrorSuccess);
  // The handle `weak` lacks terminate access, and `stubborn` has it but its process is marked
  // "terminate": "denied". Both must fail with access denied.
  ASSERT_EQ(proc.OpenProcess(kQuery | kSynchronize, false, 1300, &weak), kErrorSuccess);
  ASSERT_EQ(proc.OpenProcess(kStop, false, 1300, &stubborn), kErrorSuccess);

  std::uint32_t code = 0;
  // A running process reports kStillActive until it ends.
  ASSERT_EQ(proc.GetExitCodeProcess(h, &code), kErrorSuccess);
  EXPECT_EQ(code, kStillActive);
  EXPECT_EQ(proc.TerminateProcess(weak, 1), kErrorAccessDenied);      // no PROCESS_TERMINATE
  EXPECT_EQ(proc.TerminateProcess(stubborn, 1), kErrorAccessDenied);  // "terminate": "denied"
  // The exit code 42 given here is the one every handle reads back afterwards.
  ASSERT_EQ(proc.TerminateProcess(h, 42), kErrorSuccess);

  host::Machine& m = p.machine();
  EXPECT_EQ(Listed(m, 1200), nullptr);
  EXPECT_NE(Listed(m, 1300), nullptr);
  // The hosting service is left with state 1 and process 0, while Other, hosted by 700, keeps its
  // state 4.
  EXPECT_EQ(m.document["services"]["OVService"], json::parse(R"({"state": 1, "process": 0})"));
  EXPECT_EQ(m.document["services"]["Other"]["state"], 4);
  // Every handle of it sees the end and the code.
  for (ProcessHandle handle : {h, other}) {
    WinError error = 0;
    EXPECT_EQ(proc.WaitForSingleObject(handle, 0, &error), kWaitObject0);
    ASSERT_EQ(proc.GetExitCodeProcess(handle, &code), kErrorSuccess);
    EXPECT_EQ(code, 42u);
  }
  EXPECT_EQ(proc.TerminateProcess(h, 1), kErrorAccessDenied);  // already ended
  std::string path;
  // An ended process has no module name left, which gives the same partial copy as a process with
  // no path.
  EXPECT_EQ(proc.GetModuleFileNameExA(h, 260, &path), kErrorPartialCopy);
  ProcessHandle again = 0;
  // The id is no longer listed, so opening it fails just as an unknown id does.
  EXPECT_EQ(proc.OpenProcess(kStop, false, 1200, &again), kErrorInvalidParameter);
  // Enumeration simply skips the removed id; the remaining order is unchanged.
  EXPECT_EQ(Enumerated(proc), (std::vector<std::uint32_t>{0, 4, 700, 1300, 1400}));
}

// host::EndSimulatedProcess works on a bare machine, with no platform involved, and resets every
// service hosted by the process whatever state it was in.
TEST(HostSimulatedProcesses, EndingAProcessStopsTheServicesItHosts) {
  host::Machine m = ProcessMachine();
  // A service in state 3 checks that the reset does not depend on the service being in state 4.
  m.document["services"]["Shared"] = {{"state", 3}, {"process", 1200}};
  EXPECT_TRUE(host::EndSimulatedProcess(m, 1200));
  EXPECT_EQ(Listed(m, 1200), nullptr);
  for (const char* name : {"OVService", "Shared"}) {
    EXPECT_EQ(m.document["services"][name], json::parse(R"({"state": 1, "process": 0})")) << name;
  }
  EXPECT_EQ(m.document["services"]["Other"]["process"], 700);
  // A second end of the same id returns false because the process is already gone.
  EXPECT_FALSE(host::EndSimulatedProcess(m, 1200));
}

// Waits advance the machine's virtual clock instead of sleeping, and a process whose "exit_at_ms"
// has passed counts as ended.
TEST(HostSimulatedProcesses, WaitsRunInVirtualTime) {
  RecordingPlatform p(ProcessMachine());
  Processes& proc = p.os().Proc();
  // All exit moments below are relative to this virtual start time.
  const std::uint64_t start = host::VirtualNowMs(p.os());
  // Ends 1.5 s from now: a 2 s wait sees it end.
  (*Listed(p.machine(), 1200))["exit_at_ms"] = start + 1500;
  // Ends in an hour: a 2 s wait times out, with no real hour to pass.
  (*Listed(p.machine(), 1300))["exit_at_ms"] = start + 3'600'000;
  ProcessHandle soon = 0, late = 0, never = 0, blind = 0;
  ASSERT_EQ(proc.OpenProcess(kStop, false, 1200, &soon), kErrorSuccess);
  ASSERT_EQ(proc.OpenProcess(kStop, false, 1300, &late), kErrorSuccess);
  ASSERT_EQ(proc.OpenProcess(kStop, false, 1400, &never), kErrorSuccess);
  ASSERT_EQ(proc.OpenProcess(kProcessTerminate, false, 1400, &blind), kErrorSuccess);

  WinError error = 0;
  // Process 1300 ends at start + 3,600,000, so a 2000 ms wait times out and leaves the process
  // listed.
  EXPECT_EQ(proc.WaitForSingleObject(late, 2000, &error), kWaitTimeout);
  EXPECT_NE(Listed(p.machine(), 1300), nullptr);
  // The whole timeout passed on the machine's clock.
  EXPECT_GE(host::VirtualNowMs(p.os()), start + 2000);
  // The clock is already at least start + 2000, past 1200's moment of start + 1500. This wait
  // therefore finds the process ended, and it is removed as if it had been terminated.
  EXPECT_EQ(proc.WaitForSingleObject(soon, 2000, &error), kWaitObject0);
  EXPECT_EQ(Listed(p.machine(), 1200), nullptr);
  EXPECT_EQ(p.machine().document["services"]["OVService"]["state"], 1);
  std::uint32_t code = 1;
  ASSERT_EQ(proc.GetExitCodeProcess(soon, &code), kErrorSuccess);
  // A process that ends at its moment exits with code 0, overwriting the preset 1.
  EXPECT_EQ(code, 0u);

  // Without a bound, the one that ends is waited for; the one that never
  // ends is refused rather than hanging.
  EXPECT_EQ(proc.WaitForSingleObject(late, kInfinite, &error), kWaitObject0);
  // The unbounded wait moved the clock forward to 1300's exit moment, start + 3,600,000.
  EXPECT_EQ(Listed(p.machine(), 1300), nullptr);
  EXPECT_GE(host::VirtualNowMs(p.os()), start + 3'600'000);
  error = 0;
  // Process 1400 has no exit moment, so an infinite wait could never return. It fails at once with
  // kErrorPossibleDeadlock.
  EXPECT_EQ(proc.WaitForSingleObject(never, kInfinite, &error), kWaitFailed);
  EXPECT_EQ(error, kErrorPossibleDeadlock);
  EXPECT_FALSE(SystemMessage(error).empty());
  error = 0;
  EXPECT_EQ(proc.WaitForSingleObject(blind, 0, &error), kWaitFailed);  // no SYNCHRONIZE
  EXPECT_EQ(error, kErrorAccessDenied);
  // A process whose moment has passed has ended by the next look.
  (*Listed(p.machine(), 1400))["exit_at_ms"] = host::VirtualNowMs(p.os()) - 1;
  // The exit moment was set one millisecond in the past, so the next query ends the process and
  // reads code 0 with no wait needed.
  ASSERT_EQ(proc.GetExitCodeProcess(never, &code), kErrorSuccess);
  EXPECT_EQ(code, 0u);
}

// explorer.exe-like process 2000 with two windows, and the client's
// process 1200 with one that closes it.
host::Machine WindowMachine(json client_window) {
  // The client window is given to 1200 before explorer.exe is appended, so 1200's window comes
  // first in enumeration and 2000's two windows follow.
  host::Machine m = ProcessMachine();
  (*Listed(m, 1200))["windows"] = json::array({client_window});
  // Only the Taskbar window has a fixed handle, 65548. The Program Manager window gets a handle
  // the simulation derives, and it ignores WM_CLOSE.
  m.document["processes"].push_back(json::parse(R"({"id": 2000, "image": "explorer.exe",
      "windows": [{"title": "Program Manager", "on_close": "ignore"},
                  {"handle": 65548, "title": "Taskbar"}]})"));
  return m;
}

// This EnumWindows callback treats lparam as a pointer to a vector of handles and appends each
// window. Returning true asks for the next one.
bool Collect(WindowHandle window, std::intptr_t lparam) {
  reinterpret_cast<std::vector<WindowHandle>*>(lparam)->push_back(window);
  return true;
}

// This callback records one window and returns false, so enumeration stops after the first.
bool StopAtFirst(WindowHandle window, std::intptr_t lparam) {
  reinterpret_cast<std::vector<WindowHandle>*>(lparam)->push_back(window);
  return false;
}

// Windows are enumerated process by process in document order, and each reports its owning process
// and a creating thread.
TEST(HostWindowing, WindowsAreListedInProcessOrderWithTheirOwners) {
  RecordingPlatform p(WindowMachine(json{{"title", "Client"}}));
  Windowing& wnd = p.os().Wnd();
  std::vector<WindowHandle> windows;
  ASSERT_EQ(wnd.EnumWindows(&Collect, reinterpret_cast<std::intptr_t>(&windows)), kErrorSuccess);
  // Three windows come back: the client's one, then explorer's two in the order they are listed.
  ASSERT_EQ(windows.size(), 3u);
  EXPECT_EQ(windows[2], 65548u);
  std::vector<std::uint32_t> owners;
  std::vector<std::uint32_t> threads;
  for (WindowHandle w : windows) {
    std::uint32_t owner = 0;
    threads.push_back(wnd.GetWindowThreadProcessId(w, &owner));
    owners.push_back(owner);
  }
  EXPECT_EQ(owners, (std::vector<std::uint32_t>{1200, 2000, 2000}));
  // The thread id is nonzero for a known window; zero is kept for unknown handles, as checked
  // below.
  EXPECT_NE(threads[0], 0u);
  EXPECT_EQ(threads[1], threads[2]);  // one thread made both
  EXPECT_NE(threads[0], threads[1]);
  // The client window and Program Manager, neither of which has a fixed handle, still get distinct
  // handles.
  EXPECT_NE(windows[0], windows[1]);

  // The same handles on the next call: they are made from the machine.
  RecordingPlatform again(WindowMachine(json{{"title", "Client"}}));
  std::vector<WindowHandle> second;
  ASSERT_EQ(again.os().Wnd().EnumWindows(&Collect, reinterpret_cast<std::intptr_t>(&second)),
            kErrorSuccess);
  // A separate platform built from an equal machine yields identical handles, so handles can be
  // compared across platforms.
  EXPECT_EQ(second, windows);

  std::vector<WindowHandle> first;
  // Stopping enumeration early through the callback still counts as success.
  ASSERT_EQ(wnd.EnumWindows(&StopAtFirst, reinterpret_cast<std::intptr_t>(&first)), kErrorSuccess);
  EXPECT_EQ(first.size(), 1u);

  std::uint32_t owner = 77;
  // An unknown handle gives thread 0 and also zeroes the owner, replacing the preset 77.
  EXPECT_EQ(wnd.GetWindowThreadProcessId(0x5150, &owner), 0u);
  EXPECT_EQ(owner, 0u);
  EXPECT_EQ(wnd.PostMessageA(0x5150, kWmClose, 0, 0), kErrorInvalidWindowHandle);
  EXPECT_EQ(SystemMessage(kErrorInvalidWindowHandle), "Invalid window handle.");
}

// The first enumerated window is the client's, because process 1200 precedes 2000 in the document.
// This returns 0 if nothing was enumerated.
WindowHandle ClientWindow(Windowing& wnd) {
  std::vector<WindowHandle> windows;
  EXPECT_EQ(wnd.EnumWindows(&Collect, reinterpret_cast<std::intptr_t>(&windows)), kErrorSuccess);
  return windows.empty() ? 0 : windows.front();
}

// Each case posts WM_CLOSE to the client window and then waits 2000 ms of virtual time for process
// 1200.
TEST(HostWindowing, CloseEndsTheProcessAsItsWindowSays) {
  const struct {
    const char* window;
    std::uint32_t wait_result;  // of a 2000 ms wait after WM_CLOSE
  } cases[] = {
      {R"({"on_close": "exit"})", kWaitObject0},
      {R"({"on_close": "exit", "exit_after_ms": 0})", kWaitObject0},
      {R"({"on_close": "exit", "exit_after_ms": 1200})", kWaitObject0},
      {R"({"on_close": "exit", "exit_after_ms": 5000})", kWaitTimeout},
      {R"({"on_close": "ignore"})", kWaitTimeout},
      {R"({"title": "no word on closing"})", kWaitTimeout},
  };
  for (const auto& c : cases) {
    RecordingPlatform p(WindowMachine(json::parse(c.window)));
    Processes& proc = p.os().Proc();
    ProcessHandle h = 0;
    ASSERT_EQ(proc.OpenProcess(kStop, false, 1200, &h), kErrorSuccess);
    const WindowHandle window = ClientWindow(p.os().Wnd());
    // Other messages change nothing.
    EXPECT_EQ(p.os().Wnd().PostMessageA(window, 0x0112, 0xF060, 0), kErrorSuccess);
    EXPECT_NE(Listed(p.machine(), 1200), nullptr);
    ASSERT_EQ(p.os().Wnd().PostMessageA(window, kWmClose, 0, 0), kErrorSuccess) << c.window;
    WinError error = 0;
    EXPECT_EQ(proc.WaitForSingleObject(h, 2000, &error), c.wait_result) << c.window;
    // The process is removed from the document exactly when the wait reports it ended.
    EXPECT_EQ(Listed(p.machine(), 1200) == nullptr, c.wait_result == kWaitObject0) << c.window;
    if (c.wait_result == kWaitObject0) {
      // Gone with its process.
      EXPECT_EQ(p.os().Wnd().PostMessageA(window, kWmClose, 0, 0), kErrorInvalidWindowHandle);
      // A close that ends the process also resets its hosted service, just as termination does.
      EXPECT_EQ(p.machine().document["services"]["OVService"]["state"], 1);
    }
  }
}

// Privilege names are matched ignoring case but not surrounding spaces, rights are not privileges,
// and the system name must be empty or the local machine.
TEST(HostPrivileges, WellKnownNamesLookUpToTheirLuids) {
  RecordingPlatform p(DefaultMachine());
  Privileges& priv = p.os().Priv();
  const struct {
    // An empty system name is the local machine. The local name matches ignoring case, with or
    // without leading backslashes.
    const char* system;
    const char* name;
    WinError want;
    std::uint32_t luid;
  } cases[] = {
      {"", "SeCreateTokenPrivilege", kErrorSuccess, 2},
      {"", "SeBackupPrivilege", kErrorSuccess, 17},
      {"", "SeRestorePrivilege", kErrorSuccess, 18},
      {"", "SeShutdownPrivilege", kErrorSuccess, 19},
      {"", "SeDebugPrivilege", kErrorSuccess, 20},
      {"", "sedebugprivilege", kErrorSuccess, 20},
      {"", "SeChangeNotifyPrivilege", kErrorSuccess, 23},
      {"DESKTOP-OV10", "SeDebugPrivilege", kErrorSuccess, 20},
      {"\\\\desktop-ov10", "SeDebugPrivilege", kErrorSuccess, 20},
      {"", "SeServiceLogonRight", kErrorNoSuchPrivilege, 0},  // a right, not a privilege
      {"", "SeDebugPrivilege ", kErrorNoSuchPrivilege, 0},
      {"", "", kErrorNoSuchPrivilege, 0},
      {"\\\\FILESERVER", "SeDebugPrivilege", 1722, 0},
  };
  for (const auto& c : cases) {
    // The preset 99 would show through if a successful lookup failed to write the LUID.
    Luid luid{99, 0};
    EXPECT_EQ(priv.LookupPrivilegeValueA(c.system, c.name, &luid), c.want) << c.name;
    if (c.want == kErrorSuccess) {
      EXPECT_EQ(luid, (Luid{c.luid, 0})) << c.name;
    }
  }
  // 1722, the result for a system name other than the local machine, has its own message text.
  EXPECT_FALSE(SystemMessage(1722).empty());
}

// AdjustTokenPrivilege writes the new state of a held privilege into the document's token, needs a
// handle opened with adjust rights, and signals an unheld privilege only through the last error.
TEST(HostPrivileges, AdjustingAHeldPrivilegeRecordsItsState) {
  RecordingPlatform p(DefaultMachine());
  Privileges& priv = p.os().Priv();
  TokenHandle token = 0, query_only = 0;
  // Two tokens differing only in adjust rights; the second checks that the refusal comes from
  // access, not from the privilege.
  ASSERT_EQ(priv.OpenProcessToken(kTokenAdjustPrivileges | kTokenQuery, &token), kErrorSuccess);
  ASSERT_EQ(priv.OpenProcessToken(kTokenQuery, &query_only), kErrorSuccess);
  Luid debug, create_token;
  ASSERT_EQ(priv.LookupPrivilegeValueA("", "SeDebugPrivilege", &debug), kErrorSuccess);
  ASSERT_EQ(priv.LookupPrivilegeValueA("", "SeCreateTokenPrivilege", &create_token),
            kErrorSuccess);
  // This is a reference into the machine document, so it shows each change the calls make.
  json& held = p.machine().document["token"]["privileges"];

  WinError last = 77;
  ASSERT_EQ(priv.AdjustTokenPrivilege(token, debug, kSePrivilegeEnabled, &last), kErrorSuccess);
  EXPECT_EQ(last, kErrorSuccess);
  EXPECT_EQ(held["SeDebugPrivilege"], "enabled");
  // Flags of 0 disable the privilege, which is recorded as "disabled" rather than removed.
  ASSERT_EQ(priv.AdjustTokenPrivilege(token, debug, 0, &last), kErrorSuccess);
  EXPECT_EQ(held["SeDebugPrivilege"], "disabled");
  // Not held: the call succeeds and says so in the last error.
  ASSERT_EQ(priv.AdjustTokenPrivilege(token, create_token, kSePrivilegeEnabled, &last),
            kErrorSuccess);
  EXPECT_EQ(last, kErrorNotAllAssigned);
  EXPECT_FALSE(held.contains("SeCreateTokenPrivilege"));
  // Opened without the right to adjust.
  EXPECT_EQ(priv.AdjustTokenPrivilege(query_only, debug, kSePrivilegeEnabled, &last),
            kErrorAccessDenied);
  // A refused call leaves the recorded state untouched.
  EXPECT_EQ(held["SeDebugPrivilege"], "disabled");

  EXPECT_EQ(priv.CloseToken(token), kErrorSuccess);
  // A closed token handle is invalid for a second close and for any further use.
  EXPECT_EQ(priv.CloseToken(token), kErrorInvalidHandle);
  EXPECT_EQ(priv.AdjustTokenPrivilege(token, debug, kSePrivilegeEnabled, &last),
            kErrorInvalidHandle);
  // The end of a call forgets every token.
  std::string error;
  // After EndCall even the still-open query_only handle is invalid, so tokens cannot be carried
  // from one call to the next.
  ASSERT_TRUE(p.os().EndCall(&error)) << error;
  EXPECT_EQ(priv.CloseToken(query_only), kErrorInvalidHandle);
}

// Without the elevated default, the token lacks SeDebugPrivilege but holds SeShutdownPrivilege;
// platform id 1 has no tokens at all.
TEST(HostPrivileges, AStandardUserHoldsNoDebugPrivilegeAndWindows9xHasNoToken) {
  RecordingPlatform user(MakeMachine(2, 10, 0));
  Privileges& priv = user.os().Priv();
  TokenHandle token = 0;
  ASSERT_EQ(priv.OpenProcessToken(kTokenAdjustPrivileges | kTokenQuery, &token), kErrorSuccess);
  Luid debug, shutdown;
  ASSERT_EQ(priv.LookupPrivilegeValueA("", "SeDebugPrivilege", &debug), kErrorSuccess);
  ASSERT_EQ(priv.LookupPrivilegeValueA("", "SeShutdownPrivilege", &shutdown), kErrorSuccess);
  WinError last = 0;
  // Asking for an unheld privilege succeeds with kErrorNotAllAssigned and does not create a
  // "token" entry in the document.
  ASSERT_EQ(priv.AdjustTokenPrivilege(token, debug, kSePrivilegeEnabled, &last), kErrorSuccess);
  EXPECT_EQ(last, kErrorNotAllAssigned);
  EXPECT_FALSE(user.machine().document.contains("token"));
  // The first adjustment of a held privilege creates the token entry. It lists the shutdown
  // privilege with the change-notify privilege, both enabled.
  ASSERT_EQ(priv.AdjustTokenPrivilege(token, shutdown, kSePrivilegeEnabled, &last),
            kErrorSuccess);
  EXPECT_EQ(last, kErrorSuccess);
  EXPECT_EQ(user.machine().document["token"]["privileges"]["SeShutdownPrivilege"], "enabled");
  EXPECT_EQ(user.machine().document["token"]["privileges"]["SeChangeNotifyPrivilege"], "enabled");

  // Platform id 1, version 4.10, has no process tokens: opening fails as not implemented and
  // leaves the handle at 0.
  RecordingPlatform old(MakeMachine(1, 4, 10));
  token = 0;
  EXPECT_EQ(old.os().Priv().OpenProcessToken(kTokenAdjustPrivileges, &token),
            kErrorCallNotImplemented);
  EXPECT_EQ(token, 0u);

  host::Machine broken = MakeMachine(2, 10, 0);
  // "maybe" is neither enabled nor disabled, so the token data is refused as invalid when it is
  // opened.
  broken.document["token"] = {{"privileges", {{"SeDebugPrivilege", "maybe"}}}};
  RecordingPlatform bad(std::move(broken));
  EXPECT_EQ(bad.os().Priv().OpenProcessToken(kTokenAdjustPrivileges, &token), kErrorInvalidData);
}

// The folders come from "windows_folder", or default to C:\Windows when it is absent. The system
// folder is system32 for platform id 2 and SYSTEM for platform id 1.
TEST(HostSystem, FoldersFollowTheMachineAndTheBufferRules) {
  const struct {
    json folder;  // "windows_folder", null for none
    std::uint32_t platform_id;
    const char* windows;
    const char* system;
  } cases[] = {
      {json(), 2, "C:\\Windows", "C:\\Windows\\system32"},
      {"D:\\WINNT\\", 2, "D:\\WINNT", "D:\\WINNT\\system32"},
      {"C:\\WINDOWS", 1, "C:\\WINDOWS", "C:\\WINDOWS\\SYSTEM"},
  };
  for (const auto& c : cases) {
    // Platform id 1 is paired with major version 4 and platform id 2 with version 10, matching the
    // other tests.
    host::Machine m = MakeMachine(c.platform_id, c.platform_id == 1 ? 4 : 10, 0);
    if (!c.folder.is_null()) m.document["windows_folder"] = c.folder;
    RecordingPlatform p(std::move(m));
    System& sys = p.os().Sys();
    char buffer[260];
    WinError error = 77;
    // The length excludes the NUL. For example, "C:\Windows\system32" is 19 characters, so a
    // success returns 19.
    const auto length = static_cast<std::uint32_t>(std::string(c.system).size());
    EXPECT_EQ(sys.GetSystemDirectoryA(buffer, sizeof buffer, &error), length);
    EXPECT_STREQ(buffer, c.system);
    EXPECT_EQ(error, kErrorSuccess);
    EXPECT_EQ(sys.GetWindowsDirectoryA(buffer, sizeof buffer, &error),
              std::string(c.windows).size());
    EXPECT_STREQ(buffer, c.windows);
    // Exactly the length is one short: the size needed comes back, with
    // the NUL, and nothing is written.
    std::string small(length, 'x');
    EXPECT_EQ(sys.GetSystemDirectoryA(small.data(), length, &error), length + 1);
    EXPECT_EQ(small, std::string(length, 'x'));
    // A null buffer of size 0 is how a caller asks for the size needed; it returns length + 1.
    EXPECT_EQ(sys.GetSystemDirectoryA(nullptr, 0, &error), length + 1);
    std::string fits(length + 1, 'x');
    // A buffer of exactly length + 1 fits the path and its NUL, and the return drops back to the
    // length without the NUL.
    EXPECT_EQ(sys.GetSystemDirectoryA(fits.data(), length + 1, &error), length);
    EXPECT_EQ(fits, std::string(c.system) + '\0');
  }
  host::Machine m = MakeMachine(2, 10, 0);
  // A folder with no drive is rejected: the call returns 0 and sets kErrorInvalidData.
  m.document["windows_folder"] = "Windows";
  RecordingPlatform p(std::move(m));
  char buffer[260];
  WinError error = 0;
  EXPECT_EQ(p.os().Sys().GetWindowsDirectoryA(buffer, sizeof buffer, &error), 0u);
  EXPECT_EQ(error, kErrorInvalidData);
}

// The default machine runs the installer with a token that can enable SeDebugPrivilege, and it
// refuses query access to seven system processes.
TEST(HostDefaultMachine, InstallerIsElevatedAndSystemProcessesAreGuarded) {
  RecordingPlatform p(DefaultMachine());
  Processes& proc = p.os().Proc();
  // 1025 ids is 4100 bytes of room. Fewer bytes returned than that means the whole list fit.
  std::uint32_t ids[1025] = {}, bytes = 0;
  ASSERT_EQ(proc.EnumProcesses(ids, sizeof ids, &bytes), kErrorSuccess);
  int opened = 0, guarded = 0, with_path = 0;
  for (std::uint32_t i = 0; i < bytes / 4; ++i) {
    ProcessHandle h = 0;
    // Only kErrorAccessDenied counts as guarded. Ids refused for other reasons, such as the idle
    // process's invalid parameter, count as neither guarded nor opened.
    const WinError e = proc.OpenProcess(kQuery, false, ids[i], &h);
    if (e == kErrorAccessDenied) ++guarded;
    if (e != kErrorSuccess) continue;
    ++opened;
    std::string path;
    // A successful open does not promise a path; processes without one give a partial copy, so
    // only at least one path is required.
    if (proc.GetModuleFileNameExA(h, 260, &path) == kErrorSuccess) ++with_path;
    EXPECT_EQ(proc.CloseHandle(h), kErrorSuccess);
  }
  EXPECT_EQ(guarded, 7);  // System, smss, two csrss, wininit, services, lsass
  EXPECT_GT(opened, 8);
  EXPECT_GE(with_path, 1);

  std::vector<WindowHandle> windows;
  ASSERT_EQ(p.os().Wnd().EnumWindows(&Collect, reinterpret_cast<std::intptr_t>(&windows)),
            kErrorSuccess);
  // The default machine also has windows, so code that closes windows has something to find.
  EXPECT_FALSE(windows.empty());

  TokenHandle token = 0;
  ASSERT_EQ(p.os().Priv().OpenProcessToken(kTokenAdjustPrivileges | kTokenQuery, &token),
            kErrorSuccess);
  Luid debug;
  ASSERT_EQ(p.os().Priv().LookupPrivilegeValueA("", "SeDebugPrivilege", &debug), kErrorSuccess);
  WinError last = 77;
  ASSERT_EQ(p.os().Priv().AdjustTokenPrivilege(token, debug, kSePrivilegeEnabled, &last),
            kErrorSuccess);
  // Unlike the standard user's token, the default machine's token holds SeDebugPrivilege, so
  // enabling it reports success in the last error too.
  EXPECT_EQ(last, kErrorSuccess);
}

}  // namespace
}  // namespace ovsetup::testing
