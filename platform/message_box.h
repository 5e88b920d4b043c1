// Modal message boxes (MessageBoxA): style bits and answers keep their
// Windows values so callers read the same on every backend.
#pragma once

#include <cstdint>
#include <string_view>

namespace ovsetup::platform {

inline constexpr std::uint32_t kMbOk = 0x0000;
inline constexpr std::uint32_t kMbOkCancel = 0x0001;
inline constexpr std::uint32_t kMbYesNo = 0x0004;
inline constexpr std::uint32_t kMbIconError = 0x0010;
inline constexpr std::uint32_t kMbIconQuestion = 0x0020;
inline constexpr std::uint32_t kMbIconWarning = 0x0030;
inline constexpr std::uint32_t kMbIconInformation = 0x0040;

inline constexpr int kIdOk = 1;
inline constexpr int kIdCancel = 2;
inline constexpr int kIdYes = 6;
inline constexpr int kIdNo = 7;

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  // Shows a modal box and returns the button the user pressed (kIdOk...).
  virtual int Show(std::string_view text, std::string_view caption,
                   std::uint32_t style) = 0;
};

}  // namespace ovsetup::platform
