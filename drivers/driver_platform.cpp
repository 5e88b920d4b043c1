/*
 * Classifies the running Windows from its version information and routes each TDI or NDIS install
 * or removal to the routine for that class. The class is read fresh on every dispatch. A routine's
 * Windows error code becomes text through DriverErrorText. Unsupported classes, and Windows 9x for
 * the TDI driver, answer false with kPlatformNotSupported.
 */
#include "drivers/driver_platform.h"

#include "drivers/ndis_driver.h"
#include "drivers/tdi_driver.h"

namespace ovsetup::drivers {
namespace {

using platform::WinError;

// The routine's outcome as the dispatchers report it.
bool Outcome(WinError code, std::string* error) {
  // Only kErrorSuccess counts as success; any other code becomes text in *error.
  if (code == platform::kErrorSuccess) return true;
  *error = DriverErrorText(code);
  return false;
}

bool NotSupported(std::string* error) {
  *error = kPlatformNotSupported;
  return false;
}

}  // namespace

DriverPlatform ClassifyDriverPlatform(const platform::OsVersionInfoEx& version) {
  if (version.platform_id == platform::kVerPlatformWin32Windows) return DriverPlatform::kWindows9x;
  // Other platform ids, and NT with major version 3 or below, are unsupported.
  if (version.platform_id != platform::kVerPlatformWin32Nt || version.major_version <= 3) {
    return DriverPlatform::kUnsupported;
  }
  // Only 4.0 is NT4, so 5.0 and any 4.x other than 4.0 fall to kWindows2000OrLater.
  if (version.major_version == 4 && version.minor_version == 0) return DriverPlatform::kWindowsNT4;
  return DriverPlatform::kWindows2000OrLater;
}

DriverPlatform CurrentDriverPlatform(platform::Platform& os) {
  platform::OsVersionInfoEx version;
  WinError ignored = 0;
  // The failure code is not used; a failed read only makes the class unsupported.
  if (!os.Version().GetVersionEx(&version, &ignored)) return DriverPlatform::kUnsupported;
  return ClassifyDriverPlatform(version);
}

std::string DriverErrorText(WinError code) {
  std::string text = platform::SystemMessage(code);
  // Strips any trailing mix of blanks, CR, LF and full stops.
  while (!text.empty() &&
         (text.back() == ' ' || text.back() == '\r' || text.back() == '\n' || text.back() == '.')) {
    text.pop_back();
  }
  // The code is shown signed, so 0x80070005 prints as -2147024891. For example, "Access is
  // denied.\r\n" with code 5 gives "Access is denied (5)".
  return text + " (" + std::to_string(static_cast<std::int32_t>(code)) + ")";
}

bool InstallTDIDriver(platform::Platform& os, std::string* error) {
  error->clear();
  switch (CurrentDriverPlatform(os)) {
    case DriverPlatform::kWindows2000OrLater: return Outcome(InstallTDIService2000(os), error);
    case DriverPlatform::kWindowsNT4: return Outcome(InstallTDIServiceNT4(os), error);
    // Windows 9x has no TDI routine, so it lands here with the not-supported text.
    default: return NotSupported(error);
  }
}

bool UninstallTDIDriver(platform::Platform& os, std::string* error) {
  error->clear();
  switch (CurrentDriverPlatform(os)) {
    case DriverPlatform::kWindows2000OrLater: return Outcome(RemoveTDIService2000(os), error);
    case DriverPlatform::kWindowsNT4: return Outcome(RemoveTDIServiceNT4(os), error);
    default: return NotSupported(error);
  }
}

bool InstallNDISDriver(platform::Platform& os, std::string* error) {
  error->clear();
  switch (CurrentDriverPlatform(os)) {
    case DriverPlatform::kWindows9x: return Outcome(RegisterNDISVxD(os), error);
    // NT4 and later share one routine and differ only in the group name.
    case DriverPlatform::kWindowsNT4: return Outcome(RegisterNDISService(os, kNdisGroupNT4), error);
    case DriverPlatform::kWindows2000OrLater:
      return Outcome(RegisterNDISService(os, kNdisGroup2000), error);
    default: return NotSupported(error);
  }
}

bool UninstallNDISDriver(platform::Platform& os, std::string* error) {
  error->clear();
  switch (CurrentDriverPlatform(os)) {
    case DriverPlatform::kWindows9x: return Outcome(RemoveNDISVxD(os), error);
    case DriverPlatform::kWindowsNT4:
    // Both NT classes remove the same service key.
    case DriverPlatform::kWindows2000OrLater: return Outcome(RemoveNDISService(os), error);
    default: return NotSupported(error);
  }
}

}  // namespace ovsetup::drivers
