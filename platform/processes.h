// Processes: CreateProcessA with its start-up record, WaitForInputIdle,
// WaitForSingleObject on a process, GetExitCodeProcess, CloseHandle, the
// ToolHelp process snapshot, letting the host handle its pending window
// messages, and other processes by id: EnumProcesses, OpenProcess,
// GetModuleFileNameExA of the main module, TerminateProcess. (Create is CreateProcessA: <windows.h> makes CreateProcess a
// macro.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/shell.h"    // kSwHide
#include "platform/threads.h"  // kInfinite, the wait results
#include "platform/win_error.h"

namespace ovsetup::platform {

using ProcessHandle = std::uintptr_t;

inline constexpr std::uint32_t kStillActive = 259;

inline constexpr std::uint32_t kStartfUseShowWindow = 0x01;
inline constexpr std::uint32_t kStartfForceOnFeedback = 0x40;
inline constexpr std::uint32_t kNormalPriorityClass = 0x20;
inline constexpr std::uint32_t kTh32csSnapProcess = 0x2;

inline constexpr std::uint32_t kProcessTerminate = 0x0001;
inline constexpr std::uint32_t kProcessVmRead = 0x0010;
inline constexpr std::uint32_t kProcessQueryInformation = 0x0400;
inline constexpr std::uint32_t kSynchronize = 0x00100000;

// GetModuleFileNameExA of a 64-bit process asked from a 32-bit one.
inline constexpr WinError kErrorPartialCopy = 299;
// A wait that could never end (ERROR_POSSIBLE_DEADLOCK): the simulated
// machine answers it instead of hanging.
inline constexpr WinError kErrorPossibleDeadlock = 1131;

// The members of STARTUPINFOA the library sets; the others are zero, and
// cb is the record's size.
struct StartupInfo {
  std::uint32_t dwFlags = 0;
  std::uint16_t wShowWindow = 0;
};

// PROCESS_INFORMATION.
struct ProcessInformation {
  ProcessHandle hProcess = 0;
  ProcessHandle hThread = 0;
  std::uint32_t dwProcessId = 0;
  std::uint32_t dwThreadId = 0;
};

// PROCESSENTRY32: the members a walk reads.
struct ProcessEntry {
  std::uint32_t th32ProcessID = 0;
  std::uint32_t th32ParentProcessID = 0;
  std::uint32_t cntThreads = 0;
  // The executable: its file name on Windows NT, its full path on 9x.
  std::string szExeFile;
};

class Processes {
 public:
  virtual ~Processes() = default;

  // CreateProcessA with no security attributes, the caller's environment
  // and current folder. `application` empty means none: the program is
  // the command line's first token, found as Windows finds it. *info is set
  // only on success.
  [[nodiscard]] virtual WinError Create(std::string_view application, std::string_view command_line,
                                        bool inherit_handles, std::uint32_t creation_flags,
                                        const StartupInfo& startup, ProcessInformation* info) = 0;
  // WaitForInputIdle: kWaitObject0, kWaitTimeout or kWaitFailed (with
  // *error; a program with no message queue fails at once).
  virtual std::uint32_t WaitForInputIdle(ProcessHandle process, std::uint32_t milliseconds,
                                         WinError* error) = 0;
  // WaitForSingleObject on a process or thread handle.
  virtual std::uint32_t WaitForSingleObject(ProcessHandle handle, std::uint32_t milliseconds,
                                            WinError* error) = 0;
  // GetExitCodeProcess: kStillActive while it runs.
  [[nodiscard]] virtual WinError GetExitCodeProcess(ProcessHandle process,
                                                    std::uint32_t* code) = 0;
  // CloseHandle on a process or thread handle.
  virtual WinError CloseHandle(ProcessHandle handle) = 0;

  // CreateToolhelp32Snapshot(kTh32csSnapProcess, 0).
  [[nodiscard]] virtual WinError CreateProcessSnapshot(ProcessHandle* snapshot) = 0;
  // Process32First and Process32Next: kErrorNoMoreFiles after the last.
  [[nodiscard]] virtual WinError SnapshotFirst(ProcessHandle snapshot, ProcessEntry* entry) = 0;
  [[nodiscard]] virtual WinError SnapshotNext(ProcessHandle snapshot, ProcessEntry* entry) = 0;

  // Application.ProcessMessages: the calling thread's pending window
  // messages dispatched, without waiting for more.
  virtual void ProcessPendingMessages() = 0;

  // EnumProcesses into room for `bytes` / 4 ids; *bytes_returned is the
  // bytes filled (all of them when there may be more processes).
  [[nodiscard]] virtual WinError EnumProcesses(std::uint32_t* ids, std::uint32_t bytes,
                                               std::uint32_t* bytes_returned) = 0;
  // OpenProcess: kErrorInvalidParameter for an id no process has,
  // kErrorAccessDenied for one the caller may not open. *process set only
  // on success; closed with CloseHandle.
  [[nodiscard]] virtual WinError OpenProcess(std::uint32_t access, bool inherit_handle,
                                             std::uint32_t process_id,
                                             ProcessHandle* process) = 0;
  // GetModuleFileNameExA(process, NULL, buffer, size): the path of the
  // process's main module, cut to `size` - 1 characters.
  [[nodiscard]] virtual WinError GetModuleFileNameExA(ProcessHandle process, std::uint32_t size,
                                                     std::string* path) = 0;
  // TerminateProcess.
  [[nodiscard]] virtual WinError TerminateProcess(ProcessHandle process,
                                                  std::uint32_t exit_code) = 0;
};

}  // namespace ovsetup::platform
