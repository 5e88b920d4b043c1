// The certificate table of a signed PE image, read as the signature check
// reads it: where the security directory entry puts it, and whether it holds
// the signature and nothing besides. Pure functions over the file's bytes,
// shared by both backends' signature checks.
//
// The image digest a signature vouches for leaves the certificate table
// out, so bytes added inside the table change no digest: WinVerifyTrust
// accepts a signed file whose table has been grown over anything at all,
// unless a machine setting asks it to look. The check here refuses such a
// file on every machine.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/trust.h"
#include "platform/win_error.h"

namespace ovsetup::platform {

// WIN_CERTIFICATE's header: dwLength, wRevision, wCertificateType.
inline constexpr std::uint32_t kWinCertificateHeaderBytes = 8;
inline constexpr std::uint16_t kWinCertRevision2 = 0x0200;
inline constexpr std::uint16_t kWinCertTypePkcsSignedData = 0x0002;
// Table entries start on 8-byte boundaries.
inline constexpr std::uint32_t kCertificateAlignment = 8;
// The largest table read; a signature with its chain and timestamps is a
// few kilobytes.
inline constexpr std::uint32_t kMaxCertificateTableBytes = 1u << 20;

// Whether `table`, the bytes the security directory entry names, is one
// WIN_CERTIFICATE of revision 2.0 holding PKCS#7 signed data, and nothing
// more than its header, the signed data's DER encoding (its length is the
// one its outer tag gives) and up to the next 8-byte boundary zeros, which
// the entry's own length may count or leave to the table's.
[[nodiscard]] bool IsSignatureAlone(std::string_view table);

// Reads `size` bytes of a file at `offset` into *out; false when the file
// does not hold them all or cannot be read.
using ReadFileAt = std::function<bool(std::uint64_t offset, std::uint32_t size, std::string* out)>;

// The check of a file before its signature is verified: kTrustENoSignature
// when its headers name a certificate table that cannot be read whole, is
// larger than kMaxCertificateTableBytes, or holds more than the signature
// (IsSignatureAlone). 0 otherwise, also for a file that is no PE image or
// has no table, which the verifier then judges itself.
[[nodiscard]] WinError CheckCertificateTable(const ReadFileAt& read);

}  // namespace ovsetup::platform
