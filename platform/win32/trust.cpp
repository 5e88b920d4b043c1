// Authenticode checks through wintrust.dll.
#include "platform/win32/win32_platform.h"

namespace ovsetup::platform::win32 {

WinError Win32Trust::VerifyFileSignature(std::string_view, SignerCertificate*) {
  return kTrustENoSignature;
}

}  // namespace ovsetup::platform::win32
