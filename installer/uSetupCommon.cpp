#include "installer/uSetupCommon.h"

#include <exception>
#include <new>

#include "installer/failure.h"
#include "installer/uWise.h"
#include "platform/message_box.h"

namespace ovsetup::installer {

OSFailure::OSFailure(platform::WinError code)
    : Failure(code == 0 ? std::string("A call to an OS function failed")
                        : "System Error.  Code: " + std::to_string(code) + ".\r\n" +
                              platform::SystemMessage(code)),
      code_(code) {}

const char* ExceptionClassName(const std::exception& failure) noexcept {
  if (const auto* ours = dynamic_cast<const Failure*>(&failure)) return ours->ClassName();
  if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr) return "EOutOfMemory";
  return "Exception";
}

std::string ExportContext::Get(std::string_view name) const {
  return GetInstallerVariable(record, name);
}

SetOutcome ExportContext::Set(std::string_view name, std::string_view value) const {
  const SetOutcome outcome =
      SetInstallerVariable(record, name, value, appended < kNewVariablesPerCall);
  if (outcome == SetOutcome::kAppended) ++appended;
  return outcome;
}

void LoadUnattendedFlag(ModuleState& module, const TInstallerCallRecord* record) {
  const std::string value = GetInstallerVariable(record, "UNATTENDED");
  module.Unattended = value == "1";
}

namespace {

void Report(platform::Platform& os, const ModuleState& module, std::string_view message,
            std::string_view caption, std::uint32_t icon) {
  try {
    os.Debug().Write(message);
    if (!module.Unattended) (void)os.Boxes().Show(message, caption, platform::kMbOk | icon);
  } catch (...) {
    // Reporting is the last resort of every export; it must not fail it.
  }
}

}  // namespace

void ReportError(platform::Platform& os, const ModuleState& module, std::string_view message) {
  Report(os, module, message, "Error", platform::kMbIconError);
}

void ReportInformation(platform::Platform& os, const ModuleState& module,
                       std::string_view message) {
  Report(os, module, message, "Information", platform::kMbIconInformation);
}

std::int32_t RunExport(platform::Platform& os, ModuleState& module,
                       TInstallerCallRecord* record, const ExportShape& shape,
                       const std::function<std::int32_t(ExportContext&)>& body) {
  std::string failure;
  bool failed = false;
  std::int32_t result = shape.failure_result;

  auto report = [&](std::string_view text) {
    std::string message(shape.failure_prefix);
    message += text;
    if (shape.report == FailureReport::kSilent) return;
    if (shape.report == FailureReport::kDebugOnly) {
      try {
        os.Debug().Write(message);
      } catch (...) {
      }
    } else {
      ReportError(os, module, message);
    }
  };

  std::string begin_error;
  bool begun = false;
  try {
    begun = os.BeginCall(&begin_error);
  } catch (const std::exception& e) {
    begin_error = e.what();
  } catch (...) {
    begin_error = "the platform could not start the call";
  }
  if (!begun) {
    report(begin_error);
    return shape.failure_result;
  }

  try {
    if (shape.loads_unattended_flag) LoadUnattendedFlag(module, record);
    ExportContext context{os, module, record};
    result = body(context);
  } catch (const std::exception& e) {
    failed = true;
    failure = e.what();
  } catch (...) {
    failed = true;
    failure = "Unknown failure";
  }
  if (failed) {
    report(failure);
    result = shape.failure_result;
  }

  std::string end_error;
  bool ended = false;
  try {
    ended = os.EndCall(&end_error);
  } catch (const std::exception& e) {
    end_error = e.what();
  } catch (...) {
    end_error = "the platform could not end the call";
  }
  if (!ended) {
    // What the call changed is lost, so it did not do its work.
    report(end_error);
    result = shape.failure_result;
  }
  return result;
}

}  // namespace ovsetup::installer
