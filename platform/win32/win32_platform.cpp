// Debug output, message boxes, version information and COM on the real
// Windows API. The registry is in registry.cpp.
#include "platform/win32/win32_platform.h"

#include <cstring>
#include <string>

#include <windows.h>
#include <objbase.h>

// <windows.h> maps GetVersionEx to GetVersionExA; the member of the same
// name is ours, and the ANSI function is called by its own name below.
#undef GetVersionEx

namespace ovsetup::platform::win32 {

void Win32DebugOutput::Write(std::string_view line) {
  const std::string text(line);
  ::OutputDebugStringA(text.c_str());
}

int Win32MessageBoxes::Show(std::string_view text, std::string_view caption,
                            std::uint32_t style) {
  const std::string t(text), c(caption);
  // 0 is MessageBoxA's failure; Wine without a display answers -1.
  const int answer = ::MessageBoxA(nullptr, t.c_str(), c.c_str(), style);
  return answer > 0 ? answer : 0;
}

bool Win32VersionInfo::GetVersionEx(OsVersionInfoEx* info, WinError* last_error) {
  OSVERSIONINFOEXA raw;
  std::memset(&raw, 0, sizeof raw);
  static_assert(sizeof raw == 156, "OSVERSIONINFOEXA as the system expects it");
  raw.dwOSVersionInfoSize = sizeof raw;
  ::SetLastError(ERROR_SUCCESS);
  if (!::GetVersionExA(reinterpret_cast<OSVERSIONINFOA*>(&raw))) {
    *last_error = ::GetLastError();
    return false;
  }
  info->major_version = raw.dwMajorVersion;
  info->minor_version = raw.dwMinorVersion;
  info->build_number = raw.dwBuildNumber;
  info->platform_id = raw.dwPlatformId;
  info->csd_version.assign(raw.szCSDVersion, strnlen(raw.szCSDVersion, sizeof raw.szCSDVersion));
  info->service_pack_major = raw.wServicePackMajor;
  info->service_pack_minor = raw.wServicePackMinor;
  info->suite_mask = raw.wSuiteMask;
  info->product_type = raw.wProductType;
  return true;
}

namespace {

using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);

// Windows before XP SP2 has no IsWow64Process, so it is looked up instead
// of linked.
IsWow64ProcessFn FindIsWow64Process() {
  HMODULE kernel32 = ::GetModuleHandleA("kernel32");
  if (kernel32 == nullptr) return nullptr;
  // Through void*: FARPROC's type says nothing about the real signature.
  return reinterpret_cast<IsWow64ProcessFn>(
      reinterpret_cast<void*>(::GetProcAddress(kernel32, "IsWow64Process")));
}

}  // namespace

bool Win32VersionInfo::HasIsWow64Process() { return FindIsWow64Process() != nullptr; }

WinError Win32VersionInfo::IsWow64Process(bool* wow64) {
  IsWow64ProcessFn query = FindIsWow64Process();
  if (query == nullptr) return ERROR_PROC_NOT_FOUND;
  BOOL answer = FALSE;
  if (!query(::GetCurrentProcess(), &answer)) return ::GetLastError();
  *wow64 = answer != FALSE;
  return kErrorSuccess;
}

bool Win32ComRuntime::Initialize() { return SUCCEEDED(::CoInitialize(nullptr)); }

void Win32ComRuntime::Uninitialize() { ::CoUninitialize(); }

}  // namespace ovsetup::platform::win32
