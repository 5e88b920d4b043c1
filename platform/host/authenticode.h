// Authenticode verification of a PE image's embedded signature, through
// OpenSSL, with WinVerifyTrust's results. Pure functions over the file's
// bytes, the trusted roots and the time of the check.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/trust.h"
#include "platform/win_error.h"

namespace ovsetup::platform::host {

// The largest certificate entry read; a real signature with its chain and
// timestamps is a few kilobytes.
inline constexpr std::uint32_t kMaxSignatureSize = 1u << 20;

// What the first entry of a certificate table claims: the image digest the
// signer signed (SpcIndirectDataContent), before anything is checked.
struct AuthenticodeClaim {
  std::string digest_algorithm;  // OpenSSL's short name ("SHA256")
  std::string digest;            // raw bytes
  int signer_count = 0;
};

// Reads a certificate table (the bytes the certificate directory entry
// names): its first WIN_CERTIFICATE, which must be revision 2.0 PKCS#7
// signed data holding an SpcIndirectDataContent with a known digest.
// kTrustENoSignature for a table that holds no such entry or unreadable
// DER, kTrustESubjectFormUnknown for signed data of another content, and
// kTrustEBadDigest for a digest algorithm that is not SHA-1 or SHA-2 or a
// digest not of its algorithm's length.
[[nodiscard]] WinError ReadAuthenticodeClaim(std::string_view table, AuthenticodeClaim* claim);

// The Authenticode digest of an image: every byte but the CheckSum field,
// the certificate directory entry and the certificate table. False when
// the layout's offsets do not fit the image.
[[nodiscard]] bool ImageDigest(std::string_view image, std::uint32_t checksum_offset,
                               std::uint32_t certificate_directory_offset,
                               std::uint32_t certificate_offset, std::uint32_t certificate_size,
                               std::string_view algorithm, std::string* digest);

// WinVerifyTrust's verdict on `image` (the file's bytes) with `roots` (PEM
// texts) the machine's trusted roots and `now` the time of the check
// (seconds since 1970, UTC): 0 when the image digest is the signed one,
// the PKCS#7 signature and its signed attributes verify, and the signer
// chains for code signing to one of the roots, each certificate valid at
// the signing time (a verified RFC 3161 timestamp's, else `now`); then
// *signer is the signer's certificate. Otherwise kTrustESubjectFormUnknown
// (no PE image), kTrustENoSignature, kTrustEBadDigest, kCertEExpired,
// kCertEUntrustedRoot, kCertEChaining, kCertEWrongUsage or
// kTrustENoSignerCert, and *signer untouched.
[[nodiscard]] WinError VerifyAuthenticode(std::string_view image,
                                          const std::vector<std::string>& roots,
                                          std::int64_t now, SignerCertificate* signer);

}  // namespace ovsetup::platform::host
