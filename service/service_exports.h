// The bodies of the service exports, run by their entry points.
#pragma once

#include <cstdint>

#include "installer/uSetupCommon.h"

namespace ovsetup::service {

// TestConnection: -1 when the production host answers "hello" to
// "/installer_check.txt", else 0, with the failure in "CONNECTION_ERROR".
// It shows nothing and does not read "UNATTENDED".
inline constexpr installer::ExportShape kTestConnectionShape{
    "", 0, installer::FailureReport::kSilent, false};
std::int32_t TestConnectionBody(installer::ExportContext& ctx);

}  // namespace ovsetup::service
