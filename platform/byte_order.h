// Little-endian numbers read out of a file's bytes (PE headers, certificate
// tables); the caller has checked that they lie inside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ovsetup::platform {

inline std::uint16_t LittleEndian16(std::string_view bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t LittleEndian32(std::string_view bytes, std::size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace ovsetup::platform
