// Entry points of the layered-service-provider management.
#include "installer/export.h"
#include "installer/module.h"
#include "lsp/lsp_check_exports.h"
#include "lsp/lsp_exports.h"

using ovsetup::installer::RunModuleExport;
namespace lsp = ovsetup::lsp;

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL IsOurLSPInstalled(TInstallerCallRecord* record) {
  return RunModuleExport(record, lsp::kIsOurLSPInstalledShape, lsp::IsOurLSPInstalledBody);
}

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL ExtractSetupFiles(TInstallerCallRecord* record) {
  return RunModuleExport(record, lsp::kExtractSetupFilesShape, lsp::ExtractSetupFilesBody);
}

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL RegisterKLSP(TInstallerCallRecord* record) {
  return RunModuleExport(record, lsp::kRegisterKLSPShape, lsp::RegisterKLSPBody);
}

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL RemoveKLSP(TInstallerCallRecord* record) {
  return RunModuleExport(record, lsp::kRemoveKLSPShape, lsp::RemoveKLSPBody);
}

// Does what RemoveKLSP does, with the same record, and nothing else.
OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL RemoveInstallDir(TInstallerCallRecord* record) {
  return RemoveKLSP(record);
}

// Called with no record. Nothing may leave these functions.
OVSETUP_EXPORT void OVSETUP_STDCALL TestRegisterKLSP() {
  try {
    (void)RunModuleExport(nullptr, lsp::kTestRegisterKLSPShape, lsp::TestRegisterKLSPBody);
  } catch (...) {
  }
}

OVSETUP_EXPORT void OVSETUP_STDCALL TestRemoveKLSP() {
  try {
    (void)RunModuleExport(nullptr, lsp::kTestRemoveKLSPShape, lsp::TestRemoveKLSPBody);
  } catch (...) {
  }
}

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL CheckForInstalledLSPs(TInstallerCallRecord* record) {
  return RunModuleExport(record, lsp::kCheckForInstalledLSPsShape, lsp::CheckForInstalledLSPsBody);
}

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL CheckLSPs(TInstallerCallRecord* record) {
  return RunModuleExport(record, lsp::kCheckLSPsShape, lsp::CheckLSPsBody);
}

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL RegisterLSPs(TInstallerCallRecord* record) {
  return RunModuleExport(record, lsp::kRegisterLSPsShape, lsp::RegisterLSPsBody);
}
