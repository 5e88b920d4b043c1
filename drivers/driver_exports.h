// The bodies of the network filter driver exports, run by their entry
// points (installer/umain_drivers.cpp).
#pragma once

#include <cstdint>

#include "installer/uSetupCommon.h"

namespace ovsetup::drivers {

// InstallOVTDI, InstallOVNDIS: -1, or 0 with "DRIVERERROR" set.
inline constexpr installer::ExportShape kInstallOVTDIShape{
    "An error occurred Installing the TDI Driver :\r\n", 0, installer::FailureReport::kErrorBox,
    true};
std::int32_t InstallOVTDIBody(installer::ExportContext& ctx);
inline constexpr installer::ExportShape kInstallOVNDISShape{
    "An error occurred Installing the NDIS Driver :\r\n", 0, installer::FailureReport::kErrorBox,
    true};
std::int32_t InstallOVNDISBody(installer::ExportContext& ctx);

// UninstallOVTDI, UninstallOVNDIS: no record; -1 or 0, the error discarded.
inline constexpr installer::ExportShape kUninstallOVTDIShape{
    "An error occurred Uninstalling the TDI Driver :\r\n", 0,
    installer::FailureReport::kErrorBox, false};
std::int32_t UninstallOVTDIBody(installer::ExportContext& ctx);
inline constexpr installer::ExportShape kUninstallOVNDISShape{
    "", 0, installer::FailureReport::kErrorBox, false};
std::int32_t UninstallOVNDISBody(installer::ExportContext& ctx);

// DecideNetworkDriverV4, InstallWFPDriver, UninstallWFPDriver: the
// filtering-platform module's answers, told on the debug output only.
inline constexpr installer::ExportShape kDecideNetworkDriverV4Shape{
    "Error in DecideNetworkDriverV4 - ", 0, installer::FailureReport::kDebugOnly, false};
std::int32_t DecideNetworkDriverV4Body(installer::ExportContext& ctx);
inline constexpr installer::ExportShape kInstallWFPDriverShape{
    "Error in InstallWFPDriver - ", 0, installer::FailureReport::kDebugOnly, false};
std::int32_t InstallWFPDriverBody(installer::ExportContext& ctx);
inline constexpr installer::ExportShape kUninstallWFPDriverShape{
    "Error in UninstallWFPDriver - ", 0, installer::FailureReport::kDebugOnly, false};
std::int32_t UninstallWFPDriverBody(installer::ExportContext& ctx);

}  // namespace ovsetup::drivers
