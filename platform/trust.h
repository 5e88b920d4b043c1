// The Authenticode check of a file (WinVerifyTrust with the generic verify
// action, wintrust.dll), and the signer's certificate from the verifier's
// state.
#pragma once

#include <string>
#include <string_view>

#include "platform/win_error.h"

namespace ovsetup::platform {

// WinVerifyTrust's results (HRESULTs, kept as the 32-bit numbers).
inline constexpr WinError kTrustENoSignature = 0x800B0100;
inline constexpr WinError kTrustESubjectFormUnknown = 0x800B0003;
inline constexpr WinError kTrustEProviderUnknown = 0x800B0001;
inline constexpr WinError kTrustESubjectNotTrusted = 0x800B0004;
inline constexpr WinError kTrustEBadDigest = 0x80096010;
inline constexpr WinError kTrustENoSignerCert = 0x80096002;
inline constexpr WinError kCertEExpired = 0x800B0101;
inline constexpr WinError kCertEUntrustedRoot = 0x800B0109;
inline constexpr WinError kCertEChaining = 0x800B010A;
inline constexpr WinError kCertEWrongUsage = 0x800B0110;
inline constexpr WinError kCertERevoked = 0x800B010C;

struct SignerCertificate {
  std::string der;     // the certificate, DER encoded
  std::string sha256;  // SHA-256 of `der`: 64 lower-case hexadecimal digits
  std::string subject; // its subject, as one line of text (for debug output)
};

class Trust {
 public:
  virtual ~Trust() = default;

  // WinVerifyTrust(WINTRUST_ACTION_GENERIC_VERIFY_V2) of the file's
  // embedded signature: no user interface, revocation not checked. 0 when
  // the image's digest matches the signature and the signer chains, for
  // code signing, to a root the machine trusts, valid at the signing time
  // (the countersignature's, else now); then *signer holds the signer's
  // certificate. Otherwise WinVerifyTrust's result (kTrustENoSignature,
  // kTrustEBadDigest, kCertEExpired, kCertEUntrustedRoot, ...) or a file
  // error; *signer untouched.
  [[nodiscard]] virtual WinError VerifyFileSignature(std::string_view path,
                                                     SignerCertificate* signer) = 0;
};

}  // namespace ovsetup::platform
