#include "platform/win_error.h"

namespace ovsetup::platform {

std::string DescribeError(WinError code) {
  return SystemMessage(code) + " (" + std::to_string(static_cast<long>(code)) + ")";
}

}  // namespace ovsetup::platform
