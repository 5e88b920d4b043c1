// The library's own resources: FindResourceA, SizeofResource, and
// LoadResource with LockResource, on the module of this library. (The
// members' names differ from the calls' so that <windows.h> macros cannot
// rename them.)
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/win_error.h"

namespace ovsetup::platform {

using ResourceHandle = std::uintptr_t;

inline constexpr WinError kErrorResourceDataNotFound = 1812;
inline constexpr WinError kErrorResourceTypeNotFound = 1813;
inline constexpr WinError kErrorResourceNameNotFound = 1814;

class Resources {
 public:
  virtual ~Resources() = default;

  // FindResourceA on this library's module, name and type by string (case
  // does not matter, as on Windows). *resource is set only on success;
  // kErrorResourceTypeNotFound or kErrorResourceNameNotFound otherwise.
  [[nodiscard]] virtual WinError Find(std::string_view name, std::string_view type,
                                              ResourceHandle* resource) = 0;
  // SizeofResource: its size in bytes, 0 for a handle that is none.
  virtual std::uint32_t Size(ResourceHandle resource) = 0;
  // LoadResource and LockResource: its bytes, valid while the library is
  // loaded; null for a handle that is none.
  virtual const void* Load(ResourceHandle resource) = 0;
};

}  // namespace ovsetup::platform
