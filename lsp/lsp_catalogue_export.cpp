#include "lsp/lsp_exports.h"

namespace ovsetup::lsp {

std::int32_t IsOurLSPInstalledBody(installer::ExportContext&) { return 0; }

}  // namespace ovsetup::lsp
