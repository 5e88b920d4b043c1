// Processes on the Windows API: CreateProcessA and the waits, the ToolHelp
// process snapshot (the ANSI entries), and the calling thread's message
// pump.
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

WinError Win32Processes::EnumProcesses(std::uint32_t*, std::uint32_t, std::uint32_t*) {
  return kErrorCallNotImplemented;
}
WinError Win32Processes::OpenProcess(std::uint32_t, bool, std::uint32_t, ProcessHandle*) {
  return kErrorCallNotImplemented;
}
WinError Win32Processes::GetModuleFileNameExA(ProcessHandle, std::uint32_t, std::string*) {
  return kErrorCallNotImplemented;
}
WinError Win32Processes::TerminateProcess(ProcessHandle, std::uint32_t) {
  return kErrorCallNotImplemented;
}

}  // namespace ovsetup::platform::win32
