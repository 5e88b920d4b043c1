// The library's load and unload, and the entry points of the Windows checks.
#include <algorithm>
#include <cstring>
#include <memory>

#include "installer/command_line_exports.h"
#include "installer/export.h"
#include "installer/module.h"
#include "installer/uSetupCommon.h"
#include "installer/version_checks.h"
#include "installer/version_choice.h"

#if defined(OVSETUP_HOST_BACKEND)
#include "platform/host/host_platform.h"
#include "platform/host/host_port.h"
#else
#include "platform/win32/win32_platform.h"
#endif

namespace ovsetup::installer {
namespace {

// Everything that lives while the library is loaded: the platform and the
// Unattended flag. Built when the library is loaded, before any export can
// be called, and torn down when it is unloaded.
class Module {
 public:
  Module() {
#if defined(OVSETUP_HOST_BACKEND)
    platform_ = std::make_unique<platform::host::HostPlatform>(
        std::filesystem::path(), platform::host::StandardErrorPorts());
#else
    platform_ = std::make_unique<platform::win32::Win32Platform>();
#endif
    com_initialized_ = platform_->Com().Initialize();
  }
  ~Module() {
    if (com_initialized_) platform_->Com().Uninitialize();
  }
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  platform::Platform& os() { return *platform_; }
  ModuleState& state() { return state_; }

 private:
  std::unique_ptr<platform::Platform> platform_;
  ModuleState state_;
  bool com_initialized_ = false;
};

Module& TheModule() {
  static Module module;
  return module;
}

// Constructed with the library's other statics, so at load.
[[maybe_unused]] const bool kLoaded = (TheModule(), true);

}  // namespace

platform::Platform& ModulePlatform() { return TheModule().os(); }
ModuleState& ModuleStateOf() { return TheModule().state(); }

std::int32_t RunModuleExport(TInstallerCallRecord* record, const ExportShape& shape,
                             std::int32_t (*body)(ExportContext&)) {
  Module& module = TheModule();
  return RunExport(module.os(), module.state(), record, shape, body);
}

}  // namespace ovsetup::installer

using namespace ovsetup::installer;

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL CheckOSVersion(TInstallerCallRecord* record) {
  return RunModuleExport(record, kCheckOSVersionShape, CheckOSVersionBody);
}

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL IsCitrixInstall(TInstallerCallRecord* record) {
  return RunModuleExport(record, kIsCitrixInstallShape, IsCitrixInstallBody);
}

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL IsUnattended(TInstallerCallRecord* record) {
  return RunModuleExport(record, kIsUnattendedShape, IsUnattendedBody);
}

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL
DisplayCommandLineParameters(TInstallerCallRecord* record) {
  return RunModuleExport(record, kDisplayCommandLineParametersShape,
                         DisplayCommandLineParametersBody);
}

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL Test(TInstallerCallRecord* record) {
  return RunModuleExport(record, kTestShape, TestBody);
}

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL DecideVersion(TInstallerCallRecord* record) {
  return RunModuleExport(record, kDecideVersionShape, DecideVersionBody);
}

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL GetFileVersion(TInstallerCallRecord* record) {
  return RunModuleExport(record, kGetFileVersionShape, GetFileVersionBody);
}

// Takes no argument, does nothing and returns nothing.
OVSETUP_EXPORT void OVSETUP_STDCALL RecordUninstall() {}

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL
IsZEZRegistryKeyRequired(TInstallerCallRecord* record) {
  // Answers false and touches nothing, not even the machine.
  (void)record;
  return 0;
}

#if defined(OVSETUP_HOST_BACKEND)
OVSETUP_EXPORT void OvHostAttach(const OvHostPorts* ports) {
  auto& host = static_cast<ovsetup::platform::host::HostPlatform&>(TheModule().os());
  if (ports == nullptr || ports->size < OVSETUP_HOST_PORTS_MIN_SIZE) {
    host.SetPorts(ovsetup::platform::host::StandardErrorPorts());
    return;
  }
  // Only the members the caller's size covers are its own.
  OvHostPorts copy{};
  std::memcpy(&copy, ports, std::min<std::size_t>(ports->size, sizeof copy));
  ovsetup::platform::host::HostPorts bound;
  if (copy.debug_output != nullptr) {
    bound.debug_output = [copy](std::string_view line) {
      const std::string text(line);
      copy.debug_output(copy.context, text.c_str());
    };
  }
  if (copy.message_box != nullptr) {
    bound.message_box = [copy](std::string_view text, std::string_view caption,
                               std::uint32_t style) {
      const std::string t(text), c(caption);
      return static_cast<int>(copy.message_box(copy.context, t.c_str(), c.c_str(), style));
    };
  }
  if (copy.shell_opened != nullptr) {
    bound.shell_opened = [copy](const ovsetup::platform::host::ShellOpened& entry) {
      copy.shell_opened(copy.context, entry.verb.c_str(), entry.file.c_str(),
                        entry.parameters.c_str(), entry.directory.c_str(),
                        static_cast<std::int32_t>(entry.show));
    };
  }
  if (copy.form != nullptr) {
    bound.form = [copy](const std::string& state) -> std::optional<std::string> {
      const char* action = copy.form(copy.context, state.c_str());
      if (action == nullptr) return std::nullopt;
      return std::string(action);
    };
  }
  host.SetPorts(std::move(bound));
}
#endif
