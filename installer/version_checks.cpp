#include "installer/version_checks.h"

#include <algorithm>
#include <initializer_list>

#include "platform/registry.h"

namespace ovsetup::installer {
namespace {

using K = TOSVersionKind;

bool In(K kind, std::initializer_list<K> set) {
  return std::find(set.begin(), set.end(), kind) != set.end();
}

}  // namespace

// An unknown system is not supported: when the version query fails, the
// install stops.
const ExportShape kCheckOSVersionShape{"", -1, FailureReport::kErrorBox, true};
// A failed version query cannot show a Citrix server; it is only logged.
const ExportShape kIsCitrixInstallShape{"IsCitrixInstall: ", 0, FailureReport::kDebugOnly,
                                        false};

bool IsSupportedVersion(std::string_view major_version, TOSVersionKind kind) {
  if (major_version == "2") {
    return In(kind, {K::Win2000SP3, K::Win2000SP4, K::WinXP, K::WinXPSP1, K::WinXPSP2, K::Win2003});
  }
  if (major_version == "1") {
    return In(kind, {K::Win7, K::Win7_64, K::Win8_32, K::Win8_64, K::Win10_32, K::Win10_64});
  }
  if (major_version == "DEPLOYER") {
    const auto value = static_cast<int>(kind);
    return kind == K::Win2003 || kind == K::Win2003_64 || (value >= 28 && value <= 38);
  }
  return false;
}

std::int32_t CheckOSVersionBody(ExportContext& context) {
  const OSVersion version = GetOSVersion(context.os.Version());
  const std::string name = OSVersionName(version.Kind);
  context.Debug("OS: " + name + " (" + std::to_string(static_cast<int>(version.Kind)) +
                "), 64bit: " + (version.Is64Bit ? "True" : "False") + " (Error: " +
                version.Error + ")");

  context.Set("OSVERSION", FormatVersionNumber(version));
  context.Set("OSVER_MAJOR", std::to_string(version.Major));
  context.Set("OSVER_MINOR", std::to_string(version.Minor));
  context.Set("OSVERSION_DESC", name);
  context.Set("ARCH", version.Is64Bit ? "64" : "32");

  const std::string major_version = context.Get("MAJORVERSION");
  if (IsSupportedVersion(major_version, version.Kind)) return 0;
  context.Debug("Unsupported Windows version (" + name + ") for OV v" + major_version +
                " - signalling installation to stop");
  return -1;
}

std::int32_t IsCitrixInstallBody(ExportContext& context) {
  const OSVersion version = GetOSVersion(context.os.Version());
  if (version.Kind != TOSVersionKind::Win2003) return 0;
  platform::UniqueRegKey key;
  const platform::WinError error = platform::OpenKey(
      context.os.Reg(), platform::kHkeyLocalMachine, "software\\citrix", platform::kKeyRead, &key);
  return error == platform::kErrorSuccess ? -1 : 0;
}

}  // namespace ovsetup::installer
