// Authenticode checks through wintrust.dll: WinVerifyTrust with the generic
// verify action, then the signer's certificate from the verifier's state,
// hashed with SHA-256 on the AES provider (the one that has it on XP SP3).
// Before it, the file's certificate table is checked to hold the signature
// alone, which WinVerifyTrust asks only where a machine setting says so;
// the file stays open without write sharing from that check to the end of
// the verification, which reads it through the same handle.
#include "platform/certificate_table.h"
#include "platform/win32/win32_platform.h"

#include <string>
#include <vector>

#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

namespace ovsetup::platform::win32 {
namespace {

// The AES provider and its SHA-256, which XP SP3 has: the build's headers
// are held to Windows 2000 and leave both out.
constexpr DWORD kProvRsaAes = 24;                 // PROV_RSA_AES
constexpr ALG_ID kCalgSha256 = ALG_CLASS_HASH | ALG_TYPE_ANY | 12;  // CALG_SHA_256

// The ANSI path as the wide one WINTRUST_FILE_INFO takes.
bool Widen(std::string_view text, std::wstring* wide) {
  if (text.empty()) {
    wide->clear();
    return true;
  }
  const int length = MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0);
  if (length <= 0) return false;
  wide->assign(static_cast<std::size_t>(length), L'\0');
  return MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide->data(),
                             length) == length;
}

std::string Hex(const BYTE* bytes, DWORD size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (DWORD i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

WinError Sha256(const BYTE* data, DWORD size, std::string* hex) {
  HCRYPTPROV provider = 0;
  if (!CryptAcquireContextA(&provider, nullptr, nullptr, kProvRsaAes, CRYPT_VERIFYCONTEXT)) {
    return GetLastError();
  }
  WinError e = kErrorSuccess;
  HCRYPTHASH hash = 0;
  BYTE digest[32];
  DWORD digest_size = sizeof digest;
  if (!CryptCreateHash(provider, kCalgSha256, 0, 0, &hash) ||
      !CryptHashData(hash, data, size, 0) ||
      !CryptGetHashParam(hash, HP_HASHVAL, digest, &digest_size, 0)) {
    e = GetLastError();
  } else {
    *hex = Hex(digest, digest_size);
  }
  if (hash != 0) CryptDestroyHash(hash);
  CryptReleaseContext(provider, 0);
  return e;
}

// The signer's certificate in the verifier's state.
WinError DescribeSigner(HANDLE state, SignerCertificate* out) {
  CRYPT_PROVIDER_DATA* data = WTHelperProvDataFromStateData(state);
  CRYPT_PROVIDER_SGNR* sgnr = data != nullptr ? WTHelperGetProvSignerFromChain(data, 0, FALSE, 0)
                                              : nullptr;
  if (sgnr == nullptr || sgnr->csCertChain == 0 || sgnr->pasCertChain == nullptr ||
      sgnr->pasCertChain[0].pCert == nullptr) {
    return kTrustENoSignerCert;
  }
  const CERT_CONTEXT* cert = sgnr->pasCertChain[0].pCert;
  SignerCertificate described;
  described.der.assign(reinterpret_cast<const char*>(cert->pbCertEncoded), cert->cbCertEncoded);
  if (WinError e = Sha256(cert->pbCertEncoded, cert->cbCertEncoded, &described.sha256)) return e;
  // "CN=Orvalis test code signing, O=...": one line, values unquoted.
  const DWORD type = CERT_X500_NAME_STR | CERT_NAME_STR_NO_QUOTING_FLAG;
  DWORD length = CertNameToStrA(X509_ASN_ENCODING, &cert->pCertInfo->Subject, type, nullptr, 0);
  if (length > 1) {
    std::vector<char> subject(length);
    length = CertNameToStrA(X509_ASN_ENCODING, &cert->pCertInfo->Subject, type, subject.data(),
                            length);
    described.subject.assign(subject.data(), length > 0 ? length - 1 : 0);
  }
  *out = std::move(described);
  return kErrorSuccess;
}

// `size` bytes at `offset` of an open file, through its file pointer.
bool ReadAt(HANDLE file, std::uint64_t offset, std::uint32_t size, std::string* out) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return false;
  out->assign(size, '\0');
  DWORD done = 0;
  while (done < size) {
    DWORD read = 0;
    if (!::ReadFile(file, &(*out)[done], size - done, &read, nullptr) || read == 0) return false;
    done += read;
  }
  return true;
}

struct FileCloser {
  HANDLE file;
  ~FileCloser() { ::CloseHandle(file); }
};

}  // namespace

WinError Win32Trust::VerifyFileSignature(std::string_view path, SignerCertificate* signer) {
  if (signer == nullptr) return kErrorInvalidParameter;
  std::wstring wide;
  if (!Widen(path, &wide)) return GetLastError();

  // Readers may share the file, writers may not, until the verdict is in.
  const std::string name(path);
  HANDLE handle = CreateFileA(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError();
  const FileCloser closer{handle};
  const ReadFileAt read = [handle](std::uint64_t offset, std::uint32_t size, std::string* out) {
    return ReadAt(handle, offset, size, out);
  };
  if (WinError e = CheckCertificateTable(read)) return e;
  LARGE_INTEGER start;
  start.QuadPart = 0;
  if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN)) return GetLastError();

  WINTRUST_FILE_INFO file{};
  file.cbStruct = sizeof file;
  file.pcwszFilePath = wide.c_str();
  file.hFile = handle;
  WINTRUST_DATA trust{};
  trust.cbStruct = sizeof trust;
  trust.dwUIChoice = WTD_UI_NONE;
  trust.fdwRevocationChecks = WTD_REVOKE_NONE;
  trust.dwUnionChoice = WTD_CHOICE_FILE;
  trust.pFile = &file;
  trust.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  // The HRESULT as the 32-bit number it is.
  WinError result = static_cast<WinError>(
      WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &trust));
  if (result == kErrorSuccess) result = DescribeSigner(trust.hWVTStateData, signer);
  // The state is released whatever the verdict, keeping the verdict.
  trust.dwStateAction = WTD_STATEACTION_CLOSE;
  (void)WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &trust);
  return result;
}

}  // namespace ovsetup::platform::win32
