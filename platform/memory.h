// Global memory blocks: GlobalAlloc and GlobalFree, for the buffers that
// Windows-shaped calls fill.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win_error.h"

namespace ovsetup::platform {

inline constexpr std::uint32_t kGmemFixed = 0x0000;
inline constexpr std::uint32_t kGmemZeroInit = 0x0040;
inline constexpr std::uint32_t kGptr = kGmemFixed | kGmemZeroInit;

class Memory {
 public:
  virtual ~Memory() = default;

  // GlobalAlloc with GMEM_FIXED (and GMEM_ZEROINIT when asked): the block,
  // or null with *error (kErrorNotEnoughMemory) when it cannot be had.
  virtual void* GlobalAlloc(std::uint32_t flags, std::size_t bytes, WinError* error) = 0;
  // GlobalFree: null when freed; the block itself (and *error) when it is
  // no block of this facility.
  virtual void* GlobalFree(void* block, WinError* error) = 0;
};

}  // namespace ovsetup::platform
