#include "service/report_exports.h"

namespace ovsetup::service {

std::int32_t SendHardwareInfoBody(installer::ExportContext&) { return 0; }
std::int32_t GetProxyServersBody(installer::ExportContext&) { return 0; }

}  // namespace ovsetup::service
