// Entry points of the post-install helpers.
#include "installdata/post_install.h"
#include "installer/export.h"
#include "installer/module.h"

using ovsetup::installer::RunModuleExport;
namespace post = ovsetup::installdata;

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL CheckEmailAddress(TInstallerCallRecord* record) {
  return RunModuleExport(record, post::kCheckShape, post::CheckEmailAddressBody);
}

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL CheckUsername(TInstallerCallRecord* record) {
  return RunModuleExport(record, post::kCheckShape, post::CheckUsernameBody);
}

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL CheckPassword(TInstallerCallRecord* record) {
  return RunModuleExport(record, post::kCheckShape, post::CheckPasswordBody);
}

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL GetRedirectDomain(TInstallerCallRecord* record) {
  return RunModuleExport(record, post::kRedirectDomainShape, post::GetRedirectDomainBody);
}

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL SetLoginKey(TInstallerCallRecord* record) {
  return RunModuleExport(record, post::kSetLoginKeyShape, post::SetLoginKeyBody);
}

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL
CreateOVDiveDesktopIcon(TInstallerCallRecord* record) {
  return RunModuleExport(record, post::kDesktopIconShape, post::CreateOVDiveDesktopIconBody);
}

// Called with no record: the Unattended flag is the one an earlier export
// left. Nothing may leave this function, not even a failure to load.
OVSETUP_EXPORT void OVSETUP_STDCALL LaunchStartPage() {
  try {
    (void)RunModuleExport(nullptr, post::kLaunchStartPageShape, post::LaunchStartPageBody);
  } catch (...) {
  }
}
