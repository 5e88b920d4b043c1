// Processes on the Windows API: CreateProcessA and the waits, the ToolHelp
// process snapshot (the ANSI entries), the calling thread's message pump,
// and processes by id (psapi's list and module names, OpenProcess,
// TerminateProcess).
#include "platform/win32/win32_platform.h"

#include <cstring>
#include <string>
#include <vector>

#include <windows.h>
#include <tlhelp32.h>

// The ANSI forms, whatever the character set of the build.
#undef Process32First
#undef Process32Next
#undef PROCESSENTRY32

namespace ovsetup::platform::win32 {
namespace {

HANDLE Raw(ProcessHandle handle) { return reinterpret_cast<HANDLE>(handle); }

void Copy(const PROCESSENTRY32& raw, ProcessEntry* entry) {
  entry->th32ProcessID = raw.th32ProcessID;
  entry->th32ParentProcessID = raw.th32ParentProcessID;
  entry->cntThreads = raw.cntThreads;
  entry->szExeFile.assign(raw.szExeFile, ::strnlen(raw.szExeFile, sizeof raw.szExeFile));
}

}  // namespace

WinError Win32Processes::Create(std::string_view application, std::string_view command_line,
                                bool inherit_handles, std::uint32_t creation_flags,
                                const StartupInfo& startup, ProcessInformation* info) {
  if (info == nullptr) return kErrorInvalidParameter;
  if (application.find('\0') != std::string_view::npos ||
      command_line.find('\0') != std::string_view::npos) {
    return kErrorInvalidParameter;
  }
  STARTUPINFOA start;
  std::memset(&start, 0, sizeof start);
  start.cb = sizeof start;
  start.dwFlags = startup.dwFlags;
  start.wShowWindow = startup.wShowWindow;
  const std::string application_text(application);
  // The call may write into the command line: a copy of its own.
  std::vector<char> line(command_line.begin(), command_line.end());
  line.push_back('\0');
  PROCESS_INFORMATION started;
  std::memset(&started, 0, sizeof started);
  if (!::CreateProcessA(application.empty() ? nullptr : application_text.c_str(), line.data(),
                        nullptr, nullptr, inherit_handles ? TRUE : FALSE, creation_flags, nullptr,
                        nullptr, &start, &started)) {
    return ::GetLastError();
  }
  info->hProcess = reinterpret_cast<ProcessHandle>(started.hProcess);
  info->hThread = reinterpret_cast<ProcessHandle>(started.hThread);
  info->dwProcessId = started.dwProcessId;
  info->dwThreadId = started.dwThreadId;
  return kErrorSuccess;
}

std::uint32_t Win32Processes::WaitForInputIdle(ProcessHandle process, std::uint32_t milliseconds,
                                               WinError* error) {
  // It does not always set the last error when it fails.
  ::SetLastError(kErrorSuccess);
  const DWORD result = ::WaitForInputIdle(Raw(process), milliseconds);
  if (result == WAIT_FAILED) *error = ::GetLastError();
  return result;
}

std::uint32_t Win32Processes::WaitForSingleObject(ProcessHandle handle, std::uint32_t milliseconds,
                                                  WinError* error) {
  const DWORD result = ::WaitForSingleObject(Raw(handle), milliseconds);
  if (result == WAIT_FAILED) *error = ::GetLastError();
  return result;
}

WinError Win32Processes::GetExitCodeProcess(ProcessHandle process, std::uint32_t* code) {
  DWORD exit_code = 0;
  if (!::GetExitCodeProcess(Raw(process), &exit_code)) return ::GetLastError();
  *code = exit_code;
  return kErrorSuccess;
}

WinError Win32Processes::CloseHandle(ProcessHandle handle) {
  if (!::CloseHandle(Raw(handle))) return ::GetLastError();
  return kErrorSuccess;
}

WinError Win32Processes::CreateProcessSnapshot(ProcessHandle* snapshot) {
  if (snapshot == nullptr) return kErrorInvalidParameter;
  HANDLE taken = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (taken == INVALID_HANDLE_VALUE) return ::GetLastError();
  *snapshot = reinterpret_cast<ProcessHandle>(taken);
  return kErrorSuccess;
}

WinError Win32Processes::SnapshotFirst(ProcessHandle snapshot, ProcessEntry* entry) {
  PROCESSENTRY32 raw;
  std::memset(&raw, 0, sizeof raw);
  raw.dwSize = sizeof raw;
  if (!::Process32First(Raw(snapshot), &raw)) return ::GetLastError();
  Copy(raw, entry);
  return kErrorSuccess;
}

WinError Win32Processes::SnapshotNext(ProcessHandle snapshot, ProcessEntry* entry) {
  PROCESSENTRY32 raw;
  std::memset(&raw, 0, sizeof raw);
  raw.dwSize = sizeof raw;
  if (!::Process32Next(Raw(snapshot), &raw)) return ::GetLastError();
  Copy(raw, entry);
  return kErrorSuccess;
}

void Win32Processes::ProcessPendingMessages() {
  MSG message;
  while (::PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      // The host's own loop must still see that it is asked to end.
      ::PostQuitMessage(static_cast<int>(message.wParam));
      return;
    }
    ::TranslateMessage(&message);
    ::DispatchMessageA(&message);
  }
}

}  // namespace ovsetup::platform::win32

namespace ovsetup::platform::win32 {

namespace {

// psapi.dll's calls, looked up at first use: a system without the DLL still
// loads the library, and only these calls fail there.
struct Psapi {
  using EnumProcessesFn = BOOL(WINAPI*)(DWORD*, DWORD, DWORD*);
  using GetModuleFileNameExAFn = DWORD(WINAPI*)(HANDLE, HMODULE, LPSTR, DWORD);
  EnumProcessesFn enum_processes = nullptr;
  GetModuleFileNameExAFn module_file_name = nullptr;
};

// Loaded once and kept for the life of the process: freeing it when the
// library unloads would mean calling FreeLibrary under the loader's lock.
const Psapi& PsapiCalls() {
  static const Psapi calls = [] {
    Psapi found;
    HMODULE psapi = ::LoadLibraryA("psapi.dll");
    if (psapi == nullptr) return found;
    // Through void*: FARPROC is no function type these are.
    found.enum_processes = reinterpret_cast<Psapi::EnumProcessesFn>(
        reinterpret_cast<void*>(::GetProcAddress(psapi, "EnumProcesses")));
    found.module_file_name = reinterpret_cast<Psapi::GetModuleFileNameExAFn>(
        reinterpret_cast<void*>(::GetProcAddress(psapi, "GetModuleFileNameExA")));
    return found;
  }();
  return calls;
}

constexpr DWORD kLongestPath = 32768;

}  // namespace

WinError Win32Processes::EnumProcesses(std::uint32_t* ids, std::uint32_t bytes,
                                       std::uint32_t* bytes_returned) {
  if (bytes_returned == nullptr || (ids == nullptr && bytes != 0)) return kErrorInvalidParameter;
  const Psapi& psapi = PsapiCalls();
  if (psapi.enum_processes == nullptr) return kErrorCallNotImplemented;
  const std::uint32_t count = bytes / sizeof(DWORD);
  std::vector<DWORD> found(count);
  DWORD filled = 0;
  if (!psapi.enum_processes(found.data(), count * sizeof(DWORD), &filled)) {
    return ::GetLastError();
  }
  const std::uint32_t listed = filled / sizeof(DWORD) < count ? filled / sizeof(DWORD) : count;
  for (std::uint32_t i = 0; i < listed; ++i) ids[i] = found[i];
  *bytes_returned = listed * sizeof(DWORD);
  return kErrorSuccess;
}

WinError Win32Processes::OpenProcess(std::uint32_t access, bool inherit_handle,
                                     std::uint32_t process_id, ProcessHandle* process) {
  if (process == nullptr) return kErrorInvalidParameter;
  HANDLE opened = ::OpenProcess(access, inherit_handle ? TRUE : FALSE, process_id);
  if (opened == nullptr) return ::GetLastError();
  *process = reinterpret_cast<ProcessHandle>(opened);
  return kErrorSuccess;
}

WinError Win32Processes::GetModuleFileNameExA(ProcessHandle process, std::uint32_t size,
                                              std::string* path) {
  if (path == nullptr) return kErrorInvalidParameter;
  const Psapi& psapi = PsapiCalls();
  if (psapi.module_file_name == nullptr) return kErrorCallNotImplemented;
  if (size == 0) return kErrorInsufficientBuffer;
  const DWORD room = size < kLongestPath ? size : kLongestPath;
  std::string buffer(room, '\0');
  const DWORD length = psapi.module_file_name(Raw(process), nullptr, buffer.data(), room);
  if (length == 0) return ::GetLastError();
  // Cut to room - 1 characters and a NUL when it does not fit.
  buffer.resize(length < room ? length : room - 1);
  *path = std::move(buffer);
  return kErrorSuccess;
}

WinError Win32Processes::TerminateProcess(ProcessHandle process, std::uint32_t exit_code) {
  return ::TerminateProcess(Raw(process), exit_code) ? kErrorSuccess : ::GetLastError();
}

}  // namespace ovsetup::platform::win32
