// The system's folders and the error mode on the Windows API.
#include <windows.h>

#include "platform/win32/win32_platform.h"

namespace ovsetup::platform::win32 {
namespace {

// Both calls answer alike: the length written, the size needed with the NUL
// when it does not fit (writing nothing), 0 on failure.
template <typename Call>
std::uint32_t Folder(Call call, char* buffer, std::uint32_t size, WinError* error) {
  // A buffer of no characters is a question of size: nothing to write to.
  const UINT length = call(size == 0 ? nullptr : buffer, size);
  if (length == 0 && error != nullptr) *error = ::GetLastError();
  return length;
}

}  // namespace

std::uint32_t Win32System::SetErrorMode(std::uint32_t mode) { return ::SetErrorMode(mode); }

std::uint32_t Win32System::GetSystemDirectoryA(char* buffer, std::uint32_t size, WinError* error) {
  return Folder([](char* b, UINT s) { return ::GetSystemDirectoryA(b, s); }, buffer, size, error);
}

std::uint32_t Win32System::GetWindowsDirectoryA(char* buffer, std::uint32_t size,
                                                WinError* error) {
  return Folder([](char* b, UINT s) { return ::GetWindowsDirectoryA(b, s); }, buffer, size, error);
}

}  // namespace ovsetup::platform::win32
