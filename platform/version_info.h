// Version information (GetVersionExA with OSVERSIONINFOEXA) and the WOW64
// query (IsWow64Process, looked up at run time in kernel32).
#pragma once

#include <cstdint>
#include <string>

#include "platform/win_error.h"

namespace ovsetup::platform {

inline constexpr std::uint32_t kVerPlatformWin32s = 0;
inline constexpr std::uint32_t kVerPlatformWin32Windows = 1;  // Windows 9x
inline constexpr std::uint32_t kVerPlatformWin32Nt = 2;

inline constexpr std::uint8_t kVerNtWorkstation = 1;
inline constexpr std::uint8_t kVerNtDomainController = 2;
inline constexpr std::uint8_t kVerNtServer = 3;

// The fields of OSVERSIONINFOEXA (whose size field is 156 bytes).
struct OsVersionInfoEx {
  std::uint32_t major_version = 0;
  std::uint32_t minor_version = 0;
  std::uint32_t build_number = 0;
  std::uint32_t platform_id = 0;
  std::string csd_version;  // service-pack text, at most 127 characters
  std::uint16_t service_pack_major = 0;
  std::uint16_t service_pack_minor = 0;
  std::uint16_t suite_mask = 0;
  std::uint8_t product_type = 0;
};

class VersionInfo {
 public:
  virtual ~VersionInfo() = default;
  // GetVersionExA. Returns false on failure with *last_error set to the
  // thread's last error, which may be 0 when the system set none; *info is
  // then untouched.
  [[nodiscard]] virtual bool GetVersionEx(OsVersionInfoEx* info,
                                          WinError* last_error) = 0;
  // Whether kernel32 exports IsWow64Process on this system.
  [[nodiscard]] virtual bool HasIsWow64Process() = 0;
  // IsWow64Process for the current process. On failure returns the last
  // error and leaves *wow64 untouched.
  [[nodiscard]] virtual WinError IsWow64Process(bool* wow64) = 0;
};

}  // namespace ovsetup::platform
