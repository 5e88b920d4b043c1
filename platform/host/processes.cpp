// Processes on the simulated machine.
//
// The process snapshot lists the machine file's member "processes", then
// the programs this platform started that are still running:
//
//   "processes": [{"id": 4, "image": "System"},
//                 {"id": 628, "image": "C:\\Windows\\System32\\winlogon.exe",
//                  "parent": 512, "threads": 3}]
//
// "image" is szExeFile as the machine gives it, a bare name (Windows NT) or
// a full path (Windows 9x); "parent" and "threads" are optional (0 and 1).
// An entry without a numeric id and a text image is left out. A started
// program is listed by its file name, as Windows NT does.
//
// CreateProcessA runs a native program (an ELF file) that lies on a drive
// of the machine, for real. The program is found as Windows finds it: a
// quoted first token, or the shortest run of the line up to a blank that
// names an existing file (so "C:\Program Files\x.exe a" needs no quotes),
// ".exe" added to a name without an extension; a name without a folder is
// looked for in the machine's Windows folders (the host has no application
// folder or current folder on the machine). Not found that way is always
// kErrorFileNotFound; an application name is opened as it is, so there a
// missing folder is kErrorPathNotFound. A PE file or anything else that is
// not a native program gives kErrorBadExeFormat.
//
// The child gets its arguments split by the rules Windows programs use
// (CommandLineToArgvW), so it sees the Windows-form arguments (in the
// machine's ANSI code page, as a Windows program gets them), with
// OVSETUP_MACHINE naming the machine file in its environment; the calling
// platform saves and unlocks that file first, so that the child can load
// and change it, and the caller's next use reloads it. A machine held only
// in memory has no file to hand over: starting a program on one fails with
// kErrorNotSupported once the program is found (the usual errors still
// come first). The child's standard output and error go to the host's
// standard error, its input is empty.
//
// Exit codes: the program's own; a child ended by a signal reads as the
// Windows code of the nearest fault: SIGSEGV and SIGBUS 0xC0000005 (access
// violation), SIGILL 0xC000001D, SIGFPE 0xC0000094 (integer division by
// zero), SIGINT 0xC000013A (ended by Ctrl+C), SIGABRT 3 (what abort() exits
// with on Windows), any other signal 1 (what a forced end by another
// program usually leaves).
//
// A console program has no message queue, so WaitForInputIdle fails at
// once with kErrorNotGuiProcess, as Windows answers for one.
//
// The listed processes can also be opened by id (simulation.h): OpenProcess
// is refused for one marked "protected", GetModuleFileNameExA answers its
// "path" (error 299 without one, as a 32-bit process asking about a 64-bit
// one gets), TerminateProcess ends it unless "terminate" is "denied", and a
// wait on it runs in the machine's virtual time: the clock moves on to the
// moment it ends ("exit_at_ms") or by the whole timeout, and no real time
// passes. An unbounded wait on a process that never ends fails with
// kErrorPossibleDeadlock instead of holding the caller for ever. Each
// handle keeps the access it was opened with, checked as Windows checks
// it. A running child can be opened by its id too.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/host/command_line.h"
#include "platform/host/host_platform.h"
#include "platform/host/paths.h"
#include "platform/host/simulation.h"

extern char** environ;

namespace ovsetup::platform::host {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr WinError kErrorNotGuiProcess = 1471;
constexpr std::size_t kMaxCommandLine = 32767;
// What a process's own handles from CreateProcessA may do.
constexpr std::uint32_t kProcessAllAccess = 0x001FFFFF;
constexpr std::uint32_t kProcessQueryLimitedInformation = 0x1000;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The file-name part of a Windows path.
std::string_view FileNamePart(std::string_view path) {
  const std::size_t slash = path.find_last_of("\\/:");
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool HasExtension(std::string_view path) {
  return FileNamePart(path).find('.') != std::string_view::npos;
}


// The names the program may be: the quoted token, or each run of the line
// that ends before a blank and then the whole line, shortest first.
std::vector<std::string> ProgramCandidates(std::string_view line) {
  std::vector<std::string> candidates;
  // A line that starts with a blank has an empty program name.
  if (line.empty() || IsBlank(line.front())) return candidates;
  if (line.front() == '"') {
    const std::size_t close = line.find('"', 1);
    candidates.emplace_back(line.substr(1, close == std::string_view::npos ? close : close - 1));
    return candidates;
  }
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (IsBlank(line[i]) && i > 0 && !IsBlank(line[i - 1])) {
      candidates.emplace_back(line.substr(0, i));
    }
  }
  std::size_t end = line.size();
  while (end > 0 && IsBlank(line[end - 1])) --end;
  if (candidates.empty() || candidates.back().size() != end) {
    candidates.emplace_back(line.substr(0, end));
  }
  return candidates;
}

// The machine's file for a program name, or the error for it. A name from
// the command line gets ".exe" and a bare one is sought in the Windows
// folders; an application name is taken as it is.
WinError FindProgram(const Machine& machine, const std::string& name, bool from_command_line,
                     fs::path* real, std::string* windows_path) {
  std::string windows = name;
  if (from_command_line && !HasExtension(windows)) windows += ".exe";
  std::vector<std::string> places;
  if (from_command_line && windows.find_first_of("\\/:") == std::string::npos) {
    places = {"C:\\Windows\\System32\\" + windows, "C:\\Windows\\" + windows};
  } else {
    places = {windows};
  }
  WinError error = kErrorFileNotFound;
  for (const std::string& place : places) {
    fs::path file;
    if (WinError e = ResolvePath(machine, place, &file)) {
      error = e;
      continue;
    }
    std::error_code ec;
    if (fs::is_directory(file, ec)) {
      error = kErrorAccessDenied;
    } else if (fs::exists(file, ec)) {
      *real = file;
      *windows_path = place;
      return kErrorSuccess;
    } else {
      error = fs::is_directory(file.parent_path(), ec) ? kErrorFileNotFound : kErrorPathNotFound;
    }
  }
  // A bare name that is nowhere is a file not found, whatever the folders.
  return places.size() > 1 && error == kErrorPathNotFound ? kErrorFileNotFound : error;
}

// Whether the file is a program this host can run; the executable bit is
// given to one that lacks it (files written through the machine get none).
WinError CheckProgram(const fs::path& file) {
  std::error_code ec;
  // Only a plain file is opened: reading a pipe or a device could wait for
  // ever.
  if (!fs::is_regular_file(file, ec)) return kErrorAccessDenied;
  std::ifstream in(file, std::ios::binary);
  if (!in) return kErrorAccessDenied;
  char magic[4] = {};
  if (!in.read(magic, sizeof magic) || std::memcmp(magic, "\x7f" "ELF", 4) != 0) {
    return kErrorBadExeFormat;
  }
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return kErrorAccessDenied;
  if ((st.st_mode & S_IXUSR) == 0 && ::chmod(file.c_str(), st.st_mode | S_IXUSR) != 0) {
    return kErrorAccessDenied;
  }
  return kErrorSuccess;
}

// The entry of "processes" with this id; null when none is listed.
json* FindSimulated(Machine* m, std::uint32_t id) {
  if (m == nullptr) return nullptr;
  auto list = m->document.find("processes");
  if (list == m->document.end() || !list->is_array()) return nullptr;
  for (json& item : *list) {
    std::uint32_t listed = 0;
    if (item.is_object() && item.contains("id") && Number32(item["id"], &listed) &&
        listed == id) {
      return &item;
    }
  }
  return nullptr;
}

// A process's "exit_at_ms"; 0 when it has none.
std::uint64_t ExitAt(const json& entry) {
  auto it = entry.find("exit_at_ms");
  return it != entry.end() && it->is_number_integer() && it->get<std::int64_t>() > 0
             ? it->get<std::uint64_t>()
             : 0;
}

std::uint32_t WindowsExitCode(int status) {
  if (WIFEXITED(status)) return static_cast<std::uint32_t>(WEXITSTATUS(status));
  if (!WIFSIGNALED(status)) return 1;
  switch (WTERMSIG(status)) {
    case SIGSEGV:
    case SIGBUS:
      return 0xC0000005u;
    case SIGILL:
      return 0xC000001Du;
    case SIGFPE:
      return 0xC0000094u;
    case SIGINT:
      return 0xC000013Au;
    case SIGABRT:
      return 3;
    default:
      return 1;
  }
}

WinError SpawnError(int error) {
  switch (error) {
    case ENOENT:
      return kErrorFileNotFound;
    case ENOTDIR:
      return kErrorPathNotFound;
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    case ENOEXEC:
    case ELIBBAD:
      return kErrorBadExeFormat;
    case ENOMEM:
    case EAGAIN:
      return kErrorNotEnoughMemory;
    default:
      return kErrorGenFailure;
  }
}

// Starts `program` with `args` and the caller's environment, OVSETUP_MACHINE
// set to `machine_file`.
WinError Spawn(const fs::path& program, const std::vector<std::string>& args,
               const fs::path& machine_file, pid_t* pid) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "OVSETUP_MACHINE=", 16) != 0) env.emplace_back(*e);
  }
  env.push_back("OVSETUP_MACHINE=" + machine_file.string());
  std::vector<char*> argv, envp;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  if (posix_spawn_file_actions_init(&actions) != 0) return kErrorNotEnoughMemory;
  if (posix_spawnattr_init(&attributes) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return kErrorNotEnoughMemory;
  }
  // A hidden program has no console: nothing to read, and what it writes is
  // the host's diagnostics.
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
  // The host's ignored or blocked signals (a broken pipe, say) are no
  // business of the child's.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const int result =
      posix_spawn(pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return result == 0 ? kErrorSuccess : SpawnError(result);
}

}  // namespace

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  std::string first;
  if (i < line.size() && line[i] == '"') {
    ++i;
    while (i < line.size() && line[i] != '"') first += line[i++];
    if (i < line.size()) ++i;
  } else {
    while (i < line.size() && !IsBlank(line[i])) first += line[i++];
  }
  args.push_back(std::move(first));
  while (i < line.size() && IsBlank(line[i])) ++i;

  std::string arg;
  bool in_arg = false;
  int quotes = 0;
  std::size_t backslashes = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (IsBlank(c) && quotes == 0) {
      if (in_arg) args.push_back(std::move(arg));
      arg.clear();
      in_arg = false;
      backslashes = 0;
      while (i < line.size() && IsBlank(line[i])) ++i;
      continue;
    }
    in_arg = true;
    if (c == '\\') {
      arg += c;
      ++backslashes;
      ++i;
    } else if (c == '"') {
      if (backslashes % 2 == 0) {
        arg.resize(arg.size() - backslashes / 2);
        ++quotes;
      } else {
        arg.resize(arg.size() - backslashes / 2 - 1);
        arg += '"';
      }
      ++i;
      backslashes = 0;
      while (i < line.size() && line[i] == '"') {
        if (++quotes == 3) {
          arg += '"';
          quotes = 0;
        }
        ++i;
      }
      if (quotes == 2) quotes = 0;
    } else {
      arg += c;
      backslashes = 0;
      ++i;
    }
  }
  if (in_arg) args.push_back(std::move(arg));
  return args;
}

struct HostProcesses::State {
  struct Child {
    std::string image;  // the program's file name, as a snapshot lists it
    std::string path;   // the program's Windows path, as it was found
    bool ended = false;
    std::uint32_t code = kStillActive;
    // Set when TerminateProcess ended it: the code it was given.
    std::optional<std::uint32_t> terminated_with;
  };
  // kSimulated: a process of the machine file's list, by its id.
  enum class Kind { kProcess, kThread, kSnapshot, kSimulated };
  struct Handle {
    Kind kind = Kind::kProcess;
    pid_t pid = 0;
    std::vector<ProcessEntry> entries;  // a snapshot's
    std::size_t next = 0;
    std::uint32_t access = kProcessAllAccess;
    std::uint32_t id = 0;         // a simulated process's
    bool ended = false;           // a simulated process seen gone
    std::uint32_t exit_code = 0;  // ... and the code it ended with
  };

  HostPlatform* owner = nullptr;
  std::mutex mutex;
  std::map<pid_t, Child> children;
  std::map<ProcessHandle, Handle> handles;
  ProcessHandle next_handle = 0x200;

  ProcessHandle Add(Handle handle) {
    const ProcessHandle h = next_handle;
    next_handle += 4;
    handles[h] = std::move(handle);
    return h;
  }

  // Takes the status of a child that has ended, without waiting; a child
  // the system no longer knows (someone else reaped it) reads as ended
  // with code 0, as there is nothing else to tell.
  void Poll(pid_t pid, Child& child) {
    if (child.ended) return;
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == pid) {
      child.ended = true;
      child.code = child.terminated_with ? *child.terminated_with : WindowsExitCode(status);
    } else if (r < 0) {
      child.ended = true;
      child.code = 0;
    }
  }

  // Reaps what has ended and forgets ended children no handle refers to.
  void Sweep() {
    for (auto it = children.begin(); it != children.end();) {
      Poll(it->first, it->second);
      bool referred = false;
      for (const auto& [h, handle] : handles) {
        if (handle.kind != Kind::kSnapshot && handle.pid == it->first) referred = true;
      }
      it = it->second.ended && !referred ? children.erase(it) : std::next(it);
    }
  }

  static WinError NextEntry(Handle& snapshot, ProcessEntry* entry) {
    if (entry == nullptr) return kErrorInvalidParameter;
    if (snapshot.next >= snapshot.entries.size()) return kErrorNoMoreFiles;
    *entry = snapshot.entries[snapshot.next++];
    return kErrorSuccess;
  }

  // The simulated process of a handle; null for any other handle.
  Handle* Simulated(ProcessHandle h) {
    auto it = handles.find(h);
    return it != handles.end() && it->second.kind == Kind::kSimulated ? &it->second : nullptr;
  }

  // Whether a handle's access allows a call needing any of `rights`.
  static bool Allows(const Handle& handle, std::uint32_t rights) {
    return (handle.access & rights) != 0;
  }

  // Whether a simulated process still runs: it is listed, and its
  // "exit_at_ms", if any, has not yet come. What fell due meanwhile happens
  // first.
  bool SimulatedRunning(Handle& handle) {
    if (handle.ended) return false;
    Machine* m = owner->CurrentMachine();
    if (m == nullptr) return true;  // nothing known to have changed
    SettleMachine(*owner, VirtualNowMs(*owner));
    m = owner->CurrentMachine();
    const json* entry = FindSimulated(m, handle.id);
    if (entry != nullptr) {
      const std::uint64_t at = ExitAt(*entry);
      if (at == 0 || at > VirtualNowMs(*owner)) return true;
      EndSimulatedProcess(*m, handle.id);
      owner->MarkChanged();
    }
    handle.ended = true;
    return false;
  }

  // WaitForSingleObject on a simulated process, in the machine's virtual
  // time: the clock moves to the moment the process ends, or by the whole
  // timeout when it does not end within it.
  std::uint32_t WaitSimulated(ProcessHandle h, std::uint32_t milliseconds, WinError* error) {
    std::uint32_t id = 0;
    {
      std::lock_guard lock(mutex);
      Handle* handle = Simulated(h);
      if (handle == nullptr) {
        *error = kErrorInvalidHandle;
        return kWaitFailed;
      }
      if (!SimulatedRunning(*handle)) return kWaitObject0;
      id = handle->id;
    }
    const json* entry = FindSimulated(owner->CurrentMachine(), id);
    const std::uint64_t at = entry == nullptr ? 0 : ExitAt(*entry);
    const std::uint64_t now = VirtualNowMs(*owner);
    if (at != 0 && (milliseconds == kInfinite || at - now <= milliseconds)) {
      for (std::uint64_t left = at > now ? at - now : 0; left > 0;) {
        const auto step = static_cast<std::uint32_t>(std::min<std::uint64_t>(left, 0xFFFFFFF0u));
        AdvanceVirtualClock(*owner, step);
        left -= step;
      }
      // By now it has ended, whether or not the clock's settling saw to it.
      if (Machine* m = owner->CurrentMachine(); m != nullptr && EndSimulatedProcess(*m, id)) {
        owner->MarkChanged();
      }
      std::lock_guard lock(mutex);
      if (Handle* handle = Simulated(h)) handle->ended = true;
      return kWaitObject0;
    }
    if (milliseconds == kInfinite) {
      // A process that never ends would hold the caller for ever.
      *error = kErrorPossibleDeadlock;
      return kWaitFailed;
    }
    AdvanceVirtualClock(*owner, milliseconds);
    std::lock_guard lock(mutex);
    Handle* handle = Simulated(h);
    if (handle == nullptr) {
      *error = kErrorInvalidHandle;
      return kWaitFailed;
    }
    return SimulatedRunning(*handle) ? kWaitTimeout : kWaitObject0;
  }

  // The child of a process or thread handle; null for any other handle.
  Child* ChildOf(ProcessHandle h, bool process_only, pid_t* pid) {
    auto it = handles.find(h);
    if (it == handles.end() || it->second.kind == Kind::kSnapshot) return nullptr;
    if (process_only && it->second.kind != Kind::kProcess) return nullptr;
    auto child = children.find(it->second.pid);
    if (child == children.end()) return nullptr;
    *pid = child->first;
    return &child->second;
  }
};

HostProcesses::HostProcesses(HostPlatform& owner)
    : owner_(owner), state_(std::make_unique<State>()) {
  state_->owner = &owner;
}

// Children still running are left to run.
HostProcesses::~HostProcesses() = default;

WinError HostProcesses::Create(std::string_view application, std::string_view command_line,
                               bool, std::uint32_t, const StartupInfo&,
                               ProcessInformation* info) {
  if (info == nullptr) return kErrorInvalidParameter;
  // Windows takes at most 32766 characters of command line; a NUL would end
  // it early on Windows and cannot be passed to a program here.
  if (command_line.size() >= kMaxCommandLine || application.size() >= kMaxCommandLine ||
      command_line.find('\0') != std::string_view::npos ||
      application.find('\0') != std::string_view::npos) {
    return kErrorInvalidParameter;
  }
  const Machine* m = owner_.CurrentMachine();
  if (m == nullptr) return kErrorCantRead;

  fs::path program;
  std::string image, windows_path;
  if (!application.empty()) {
    // An application name is used as it is: no search, no extension added.
    if (WinError e = FindProgram(*m, std::string(application), false, &program, &windows_path)) {
      return e;
    }
    image = std::string(FileNamePart(application));
  } else {
    // A program sought through the command line that is nowhere is a file
    // not found, whatever the folder or drive it was looked for in; a
    // folder where the program should be cannot be run.
    WinError not_found = kErrorFileNotFound;
    bool found = false;
    const std::vector<std::string> candidates = ProgramCandidates(command_line);
    for (std::size_t i = 0; i < candidates.size() && !found; ++i) {
      const WinError e = FindProgram(*m, candidates[i], true, &program, &windows_path);
      if (e == kErrorSuccess) {
        found = true;
        image = std::string(FileNamePart(candidates[i]));
        if (!HasExtension(image)) image += ".exe";
      } else if (i == 0 && e == kErrorAccessDenied) {
        not_found = e;
      }
    }
    if (!found) return not_found;
  }
  if (WinError e = CheckProgram(program)) return e;

  const fs::path machine_file = owner_.MachineFile();
  if (machine_file.empty()) return kErrorNotSupported;
  std::vector<std::string> args =
      SplitCommandLine(command_line.empty() ? application : command_line);
  std::string save_error;
  if (!owner_.ReleaseMachineFile(&save_error)) return kErrorWriteFault;
  m = nullptr;  // released with the machine

  pid_t pid = 0;
  if (WinError e = Spawn(program, args, fs::absolute(machine_file), &pid)) return e;

  std::lock_guard lock(state_->mutex);
  state_->Sweep();
  state_->children[pid] = State::Child{image, windows_path, false, kStillActive, {}};
  info->hProcess = state_->Add({State::Kind::kProcess, pid, {}, 0});
  info->hThread = state_->Add({State::Kind::kThread, pid, {}, 0});
  info->dwProcessId = static_cast<std::uint32_t>(pid);
  // The main thread of a Linux process has the process's id.
  info->dwThreadId = static_cast<std::uint32_t>(pid);
  return kErrorSuccess;
}

std::uint32_t HostProcesses::WaitForInputIdle(ProcessHandle process, std::uint32_t,
                                              WinError* error) {
  std::lock_guard lock(state_->mutex);
  if (State::Handle* simulated = state_->Simulated(process)) {
    // A process with windows has a message queue and is idle at once.
    const json* entry = FindSimulated(owner_.CurrentMachine(), simulated->id);
    if (!state_->SimulatedRunning(*simulated)) entry = nullptr;
    if (entry != nullptr && entry->contains("windows")) return kWaitObject0;
    *error = entry == nullptr ? kErrorInvalidHandle : kErrorNotGuiProcess;
    return kWaitFailed;
  }
  pid_t pid = 0;
  *error = state_->ChildOf(process, true, &pid) == nullptr ? kErrorInvalidHandle
                                                            : kErrorNotGuiProcess;
  return kWaitFailed;
}

std::uint32_t HostProcesses::WaitForSingleObject(ProcessHandle handle, std::uint32_t milliseconds,
                                                 WinError* error) {
  bool simulated = false;
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->handles.find(handle);
    if (it != state_->handles.end() && !State::Allows(it->second, kSynchronize)) {
      *error = kErrorAccessDenied;
      return kWaitFailed;
    }
    simulated = it != state_->handles.end() && it->second.kind == State::Kind::kSimulated;
  }
  if (simulated) return state_->WaitSimulated(handle, milliseconds, error);
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  for (;;) {
    pid_t pid = 0;
    {
      std::lock_guard lock(state_->mutex);
      State::Child* child = state_->ChildOf(handle, false, &pid);
      if (child == nullptr) {
        *error = kErrorInvalidHandle;
        return kWaitFailed;
      }
      state_->Poll(pid, *child);
      if (child->ended) return kWaitObject0;
    }
    if (milliseconds == kInfinite) {
      // Blocks outside the lock; the status is taken by the next Poll.
      siginfo_t info;
      while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 &&
             errno == EINTR) {
      }
      continue;
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (waited.count() >= milliseconds) return kWaitTimeout;
    const auto left = std::chrono::milliseconds(milliseconds) - waited;
    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(left, std::chrono::milliseconds(5)));
  }
}

WinError HostProcesses::GetExitCodeProcess(ProcessHandle process, std::uint32_t* code) {
  if (code == nullptr) return kErrorInvalidParameter;
  std::lock_guard lock(state_->mutex);
  auto it = state_->handles.find(process);
  if (it != state_->handles.end() &&
      !State::Allows(it->second, kProcessQueryInformation | kProcessQueryLimitedInformation)) {
    return kErrorAccessDenied;
  }
  if (State::Handle* simulated = state_->Simulated(process)) {
    *code = state_->SimulatedRunning(*simulated) ? kStillActive : simulated->exit_code;
    return kErrorSuccess;
  }
  pid_t pid = 0;
  State::Child* child = state_->ChildOf(process, true, &pid);
  if (child == nullptr) return kErrorInvalidHandle;
  state_->Poll(pid, *child);
  *code = child->code;
  return kErrorSuccess;
}

WinError HostProcesses::CloseHandle(ProcessHandle handle) {
  std::lock_guard lock(state_->mutex);
  if (state_->handles.erase(handle) == 0) return kErrorInvalidHandle;
  state_->Sweep();
  return kErrorSuccess;
}

WinError HostProcesses::CreateProcessSnapshot(ProcessHandle* snapshot) {
  if (snapshot == nullptr) return kErrorInvalidParameter;
  const Machine* m = owner_.CurrentMachine();
  if (m == nullptr) return kErrorCantRead;
  State::Handle handle;
  handle.kind = State::Kind::kSnapshot;
  auto list = m->document.find("processes");
  if (list != m->document.end() && list->is_array()) {
    for (const json& item : *list) {
      if (!item.is_object()) continue;
      auto id = item.find("id");
      auto image = item.find("image");
      if (id == item.end() || image == item.end() || !image->is_string()) {
        continue;
      }
      ProcessEntry entry;
      if (!Number32(*id, &entry.th32ProcessID)) continue;
      if (auto parent = item.find("parent"); parent != item.end()) {
        Number32(*parent, &entry.th32ParentProcessID);
      }
      entry.cntThreads = 1;
      if (auto threads = item.find("threads"); threads != item.end()) {
        Number32(*threads, &entry.cntThreads);
      }
      const std::string& text = image->get_ref<const std::string&>();
      if (!Utf8ToAnsi(text, m->ansi_code_page, &entry.szExeFile)) entry.szExeFile = text;
      handle.entries.push_back(std::move(entry));
    }
  }
  std::lock_guard lock(state_->mutex);
  state_->Sweep();
  for (auto& [pid, child] : state_->children) {
    if (child.ended) continue;
    ProcessEntry entry;
    entry.th32ProcessID = static_cast<std::uint32_t>(pid);
    entry.th32ParentProcessID = static_cast<std::uint32_t>(::getpid());
    entry.cntThreads = 1;
    entry.szExeFile = child.image;
    handle.entries.push_back(std::move(entry));
  }
  *snapshot = state_->Add(std::move(handle));
  return kErrorSuccess;
}

WinError HostProcesses::SnapshotFirst(ProcessHandle snapshot, ProcessEntry* entry) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->handles.find(snapshot);
  if (it == state_->handles.end() || it->second.kind != State::Kind::kSnapshot) {
    return kErrorInvalidHandle;
  }
  it->second.next = 0;
  return State::NextEntry(it->second, entry);
}

WinError HostProcesses::SnapshotNext(ProcessHandle snapshot, ProcessEntry* entry) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->handles.find(snapshot);
  if (it == state_->handles.end() || it->second.kind != State::Kind::kSnapshot) {
    return kErrorInvalidHandle;
  }
  return State::NextEntry(it->second, entry);
}

void HostProcesses::Reset() {
  std::lock_guard lock(state_->mutex);
  state_->handles.clear();
  state_->Sweep();
}

}  // namespace ovsetup::platform::host

namespace ovsetup::platform::host {

WinError HostProcesses::EnumProcesses(std::uint32_t* ids, std::uint32_t bytes,
                                      std::uint32_t* bytes_returned) {
  if (bytes_returned == nullptr || (ids == nullptr && bytes != 0)) return kErrorInvalidParameter;
  Machine* m = owner_.CurrentMachine();
  if (m == nullptr) return kErrorCantRead;
  SettleMachine(owner_, VirtualNowMs(owner_));
  m = owner_.CurrentMachine();
  std::vector<std::uint32_t> all;
  auto list = m->document.find("processes");
  if (list != m->document.end() && list->is_array()) {
    for (const json& item : *list) {
      std::uint32_t id = 0;
      if (item.is_object() && item.contains("id") && Number32(item["id"], &id)) all.push_back(id);
    }
  }
  {
    std::lock_guard lock(state_->mutex);
    state_->Sweep();
    for (const auto& [pid, child] : state_->children) {
      if (!child.ended) all.push_back(static_cast<std::uint32_t>(pid));
    }
  }
  const std::size_t room = bytes / sizeof(std::uint32_t);
  const std::size_t count = std::min(room, all.size());
  std::copy_n(all.begin(), count, ids);
  *bytes_returned = static_cast<std::uint32_t>(count * sizeof(std::uint32_t));
  return kErrorSuccess;
}

WinError HostProcesses::OpenProcess(std::uint32_t access, bool, std::uint32_t process_id,
                                    ProcessHandle* process) {
  if (process == nullptr) return kErrorInvalidParameter;
  // The idle process cannot be opened, by anyone.
  if (process_id == 0) return kErrorInvalidParameter;
  Machine* m = owner_.CurrentMachine();
  if (m == nullptr) return kErrorCantRead;
  SettleMachine(owner_, VirtualNowMs(owner_));
  m = owner_.CurrentMachine();
  if (const json* entry = FindSimulated(m, process_id); entry != nullptr) {
    if (auto guarded = entry->find("protected");
        guarded != entry->end() && *guarded == true) {
      return kErrorAccessDenied;
    }
    State::Handle handle;
    handle.kind = State::Kind::kSimulated;
    handle.access = access;
    handle.id = process_id;
    std::lock_guard lock(state_->mutex);
    *process = state_->Add(std::move(handle));
    return kErrorSuccess;
  }
  std::lock_guard lock(state_->mutex);
  state_->Sweep();
  auto child = state_->children.find(static_cast<pid_t>(process_id));
  if (child == state_->children.end() || child->second.ended) return kErrorInvalidParameter;
  State::Handle handle;
  handle.kind = State::Kind::kProcess;
  handle.pid = child->first;
  handle.access = access;
  *process = state_->Add(std::move(handle));
  return kErrorSuccess;
}

WinError HostProcesses::GetModuleFileNameExA(ProcessHandle process, std::uint32_t size,
                                            std::string* path) {
  if (path == nullptr) return kErrorInvalidParameter;
  std::lock_guard lock(state_->mutex);
  auto it = state_->handles.find(process);
  if (it == state_->handles.end() || (it->second.kind != State::Kind::kProcess &&
                                      it->second.kind != State::Kind::kSimulated)) {
    return kErrorInvalidHandle;
  }
  State::Handle& handle = it->second;
  if ((handle.access & (kProcessQueryInformation | kProcessVmRead)) !=
      (kProcessQueryInformation | kProcessVmRead)) {
    return kErrorAccessDenied;
  }
  std::string found;
  if (handle.kind == State::Kind::kSimulated) {
    // An ended process has no modules left to read.
    if (!state_->SimulatedRunning(handle)) return kErrorPartialCopy;
    Machine* m = owner_.CurrentMachine();
    const json* entry = FindSimulated(m, handle.id);
    auto listed = entry == nullptr ? json::const_iterator() : entry->find("path");
    // A process whose module list this process cannot read (a 64-bit one
    // asked from a 32-bit one) has no "path".
    if (entry == nullptr || listed == entry->end() || !listed->is_string()) {
      return kErrorPartialCopy;
    }
    const std::string& text = listed->get_ref<const std::string&>();
    if (!Utf8ToAnsi(text, m->ansi_code_page, &found)) return kErrorPartialCopy;
  } else {
    pid_t pid = 0;
    State::Child* child = state_->ChildOf(process, true, &pid);
    if (child == nullptr) return kErrorInvalidHandle;
    state_->Poll(pid, *child);
    if (child->ended) return kErrorPartialCopy;
    found = child->path;
  }
  if (size == 0) return kErrorInsufficientBuffer;
  if (found.size() > size - 1) found.resize(size - 1);
  *path = std::move(found);
  return kErrorSuccess;
}

WinError HostProcesses::TerminateProcess(ProcessHandle process, std::uint32_t exit_code) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->handles.find(process);
  if (it == state_->handles.end() || (it->second.kind != State::Kind::kProcess &&
                                      it->second.kind != State::Kind::kSimulated)) {
    return kErrorInvalidHandle;
  }
  State::Handle& handle = it->second;
  if (!State::Allows(handle, kProcessTerminate)) return kErrorAccessDenied;
  if (handle.kind == State::Kind::kSimulated) {
    // An ended process cannot be ended again.
    if (!state_->SimulatedRunning(handle)) return kErrorAccessDenied;
    Machine* m = owner_.CurrentMachine();
    const json* entry = FindSimulated(m, handle.id);
    if (auto refusal = entry->find("terminate");
        refusal != entry->end() && *refusal == "denied") {
      return kErrorAccessDenied;
    }
    const std::uint32_t id = handle.id;
    EndSimulatedProcess(*m, id);
    owner_.MarkChanged();
    for (auto& [h, other] : state_->handles) {
      if (other.kind == State::Kind::kSimulated && other.id == id && !other.ended) {
        other.ended = true;
        other.exit_code = exit_code;
      }
    }
    return kErrorSuccess;
  }
  pid_t pid = 0;
  State::Child* child = state_->ChildOf(process, true, &pid);
  if (child == nullptr) return kErrorInvalidHandle;
  state_->Poll(pid, *child);
  if (child->ended) return kErrorAccessDenied;
  if (::kill(pid, SIGKILL) != 0) return kErrorAccessDenied;
  child->terminated_with = exit_code;
  return kErrorSuccess;
}

}  // namespace ovsetup::platform::host
