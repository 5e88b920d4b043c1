// Modules on the Windows API: LoadLibraryA, GetProcAddress, FreeLibrary, and
// the library's own file name.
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

// The image this code is linked into: the DLL, or the program for a test
// that links the platform in.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace ovsetup::platform::win32 {
namespace {

constexpr DWORD kLongestPath = 32768;

WinError ModuleFileName(HMODULE module, std::uint32_t size, std::string* path) {
  if (path == nullptr) return kErrorInvalidParameter;
  if (size == 0) return kErrorInsufficientBuffer;
  // No path is longer than the longest Windows has: room beyond it is none
  // of this call's to allocate.
  const DWORD room = size < kLongestPath ? size : kLongestPath;
  std::string buffer(room, '\0');
  const DWORD length = ::GetModuleFileNameA(module, buffer.data(), room);
  if (length == 0) return ::GetLastError();
  // A path that does not fit is cut: XP fills the whole buffer without a
  // NUL, later systems leave room for one; both give room - 1 characters.
  buffer.resize(length < room ? length : room - 1);
  *path = std::move(buffer);
  return kErrorSuccess;
}

}  // namespace

WinError Win32Modules::GetOwnModuleFileName(std::uint32_t size, std::string* path) {
  return ModuleFileName(reinterpret_cast<HMODULE>(&__ImageBase), size, path);
}

WinError Win32Modules::GetExecutableFileName(std::uint32_t size, std::string* path) {
  return ModuleFileName(nullptr, size, path);
}

}  // namespace ovsetup::platform::win32
