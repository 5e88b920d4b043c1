// Which driver routines a Windows runs, and the four dispatchers the
// exports call: each clears its error text, picks the routine for the
// platform class, and answers true, or false with the text of what failed.
#pragma once

#include <string>

#include "platform/platform.h"

namespace ovsetup::drivers {

enum class DriverPlatform {
  kWindows9x,           // platform id 1: no TDI driver; the NDIS driver as a static VxD
  kWindowsNT4,          // NT 4.0: NetBT dependencies; NDIS group "Network"
  kWindows2000OrLater,  // NT above 3 and not 4.0: the group order list; "Streams Drivers"
  kUnsupported,         // Win32s, NT 3.x, or a version that cannot be read
};

[[nodiscard]] DriverPlatform ClassifyDriverPlatform(const platform::OsVersionInfoEx& version);
// The class of the running Windows; kUnsupported when GetVersionEx fails.
[[nodiscard]] DriverPlatform CurrentDriverPlatform(platform::Platform& os);

inline constexpr const char* kPlatformNotSupported = "Platform not Supported";

// "%s (%d)": the system's text without its trailing blanks, line breaks and
// full stops, then the code.
[[nodiscard]] std::string DriverErrorText(platform::WinError code);

[[nodiscard]] bool InstallTDIDriver(platform::Platform& os, std::string* error);
[[nodiscard]] bool UninstallTDIDriver(platform::Platform& os, std::string* error);
[[nodiscard]] bool InstallNDISDriver(platform::Platform& os, std::string* error);
[[nodiscard]] bool UninstallNDISDriver(platform::Platform& os, std::string* error);

}  // namespace ovsetup::drivers
