/*
 * Runs the StopService2 export: reads the service and executable names from the record's comma
 * text, enables SeDebugPrivilege, and stops the service or ends its process, reporting only
 * through debug output.
 */
#include "winsvc/winsvc_exports.h"

#include <string>
#include <vector>

#include "installer/comma_text.h"
#include "installer/failure.h"
#include "winsvc/uLSPHelperProcs.h"
#include "winsvc/uServiceUtils.h"

namespace ovsetup::winsvc {
namespace {

// Item `index` of the list, or the list's index error when it has none.
const std::string& ItemAt(const std::vector<std::string>& items, std::size_t index) {
  // For example, text with one name gives one item, and index 1 throws "List index out of bounds
  // (1)".
  if (index >= items.size()) {
    throw installer::Failure("List index out of bounds (" + std::to_string(index) + ")");
  }
  return items[index];
}

}  // namespace

std::int32_t StopService2Body(installer::ExportContext& ctx) {
  ctx.Debug("Stopping service...");
  // A missing record or text counts as empty, which yields no items, so ItemAt(0) throws.
  const char* text = ctx.record != nullptr ? ctx.record->ParameterText : nullptr;
  const std::vector<std::string> items = installer::SplitCommaText(text != nullptr ? text : "");
  const std::string service = ItemAt(items, 0);
  const std::string executable = ItemAt(items, 1);
  ctx.Debug("..." + service);

  platform::WinError last_error = platform::kErrorSuccess;
  if (!EnableProcessPrivilege(ctx.os, "SeDebugPrivilege", &last_error)) {
    ctx.Debug("Unable to gain SeDebugPrivilege rights - " + platform::SystemMessage(last_error));
    return 0;
  }
  std::string error;
  if (!StopServiceOrTerminate(ctx.os, service, executable, error)) {
    ctx.Debug("Unable to stop service " + service + " - " + error);
  }
  // -1 whether or not the stop worked; only the privilege failure returns 0.
  return -1;
}

}  // namespace ovsetup::winsvc
