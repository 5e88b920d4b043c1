// Privileges in the process token: OpenProcessToken on the current process,
// LookupPrivilegeValueA, AdjustTokenPrivileges with one privilege, and
// closing the token.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/win_error.h"

namespace ovsetup::platform {

// A token handle.
using TokenHandle = std::uintptr_t;

inline constexpr std::uint32_t kTokenAdjustPrivileges = 0x0020;
inline constexpr std::uint32_t kTokenQuery = 0x0008;

inline constexpr std::uint32_t kSePrivilegeEnabled = 0x00000002;

inline constexpr WinError kErrorNotAllAssigned = 1300;
inline constexpr WinError kErrorNoSuchPrivilege = 1313;

// LUID.
struct Luid {
  std::uint32_t LowPart = 0;
  std::int32_t HighPart = 0;
  friend bool operator==(const Luid&, const Luid&) = default;
};

class Privileges {
 public:
  virtual ~Privileges() = default;

  // OpenProcessToken(GetCurrentProcess(), access). Windows 9x has no
  // tokens: kErrorCallNotImplemented.
  [[nodiscard]] virtual WinError OpenProcessToken(std::uint32_t access, TokenHandle* token) = 0;
  // LookupPrivilegeValueA; an empty `system` is the local one.
  // kErrorNoSuchPrivilege for a name the system does not know.
  [[nodiscard]] virtual WinError LookupPrivilegeValueA(std::string_view system,
                                                      std::string_view name, Luid* luid) = 0;
  // AdjustTokenPrivileges(token, FALSE, one privilege with `attributes`,
  // no previous state): 0 when the call succeeded, else its error. A call
  // that succeeds still sets the last error, to 0 or to
  // kErrorNotAllAssigned when the token does not hold the privilege; that
  // is *last_error.
  [[nodiscard]] virtual WinError AdjustTokenPrivilege(TokenHandle token, const Luid& luid,
                                                      std::uint32_t attributes,
                                                      WinError* last_error) = 0;
  // CloseHandle on the token.
  virtual WinError CloseToken(TokenHandle token) = 0;
};

}  // namespace ovsetup::platform
