// The NDIS driver "OVNDISRD": a static VxD entry on Windows 9x, a service
// key with its load group on NT. Each routine answers 0 or the registry's
// error of the first call that failed.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace ovsetup::drivers {

inline constexpr std::string_view kVxDKey = "System\\CurrentControlSet\\Services\\VxD";
inline constexpr std::string_view kServicesKey = "System\\CurrentControlSet\\Services";
inline constexpr std::string_view kNdisName = "OVNDISRD";

inline constexpr std::string_view kNdisGroupNT4 = "Network";
inline constexpr std::string_view kNdisGroup2000 = "Streams Drivers";

// VxD\OVNDISRD with "StaticVxD" = "\"OVNDISRD.VxD\"".
[[nodiscard]] platform::WinError RegisterNDISVxD(platform::Platform& os);
// Deletes VxD\OVNDISRD.
[[nodiscard]] platform::WinError RemoveNDISVxD(platform::Platform& os);
// Services\OVNDISRD with Type, Group, Start and ErrorControl.
[[nodiscard]] platform::WinError RegisterNDISService(platform::Platform& os,
                                                     std::string_view group);
// Deletes Services\OVNDISRD with everything below it; a key that is not
// there is no failure.
[[nodiscard]] platform::WinError RemoveNDISService(platform::Platform& os);

// Deletes `path` under `root`, with every key below it when `recursive`.
// True when the key is gone: deleted, or it could not be opened because it
// is not there. A path without a backslash (a key right under the root) is
// never deleted and answers true. False with *error when the key stays:
// kErrorBadKey (1010) when a key below it could not be deleted, otherwise
// the error of the call that failed.
[[nodiscard]] bool DeleteRegistryTree(platform::Registry& registry, platform::RegKey root,
                                      std::string_view path, bool recursive,
                                      platform::WinError* error);

}  // namespace ovsetup::drivers
