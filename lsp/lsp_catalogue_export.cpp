#include <string>

#include "lsp/lsp_exports.h"
#include "lsp/uLSPChecker.h"

namespace ovsetup::lsp {

std::int32_t IsOurLSPInstalledBody(installer::ExportContext& ctx) {
  ctx.os.Debug().Write("Checking if OV LSP installed");
  std::string list;
  std::string ignored_error;
  (void)GetLayeredLSPs(ctx.os, true, &list, &ignored_error);
  ctx.os.Debug().Write(list);
  // The DLL names as the client's installers have written them, matched in
  // exactly that case anywhere in the list.
  if (list.find("ZUDIZU.DLL") != std::string::npos ||
      list.find("OVLSPProxy.dll") != std::string::npos) {
    ctx.os.Debug().Write("LSP installed");
    return -1;
  }
  ctx.os.Debug().Write("LSP not installed");
  return 0;
}

}  // namespace ovsetup::lsp
