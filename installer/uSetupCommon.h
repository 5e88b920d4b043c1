// What every export shares: the module-wide Unattended flag, reporting, and
// the common shape of an export (load the flag, work, report a failure).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "installer/call_record.h"
#include "installer/uWise.h"
#include "platform/platform.h"

namespace ovsetup::installer {

// State that lives from one export call to the next while the library is
// loaded.
struct ModuleState {
  // No message box, page or dialog is shown while this is true.
  bool Unattended = false;
  // Whether the service wrappers call over HTTPS: on at load, set on again
  // by the exports that call the service, never turned off.
  bool UseHTTPS = true;
};

// What an export's body works with during one call.
struct ExportContext {
  platform::Platform& os;
  ModuleState& module;
  TInstallerCallRecord* record;
  // New variables this call appended: no more than kNewVariablesPerCall
  // are, as the installer's tables have room for no more.
  mutable std::size_t appended = 0;

  [[nodiscard]] std::string Get(std::string_view name) const;
  // SetInstallerVariable, appending only while the call has appended fewer
  // than kNewVariablesPerCall (kNoRoom after that).
  SetOutcome Set(std::string_view name, std::string_view value) const;
  void Debug(std::string_view line) const { os.Debug().Write(line); }
};

// Sets Unattended from the variable "UNATTENDED": true exactly when it is
// "1". The record is only read.
void LoadUnattendedFlag(ModuleState& module, const TInstallerCallRecord* record);

// Writes the message to the debug output, then, unless Unattended, shows it
// in a modal error box ("Error") or information box ("Information") with
// one OK button. Never raises.
void ReportError(platform::Platform& os, const ModuleState& module, std::string_view message);
void ReportInformation(platform::Platform& os, const ModuleState& module,
                       std::string_view message);

enum class FailureReport {
  kErrorBox,     // ReportError: debug output, and a box unless unattended
  kDebugOnly,    // the debug output alone
  kSilent,       // nothing: the result alone tells the failure
};

struct ExportShape {
  // Put before the failure's text in the report.
  std::string_view failure_prefix;
  // What the export returns when it fails.
  std::int32_t failure_result = 0;
  FailureReport report = FailureReport::kErrorBox;
  // Whether the export refreshes Unattended from "UNATTENDED" first.
  bool loads_unattended_flag = false;
};

// Runs one export: brackets the call on the platform, loads the flag when
// the export does, runs the body and catches every failure, reporting it as
// `shape` says. Never raises.
std::int32_t RunExport(platform::Platform& os, ModuleState& module,
                       TInstallerCallRecord* record, const ExportShape& shape,
                       const std::function<std::int32_t(ExportContext&)>& body);

}  // namespace ovsetup::installer
