#include "lsp/lsp_exports.h"

namespace ovsetup::lsp {

std::int32_t ExtractSetupFilesBody(installer::ExportContext&) { return 0; }
std::int32_t RegisterKLSPBody(installer::ExportContext&) { return 0; }
std::int32_t RemoveKLSPBody(installer::ExportContext&) { return 0; }
std::int32_t TestRegisterKLSPBody(installer::ExportContext&) { return 0; }
std::int32_t TestRemoveKLSPBody(installer::ExportContext&) { return 0; }

}  // namespace ovsetup::lsp
