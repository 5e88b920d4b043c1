// The system's folders and the process's error mode: GetSystemDirectoryA,
// GetWindowsDirectoryA and SetErrorMode.
#pragma once

#include <cstdint>

#include "platform/win_error.h"

namespace ovsetup::platform {

inline constexpr std::uint32_t kSemFailCriticalErrors = 0x0001;
inline constexpr std::uint32_t kSemNoOpenFileErrorBox = 0x8000;

class System {
 public:
  virtual ~System() = default;

  // SetErrorMode: sets the mode and answers the one it replaces.
  virtual std::uint32_t SetErrorMode(std::uint32_t mode) = 0;
  // GetSystemDirectoryA and GetWindowsDirectoryA into `buffer` of `size`
  // characters: the length written (without the NUL, no trailing
  // backslash), or, when it does not fit, the size needed with the NUL and
  // nothing written; 0 with *error when the call fails.
  virtual std::uint32_t GetSystemDirectoryA(char* buffer, std::uint32_t size, WinError* error) = 0;
  virtual std::uint32_t GetWindowsDirectoryA(char* buffer, std::uint32_t size, WinError* error) = 0;
};

}  // namespace ovsetup::platform
