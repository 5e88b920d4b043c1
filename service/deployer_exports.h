// The bodies of the deployer exports, run by their entry points
// (installer/umain_service.cpp).
#pragma once

#include <cstdint>

#include "installer/uSetupCommon.h"

namespace ovsetup::service {

// RegisterDeployerInstall: "DEPLOYERID" from the service for "LICENCEKEY";
// always 0.
inline constexpr installer::ExportShape kRegisterDeployerInstallShape{
    "An Error Occurred while Registering Deployer: ", 0, installer::FailureReport::kErrorBox,
    false};
std::int32_t RegisterDeployerInstallBody(installer::ExportContext& ctx);

// GetDeployerLoginDetails: the deployer service's logon account chosen in
// the login dialog; 0 when confirmed (or failed), -1 when cancelled.
inline constexpr installer::ExportShape kGetDeployerLoginDetailsShape{
    "An Error Occurred while Getting Login Details: ", 0, installer::FailureReport::kErrorBox,
    false};
std::int32_t GetDeployerLoginDetailsBody(installer::ExportContext& ctx);

}  // namespace ovsetup::service
