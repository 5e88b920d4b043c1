#include "winsvc/winsvc_exports.h"

namespace ovsetup::winsvc {

std::int32_t StopService2Body(installer::ExportContext&) { return 0; }

}  // namespace ovsetup::winsvc
