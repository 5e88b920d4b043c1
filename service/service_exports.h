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

// SendProfileListToServer: registers the machine with the service under
// "LICENCEKEY", keeps the identifier it gets in "CLIENTID" and queues the
// machine's profile list for it. Always 0; a failure to register or to send
// is reported, any other failure after the variables are read ends it
// silently.
inline constexpr installer::ExportShape kSendProfileListToServerShape{
    "An Error occurred in SendProfileListToServer: ", 0, installer::FailureReport::kErrorBox,
    true};
std::int32_t SendProfileListToServerBody(installer::ExportContext& ctx);

}  // namespace ovsetup::service
