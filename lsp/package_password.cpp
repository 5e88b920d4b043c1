#include "lsp/uLSPPackage.h"

namespace ovsetup::lsp {

std::u16string PackagePassword() {
  // The build setting is ASCII, one UTF-16 unit per character.
  constexpr std::string_view kPassword = OVSETUP_LSP_PACKAGE_PASSWORD;
  return std::u16string(kPassword.begin(), kPassword.end());
}

}  // namespace ovsetup::lsp
