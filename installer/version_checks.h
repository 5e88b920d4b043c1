// The bodies of the Windows-version exports.
#pragma once

#include <cstdint>
#include <string_view>

#include "installer/uGetOSVer.h"
#include "installer/uSetupCommon.h"

namespace ovsetup::installer {

// Whether `kind` is supported for the product variant in "MAJORVERSION"
// ("1", "2" or "DEPLOYER", compared exactly). Any other value supports
// nothing.
[[nodiscard]] bool IsSupportedVersion(std::string_view major_version, TOSVersionKind kind);

// Publishes the version as variables; -1 when the install must stop.
std::int32_t CheckOSVersionBody(ExportContext& context);
// -1 on a Citrix server install (Windows Server 2003 with "software\citrix").
std::int32_t IsCitrixInstallBody(ExportContext& context);

extern const ExportShape kCheckOSVersionShape;
extern const ExportShape kIsCitrixInstallShape;

}  // namespace ovsetup::installer
