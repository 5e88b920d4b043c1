// StopService2 and the routines under it: the service stopped through the
// service manager, or its process found by name, asked to close and
// terminated; process paths made long; privileges in the token. On a small
// scripted Windows whose clock moves only when the code sleeps.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "installer/uSetupCommon.h"
#include "tests/support/forwarding_platform.h"
#include "tests/support/record_builder.h"
#include "tests/support/test_machine.h"
#include "winsvc/uLSPHelperProcs.h"
#include "winsvc/uServiceUtils.h"
#include "winsvc/winsvc_exports.h"

namespace ovsetup::testing {
namespace {

using namespace platform;

// Upper-cases ASCII letters only; the cast to unsigned char keeps std::toupper defined for bytes
// above 127. FakeFiles keys its entries by this form, so every path lookup there ignores case.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Time that passes only by Sleep, starting just before the tick count wraps.
class FakeClock final : public Clock {
 public:
  // Converts the milliseconds slept into 100-nanosecond units on top of the Unix epoch: 2000 ms of
  // sleep gives the epoch plus 20,000,000.
  FileTime Now() override { return kFileTimeUnixEpoch + std::uint64_t{slept} * 10000; }
  SystemTime LocalTime() override { return {}; }
  // Time zone queries report the call as not implemented, so nothing in these tests can depend on
  // a zone.
  std::uint32_t GetTimeZoneInformation(TimeZoneInformation*, WinError* error) override {
    *error = kErrorCallNotImplemented;
    return kTimeZoneIdInvalid;
  }
  WinError FileTimeToLocalFileTime(FileTime utc, FileTime* local) override {
    *local = utc;
    return kErrorSuccess;
  }
  // The only way this clock advances. Each duration is also kept in order, so a test can compare
  // the exact sequence of waits the code chose, such as three sleeps of 2000 ms.
  void Sleep(std::uint32_t milliseconds) override {
    slept += milliseconds;
    sleeps.push_back(milliseconds);
  }
  // Truncated to 32 bits like the real tick count. After 4096 ms of sleep it reads 0, and after
  // 12000 ms it reads 0xFFFFF000 + 12000 - 2^32 = 7904, which is smaller than the start value.
  std::uint32_t GetTickCount() override { return kStart + static_cast<std::uint32_t>(slept); }

  static constexpr std::uint32_t kStart = 0xFFFFF000u;
  std::uint64_t slept = 0;
  std::vector<std::uint32_t> sleeps;
};

// One scripted process. Find, the snapshot walk and EnumProcesses all skip an ended process, so
// setting ended makes it invisible and unopenable for the rest of the test.
struct FakeProcess {
  std::uint32_t id = 0;
  std::optional<std::string> path = std::nullopt;  // nothing: the module cannot be read
  std::string exe_file = "";  // the snapshot's text
  bool closes_on_wm_close = false;
  bool terminate_denied = false;
  bool needs_debug_privilege = false;  // opened only with SeDebugPrivilege on
  bool ended = false;
};

// Models one process token holding one privilege. Each open is numbered and each close is counted,
// and ExpectTidy requires the two counts to match on every path, including failures.
class FakePrivileges final : public Privileges {
 public:
  WinError OpenProcessToken(std::uint32_t access, TokenHandle* token) override {
    // Any other access mask is refused, so the code under test must ask for exactly
    // adjust-privileges plus query.
    if (access != (kTokenAdjustPrivileges | kTokenQuery)) return kErrorAccessDenied;
    if (open_error != kErrorSuccess) return open_error;
    *token = ++open_tokens;
    return kErrorSuccess;
  }
  WinError LookupPrivilegeValueA(std::string_view system, std::string_view name,
                                 Luid* luid) override {
    // Only SeDebugPrivilege on the local system (empty system name) is known. The injected lookup
    // error applies only after the name has been accepted.
    if (!system.empty() || name != "SeDebugPrivilege") return kErrorNoSuchPrivilege;
    if (lookup_error != kErrorSuccess) return lookup_error;
    *luid = Luid{20, 0};
    return kErrorSuccess;
  }
  // Records every enable or disable in order, so a test can state the whole on/off history, such
  // as {true, false} for one lookup.
  WinError AdjustTokenPrivilege(TokenHandle, const Luid& luid, std::uint32_t attributes,
                                WinError* last_error) override {
    if (adjust_error != kErrorSuccess) return adjust_error;
    EXPECT_EQ(luid, (Luid{20, 0}));
    debug_enabled = (attributes & kSePrivilegeEnabled) != 0;
    changes.push_back(debug_enabled);
    *last_error = kErrorSuccess;
    return kErrorSuccess;
  }
  WinError CloseToken(TokenHandle) override {
    ++closed_tokens;
    return kErrorSuccess;
  }

  // Each of these errors is injected at its own step, so a test can fail the token open, the
  // lookup or the adjustment on its own.
  WinError open_error = kErrorSuccess, lookup_error = kErrorSuccess, adjust_error = kErrorSuccess;
  bool debug_enabled = false;
  std::vector<bool> changes;
  // Serves as both the count of opens and the value of the last token handed out.
  TokenHandle open_tokens = 0;
  int closed_tokens = 0;
};

// A process table shared by every process routine; OpenProcess consults FakePrivileges, so whether
// a protected process can be opened depends on the privilege state at that moment.
class FakeProcesses final : public Processes {
 public:
  explicit FakeProcesses(FakePrivileges& privileges) : privileges_(privileges) {}

  // Returns only live processes, so a terminated or closed process reads as not running and cannot
  // be opened again.
  FakeProcess* Find(std::uint32_t id) {
    for (auto& p : list) {
      if (p.id == id && !p.ended) return &p;
    }
    return nullptr;
  }

  WinError Create(std::string_view, std::string_view, bool, std::uint32_t, const StartupInfo&,
                  ProcessInformation*) override {
    return kErrorCallNotImplemented;
  }
  std::uint32_t WaitForInputIdle(ProcessHandle, std::uint32_t, WinError* error) override {
    *error = kErrorCallNotImplemented;
    return kWaitFailed;
  }
  // Never sleeps, so the fake clock does not move during a process wait. It reports signalled if
  // the process has ended and timed out otherwise; only the requested timeout is recorded.
  std::uint32_t WaitForSingleObject(ProcessHandle handle, std::uint32_t milliseconds,
                                    WinError* error) override {
    waits.push_back(milliseconds);
    auto it = open.find(handle);
    if (it == open.end()) {
      *error = kErrorInvalidHandle;
      return kWaitFailed;
    }
    for (auto& p : list) {
      if (p.id == it->second) return p.ended ? kWaitObject0 : kWaitTimeout;
    }
    return kWaitObject0;
  }
  WinError GetExitCodeProcess(ProcessHandle, std::uint32_t*) override {
    return kErrorCallNotImplemented;
  }
  // The snapshot handle is tracked by a flag rather than the map. Closing any other handle twice,
  // or one never opened, gives an invalid-handle error.
  WinError CloseHandle(ProcessHandle handle) override {
    if (handle == kSnapshot) {
      snapshot_open = false;
      return kErrorSuccess;
    }
    return open.erase(handle) == 1 ? kErrorSuccess : kErrorInvalidHandle;
  }
  // Each new snapshot restarts the walk, so repeated lookups in one World see the whole list
  // again.
  WinError CreateProcessSnapshot(ProcessHandle* snapshot) override {
    if (snapshot_error != kErrorSuccess) return snapshot_error;
    snapshot_open = true;
    walk_ = 0;
    *snapshot = kSnapshot;
    return kErrorSuccess;
  }
  WinError SnapshotFirst(ProcessHandle snapshot, ProcessEntry* entry) override {
    walk_ = 0;
    return SnapshotNext(snapshot, entry);
  }
  // Live processes are returned in list order, and ended ones are skipped; once the list is
  // exhausted it reports no more files, as the real walk does.
  WinError SnapshotNext(ProcessHandle, ProcessEntry* entry) override {
    while (walk_ < list.size() && list[walk_].ended) ++walk_;
    if (walk_ >= list.size()) return kErrorNoMoreFiles;
    const FakeProcess& p = list[walk_++];
    entry->th32ProcessID = p.id;
    entry->szExeFile = p.exe_file;
    return kErrorSuccess;
  }
  void ProcessPendingMessages() override {}
  // Takes ids at 4 bytes each while they fit in the caller's buffer and drops the rest: with 8
  // bytes and three live processes it returns the first two and reports 8 bytes.
  WinError EnumProcesses(std::uint32_t* ids, std::uint32_t bytes,
                         std::uint32_t* bytes_returned) override {
    if (enum_error != kErrorSuccess) return enum_error;
    std::uint32_t n = 0;
    for (const auto& p : list) {
      if (p.ended || (n + 1) * 4 > bytes) continue;
      ids[n++] = p.id;
    }
    *bytes_returned = n * 4;
    return kErrorSuccess;
  }
  // Unknown or ended ids give invalid parameter. A process marked needs_debug_privilege opens only
  // while the debug privilege is on. Each granted access mask is recorded, and handles count up
  // from 0x101.
  WinError OpenProcess(std::uint32_t access, bool, std::uint32_t id,
                       ProcessHandle* process) override {
    FakeProcess* p = Find(id);
    if (p == nullptr) return kErrorInvalidParameter;
    if (p->needs_debug_privilege && !privileges_.debug_enabled) return kErrorAccessDenied;
    opened_with.push_back(access);
    *process = ++next_handle_;
    open[*process] = id;
    return kErrorSuccess;
  }
  // Expects the caller's buffer of 260 characters. A process without a path fails with partial
  // copy, which is how the idle and system processes behave here. An unopened handle makes open.at
  // throw.
  WinError GetModuleFileNameExA(ProcessHandle process, std::uint32_t size,
                                std::string* path) override {
    EXPECT_EQ(size, 260u);
    FakeProcess* p = Find(open.at(process));
    if (p == nullptr || !p->path) return kErrorPartialCopy;
    *path = *p->path;
    return kErrorSuccess;
  }
  // Requires exit code 0. A denied process stays alive; a success ends it and records its id, so
  // tests can tell termination apart from a close by WM_CLOSE.
  WinError TerminateProcess(ProcessHandle process, std::uint32_t exit_code) override {
    EXPECT_EQ(exit_code, 0u);
    FakeProcess* p = Find(open.at(process));
    if (p == nullptr) return kErrorAccessDenied;
    if (p->terminate_denied) return kErrorAccessDenied;
    p->ended = true;
    terminated.push_back(p->id);
    return kErrorSuccess;
  }

  static constexpr ProcessHandle kSnapshot = 0x5000;
  std::vector<FakeProcess> list;
  // open maps each live handle to its process id; opened_with, waits and terminated keep call
  // histories for the assertions.
  std::map<ProcessHandle, std::uint32_t> open;
  std::vector<std::uint32_t> opened_with, waits, terminated;
  WinError enum_error = kErrorSuccess, snapshot_error = kErrorSuccess;
  bool snapshot_open = false;

 private:
  FakePrivileges& privileges_;
  ProcessHandle next_handle_ = 0x100;
  std::size_t walk_ = 0;
};

// Windows are enumerated in ascending handle order because they sit in a std::map. The walk stops
// as soon as the callback returns false.
class FakeWindowing final : public Windowing {
 public:
  explicit FakeWindowing(FakeProcesses& processes) : processes_(processes) {}
  WinError EnumWindows(EnumWindowsProc proc, std::intptr_t lparam) override {
    for (const auto& [window, owner] : windows) {
      if (!proc(window, lparam)) break;
    }
    return kErrorSuccess;
  }
  // An unknown window yields id 0 and a zero return, which matches no real process in these tests.
  std::uint32_t GetWindowThreadProcessId(WindowHandle window, std::uint32_t* id) override {
    auto it = windows.find(window);
    *id = it == windows.end() ? 0 : it->second;
    return it == windows.end() ? 0 : 1;
  }
  // Accepts only WM_CLOSE with zero parameters. The effect is immediate: a process that closes on
  // WM_CLOSE has ended before the caller waits on it, so that wait is signalled at once.
  WinError PostMessageA(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                        std::intptr_t lparam) override {
    EXPECT_EQ(message, kWmClose);
    EXPECT_EQ(wparam, 0u);
    EXPECT_EQ(lparam, 0);
    posted.push_back(window);
    if (FakeProcess* p = processes_.Find(windows.at(window)); p && p->closes_on_wm_close) {
      p->ended = true;
    }
    return kErrorSuccess;
  }

  std::map<WindowHandle, std::uint32_t> windows;  // window -> owning process
  std::vector<WindowHandle> posted;

 private:
  FakeProcesses& processes_;
};

// Controls how one service answers a stop. kAtOnce stops inside ControlService. kAfter goes to
// stop-pending and stops at the first status query once stop_after_ms of sleep have passed. kNever
// stays pending forever. process names the process that ends with the service.
struct FakeService {
  std::uint32_t state = kServiceRunning;
  std::uint32_t wait_hint = 0;
  enum Stop { kAtOnce, kAfter, kNever } stop = kAtOnce;
  std::uint32_t stop_after_ms = 0;
  std::uint32_t process = 0;
  std::optional<std::uint64_t> stops_at = std::nullopt;
};

// A service manager driven by the fake clock, so a stop that takes time advances only as the code
// under test sleeps.
class FakeServices final : public Services {
 public:
  FakeServices(FakeClock& clock, FakeProcesses& processes) : clock_(clock), processes_(processes) {}

  WinError OpenSCManagerA(std::uint32_t access, ScHandle* manager) override {
    if (manager_error != kErrorSuccess) return manager_error;
    EXPECT_EQ(access, kScManagerAllAccess);
    *manager = Open("");
    return kErrorSuccess;
  }
  WinError OpenServiceA(ScHandle, std::string_view name, std::uint32_t access,
                        ScHandle* service) override {
    EXPECT_EQ(access, kServiceAllAccess);
    if (list.count(std::string(name)) == 0) return kErrorServiceDoesNotExist;
    *service = Open(std::string(name));
    return kErrorSuccess;
  }
  WinError CreateServiceA(ScHandle, std::string_view, std::string_view, std::uint32_t,
                          std::uint32_t, std::uint32_t, std::uint32_t, std::string_view,
                          std::string_view, std::uint32_t*, std::string_view, std::string_view,
                          std::string_view, ScHandle*) override {
    return kErrorCallNotImplemented;
  }
  WinError ChangeServiceConfigA(ScHandle, std::uint32_t, std::uint32_t, std::uint32_t,
                                std::optional<std::string_view>, std::optional<std::string_view>,
                                std::uint32_t*, std::optional<std::string_view>,
                                std::optional<std::string_view>, std::optional<std::string_view>,
                                std::optional<std::string_view>) override {
    return kErrorCallNotImplemented;
  }
  WinError QueryServiceConfigA(ScHandle, ServiceConfig*, std::uint32_t, std::uint32_t*) override {
    return kErrorCallNotImplemented;
  }
  WinError DeleteService(ScHandle) override { return kErrorCallNotImplemented; }
  // Every call counts. With query_error_from n, query n and every later one fail with access
  // denied; 3 lets the first two succeed. A delayed stop is applied here, at the first query at or
  // after stops_at.
  WinError QueryServiceStatus(ScHandle handle, ServiceStatus* status) override {
    ++queries;
    if (query_error_from != 0 && queries >= query_error_from) return kErrorAccessDenied;
    FakeService& s = Of(handle);
    if (s.stops_at && clock_.slept >= *s.stops_at) Stop(s);
    status->dwCurrentState = s.state;
    status->dwWaitHint = s.wait_hint;
    return kErrorSuccess;
  }
  // stops counts every stop request, even refused ones, so a zero count proves no stop was sent.
  WinError ControlService(ScHandle handle, std::uint32_t control, ServiceStatus* status) override {
    EXPECT_EQ(control, kServiceControlStop);
    ++stops;
    FakeService& s = Of(handle);
    if (s.state == kServiceStopped) return kErrorServiceNotActive;
    // A stop already under way is not asked for twice.
    if (s.state == kServiceStopPending) return kErrorServiceCannotAcceptCtrl;
    if (s.stop == FakeService::kAtOnce) {
      Stop(s);
    } else {
      s.state = kServiceStopPending;
      // The deadline is measured from the sleep already done: with nothing slept and stop_after_ms
      // 5000, the service stops at the first query after at least 5000 ms of sleep.
      if (s.stop == FakeService::kAfter) s.stops_at = clock_.slept + s.stop_after_ms;
    }
    status->dwCurrentState = s.state;
    return kErrorSuccess;
  }
  WinError CloseServiceHandle(ScHandle handle) override {
    return open.erase(handle) == 1 ? kErrorSuccess : kErrorInvalidHandle;
  }

  std::map<std::string, FakeService> list;
  std::map<ScHandle, std::string> open;
  WinError manager_error = kErrorSuccess;
  int queries = 0, stops = 0, query_error_from = 0;

 private:
  // Handles count up from 0x11. The manager gets the empty name, so using it as a service handle
  // would make Of throw unless a service named "" exists.
  ScHandle Open(std::string name) {
    open[++next_] = std::move(name);
    return next_;
  }
  FakeService& Of(ScHandle handle) { return list.at(open.at(handle)); }
  // Stopping also ends the service's process, so after a real stop there is nothing left to close
  // or terminate.
  void Stop(FakeService& s) {
    s.state = kServiceStopped;
    s.stops_at.reset();
    if (FakeProcess* p = processes_.Find(s.process)) p->ended = true;
  }

  FakeClock& clock_;
  FakeProcesses& processes_;
  ScHandle next_ = 0x10;
};

// SetErrorMode returns the previous mode and logs each mode set. ExpectTidy checks that the final
// mode is 0 again.
class FakeSystem final : public System {
 public:
  std::uint32_t SetErrorMode(std::uint32_t mode) override {
    modes.push_back(mode);
    const std::uint32_t previous = mode_;
    mode_ = mode;
    return previous;
  }
  std::uint32_t GetSystemDirectoryA(char* buffer, std::uint32_t size, WinError* error) override {
    return Copy(system, buffer, size, error);
  }
  std::uint32_t GetWindowsDirectoryA(char* buffer, std::uint32_t size, WinError* error) override {
    return Copy(windows, buffer, size, error);
  }
  std::uint32_t mode() const { return mode_; }

  std::string system = "C:\\WINDOWS\\system32", windows = "C:\\WINDOWS";
  std::vector<std::uint32_t> modes;

 private:
  // Follows the Windows directory calls. An empty folder fails with access denied and returns 0. A
  // folder that does not fit returns the size needed with its terminator: "C:\\WINDOWS", 10
  // characters, in a 5-character buffer returns 11. On success it returns the length without the
  // terminator.
  static std::uint32_t Copy(const std::string& folder, char* buffer, std::uint32_t size,
                            WinError* error) {
    if (folder.empty()) {
      *error = kErrorAccessDenied;
      return 0;
    }
    if (folder.size() + 1 > size) return static_cast<std::uint32_t>(folder.size() + 1);
    std::copy(folder.begin(), folder.end(), buffer);
    buffer[folder.size()] = '\0';
    return static_cast<std::uint32_t>(folder.size());
  }
  std::uint32_t mode_ = 0;
};

// A drive of a few entries: each path's upper-case form (long or short) to
// the name its folder holds. Only searches and full paths work.
class FakeFiles final : public Files {
 public:
  // Both short and long spellings of a path point to the same long name, so resolving any spelling
  // gives the folder's stored name and case.
  FakeFiles() {
    for (const auto& [path, name] : std::initializer_list<std::pair<const char*, const char*>>{
             {"C:\\WINDOWS", "Windows"},
             {"C:\\WINDOWS\\SYSTEM32", "System32"},
             {"C:\\WINDOWS\\SYSTEM32\\SMSS.EXE", "smss.exe"},
             {"C:\\WINDOWS\\SYSTEM32\\SVCHOST.EXE", "svchost.exe"},
             {"C:\\WINDOWS\\SYSTEM32\\SPOOLSV.EXE", "spoolsv.exe"},
             {"C:\\PROGRAM FILES", "Program Files"},
             {"C:\\PROGRA~1", "Program Files"},
             {"C:\\PROGRAM FILES\\ORVALIS DIVE", "Orvalis Dive"},
             {"C:\\PROGRAM FILES\\ORVALI~1", "Orvalis Dive"},
             {"C:\\PROGRAM FILES\\ORVALIS DIVE\\OVSERVICE.EXE", "OVService.exe"},
             {"C:\\PROGRAM FILES\\ORVALIS DIVE\\OVSERV~1.EXE", "OVService.exe"},
             {"C:\\TEMP", "Temp"}}) {
      entries[path] = name;
    }
  }
  WinError Create(std::string_view, std::uint32_t, std::uint32_t, std::uint32_t,
                  FileHandle*) override {
    return kErrorCallNotImplemented;
  }
  WinError Read(FileHandle, void*, std::uint32_t, std::uint32_t*) override {
    return kErrorCallNotImplemented;
  }
  WinError Write(FileHandle, const void*, std::uint32_t, std::uint32_t*) override {
    return kErrorCallNotImplemented;
  }
  WinError Seek(FileHandle, std::int64_t, std::uint32_t, std::uint64_t*) override {
    return kErrorCallNotImplemented;
  }
  WinError Size(FileHandle, std::uint64_t*) override { return kErrorCallNotImplemented; }
  WinError Flush(FileHandle) override { return kErrorCallNotImplemented; }
  WinError Close(FileHandle) override { return kErrorCallNotImplemented; }
  WinError Delete(std::string_view) override { return kErrorCallNotImplemented; }
  WinError Move(std::string_view, std::string_view, std::uint32_t) override {
    return kErrorCallNotImplemented;
  }
  WinError Attributes(std::string_view, std::uint32_t*) override {
    return kErrorCallNotImplemented;
  }
  WinError MakeDirectory(std::string_view) override { return kErrorCallNotImplemented; }
  WinError LastWriteTime(std::string_view, FileTime*) override { return kErrorCallNotImplemented; }
  WinError SetLastWriteTime(FileHandle, FileTime) override { return kErrorCallNotImplemented; }
  WinError TempPath(std::string*) override { return kErrorCallNotImplemented; }
  // Matches the whole pattern exactly after upper-casing and never expands wildcards, so a pattern
  // ending in * finds nothing. Each success opens a find handle that ExpectTidy requires to be
  // closed.
  WinError FindFirstFileA(std::string_view pattern, FindHandle* find, FindData* data) override {
    searched.emplace_back(pattern);
    auto it = entries.find(Upper(pattern));
    if (it == entries.end()) return kErrorFileNotFound;
    data->cFileName = it->second;
    *find = ++open_finds;
    return kErrorSuccess;
  }
  // Each search holds one entry at most.
  WinError FindNextFileA(FindHandle, FindData*) override { return kErrorNoMoreFiles; }
  WinError FindClose(FindHandle) override {
    ++closed_finds;
    return kErrorSuccess;
  }
  WinError GetFullPathNameA(std::string_view path, std::string* full) override {
    if (path.empty()) return kErrorInvalidName;
    *full = path.size() >= 2 && path[1] == ':' ? std::string(path)
                                                : "C:\\TEMP\\" + std::string(path);
    return kErrorSuccess;
  }

  std::map<std::string, std::string> entries;
  std::vector<std::string> searched;
  FindHandle open_finds = 0;
  int closed_finds = 0;
};

// A Windows of the given version with the fakes above; the debug lines and
// the version come from an in-memory machine.
class World : public ForwardingPlatform {
 public:
  // Defaults to NT 5.1. Tests pass another platform id or version to take the NT 4 or Windows 9x
  // branches of the code under test.
  explicit World(std::uint32_t platform_id = kVerPlatformWin32Nt, std::uint32_t major = 5,
                 std::uint32_t minor = 1)
      : processes(privileges),
        windowing(processes),
        services(clock, processes),
        machine_(MakeMachine(platform_id, major, minor)) {}

  // Each subsystem the routines use resolves to a fake here; every other call goes through Inner
  // to the recording machine, which keeps the debug lines.
  Clock& Time() override { return clock; }
  Files& Fs() override { return files; }
  Processes& Proc() override { return processes; }
  Services& Svc() override { return services; }
  Windowing& Wnd() override { return windowing; }
  Privileges& Priv() override { return privileges; }
  System& Sys() override { return system; }

  const std::vector<std::string>& debug() { return machine_.debug; }
  // Every handle the routines opened was closed, and the error mode is back.
  void ExpectTidy() {
    EXPECT_TRUE(services.open.empty());
    EXPECT_TRUE(processes.open.empty());
    EXPECT_FALSE(processes.snapshot_open);
    EXPECT_EQ(static_cast<int>(privileges.open_tokens), privileges.closed_tokens);
    EXPECT_EQ(static_cast<int>(files.open_finds), files.closed_finds);
    EXPECT_EQ(system.mode(), 0u);
  }

  void AddService(const std::string& name, FakeService service) { services.list[name] = service; }
  FakeProcess& AddProcess(FakeProcess process) {
    processes.list.push_back(std::move(process));
    return processes.list.back();
  }
  // A process of the service's program with one window.
  FakeProcess& AddServiceProcess(std::uint32_t id, bool closes_on_wm_close) {
    windowing.windows[0x9000 + id] = id;
    FakeProcess p;
    p.id = id;
    p.path = "C:\\PROGRA~1\\ORVALI~1\\OVSERV~1.EXE";
    p.closes_on_wm_close = closes_on_wm_close;
    return AddProcess(p);
  }
  // Uses Find, so it is false once the process has ended.
  bool Running(std::uint32_t id) { return processes.Find(id) != nullptr; }

  FakeClock clock;
  FakeFiles files;
  FakePrivileges privileges;
  FakeProcesses processes;
  FakeWindowing windowing;
  FakeServices services;
  FakeSystem system;

 protected:
  Platform& Inner() override { return machine_.os(); }

 private:
  RecordingPlatform machine_;
};

// The processes every NT machine has before the client's: the idle and
// system processes, which cannot be opened, and two of the system's own.
void AddSystemProcesses(World& w) {
  w.AddProcess({.id = 0});
  w.AddProcess({.id = 4});
  w.AddProcess({.id = 8});
  w.AddProcess({.id = 388, .path = "\\SystemRoot\\System32\\smss.exe"});
  w.AddProcess({.id = 604, .path = "\\??\\C:\\WINDOWS\\system32\\svchost.exe"});
}

// Runs StopService2 the way the installer calls it, with parameter as the record's text. In these
// tests it returns -1 once the stop has gone ahead, and 0 when the text has fewer than two items
// or the debug privilege cannot be gained.
std::int32_t CallStopService2(World& w, const char* parameter) {
  RecordBuilder record;
  record.record()->ParameterText = parameter;
  installer::ModuleState module;
  return installer::RunExport(w, module, record.record(), winsvc::kStopService2Shape,
                              winsvc::StopService2Body);
}

std::vector<std::string> Lines(std::initializer_list<std::string> lines) { return lines; }

constexpr std::uint32_t kPid = 1200;

// State 1 is reported but still counts as stopped; stops staying 0 proves no stop request was
// sent.
TEST(StopNamedService, AStoppedServiceIsLeftAloneAndCountsAsStopped) {
  World w;
  w.AddService("OVService", {.state = kServiceStopped, .process = kPid});
  w.AddServiceProcess(kPid, false);
  std::string error;
  EXPECT_TRUE(winsvc::StopNamedService(w, "OVService", true, error));
  EXPECT_EQ(error, "Service not Running or Stopping (currently in state 1)");
  EXPECT_EQ(w.services.stops, 0);
  w.ExpectTidy();

  // Through the export: no complaint, nothing of the process touched.
  EXPECT_EQ(CallStopService2(w, "OVService, ovservice.exe"), -1);
  EXPECT_EQ(w.debug(), Lines({"Stopping service...", "...OVService"}));
  EXPECT_TRUE(w.Running(kPid));
  EXPECT_TRUE(w.processes.opened_with.empty());
  EXPECT_TRUE(w.windowing.posted.empty());
  w.ExpectTidy();
}

// Any state other than running or stop-pending is reported by its number and returns true without
// a stop request.
TEST(StopNamedService, OtherStatesAreReportedByTheirNumber) {
  for (std::uint32_t state : {kServiceStartPending, kServicePaused}) {
    World w;
    w.AddService("S", {.state = state});
    std::string error;
    EXPECT_TRUE(winsvc::StopNamedService(w, "S", true, error));
    EXPECT_EQ(error, "Service not Running or Stopping (currently in state " +
                         std::to_string(state) + ")");
  }
}

// Traces of the expected sleeps: with no hint each sleep is 2000 ms, so a stop due at 5000 ms is
// seen after 6000. A 10 s hint sleeps 10000 ms three times to pass 29000. The wait goes on at
// exactly 30000 ms and gives up only once more time has passed, so a service that never stops gets
// 16 sleeps ending at 32000.
TEST(StopNamedService, StopsWithinThirtySecondsOfVirtualTime) {
  struct Case {
    const char* what;
    FakeService service;
    bool stopped;
    std::string error;
    std::vector<std::uint32_t> sleeps;
  } cases[] = {
      {"at once", {.stop = FakeService::kAtOnce}, true, "", {}},
      {"after 5 s with no hint", {.stop = FakeService::kAfter, .stop_after_ms = 5000}, true, "",
       {2000, 2000, 2000}},
      {"after 29 s with a 10 s hint",
       {.wait_hint = 10000, .stop = FakeService::kAfter, .stop_after_ms = 29000}, true, "",
       {10000, 10000, 10000}},
      // The query after the last sleep may still find it stopped.
      {"in the sleep that passes the limit",
       {.wait_hint = 7000, .stop = FakeService::kAfter, .stop_after_ms = 34000}, true, "",
       {7000, 7000, 7000, 7000, 7000}},
      {"never", {.stop = FakeService::kNever}, false,
       "Error Waiting On Service to Stop: Timed Out Waiting for Service to Stop",
       std::vector<std::uint32_t>(16, 2000)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    w.AddService("OVService", c.service);
    // Starting from "stale" shows that a successful stop clears the error text.
    std::string error = "stale";
    EXPECT_EQ(winsvc::StopNamedService(w, "OVService", true, error), c.stopped);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(w.clock.sleeps, c.sleeps);
    EXPECT_EQ(w.services.list["OVService"].state == kServiceStopped, c.stopped);
    w.ExpectTidy();
  }
}

// Without waiting, an accepted stop returns true at once, even though the service stays pending,
// and the clock never moves.
TEST(StopNamedService, WithoutWaitTheAcceptedStopIsEnough) {
  World w;
  w.AddService("OVService", {.stop = FakeService::kNever});
  std::string error;
  EXPECT_TRUE(winsvc::StopNamedService(w, "OVService", false, error));
  EXPECT_EQ(error, "");
  EXPECT_TRUE(w.clock.sleeps.empty());
  w.ExpectTidy();
}

// Each message starts with the step that failed, followed by the system text for the error code.
TEST(StopNamedService, EachRefusalNamesItsStep) {
  const std::string pending = "Error Stopping Service: " + SystemMessage(kErrorServiceCannotAcceptCtrl);
  struct Case {
    const char* what;
    WinError manager_error;
    const char* name;
    std::uint32_t state;
    int query_error_from;
    std::string error;
  } cases[] = {
      {"no manager", kErrorAccessDenied, "OVService", kServiceRunning, 0,
       "Error Opening SC Manager: " + SystemMessage(kErrorAccessDenied)},
      {"no such service", kErrorSuccess, "Missing", kServiceRunning, 0,
       "Error Opening Service: " + SystemMessage(kErrorServiceDoesNotExist)},
      {"status refused", kErrorSuccess, "OVService", kServiceRunning, 1,
       "Error Querying Service Status: " + SystemMessage(kErrorAccessDenied)},
      {"stop pending: the second stop refused", kErrorSuccess, "OVService", kServiceStopPending,
       0, pending},
      {"status refused while waiting", kErrorSuccess, "OVService", kServiceRunning, 3,
       "Error Waiting On Service to Stop: " + SystemMessage(kErrorAccessDenied)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    w.services.manager_error = c.manager_error;
    // With query_error_from 1 the first status query fails before any stop is sent; with 3 the
    // first two succeed, so the failure lands inside the wait and gets the waiting prefix.
    w.services.query_error_from = c.query_error_from;
    w.AddService("OVService", {.state = c.state, .stop = FakeService::kNever});
    std::string error;
    EXPECT_FALSE(winsvc::StopNamedService(w, c.name, true, error));
    EXPECT_EQ(error, c.error);
    w.ExpectTidy();
  }
}

// With a limit of 10 seconds and no hint, five sleeps reach 10000 ms, which does not end the wait,
// and a sixth reaches 12000. Over that span the tick count runs from 0xFFFFF000 through 0 to 7904,
// so the elapsed time must be taken as an unsigned difference.
TEST(WaitForServiceState, MeasuresAcrossTheTickCountsWrap) {
  // The clock starts 4096 ms before the tick count wraps to 0: a signed or
  // wrapping comparison would end the wait early or never.
  World w;
  w.AddService("S", {.state = kServiceRunning, .stop = FakeService::kNever});
  ScHandle manager = 0, service = 0;
  ASSERT_EQ(w.services.OpenSCManagerA(kScManagerAllAccess, &manager), kErrorSuccess);
  ASSERT_EQ(w.services.OpenServiceA(manager, "S", kServiceAllAccess, &service), kErrorSuccess);
  std::string error;
  EXPECT_FALSE(winsvc::WaitForServiceState(w, service, kServiceStopped, "Halt", 10, error));
  EXPECT_EQ(error, "Timed Out Waiting for Service to Halt");
  EXPECT_EQ(w.clock.slept, 12000u);
  // A service already in the wanted state returns true without sleeping and clears the earlier
  // error text.
  EXPECT_TRUE(winsvc::WaitForServiceState(w, service, kServiceRunning, "Run", 10, error));
  EXPECT_EQ(error, "");
}

// After the stop times out, WM_CLOSE goes only to the service process's window, then the process
// gets a single 2000 ms wait, and only if it is still alive is it terminated. A stop-pending
// service takes the same route even though its stop request is refused.
TEST(StopService2, TheProcessOfAServiceThatWillNotStopIsClosedOrTerminated) {
  struct Case {
    const char* what;
    FakeService service;
    bool closes_on_wm_close;
    bool terminate_denied;
    std::vector<std::string> debug;
    bool terminated;
    bool running;
  } cases[] = {
      {"never stops, closes its window", {.stop = FakeService::kNever}, true, false,
       {"Stopping service...", "...OVService"}, false, false},
      {"never stops, ignores WM_CLOSE", {.stop = FakeService::kNever}, false, false,
       {"Stopping service...", "...OVService"}, true, false},
      {"stop pending, ignores WM_CLOSE", {.state = kServiceStopPending, .stop = FakeService::kNever},
       false, false, {"Stopping service...", "...OVService"}, true, false},
      {"termination denied", {.stop = FakeService::kNever}, false, true,
       {"Stopping service...", "...OVService",
        "Unable to stop service OVService - Unable to Terminate Process: " +
            SystemMessage(kErrorAccessDenied)},
       false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    AddSystemProcesses(w);
    FakeService service = c.service;
    service.process = kPid;
    w.AddService("OVService", service);
    FakeProcess& p = w.AddServiceProcess(kPid, c.closes_on_wm_close);
    p.terminate_denied = c.terminate_denied;
    // A window of another process is left alone.
    w.windowing.windows[0x7000] = 604;

    // A comma with no space after it still separates the two items.
    EXPECT_EQ(CallStopService2(w, "OVService,OVService.exe"), -1);
    EXPECT_EQ(w.debug(), c.debug);
    // Only the service process's window is posted to; the window at 0x7000 belongs to 604, which
    // stays running.
    EXPECT_EQ(w.windowing.posted, std::vector<WindowHandle>{0x9000 + kPid});
    EXPECT_EQ(w.processes.waits, std::vector<std::uint32_t>{2000});
    EXPECT_EQ(w.processes.terminated,
              c.terminated ? std::vector<std::uint32_t>{kPid} : std::vector<std::uint32_t>{});
    EXPECT_EQ(w.Running(kPid), c.running);
    EXPECT_TRUE(w.Running(604));
    // The last open asks for synchronize and terminate, the rights the wait and TerminateProcess
    // need.
    EXPECT_EQ(w.processes.opened_with.back(), kSynchronize | kProcessTerminate);
    w.ExpectTidy();
  }
}

// When the service cannot be opened, the process is looked up by its executable name instead. The
// name is matched without regard to case, so "ovservice.exe" finds the long name "OVService.exe".
TEST(StopService2, AnUnknownServiceFallsBackToItsProcess) {
  const std::string unknown = "Unable to stop service Missing - Unable to get ProcessID for Service";
  {
    SCOPED_TRACE("no process of that name");
    World w;
    AddSystemProcesses(w);
    EXPECT_EQ(CallStopService2(w, "Missing, ovservice.exe"), -1);
    EXPECT_EQ(w.debug(), Lines({"Stopping service...", "...Missing", unknown}));
    EXPECT_TRUE(w.processes.terminated.empty());
    w.ExpectTidy();
  }
  {
    SCOPED_TRACE("its process running");
    World w;
    AddSystemProcesses(w);
    w.AddServiceProcess(kPid, false);
    EXPECT_EQ(CallStopService2(w, "Missing, ovservice.exe"), -1);
    EXPECT_EQ(w.debug(), Lines({"Stopping service...", "...Missing"}));
    EXPECT_EQ(w.processes.terminated, std::vector<std::uint32_t>{kPid});
    w.ExpectTidy();
  }
  {
    // Every process whose image cannot be read would have matched.
    SCOPED_TRACE("an empty executable name");
    World w;
    AddSystemProcesses(w);
    // With nothing after the comma, no process is chosen, not even one whose image cannot be read,
    // and the export logs that no process id was found.
    EXPECT_EQ(CallStopService2(w, "Missing,"), -1);
    EXPECT_EQ(w.debug(), Lines({"Stopping service...", "...Missing", unknown}));
    EXPECT_TRUE(w.processes.terminated.empty());
  }
}

// Read with the FindProcess tests, where one lookup makes the pair {true, false}: StopService2
// turns the privilege on first, the lookup turns it on and off, and it is turned on once more
// before the protected process is opened and terminated.
TEST(StopService2, TheServicesProcessIsOpenedWithTheDebugPrivilegeOn) {
  // The lookup turns SeDebugPrivilege off when it is done; a service that
  // runs as the system is opened only with it on.
  World w;
  AddSystemProcesses(w);
  w.AddService("OVService", {.stop = FakeService::kNever, .process = kPid});
  w.AddServiceProcess(kPid, false).needs_debug_privilege = true;
  // A space alone also separates the two items.
  EXPECT_EQ(CallStopService2(w, "OVService ovservice.exe"), -1);
  EXPECT_EQ(w.debug(), Lines({"Stopping service...", "...OVService"}));
  EXPECT_EQ(w.processes.terminated, std::vector<std::uint32_t>{kPid});
  EXPECT_EQ(w.privileges.changes, (std::vector<bool>{true, true, false, true}));
  w.ExpectTidy();
}

// If the privilege cannot be gained, the export returns 0 before sending any stop, so the service
// stays running. The token is still closed on every failing step.
TEST(StopService2, WithoutTheDebugPrivilegeNothingIsTried) {
  struct Case {
    const char* what;
    WinError open, lookup, adjust;
    WinError reported;
  } cases[] = {
      {"no token", kErrorAccessDenied, kErrorSuccess, kErrorSuccess, kErrorAccessDenied},
      {"no such privilege", kErrorSuccess, kErrorNoSuchPrivilege, kErrorSuccess,
       kErrorNoSuchPrivilege},
      {"adjustment refused", kErrorSuccess, kErrorSuccess, kErrorInvalidHandle,
       kErrorInvalidHandle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    w.privileges.open_error = c.open;
    w.privileges.lookup_error = c.lookup;
    w.privileges.adjust_error = c.adjust;
    w.AddService("OVService", {.process = kPid});
    EXPECT_EQ(CallStopService2(w, "OVService, ovservice.exe"), 0);
    EXPECT_EQ(w.debug(), Lines({"Stopping service...", "...OVService",
                                "Unable to gain SeDebugPrivilege rights - " +
                                    SystemMessage(c.reported)}));
    EXPECT_EQ(w.services.list["OVService"].state, kServiceRunning);
    w.ExpectTidy();
  }
}

// One item fails at index 1, and empty or blank text has no items, so it fails at index 0. The
// progress line comes first, and no stop is sent.
TEST(StopService2, AParameterTextOfFewerThanTwoItemsIsAListIndexError) {
  struct Case {
    const char* parameter;
    std::vector<std::string> debug;
  } cases[] = {
      {"OVService",
       {"Stopping service...", "Error in StopService - List index out of bounds (1)"}},
      {"", {"Stopping service...", "Error in StopService - List index out of bounds (0)"}},
      {"  ", {"Stopping service...", "Error in StopService - List index out of bounds (0)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameter);
    World w;
    w.AddService("OVService", {});
    EXPECT_EQ(CallStopService2(w, c.parameter), 0);
    EXPECT_EQ(w.debug(), c.debug);
    EXPECT_EQ(w.services.stops, 0);
  }
}

// Unquoted spaces split items just as commas do, so "My Service,ovservice.exe" names the service
// "My"; double quotes keep the space inside one item.
TEST(StopService2, TheCommaTextNamesTheService) {
  struct Case {
    const char* parameter;
    const char* service;
  } cases[] = {
      {"OVService, ovservice.exe", "OVService"},
      {"My Service,ovservice.exe", "My"},
      {"\"My Service\",ovservice.exe", "My Service"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameter);
    World w;
    w.AddService(c.service, {});
    EXPECT_EQ(CallStopService2(w, c.parameter), -1);
    EXPECT_EQ(w.debug(), Lines({"Stopping service...", std::string("...") + c.service}));
    EXPECT_EQ(w.services.list[c.service].state, kServiceStopped);
  }
}

// On NT each image path is normalised to its long form, and only its file name is compared,
// without regard to case. Ids 0 and 8 match by their fixed names, and id 8 only on major version
// 5. A miss leaves id 0 and the error text empty.
TEST(FindProcess, OnNtByTheFileNameOfEachImage) {
  struct Case {
    const char* what;
    std::uint32_t major;
    const char* executable;
    std::optional<std::uint32_t> id;
  } cases[] = {
      {"a native \\SystemRoot\\ path", 5, "SMSS.EXE", 388},
      {"a \\??\\ path", 5, "svchost.exe", 604},
      {"short names made long", 5, "OVService.exe", kPid},
      {"the short name itself is no match", 5, "OVSERV~1.EXE", std::nullopt},
      {"the idle process", 5, "system idle process", 0},
      {"id 8 is the system on Windows 2000 and later", 5, "System Process", 8},
      {"but not on NT 4.0", 4, "System Process", std::nullopt},
      {"a folder is no part of a match", 5, "system32\\svchost.exe", std::nullopt},
      {"nothing of that name", 5, "other.exe", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w(kVerPlatformWin32Nt, c.major, 0);
    AddSystemProcesses(w);
    w.AddServiceProcess(kPid, false);
    // id starts at 99 and error at "stale", so the test shows both are written on every outcome.
    std::uint32_t id = 99;
    std::string error = "stale";
    EXPECT_EQ(winsvc::FindProcess(w, c.executable, id, error), c.id.has_value());
    EXPECT_EQ(id, c.id.value_or(0));
    EXPECT_EQ(error, "");
    // SeDebugPrivilege on for the scan and off after, error boxes off
    // meanwhile and the mode put back.
    EXPECT_EQ(w.privileges.changes, (std::vector<bool>{true, false}));
    ASSERT_FALSE(w.system.modes.empty());
    // The first mode set turns off critical-error and file-open message boxes during the scan;
    // ExpectTidy then shows the mode was put back to 0.
    EXPECT_EQ(w.system.modes.front(), kSemFailCriticalErrors | kSemNoOpenFileErrorBox);
    w.ExpectTidy();
  }
}

// A failed enumeration is returned with the EnumProcesses prefix, and the debug privilege is still
// turned off afterwards.
TEST(FindProcess, AFailedEnumerationIsReported) {
  World w;
  w.processes.enum_error = kErrorAccessDenied;
  std::uint32_t id = 0;
  std::string error;
  EXPECT_FALSE(winsvc::FindProcess(w, "svchost.exe", id, error));
  EXPECT_EQ(error, "ProcessRunning Error (EnumProcesses): " + SystemMessage(kErrorAccessDenied));
  EXPECT_EQ(w.privileges.changes, (std::vector<bool>{true, false}));
  w.ExpectTidy();
}

// On 9x only the snapshot's text is used, made long through FakeFiles. An entry with id 0 answers
// to the idle process's name whatever its text says. The same World serves every case, so each
// call's snapshot must be closed for the next to work.
TEST(FindProcess, OnWindows9xThroughTheSnapshot) {
  World w(kVerPlatformWin32Windows, 4, 10);
  w.AddProcess({.id = 0, .exe_file = "garbage"});
  w.AddProcess({.id = 0xFFF1E00D, .exe_file = "C:\\WINDOWS\\SYSTEM\\KERNEL32.DLL"});
  w.AddProcess({.id = 0xFFF2A001, .path = "C:\\TEMP\\decoy.exe",
                .exe_file = "C:\\PROGRA~1\\ORVALI~1\\OVSERV~1.EXE"});
  struct Case {
    const char* executable;
    std::optional<std::uint32_t> id;
  } cases[] = {
      {"ovservice.exe", 0xFFF2A001},
      // The snapshot's text is what 9x has; the module is not asked for.
      {"decoy.exe", std::nullopt},
      {"KERNEL32.DLL", 0xFFF1E00D},
      {"System Idle Process", 0},
      {"garbage", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.executable);
    std::uint32_t id = 99;
    std::string error;
    EXPECT_EQ(winsvc::FindProcess(w, c.executable, id, error), c.id.has_value());
    EXPECT_EQ(id, c.id.value_or(0));
    EXPECT_EQ(error, "");
  }
  // No token on 9x: nothing asked of it.
  EXPECT_EQ(w.privileges.open_tokens, 0u);
  EXPECT_TRUE(w.processes.opened_with.empty());
  w.ExpectTidy();

  // A snapshot failure returns false with an empty error, unlike the NT enumeration failure.
  w.processes.snapshot_error = kErrorNotEnoughMemory;
  std::uint32_t id = 99;
  std::string error;
  EXPECT_FALSE(winsvc::FindProcess(w, "ovservice.exe", id, error));
  EXPECT_EQ(error, "");
}

// On NT a readable image path decides the match, so 500 is found as SPOOLSV.EXE but not by its
// snapshot text print.exe. 600 has no readable path, so its snapshot text is used.
TEST(FindProcessToolHelp, OnNtTheImagePathFirstThenTheSnapshotsText) {
  World w;
  w.AddProcess({.id = 500, .path = "C:\\WINDOWS\\system32\\spoolsv.exe", .exe_file = "print.exe"});
  w.AddProcess({.id = 600, .exe_file = "svchost.exe"});
  std::uint32_t id = 0;
  EXPECT_TRUE(winsvc::FindProcessToolHelp(w, "SPOOLSV.EXE", id));
  EXPECT_EQ(id, 500u);
  EXPECT_FALSE(winsvc::FindProcessToolHelp(w, "print.exe", id));
  EXPECT_TRUE(winsvc::FindProcessToolHelp(w, "svchost.exe", id));
  EXPECT_EQ(id, 600u);
  w.ExpectTidy();
}

TEST(NormaliseProcessPath, NativeAndBareNamesBecomeLongPaths) {
  struct Case {
    const char* name;
    std::string path;
    bool pseudo;
  } cases[] = {
      {"\\SystemRoot\\System32\\smss.exe", "C:\\Windows\\System32\\smss.exe", false},
      {"\\??\\C:\\WINDOWS\\system32\\svchost.exe", "C:\\Windows\\System32\\svchost.exe", false},
      {"svchost.exe", "C:\\Windows\\System32\\svchost.exe", false},
      {"C:\\PROGRA~1\\ORVALI~1\\OVSERV~1.EXE", "C:\\Program Files\\Orvalis Dive\\OVService.exe",
       false},
      {"c:\\program files\\orvalis dive", "c:\\Program Files\\Orvalis Dive", false},
      {"C:\\Windows\\", "C:\\Windows\\", false},
      {"C:\\", "C:\\", false},
      {"System Process", "System Process", true},
      {"SYSTEM IDLE PROCESS", "SYSTEM IDLE PROCESS", true},
      // A missing component gives the path back as it was made.
      {"C:\\PROGRA~1\\missing\\OVSERV~1.EXE", "C:\\PROGRA~1\\missing\\OVSERV~1.EXE", false},
      {"gone.exe", "C:\\WINDOWS\\system32\\gone.exe", false},
      // A pattern would name whatever file it matched first.
      {"C:\\Windows\\*", "C:\\Windows\\*", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    // Starts at the opposite of the expected flag, so the test shows the routine sets it on every
    // call.
    bool pseudo = !c.pseudo;
    EXPECT_EQ(winsvc::NormaliseProcessPath(w, c.name, &pseudo), c.path);
    EXPECT_EQ(pseudo, c.pseudo);
    w.ExpectTidy();
  }
}

TEST(LongPathName, RelativePathsAreMadeFullAndErrorBoxesAreOffMeanwhile) {
  World w;
  EXPECT_EQ(winsvc::LongPathName(w, "..\\PROGRA~1"), "..\\PROGRA~1");  // no such C:\TEMP\..
  EXPECT_EQ(winsvc::LongPathName(w, ""), "");
  w.files.entries["C:\\TEMP\\SETUP.EXE"] = "Setup.exe";
  EXPECT_EQ(winsvc::LongPathName(w, "setup.exe"), "C:\\Temp\\Setup.exe");
  EXPECT_EQ(w.system.modes, (std::vector<std::uint32_t>{kSemFailCriticalErrors | kSemNoOpenFileErrorBox, 0,
                                                        kSemFailCriticalErrors | kSemNoOpenFileErrorBox, 0,
                                                        kSemFailCriticalErrors | kSemNoOpenFileErrorBox, 0}));
  w.ExpectTidy();
}

// One backslash is added unless the folder already ends in one, as "C:\\" does. A failed call
// gives an empty string. 261 characters do not fit the buffer, while 259 do, and the trailing
// backslash brings that result to 260.
TEST(SystemFolders, WithOneBackslashOrEmpty) {
  World w;
  EXPECT_EQ(winsvc::SystemFolder(w), "C:\\WINDOWS\\system32\\");
  EXPECT_EQ(winsvc::WindowsFolder(w), "C:\\WINDOWS\\");
  w.system.windows = "C:\\";
  EXPECT_EQ(winsvc::WindowsFolder(w), "C:\\");
  w.system.windows = "";
  EXPECT_EQ(winsvc::WindowsFolder(w), "");
  w.system.system = "C:\\" + std::string(258, 'x');  // 261 characters
  EXPECT_EQ(winsvc::SystemFolder(w), "");
  w.system.system = "C:\\" + std::string(256, 'x');  // 259: fits
  EXPECT_EQ(winsvc::SystemFolder(w), w.system.system + "\\");
}

// Each failing step is logged with the step's name and the system text, and the call returns
// false; a success logs nothing, and turning the privilege off afterwards succeeds too.
TEST(SetPrivilege, OnNtOnlyWithEachFailureLogged) {
  struct Case {
    const char* what;
    WinError open, lookup, adjust;
    std::vector<std::string> debug;
  } cases[] = {
      {"granted", kErrorSuccess, kErrorSuccess, kErrorSuccess, {}},
      {"no token", kErrorAccessDenied, kErrorSuccess, kErrorSuccess,
       {"uLSPHelperProcs.SetPrivilege OpenProcessToken Error: " + SystemMessage(kErrorAccessDenied)}},
      {"unknown", kErrorSuccess, kErrorNoSuchPrivilege, kErrorSuccess,
       {"uLSPHelperProcs.SetPrivilege LookupPrivilegeValue Error: " +
        SystemMessage(kErrorNoSuchPrivilege)}},
      {"refused", kErrorSuccess, kErrorSuccess, kErrorInvalidHandle,
       {"uLSPHelperProcs.SetPrivilege AdjustTokenPrivileges Error: " +
        SystemMessage(kErrorInvalidHandle)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w;
    w.privileges.open_error = c.open;
    w.privileges.lookup_error = c.lookup;
    w.privileges.adjust_error = c.adjust;
    EXPECT_EQ(winsvc::SetPrivilege(w, "SeDebugPrivilege", true), c.debug.empty());
    EXPECT_EQ(w.debug(), c.debug);
    if (c.debug.empty()) {
      EXPECT_TRUE(w.privileges.debug_enabled);
      EXPECT_TRUE(winsvc::SetPrivilege(w, "SeDebugPrivilege", false));
      EXPECT_FALSE(w.privileges.debug_enabled);
    }
    w.ExpectTidy();
  }

  // On 9x SetPrivilege returns false while EnableProcessPrivilege returns true with error success;
  // neither opens a token.
  World old(kVerPlatformWin32Windows, 4, 90);
  EXPECT_FALSE(winsvc::SetPrivilege(old, "SeDebugPrivilege", true));
  // A non-zero start shows that EnableProcessPrivilege writes the success code itself.
  WinError last = 1;
  EXPECT_TRUE(winsvc::EnableProcessPrivilege(old, "SeDebugPrivilege", &last));
  EXPECT_EQ(last, kErrorSuccess);
  EXPECT_EQ(old.privileges.open_tokens, 0u);
}

}  // namespace
}  // namespace ovsetup::testing
