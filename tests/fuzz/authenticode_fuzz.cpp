// The Authenticode reader over any certificate table, and the whole check
// over any file: a claim read has a digest of its algorithm's length, and
// with no trusted root nothing ever verifies. The same bytes as a
// certificate table whose signature must stand alone (one that does, with
// a byte more, or with eight more zeros, does not) and as a file whose
// table is checked so.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <openssl/evp.h>

#include "platform/certificate_table.h"
#include "platform/host/authenticode.h"

namespace host = ovsetup::platform::host;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  host::AuthenticodeClaim claim;
  if (host::ReadAuthenticodeClaim(bytes, &claim) == 0) {
    const EVP_MD* md = EVP_get_digestbyname(claim.digest_algorithm.c_str());
    if (md == nullptr || claim.digest.size() != static_cast<std::size_t>(EVP_MD_get_size(md)) ||
        claim.signer_count < 0) {
      std::abort();
    }
  }
  namespace platform = ovsetup::platform;
  if (platform::IsSignatureAlone(bytes)) {
    const std::string table(bytes);
    if (platform::IsSignatureAlone(table + "A") ||
        platform::IsSignatureAlone(table + std::string(8, '\0'))) {
      std::abort();
    }
  }
  const platform::ReadFileAt read = [bytes](std::uint64_t at, std::uint32_t count,
                                            std::string* out) {
    if (at > bytes.size() || count > bytes.size() - at) return false;
    out->assign(bytes.substr(static_cast<std::size_t>(at), count));
    return true;
  };
  const platform::WinError table_verdict = platform::CheckCertificateTable(read);
  if (table_verdict != 0 && table_verdict != platform::kTrustENoSignature) std::abort();
  ovsetup::platform::SignerCertificate signer;
  if (host::VerifyAuthenticode(bytes, {}, 1800000000, &signer) == 0) std::abort();
  if (!signer.sha256.empty()) std::abort();
  return 0;
}
