#include "service/deployer_exports.h"

namespace ovsetup::service {

std::int32_t RegisterDeployerInstallBody(installer::ExportContext&) { return 0; }

std::int32_t GetDeployerLoginDetailsBody(installer::ExportContext&) { return 0; }

}  // namespace ovsetup::service
