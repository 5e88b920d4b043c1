// Authenticode checks on the simulated machine.
#include "platform/host/host_platform.h"

namespace ovsetup::platform::host {

WinError HostTrust::VerifyFileSignature(std::string_view, SignerCertificate*) {
  return kTrustENoSignature;
}

}  // namespace ovsetup::platform::host
