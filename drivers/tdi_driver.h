// The TDI filter driver "ovtdimon": a kernel-driver service that loads right
// after TCP/IP, placed there on Windows 2000 and later by its tag in the
// "PNP_TDI" group order list and on NT 4.0 by NetBT depending on it. Each
// routine answers 0 or the Windows error of the first call that failed;
// nothing done before that is taken back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace ovsetup::drivers {

inline constexpr std::string_view kTdiServiceName = "ovtdimon";
inline constexpr std::string_view kGroupOrderListKey =
    "SYSTEM\\CurrentControlSet\\Control\\GroupOrderList";
inline constexpr std::string_view kTdiGroup = "PNP_TDI";

// Creates the service with a tag and places the tag after TCP/IP's. A
// service that already exists counts as installed: 0, the list untouched.
[[nodiscard]] platform::WinError InstallTDIService2000(platform::Platform& os);
// Creates the service, makes it depend on tcpip and NetBT on it.
[[nodiscard]] platform::WinError InstallTDIServiceNT4(platform::Platform& os);
// Takes the service's tag out of the list and deletes the service.
[[nodiscard]] platform::WinError RemoveTDIService2000(platform::Platform& os);
// Takes "ovtdimon" out of NetBT's dependencies and deletes the service.
[[nodiscard]] platform::WinError RemoveTDIServiceNT4(platform::Platform& os);

// A dependency list as the service manager lays it out ("a\0b\0\0") and
// back. Reading stops at the empty name or the end of the text.
[[nodiscard]] std::vector<std::string> SplitDependencies(std::string_view list);
[[nodiscard]] std::string JoinDependencies(const std::vector<std::string>& names);

}  // namespace ovsetup::drivers
