// Entry points of the service communication.
#include "installer/export.h"
#include "installer/module.h"
#include "service/deployer_exports.h"
#include "service/report_exports.h"
#include "service/service_exports.h"

using ovsetup::installer::RunModuleExport;
namespace service = ovsetup::service;

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL TestConnection(TInstallerCallRecord* record) {
  return RunModuleExport(record, service::kTestConnectionShape, service::TestConnectionBody);
}

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL SendProfileListToServer(TInstallerCallRecord* record) {
  return RunModuleExport(record, service::kSendProfileListToServerShape,
                         service::SendProfileListToServerBody);
}

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL SendHardwareInfo(TInstallerCallRecord* record) {
  return RunModuleExport(record, service::kSendHardwareInfoShape, service::SendHardwareInfoBody);
}

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL GetProxyServers(TInstallerCallRecord* record) {
  return RunModuleExport(record, service::kGetProxyServersShape, service::GetProxyServersBody);
}

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL RegisterDeployerInstall(TInstallerCallRecord* record) {
  return RunModuleExport(record, service::kRegisterDeployerInstallShape,
                         service::RegisterDeployerInstallBody);
}

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL GetDeployerLoginDetails(TInstallerCallRecord* record) {
  return RunModuleExport(record, service::kGetDeployerLoginDetailsShape,
                         service::GetDeployerLoginDetailsBody);
}
