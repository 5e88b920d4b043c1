#include "drivers/driver_exports.h"

namespace ovsetup::drivers {

std::int32_t InstallOVTDIBody(installer::ExportContext&) { return 0; }
std::int32_t InstallOVNDISBody(installer::ExportContext&) { return 0; }
std::int32_t UninstallOVTDIBody(installer::ExportContext&) { return 0; }
std::int32_t UninstallOVNDISBody(installer::ExportContext&) { return 0; }
std::int32_t DecideNetworkDriverV4Body(installer::ExportContext&) { return 0; }
std::int32_t InstallWFPDriverBody(installer::ExportContext&) { return 0; }
std::int32_t UninstallWFPDriverBody(installer::ExportContext&) { return 0; }

}  // namespace ovsetup::drivers
