#include "lsp/lsp_check_exports.h"

namespace ovsetup::lsp {

std::int32_t CheckForInstalledLSPsBody(installer::ExportContext&) { return -1; }
std::int32_t CheckLSPsBody(installer::ExportContext&) { return 0; }
std::int32_t RegisterLSPsBody(installer::ExportContext&) { return 0; }

}  // namespace ovsetup::lsp
