// The bodies of the providers-check exports, run by their entry points
// (installer/umain_lsp.cpp).
#pragma once

#include <cstdint>

#include "installer/uSetupCommon.h"

namespace ovsetup::lsp {

// CheckForInstalledLSPs: -1 to go on with the installation, 0 when the
// user cancelled in the verdict dialog.
inline constexpr installer::ExportShape kCheckForInstalledLSPsShape{
    "An error occurred while checking for incompatible software :\r\n", -1,
    installer::FailureReport::kErrorBox, true};
std::int32_t CheckForInstalledLSPsBody(installer::ExportContext& ctx);

// CheckLSPs: -1 when the user cancelled on the page the service named,
// else 0.
inline constexpr installer::ExportShape kCheckLSPsShape{
    "", 0, installer::FailureReport::kErrorBox, true};
std::int32_t CheckLSPsBody(installer::ExportContext& ctx);

// RegisterLSPs: sends the catalogue for "CLIENTID"; always 0.
inline constexpr installer::ExportShape kRegisterLSPsShape{
    "An error occurred while Sending Installed LSPs to Server\r\nError: ", 0,
    installer::FailureReport::kErrorBox, true};
std::int32_t RegisterLSPsBody(installer::ExportContext& ctx);

}  // namespace ovsetup::lsp
