// The bodies of the layered-service-provider exports, run by their entry
// points (installer/umain_lsp.cpp).
#pragma once

#include <cstdint>

#include "installer/uSetupCommon.h"

namespace ovsetup::lsp {

// IsOurLSPInstalled: -1 when the catalogue holds the client's provider DLL,
// else 0. Reads no variable, shows nothing.
inline constexpr installer::ExportShape kIsOurLSPInstalledShape{
    "Error in IsOurLSPInstalled - ", 0, installer::FailureReport::kDebugOnly, false};
std::int32_t IsOurLSPInstalledBody(installer::ExportContext& ctx);

// ExtractSetupFiles: "ZIPFILENAME" extracted into "FILEEXTRACTDIR"; -1, or
// 0 after a plain message box (whatever "UNATTENDED" says).
inline constexpr installer::ExportShape kExtractSetupFilesShape{
    "", 0, installer::FailureReport::kSilent, false};
std::int32_t ExtractSetupFilesBody(installer::ExportContext& ctx);

// RegisterKLSP, RemoveKLSP (and RemoveInstallDir, which is RemoveKLSP):
// -1, or 0 after a debug line.
inline constexpr installer::ExportShape kRegisterKLSPShape{
    "", 0, installer::FailureReport::kSilent, false};
std::int32_t RegisterKLSPBody(installer::ExportContext& ctx);
inline constexpr installer::ExportShape kRemoveKLSPShape{
    "", 0, installer::FailureReport::kSilent, false};
std::int32_t RemoveKLSPBody(installer::ExportContext& ctx);

// TestRegisterKLSP, TestRemoveKLSP: dry runs in "c:\ov", no argument, no
// result.
inline constexpr installer::ExportShape kTestRegisterKLSPShape{
    "", 0, installer::FailureReport::kSilent, false};
std::int32_t TestRegisterKLSPBody(installer::ExportContext& ctx);
inline constexpr installer::ExportShape kTestRemoveKLSPShape{
    "", 0, installer::FailureReport::kSilent, false};
std::int32_t TestRemoveKLSPBody(installer::ExportContext& ctx);

}  // namespace ovsetup::lsp
