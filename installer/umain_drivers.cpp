// Entry points of the network filter drivers.
#include "drivers/driver_exports.h"
#include "installer/export.h"
#include "installer/module.h"

using ovsetup::installer::RunModuleExport;
namespace drivers = ovsetup::drivers;

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL InstallOVTDI(TInstallerCallRecord* record) {
  return RunModuleExport(record, drivers::kInstallOVTDIShape, drivers::InstallOVTDIBody);
}

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL InstallOVNDIS(TInstallerCallRecord* record) {
  return RunModuleExport(record, drivers::kInstallOVNDISShape, drivers::InstallOVNDISBody);
}

// Called with no record: the unattended flag stays as the last export
// that read it left it.
OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL UninstallOVTDI() {
  try {
    return RunModuleExport(nullptr, drivers::kUninstallOVTDIShape, drivers::UninstallOVTDIBody);
  } catch (...) {
    return 0;
  }
}

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL UninstallOVNDIS() {
  try {
    return RunModuleExport(nullptr, drivers::kUninstallOVNDISShape, drivers::UninstallOVNDISBody);
  } catch (...) {
    return 0;
  }
}

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL DecideNetworkDriverV4(TInstallerCallRecord* record) {
  return RunModuleExport(record, drivers::kDecideNetworkDriverV4Shape,
                         drivers::DecideNetworkDriverV4Body);
}

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL InstallWFPDriver(TInstallerCallRecord* record) {
  return RunModuleExport(record, drivers::kInstallWFPDriverShape, drivers::InstallWFPDriverBody);
}

// Four arguments the installer passes and nothing reads; being stdcall, the
// function still removes all 16 bytes of them from the stack.
OVSETUP_EXPORT void OVSETUP_STDCALL UninstallWFPDriver(std::uint32_t, std::uint32_t,
                                                       std::uint32_t, std::uint32_t) {
  try {
    (void)RunModuleExport(nullptr, drivers::kUninstallWFPDriverShape,
                          drivers::UninstallWFPDriverBody);
  } catch (...) {
  }
}
