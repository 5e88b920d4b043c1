// Modules loaded at run time: LoadLibraryA (the standard search order, or
// a full path), GetProcAddress and FreeLibrary; and GetModuleFileNameA of
// the library's own module and of the process's executable. (Load is LoadLibraryA: <windows.h> makes
// LoadLibrary a macro.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win_error.h"

namespace ovsetup::platform {

using ModuleHandle = std::uintptr_t;

inline constexpr WinError kErrorModNotFound = 126;
inline constexpr WinError kErrorProcNotFound = 127;
inline constexpr WinError kErrorBadExeFormat = 193;
inline constexpr WinError kErrorDllInitFailed = 1114;

class Modules {
 public:
  virtual ~Modules() = default;

  // LoadLibraryA: *module is set only on success; kErrorModNotFound when no
  // folder of the search order holds it, kErrorBadExeFormat when it is no
  // module this process can load.
  [[nodiscard]] virtual WinError Load(std::string_view name, ModuleHandle* module) = 0;
  // GetProcAddress by name: null with *error (kErrorProcNotFound) when the
  // module exports no such entry.
  virtual void* GetProcAddress(ModuleHandle module, std::string_view name, WinError* error) = 0;
  // FreeLibrary.
  virtual WinError FreeLibrary(ModuleHandle module) = 0;
  // GetModuleFileNameA(the library's own module, buffer, size): its full
  // path, cut to `size` - 1 characters.
  [[nodiscard]] virtual WinError GetOwnModuleFileName(std::uint32_t size, std::string* path) = 0;
  // GetModuleFileNameA(NULL, buffer, size): the process's executable, cut
  // as above.
  [[nodiscard]] virtual WinError GetExecutableFileName(std::uint32_t size, std::string* path) = 0;
};

}  // namespace ovsetup::platform
