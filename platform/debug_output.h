// The system debug output (OutputDebugStringA): one line per call, always
// written, also in an unattended install.
#pragma once

#include <string_view>

namespace ovsetup::platform {

class DebugOutput {
 public:
  virtual ~DebugOutput() = default;
  virtual void Write(std::string_view line) = 0;
};

}  // namespace ovsetup::platform
