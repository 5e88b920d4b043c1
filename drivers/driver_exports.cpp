/*
 * Bodies of the driver exports, each running one driver operation through the platform dispatchers
 * or the filtering-platform module. Most answer -1 on success and 0 on failure.
 * UninstallWFPDriverBody always answers 0, and the two uninstall dispatcher bodies drop their
 * error text. Install failures of the TDI and NDIS drivers leave text in DRIVERERROR, while the
 * filtering-platform bodies report through debug output and, for the suggestion, DRIVERSUGGESTION
 * and DRIVERTOINSTALL.
 */
#include "drivers/driver_exports.h"

#include <string>

#include "drivers/driver_platform.h"
#include "drivers/wfp_module.h"

namespace ovsetup::drivers {

std::int32_t InstallOVTDIBody(installer::ExportContext& ctx) {
  std::string error;
  // The dispatcher answers true on success, so DRIVERERROR is set only after a failure.
  if (InstallTDIDriver(ctx.os, &error)) return -1;
  ctx.Set("DRIVERERROR", "Error Installing TDI Driver: " + error);
  return 0;
}

std::int32_t InstallOVNDISBody(installer::ExportContext& ctx) {
  std::string error;
  if (InstallNDISDriver(ctx.os, &error)) return -1;
  ctx.Set("DRIVERERROR", "Error Installing NDIS Driver: " + error);
  return 0;
}

// The removals tell only by their result; the text is not kept.
std::int32_t UninstallOVTDIBody(installer::ExportContext& ctx) {
  std::string error;
  return UninstallTDIDriver(ctx.os, &error) ? -1 : 0;
}

std::int32_t UninstallOVNDISBody(installer::ExportContext& ctx) {
  std::string error;
  return UninstallNDISDriver(ctx.os, &error) ? -1 : 0;
}

std::int32_t DecideNetworkDriverV4Body(installer::ExportContext& ctx) {
  std::int32_t result = 0;
  // If the module cannot be run, the body answers 0 and sets neither property.
  if (!RunWfpCommand(ctx, WfpModuleInTempFolder(ctx.os), "getsuggestion", &result)) return 0;
  ctx.Debug("Result of ExecuteCommand = " + std::to_string(result));
  // The result is read as unsigned, so -1 is stored as 4294967295.
  const auto code = static_cast<std::uint32_t>(result);
  ctx.Set("DRIVERSUGGESTION", std::to_string(code));
  // An unknown suggestion keeps DRIVERSUGGESTION set but leaves DRIVERTOINSTALL unset.
  const auto filter = FilterForSuggestion(code);
  if (!filter) {
    ctx.Debug("Invalid driver suggestion");
    return 0;
  }
  ctx.Debug("Installing driver " + std::string(*filter));
  ctx.Set("DRIVERTOINSTALL", *filter);
  return -1;
}

std::int32_t InstallWFPDriverBody(installer::ExportContext& ctx) {
  std::int32_t result = 0;
  if (!RunWfpCommand(ctx, WfpModuleInTempFolder(ctx.os), "install", &result)) return 0;
  if (result == 0) {
    ctx.Debug("Successfully installed WFP driver");
    return -1;
  }
  ctx.Debug("Failed to install WFP driver");
  return 0;
}

std::int32_t UninstallWFPDriverBody(installer::ExportContext& ctx) {
  std::int32_t result = 0;
  // Uses the module beside the library, where install and suggestion use the one in the temp
  // folder.
  if (!RunWfpCommand(ctx, WfpModuleBesideLibrary(ctx.os), "uninstall", &result)) return 0;
  // The result reaches only the debug output; the body answers 0 either way.
  ctx.Debug(result == 0 ? "Successfully uninstalled WFP driver" : "Failed to uninstall WFP driver");
  return 0;
}

}  // namespace ovsetup::drivers
