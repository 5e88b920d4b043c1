// The exports that read the installer's own command line, and the trivial
// ones beside them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "installer/uSetupCommon.h"

namespace ovsetup::installer {

// The installer's arguments, its program left out.
[[nodiscard]] std::vector<std::string> InstallerArguments(platform::Platform& os);

// IsUnattended: "/S" sets Unattended (and "LICENCEKEY" from "/CN KEY"),
// "/V1" sets "V1COMMANDLINE"; -1 when silent, else 0.
inline constexpr ExportShape kIsUnattendedShape{"Error in IsUnattended - ", 0,
                                                FailureReport::kDebugOnly, false};
std::int32_t IsUnattendedBody(ExportContext& ctx);

// DisplayCommandLineParameters: the arguments in an information box.
inline constexpr ExportShape kDisplayCommandLineParametersShape{
    "Error in DisplayCommandLineParameters - ", 0, FailureReport::kDebugOnly, true};
std::int32_t DisplayCommandLineParametersBody(ExportContext& ctx);

// Test: an information box saying "Test".
inline constexpr ExportShape kTestShape{"Error in Test - ", 0, FailureReport::kDebugOnly,
                                        false};
std::int32_t TestBody(ExportContext& ctx);

}  // namespace ovsetup::installer
