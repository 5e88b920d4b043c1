// The shell (ShellExecuteA): hands a document or address to the program the
// user has registered for it. The name differs from the Win32 one so that
// the <windows.h> macro cannot rename it.
#pragma once

#include <cstdint>
#include <string_view>

namespace ovsetup::platform {

// ShowWindow commands.
inline constexpr int kSwHide = 0;
inline constexpr int kSwShowNormal = 1;
inline constexpr int kSwShowMinimized = 2;
inline constexpr int kSwShowMaximized = 3;

class Shell {
 public:
  virtual ~Shell() = default;

  // ShellExecuteA with no owner window. Empty `parameters` or `directory`
  // are passed as none. Returns what ShellExecuteA returns: a value above
  // 32 on success, else an error code.
  virtual std::uintptr_t Execute(std::string_view verb, std::string_view file,
                                 std::string_view parameters, std::string_view directory,
                                 int show) = 0;
};

}  // namespace ovsetup::platform
