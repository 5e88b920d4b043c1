// Modules on the Windows API: LoadLibraryA, GetProcAddress, FreeLibrary.
#include "platform/win32/win32_platform.h"

#include <string>

#include <windows.h>

namespace ovsetup::platform::win32 {

WinError Win32Modules::Load(std::string_view name, ModuleHandle* module) {
  if (module == nullptr) return kErrorInvalidParameter;
  // The call would stop at a NUL and load another name than the one asked.
  if (name.find('\0') != std::string_view::npos) return kErrorModNotFound;
  const std::string text(name);
  HMODULE loaded = ::LoadLibraryA(text.c_str());
  if (loaded == nullptr) return ::GetLastError();
  *module = reinterpret_cast<ModuleHandle>(loaded);
  return kErrorSuccess;
}

void* Win32Modules::GetProcAddress(ModuleHandle module, std::string_view name, WinError* error) {
  WinError ignored = 0;
  if (error == nullptr) error = &ignored;
  if (name.empty() || name.find('\0') != std::string_view::npos) {
    *error = kErrorProcNotFound;
    return nullptr;
  }
  const std::string text(name);
  FARPROC entry = ::GetProcAddress(reinterpret_cast<HMODULE>(module), text.c_str());
  if (entry == nullptr) {
    *error = ::GetLastError();
    return nullptr;
  }
  return reinterpret_cast<void*>(entry);
}

WinError Win32Modules::FreeLibrary(ModuleHandle module) {
  if (!::FreeLibrary(reinterpret_cast<HMODULE>(module))) return ::GetLastError();
  return kErrorSuccess;
}

}  // namespace ovsetup::platform::win32

namespace ovsetup::platform::win32 {

WinError Win32Modules::GetOwnModuleFileName(std::uint32_t, std::string*) {
  return kErrorCallNotImplemented;
}

}  // namespace ovsetup::platform::win32
