// Branding: the version strings of an executable rewritten with the
// installer's names (BrandEXE), and installer variables preset from the
// "branding" resource of this library (GetBranding).
#pragma once

#include <cstdint>

#include "installer/uSetupCommon.h"

namespace ovsetup::installdata {

extern const installer::ExportShape kBrandExeShape;
std::int32_t BrandEXEBody(installer::ExportContext& ctx);

extern const installer::ExportShape kGetBrandingShape;
std::int32_t GetBrandingBody(installer::ExportContext& ctx);

}  // namespace ovsetup::installdata
