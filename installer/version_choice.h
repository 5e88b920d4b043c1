// The exports that choose the client version to install and read a file's
// version: DecideVersion, with the compatibility module it downloads,
// checks and calls, and GetFileVersion.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "installer/uSetupCommon.h"

namespace ovsetup::installer {

// The compatibility module's file name, on the download host and in the
// temporary folder.
inline constexpr char kCompatModuleName[] = "ovcompat.dll";

// The SHA-256 of the one certificate whose signature on the module is
// accepted: 64 hexadecimal digits, a setting of the build.
[[nodiscard]] std::string_view CompatModuleSigner();

// Fetches the module into the temporary folder (If-Modified-Since from the
// copy there, or `last_modified` when not empty); every failure stays a
// debug line.
void DownloadCompatModule(platform::Platform& os, const ModuleState& module,
                          std::string_view last_modified);

// The version strings of a file's first language, one per name, empty
// where absent.
[[nodiscard]] std::vector<std::string> GetFileVersionStrings(platform::Platform& os,
                                                             std::string_view path,
                                                             const std::vector<std::string>& names);

// DecideVersion: "VERSION_TO_INSTALL" (or "ABORT"), always 0.
extern const ExportShape kDecideVersionShape;
std::int32_t DecideVersionBody(ExportContext& ctx);

// GetFileVersion: "FILEVERSIONRESULT" from the file the parameter text names.
extern const ExportShape kGetFileVersionShape;
std::int32_t GetFileVersionBody(ExportContext& ctx);

}  // namespace ovsetup::installer
