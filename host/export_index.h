// The exports an installer script may call, with how each is called. The
// library exports a growing subset of them; a name outside this index is
// not an export at all.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace ovsetup::hostapp {

enum class ExportKind {
  kRecordResult,      // (call record) -> 32-bit result
  kNoArgResult,       // () -> 32-bit result
  kNoArgNoResult,     // () -> nothing
  kFourArgsNoResult,  // (four 32-bit words, none read) -> nothing
};

inline constexpr std::array<std::pair<std::string_view, ExportKind>, 45> kExportIndex = {{
    {"CheckOSVersion", ExportKind::kRecordResult},
    {"IsCitrixInstall", ExportKind::kRecordResult},
    {"IsZEZRegistryKeyRequired", ExportKind::kRecordResult},
    {"IsUnattended", ExportKind::kRecordResult},
    {"DisplayCommandLineParameters", ExportKind::kRecordResult},
    {"DecideVersion", ExportKind::kRecordResult},
    {"GetFileVersion", ExportKind::kRecordResult},
    {"Test", ExportKind::kRecordResult},
    {"RecordUninstall", ExportKind::kNoArgNoResult},
    {"CreateUninstallData", ExportKind::kRecordResult},
    {"DecodeInstallDat", ExportKind::kRecordResult},
    {"ReencodeInstallDat", ExportKind::kRecordResult},
    {"BrandEXE", ExportKind::kRecordResult},
    {"GetBranding", ExportKind::kRecordResult},
    {"CreateOVDiveDesktopIcon", ExportKind::kRecordResult},
    {"LaunchStartPage", ExportKind::kNoArgNoResult},
    {"SetLoginKey", ExportKind::kRecordResult},
    {"GetRedirectDomain", ExportKind::kRecordResult},
    {"CheckEmailAddress", ExportKind::kRecordResult},
    {"CheckUsername", ExportKind::kRecordResult},
    {"CheckPassword", ExportKind::kRecordResult},
    {"IsOurLSPInstalled", ExportKind::kRecordResult},
    {"ExtractSetupFiles", ExportKind::kRecordResult},
    {"RegisterKLSP", ExportKind::kRecordResult},
    {"RemoveKLSP", ExportKind::kRecordResult},
    {"RemoveInstallDir", ExportKind::kRecordResult},
    {"TestRegisterKLSP", ExportKind::kNoArgNoResult},
    {"TestRemoveKLSP", ExportKind::kNoArgNoResult},
    {"CheckForInstalledLSPs", ExportKind::kRecordResult},
    {"CheckLSPs", ExportKind::kRecordResult},
    {"RegisterLSPs", ExportKind::kRecordResult},
    {"InstallOVTDI", ExportKind::kRecordResult},
    {"UninstallOVTDI", ExportKind::kNoArgResult},
    {"InstallOVNDIS", ExportKind::kRecordResult},
    {"UninstallOVNDIS", ExportKind::kNoArgResult},
    {"DecideNetworkDriverV4", ExportKind::kRecordResult},
    {"InstallWFPDriver", ExportKind::kRecordResult},
    {"UninstallWFPDriver", ExportKind::kFourArgsNoResult},
    {"TestConnection", ExportKind::kRecordResult},
    {"SendProfileListToServer", ExportKind::kRecordResult},
    {"SendHardwareInfo", ExportKind::kRecordResult},
    {"GetProxyServers", ExportKind::kRecordResult},
    {"RegisterDeployerInstall", ExportKind::kRecordResult},
    {"GetDeployerLoginDetails", ExportKind::kRecordResult},
    {"StopService2", ExportKind::kRecordResult},
}};

[[nodiscard]] inline std::optional<ExportKind> FindExportKind(std::string_view name) {
  for (const auto& [known, kind] : kExportIndex) {
    if (known == name) return kind;
  }
  return std::nullopt;
}

}  // namespace ovsetup::hostapp
