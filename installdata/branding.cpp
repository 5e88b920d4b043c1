#include "installdata/branding.h"

namespace ovsetup::installdata {

const installer::ExportShape kBrandExeShape{"", 0, installer::FailureReport::kDebugOnly, false};
const installer::ExportShape kGetBrandingShape{"", 0, installer::FailureReport::kSilent, true};

std::int32_t BrandEXEBody(installer::ExportContext&) { return 0; }
std::int32_t GetBrandingBody(installer::ExportContext&) { return 0; }

}  // namespace ovsetup::installdata
