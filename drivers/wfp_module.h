// The filtering-platform module InstDLLWFP.dll, an outside component that
// chooses the network filter and installs or removes the filtering-platform
// driver. Each use is one load, one AddParam with the command word, one
// ExecuteCommand and one FreeLibrary.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "installer/uSetupCommon.h"

namespace ovsetup::drivers {

inline constexpr std::string_view kWfpModuleName = "InstDLLWFP.dll";

// Where the install side finds it: the temporary folder's "ov\InstDLLWFP.dll".
[[nodiscard]] std::string WfpModuleInTempFolder(platform::Platform& os);
// Where the removal finds it: beside the library's own module file.
[[nodiscard]] std::string WfpModuleBesideLibrary(platform::Platform& os);

// Runs `word` through the module at `path`, the calls told on the debug
// output. False, after "Failed to load PATH", when the module cannot be
// loaded or lacks either entry point; *result is then untouched.
[[nodiscard]] bool RunWfpCommand(const installer::ExportContext& ctx, const std::string& path,
                                 const char* word, std::int32_t* result);

// The filter a suggestion code chooses ("WFP", "LSP"); none for a code
// outside 0 to 4.
[[nodiscard]] std::optional<std::string_view> FilterForSuggestion(std::uint32_t code);

}  // namespace ovsetup::drivers
