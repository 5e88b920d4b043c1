// The signer the version choice accepts on the compatibility module, fixed
// when the library is built (OVSETUP_COMPAT_SIGNER_SHA256; by default the
// build's own test code-signing certificate).
#include "compat_signer.h"
#include "installer/version_choice.h"

namespace ovsetup::installer {

std::string_view CompatModuleSigner() { return OVSETUP_COMPAT_SIGNER_SHA256; }

}  // namespace ovsetup::installer
