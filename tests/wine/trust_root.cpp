// Adds one CA certificate (PEM or DER) to the local machine's "Root" store
// of the Windows it runs on: for the Wine tests, the test CA trusted inside
// their throw-away prefix and nowhere else.
//
//   ovsetup_trust_root CA-FILE
//
// Then it looks the certificate up in the current user's "Root" store, the
// one the chain engine builds trust from (it shows the machine's roots as
// well), so that a root the system would not honour fails here rather than
// as a certificate error in a later test.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <windows.h>
#include <wincrypt.h>

namespace {

int Fail(const char* what) {
  std::printf("trust_root: %s (error %lu)\n", what, ::GetLastError());
  return 1;
}

// The certificate's DER bytes: the first PEM block of the file, or the file
// itself when it is not PEM.
bool Der(const std::string& file, std::vector<BYTE>* der) {
  if (file.find("-----BEGIN") == std::string::npos) {
    der->assign(file.begin(), file.end());
    return !der->empty();
  }
  DWORD size = 0;
  if (!::CryptStringToBinaryA(file.c_str(), static_cast<DWORD>(file.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
    return false;
  }
  der->resize(size);
  if (!::CryptStringToBinaryA(file.c_str(), static_cast<DWORD>(file.size()),
                              CRYPT_STRING_BASE64HEADER, der->data(), &size, nullptr, nullptr)) {
    return false;
  }
  der->resize(size);
  return size != 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CA-FILE\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) return Fail("cannot open the certificate file");
  const std::string file{std::istreambuf_iterator<char>(in), {}};
  std::vector<BYTE> der;
  if (!Der(file, &der)) return Fail("not a certificate in PEM or DER");

  // A context of its own, not one of the store's: a system store writes
  // what was added only when the last reference to the store is let go.
  PCCERT_CONTEXT cert =
      ::CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
  if (cert == nullptr) return Fail("not a certificate");
  char subject[256] = {};
  ::CertGetNameStringA(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, subject, sizeof subject);

  HCERTSTORE machine = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0,
                                       CERT_SYSTEM_STORE_LOCAL_MACHINE, "Root");
  if (machine == nullptr) {
    ::CertFreeCertificateContext(cert);
    return Fail("cannot open the local machine's Root store");
  }
  const BOOL added =
      ::CertAddCertificateContextToStore(machine, cert, CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  const DWORD add_error = ::GetLastError();
  ::CertCloseStore(machine, 0);
  if (!added) {
    ::CertFreeCertificateContext(cert);
    ::SetLastError(add_error);
    return Fail("cannot add the certificate to the Root store");
  }

  HCERTSTORE user = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0,
                                    CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_READONLY_FLAG,
                                    "Root");
  if (user == nullptr) {
    ::CertFreeCertificateContext(cert);
    return Fail("cannot open the current user's Root store");
  }
  PCCERT_CONTEXT found =
      ::CertFindCertificateInStore(user, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, cert, nullptr);
  ::CertFreeCertificateContext(cert);
  if (found == nullptr) {
    ::CertCloseStore(user, 0);
    return Fail("the certificate added is not among the current user's roots");
  }
  ::CertFreeCertificateContext(found);
  ::CertCloseStore(user, 0);
  std::printf("trust_root: '%s' is a trusted root\n", subject);
  return 0;
}
