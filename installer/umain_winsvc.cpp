// Entry points of the service and process utilities.
#include "installer/export.h"
#include "installer/module.h"
#include "winsvc/winsvc_exports.h"

using ovsetup::installer::RunModuleExport;
namespace winsvc = ovsetup::winsvc;

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL StopService2(TInstallerCallRecord* record) {
  return RunModuleExport(record, winsvc::kStopService2Shape, winsvc::StopService2Body);
}
