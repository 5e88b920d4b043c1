// Initialization files ("profiles": [section] and key=value lines), as
// WritePrivateProfileStringA writes them. The name differs from the Win32
// one so that the <windows.h> macro cannot rename it.
#pragma once

#include <string_view>

#include "platform/win_error.h"

namespace ovsetup::platform {

class Profiles {
 public:
  virtual ~Profiles() = default;

  // WritePrivateProfileStringA(section, key, value, path): sets `key` in
  // `section` of the file at `path`, creating the file or the section when
  // missing. Section and key names match without regard to letter case.
  [[nodiscard]] virtual WinError WriteProfileString(std::string_view path,
                                                    std::string_view section,
                                                    std::string_view key,
                                                    std::string_view value) = 0;
};

}  // namespace ovsetup::platform
