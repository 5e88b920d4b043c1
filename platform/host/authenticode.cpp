// Authenticode through OpenSSL. The signature is PKCS#7 signed data whose
// content is an SpcIndirectDataContent: the image digest. Checks run from
// the file inwards, each failure keeping the verdict WinVerifyTrust gives
// for it: the certificate entry, the image digest against the signed one,
// the signature over the content and its signed attributes, then the
// signer's chain to the trusted roots at the signing time.
#include "platform/host/authenticode.h"

#include <openssl/asn1t.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <climits>
#include <cstring>
#include <memory>

#include "platform/byte_order.h"
#include "platform/certificate_table.h"
#include "platform/host/pe_image.h"

// SpcIndirectDataContent ::= SEQUENCE {
//   data           SEQUENCE { type OBJECT IDENTIFIER, value ANY OPTIONAL },
//   messageDigest  DigestInfo }
// DigestInfo ::= SEQUENCE { digestAlgorithm AlgorithmIdentifier,
//                           digest OCTET STRING }
// OpenSSL's templates decode it; they are C and live outside any namespace.
extern "C" {
typedef struct {
  ASN1_OBJECT* type;
  ASN1_TYPE* value;
} OvSpcAttributeTypeAndOptionalValue;

typedef struct {
  X509_ALGOR* digestAlgorithm;
  ASN1_OCTET_STRING* digest;
} OvDigestInfo;

typedef struct {
  OvSpcAttributeTypeAndOptionalValue* data;
  OvDigestInfo* messageDigest;
} OvSpcIndirectDataContent;

DECLARE_ASN1_FUNCTIONS(OvSpcAttributeTypeAndOptionalValue)
DECLARE_ASN1_FUNCTIONS(OvDigestInfo)
DECLARE_ASN1_FUNCTIONS(OvSpcIndirectDataContent)
}

ASN1_SEQUENCE(OvSpcAttributeTypeAndOptionalValue) = {
    ASN1_SIMPLE(OvSpcAttributeTypeAndOptionalValue, type, ASN1_OBJECT),
    ASN1_OPT(OvSpcAttributeTypeAndOptionalValue, value, ASN1_ANY)
} ASN1_SEQUENCE_END(OvSpcAttributeTypeAndOptionalValue)

ASN1_SEQUENCE(OvDigestInfo) = {
    ASN1_SIMPLE(OvDigestInfo, digestAlgorithm, X509_ALGOR),
    ASN1_SIMPLE(OvDigestInfo, digest, ASN1_OCTET_STRING)
} ASN1_SEQUENCE_END(OvDigestInfo)

ASN1_SEQUENCE(OvSpcIndirectDataContent) = {
    ASN1_SIMPLE(OvSpcIndirectDataContent, data, OvSpcAttributeTypeAndOptionalValue),
    ASN1_SIMPLE(OvSpcIndirectDataContent, messageDigest, OvDigestInfo)
} ASN1_SEQUENCE_END(OvSpcIndirectDataContent)

IMPLEMENT_ASN1_FUNCTIONS(OvSpcAttributeTypeAndOptionalValue)
IMPLEMENT_ASN1_FUNCTIONS(OvDigestInfo)
IMPLEMENT_ASN1_FUNCTIONS(OvSpcIndirectDataContent)

namespace ovsetup::platform::host {
namespace {

// WIN_CERTIFICATE: dwLength, wRevision, wCertificateType, bCertificate.
constexpr std::uint32_t kWinCertificateHeader = 8;
constexpr std::uint16_t kWinCertRevision20 = 0x0200;
constexpr std::uint16_t kWinCertTypePkcsSignedData = 0x0002;
constexpr char kSpcIndirectDataObjid[] = "1.3.6.1.4.1.311.2.1.4";
// The unsigned attribute that carries an RFC 3161 timestamp token.
constexpr char kSpcRfc3161Objid[] = "1.3.6.1.4.1.311.3.3.1";
// The longest chain followed to a root: Windows' limit is far beyond any
// real one, and a bound keeps a hostile bundle from costing much.
constexpr int kMaxChainDepth = 8;

template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const { Free(p); }
};
using UniquePkcs7 = std::unique_ptr<PKCS7, Deleter<PKCS7, PKCS7_free>>;
using UniqueIndirect =
    std::unique_ptr<OvSpcIndirectDataContent,
                    Deleter<OvSpcIndirectDataContent, OvSpcIndirectDataContent_free>>;
using UniqueX509 = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using UniqueStore = std::unique_ptr<X509_STORE, Deleter<X509_STORE, X509_STORE_free>>;
using UniqueStoreCtx =
    std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX, X509_STORE_CTX_free>>;
using UniqueBio = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using UniqueMdCtx = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX, EVP_MD_CTX_free>>;
using UniqueObject = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT, ASN1_OBJECT_free>>;

// OpenSSL's error queue is per thread; a refused input leaves nothing in it
// for the next caller to trip over.
struct ErrorsCleared {
  ~ErrorsCleared() { ERR_clear_error(); }
};

// The digests Windows accepts on an image (MD5 no longer).
const EVP_MD* KnownDigest(const ASN1_OBJECT* algorithm) {
  switch (OBJ_obj2nid(algorithm)) {
    case NID_sha1: return EVP_sha1();
    case NID_sha256: return EVP_sha256();
    case NID_sha384: return EVP_sha384();
    case NID_sha512: return EVP_sha512();
    default: return nullptr;
  }
}

// The signed data and its decoded content, from the first certificate
// entry. `content` is the SpcIndirectDataContent's DER.
struct SignedImage {
  UniquePkcs7 p7;
  UniqueIndirect indirect;
  std::string_view content;
  const EVP_MD* md = nullptr;
};

WinError ReadSignedImage(std::string_view table, SignedImage* out) {
  if (table.size() < kWinCertificateHeader) return kTrustENoSignature;
  const std::uint32_t length = LittleEndian32(table, 0);
  if (length < kWinCertificateHeader || length > table.size() || length > kMaxSignatureSize) {
    return kTrustENoSignature;
  }
  if (LittleEndian16(table, 4) != kWinCertRevision20 ||
      LittleEndian16(table, 6) != kWinCertTypePkcsSignedData) {
    return kTrustENoSignature;
  }
  const std::string_view der = table.substr(kWinCertificateHeader, length - kWinCertificateHeader);
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  UniquePkcs7 p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr ||
      p7->d.sign->contents == nullptr) {
    return kTrustENoSignature;
  }
  PKCS7* contents = p7->d.sign->contents;
  UniqueObject spc(OBJ_txt2obj(kSpcIndirectDataObjid, 1));
  if (!spc || contents->type == nullptr || OBJ_cmp(contents->type, spc.get()) != 0 ||
      contents->d.other == nullptr || contents->d.other->type != V_ASN1_SEQUENCE ||
      contents->d.other->value.sequence == nullptr) {
    return kTrustESubjectFormUnknown;
  }
  const ASN1_STRING* sequence = contents->d.other->value.sequence;
  const auto* c = ASN1_STRING_get0_data(sequence);
  const int c_length = ASN1_STRING_length(sequence);
  const unsigned char* q = c;
  UniqueIndirect indirect(d2i_OvSpcIndirectDataContent(nullptr, &q, c_length));
  if (!indirect || q != c + c_length || indirect->messageDigest == nullptr ||
      indirect->messageDigest->digestAlgorithm == nullptr ||
      indirect->messageDigest->digest == nullptr) {
    return kTrustESubjectFormUnknown;
  }
  const EVP_MD* md = KnownDigest(indirect->messageDigest->digestAlgorithm->algorithm);
  // A digest of another length than its algorithm's can match no image.
  if (md == nullptr ||
      ASN1_STRING_length(indirect->messageDigest->digest) != EVP_MD_get_size(md)) {
    return kTrustEBadDigest;
  }
  out->p7 = std::move(p7);
  out->indirect = std::move(indirect);
  out->content = std::string_view(reinterpret_cast<const char*>(c),
                                  static_cast<std::size_t>(c_length));
  out->md = md;
  return kErrorSuccess;
}

std::string_view DigestOf(const SignedImage& s) {
  const ASN1_OCTET_STRING* d = s.indirect->messageDigest->digest;
  return {reinterpret_cast<const char*>(ASN1_STRING_get0_data(d)),
          static_cast<std::size_t>(ASN1_STRING_length(d))};
}

// What the signer's signature covers: the content's value, without the
// SEQUENCE's own tag and length (Authenticode's reading of PKCS#7).
bool SignedBytes(std::string_view content, std::string_view* inner) {
  const auto* start = reinterpret_cast<const unsigned char*>(content.data());
  const unsigned char* p = start;
  long length = 0;
  int tag = 0, klass = 0;
  const int r = ASN1_get_object(&p, &length, &tag, &klass, static_cast<long>(content.size()));
  if ((r & 0x80) != 0 || tag != V_ASN1_SEQUENCE) return false;
  const std::size_t header = static_cast<std::size_t>(p - start);
  if (length < 0 || static_cast<std::size_t>(length) != content.size() - header) return false;
  *inner = content.substr(header);
  return true;
}

WinError ChainError(int x509_error) {
  switch (x509_error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
    case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
    case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
      return kCertEExpired;
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return kCertEUntrustedRoot;
    case X509_V_ERR_INVALID_PURPOSE:
      return kCertEWrongUsage;
    case X509_V_ERR_CERT_REVOKED:
      return kCertERevoked;
    default:
      // No issuer found, a bad signature on a certificate, a chain too
      // long: no chain to a trusted root could be built.
      return kCertEChaining;
  }
}

// Code signing, as Windows reads the extensions: a certificate that limits
// its extended usage must allow code signing (a CA may allow any usage),
// and a leaf that limits its key usage must allow signatures.
bool AllowsCodeSigning(X509* cert, bool leaf) {
  const std::uint32_t flags = X509_get_extension_flags(cert);
  if ((flags & EXFLAG_XKUSAGE) != 0) {
    const std::uint32_t xku = X509_get_extended_key_usage(cert);
    if ((xku & XKU_CODE_SIGN) == 0 && (leaf || (xku & XKU_ANYEKU) == 0)) return false;
  }
  if (leaf && (flags & EXFLAG_KUSAGE) != 0 &&
      (X509_get_key_usage(cert) & KU_DIGITAL_SIGNATURE) == 0) {
    return false;
  }
  return true;
}

std::string Hex(const unsigned char* bytes, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

bool DescribeSigner(X509* cert, SignerCertificate* out) {
  unsigned char* der = nullptr;
  const int size = i2d_X509(cert, &der);
  if (size <= 0) return false;
  out->der.assign(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  if (EVP_Digest(out->der.data(), out->der.size(), digest, &digest_size, EVP_sha256(),
                 nullptr) != 1) {
    return false;
  }
  out->sha256 = Hex(digest, digest_size);
  // As Windows writes an X.500 name on one line: "CN=..., O=...", in the
  // certificate's order, values unquoted.
  UniqueBio bio(BIO_new(BIO_s_mem()));
  if (!bio || X509_NAME_print_ex(bio.get(), X509_get_subject_name(cert), 0,
                                 XN_FLAG_SEP_CPLUS_SPC | XN_FLAG_FN_SN |
                                     ASN1_STRFLGS_UTF8_CONVERT) < 0) {
    return false;
  }
  char* text = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &text);
  out->subject.assign(text != nullptr && length > 0 ? text : "",
                      length > 0 ? static_cast<std::size_t>(length) : 0);
  return true;
}

UniqueStore RootStore(const std::vector<std::string>& roots) {
  UniqueStore store(X509_STORE_new());
  if (!store) return store;
  for (const std::string& pem : roots) {
    if (pem.size() > static_cast<std::size_t>(INT_MAX)) continue;
    UniqueBio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) continue;
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
      (void)X509_STORE_add_cert(store.get(), cert);
      X509_free(cert);
    }
  }
  return store;
}

using UniqueTstInfo = std::unique_ptr<TS_TST_INFO, Deleter<TS_TST_INFO, TS_TST_INFO_free>>;
using UniqueVerifyCtx =
    std::unique_ptr<TS_VERIFY_CTX, Deleter<TS_VERIFY_CTX, TS_VERIFY_CTX_free>>;
using UniqueAsn1Time = std::unique_ptr<ASN1_TIME, Deleter<ASN1_TIME, ASN1_TIME_free>>;

// The time an RFC 3161 timestamp on the signer's signature vouches for,
// when there is one whose token verifies: its imprint is of the signature
// value, and its authority chains for time stamping to a trusted root.
// False leaves the signature without a signing time of its own.
bool TimestampTime(PKCS7_SIGNER_INFO* si, X509_STORE* store, std::int64_t* time) {
  UniqueObject oid(OBJ_txt2obj(kSpcRfc3161Objid, 1));
  if (!oid || si->enc_digest == nullptr) return false;
  for (int i = 0; i < sk_X509_ATTRIBUTE_num(si->unauth_attr); ++i) {
    X509_ATTRIBUTE* attribute = sk_X509_ATTRIBUTE_value(si->unauth_attr, i);
    if (OBJ_cmp(X509_ATTRIBUTE_get0_object(attribute), oid.get()) != 0) continue;
    const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
    if (value == nullptr || value->type != V_ASN1_SEQUENCE || value->value.sequence == nullptr) {
      return false;
    }
    const unsigned char* p = ASN1_STRING_get0_data(value->value.sequence);
    UniquePkcs7 token(d2i_PKCS7(nullptr, &p, ASN1_STRING_length(value->value.sequence)));
    if (!token) return false;
    UniqueVerifyCtx ctx(TS_VERIFY_CTX_new());
    if (!ctx || X509_STORE_up_ref(store) != 1) return false;
    // The context owns the store reference and the data from here on.
    TS_VERIFY_CTX_set_store(ctx.get(), store);
    BIO* data = BIO_new_mem_buf(si->enc_digest->data, si->enc_digest->length);
    if (data == nullptr) return false;
    TS_VERIFY_CTX_set_data(ctx.get(), data);
    TS_VERIFY_CTX_set_flags(ctx.get(), TS_VFY_VERSION | TS_VFY_SIGNATURE | TS_VFY_DATA);
    if (TS_RESP_verify_token(ctx.get(), token.get()) != 1) return false;
    UniqueTstInfo info(PKCS7_to_TS_TST_INFO(token.get()));
    UniqueAsn1Time epoch(ASN1_TIME_set(nullptr, 0));
    int days = 0, seconds = 0;
    if (!info || !epoch ||
        ASN1_TIME_diff(&days, &seconds, epoch.get(), TS_TST_INFO_get_time(info.get())) != 1) {
      return false;
    }
    *time = static_cast<std::int64_t>(days) * 86400 + seconds;
    return true;
  }
  return false;
}

}  // namespace

bool ImageDigest(std::string_view image, std::uint32_t checksum_offset,
                 std::uint32_t certificate_directory_offset, std::uint32_t certificate_offset,
                 std::uint32_t certificate_size, std::string_view algorithm,
                 std::string* digest) {
  const std::string name(algorithm);
  const EVP_MD* md = EVP_get_digestbyname(name.c_str());
  if (md == nullptr) return false;
  // The gaps, in file order; each must lie in the file, none overlap.
  const std::uint64_t size = image.size();
  struct Gap {
    std::uint64_t at, length;
  } gaps[3] = {{checksum_offset, 4},
               {certificate_directory_offset, 8},
               {certificate_offset, certificate_size}};
  if (certificate_size == 0) gaps[2] = {size, 0};
  if (gaps[0].at > gaps[1].at) std::swap(gaps[0], gaps[1]);
  for (const Gap& g : gaps) {
    if (g.at > size || g.length > size - g.at) return false;
  }
  if (gaps[0].at + gaps[0].length > gaps[1].at || gaps[1].at + gaps[1].length > gaps[2].at) {
    return false;
  }
  UniqueMdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) return false;
  std::uint64_t at = 0;
  for (const Gap& g : gaps) {
    if (EVP_DigestUpdate(ctx.get(), image.data() + at, g.at - at) != 1) return false;
    at = g.at + g.length;
  }
  if (EVP_DigestUpdate(ctx.get(), image.data() + at, size - at) != 1) return false;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int out_size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out, &out_size) != 1) return false;
  digest->assign(reinterpret_cast<const char*>(out), out_size);
  return true;
}

WinError ReadAuthenticodeClaim(std::string_view table, AuthenticodeClaim* claim) {
  ErrorsCleared cleared;
  SignedImage s;
  if (WinError e = ReadSignedImage(table, &s)) return e;
  claim->digest_algorithm = EVP_MD_get0_name(s.md);
  claim->digest = std::string(DigestOf(s));
  claim->signer_count = sk_PKCS7_SIGNER_INFO_num(PKCS7_get_signer_info(s.p7.get()));
  return kErrorSuccess;
}

WinError VerifyAuthenticode(std::string_view image, const std::vector<std::string>& roots,
                            std::int64_t now, SignerCertificate* signer) {
  ErrorsCleared cleared;
  pe::Layout layout;
  std::string error;
  if (!pe::ParseLayout(image, &layout, &error)) return kTrustESubjectFormUnknown;
  if (layout.certificate_directory_offset == 0 || layout.certificate_size == 0) {
    return kTrustENoSignature;
  }
  // Nothing but the signature in its table: the digest does not cover it.
  const ReadFileAt read = [image](std::uint64_t at, std::uint32_t size, std::string* out) {
    if (at > image.size() || size > image.size() - at) return false;
    out->assign(image.substr(static_cast<std::size_t>(at), size));
    return true;
  };
  if (WinError e = CheckCertificateTable(read)) return e;
  SignedImage s;
  if (WinError e = ReadSignedImage(
          image.substr(layout.certificate_offset, layout.certificate_size), &s)) {
    return e;
  }

  std::string digest;
  if (!ImageDigest(image, layout.checksum_offset, layout.certificate_directory_offset,
                   layout.certificate_offset, layout.certificate_size, EVP_MD_get0_name(s.md),
                   &digest)) {
    return kTrustESubjectFormUnknown;
  }
  if (digest != DigestOf(s)) return kTrustEBadDigest;

  // Authenticode has exactly one signer, whose certificate the signed data
  // carries.
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(s.p7.get());
  if (infos == nullptr || sk_PKCS7_SIGNER_INFO_num(infos) != 1) return kTrustENoSignature;
  STACK_OF(X509)* signers = PKCS7_get0_signers(s.p7.get(), nullptr, 0);
  if (signers == nullptr) return kTrustENoSignerCert;
  X509* leaf = sk_X509_num(signers) == 1 ? sk_X509_value(signers, 0) : nullptr;
  UniqueX509 leaf_ref(leaf != nullptr && X509_up_ref(leaf) == 1 ? leaf : nullptr);
  sk_X509_free(signers);
  if (!leaf_ref) return kTrustENoSignerCert;

  // The signature over the content and the signed attributes (among them
  // the content's digest); the chain is checked below, for code signing.
  std::string_view inner;
  if (!SignedBytes(s.content, &inner)) return kTrustESubjectFormUnknown;
  UniqueBio data(BIO_new_mem_buf(inner.data(), static_cast<int>(inner.size())));
  if (!data) return kErrorNotEnoughMemory;
  if (PKCS7_verify(s.p7.get(), nullptr, nullptr, data.get(), nullptr,
                   PKCS7_NOVERIFY | PKCS7_BINARY) != 1) {
    // The signer's certificate is there (found above), so what fails is the
    // signature itself or the digest of what it signs.
    return kTrustEBadDigest;
  }

  UniqueStore store = RootStore(roots);
  UniqueStoreCtx ctx(X509_STORE_CTX_new());
  if (!store || !ctx) return kErrorNotEnoughMemory;
  if (X509_STORE_CTX_init(ctx.get(), store.get(), leaf_ref.get(), s.p7->d.sign->cert) != 1) {
    return kErrorNotEnoughMemory;
  }
  // Windows checks the chain at the signing time a valid timestamp gives,
  // else at the time of the check.
  std::int64_t signing_time = now;
  std::int64_t stamped = 0;
  if (TimestampTime(sk_PKCS7_SIGNER_INFO_value(infos, 0), store.get(), &stamped)) {
    signing_time = stamped;
  }
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx.get());
  X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(signing_time));
  X509_VERIFY_PARAM_set_depth(param, kMaxChainDepth);
  if (X509_verify_cert(ctx.get()) != 1) return ChainError(X509_STORE_CTX_get_error(ctx.get()));
  STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
  for (int i = 0; i < sk_X509_num(chain); ++i) {
    if (!AllowsCodeSigning(sk_X509_value(chain, i), i == 0)) return kCertEWrongUsage;
  }

  SignerCertificate described;
  if (!DescribeSigner(leaf_ref.get(), &described)) return kErrorNotEnoughMemory;
  *signer = std::move(described);
  return kErrorSuccess;
}

}  // namespace ovsetup::platform::host
