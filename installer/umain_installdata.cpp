// Entry points of the install data file.
#include "installdata/branding.h"
#include "installdata/install_data_exports.h"
#include "installer/export.h"
#include "installer/module.h"

using ovsetup::installer::RunModuleExport;
namespace data = ovsetup::installdata;

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL CreateUninstallData(TInstallerCallRecord* record) {
  return RunModuleExport(record, data::kInstallDataShape, data::CreateUninstallDataBody);
}

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL DecodeInstallDat(TInstallerCallRecord* record) {
  return RunModuleExport(record, data::kInstallDataShape, data::DecodeInstallDatBody);
}

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL ReencodeInstallDat(TInstallerCallRecord* record) {
  return RunModuleExport(record, data::kInstallDataShape, data::ReencodeInstallDatBody);
}

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL BrandEXE(TInstallerCallRecord* record) {
  return RunModuleExport(record, data::kBrandExeShape, data::BrandEXEBody);
}

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL GetBranding(TInstallerCallRecord* record) {
  return RunModuleExport(record, data::kGetBrandingShape, data::GetBrandingBody);
}
