// The bodies of the install data exports.
#pragma once

#include <cstdint>

#include "installer/uSetupCommon.h"

namespace ovsetup::installdata {

// Writes "install.dat" from the variables and "install.log"; always 0.
std::int32_t CreateUninstallDataBody(installer::ExportContext& context);
// Recreates "install.log" from "install.dat"; -1 on success.
std::int32_t DecodeInstallDatBody(installer::ExportContext& context);
// Folds the current "install.log" back into "install.dat" with the current
// MAINDIR and the old values, then deletes "install.log"; -1 on success.
std::int32_t ReencodeInstallDatBody(installer::ExportContext& context);

// None of them reports a failure: the result alone tells it.
extern const installer::ExportShape kInstallDataShape;

}  // namespace ovsetup::installdata
