// Global memory on the Windows API.
#include "platform/win32/win32_platform.h"

#include <windows.h>

namespace ovsetup::platform::win32 {

static_assert(kGmemFixed == GMEM_FIXED && kGmemZeroInit == GMEM_ZEROINIT);

void* Win32Memory::GlobalAlloc(std::uint32_t flags, std::size_t bytes, WinError* error) {
  HGLOBAL block = ::GlobalAlloc(flags, bytes);
  if (block == nullptr) *error = ::GetLastError();
  return block;
}

void* Win32Memory::GlobalFree(void* block, WinError* error) {
  HGLOBAL left = ::GlobalFree(static_cast<HGLOBAL>(block));
  if (left != nullptr) *error = ::GetLastError();
  return left;
}

}  // namespace ovsetup::platform::win32
