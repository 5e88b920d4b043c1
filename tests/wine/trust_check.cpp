// WinVerifyTrust through the library's Win32 backend on the stand-in
// module in each of its signed forms, on a Windows that trusts the test CA:
//
//   ovsetup_trust_check MODULE-FOLDER FINGERPRINT
//
// The accepted signer's fingerprint is FINGERPRINT (the build's setting);
// another signer verifies with another one; the tampered, expired and
// unsigned forms give WinVerifyTrust's verdicts.
#include <cstdio>
#include <string>

#include <windows.h>

#include "platform/trust.h"
#include "platform/win32/win32_platform.h"
#include "tests/wine/checks.h"

namespace {

bool UnderWine() {
  HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ovsetup::platform;
  if (argc != 3) {
    std::printf("usage: ovsetup_trust_check MODULE-FOLDER FINGERPRINT\n");
    return 2;
  }
  const std::string folder = argv[1];
  const std::string fingerprint = argv[2];
  win32::Win32Platform os;
  ovsetup::testing::Checks checks;

  const struct {
    const char* file;
    WinError result;
  } cases[] = {
      {"ovcompat.dll", 0},
      {"ovcompat-other.dll", 0},
      {"ovcompat-tampered.dll", kTrustEBadDigest},
      // Wine's chain check does not look at validity periods.
      {"ovcompat-expired.dll", UnderWine() ? 0 : kCertEExpired},
      {"ovcompat-unsigned.dll", kTrustENoSignature},
      // The expired signer, with a timestamp from when it was valid.
      {"ovcompat-timestamped.dll", 0},
  };
  std::string accepted, other;
  for (const auto& c : cases) {
    SignerCertificate signer;
    signer.sha256 = "untouched";
    const WinError e = os.Wintrust().VerifyFileSignature(folder + "\\" + c.file, &signer);
    // osslsigncode 2.5 (Debian 12's) cannot make the timestamped form.
    if (e == kErrorFileNotFound && std::string(c.file) == "ovcompat-timestamped.dll") {
      std::printf("%s not built: skipped\n", c.file);
      continue;
    }
    checks.Expect(c.file, e, c.result);
    if (c.result != 0) {
      checks.ExpectTrue(std::string(c.file) + ": signer untouched", signer.sha256 == "untouched");
    } else if (std::string(c.file) == "ovcompat.dll") {
      accepted = signer.sha256;
      std::printf("signer %s %s\n", signer.sha256.c_str(), signer.subject.c_str());
      // Wine quotes a value with a blank in it, Windows only one with
      // blanks at its ends or special characters.
      checks.ExpectTrue("the subject",
                        signer.subject.rfind("CN=", 0) == 0 &&
                            signer.subject.find("Orvalis test code signing") != std::string::npos);
    } else if (std::string(c.file) == "ovcompat-other.dll") {
      other = signer.sha256;
    }
  }
  checks.ExpectTrue("the accepted signer is " + fingerprint + ", not " + accepted,
                    accepted == fingerprint);
  checks.ExpectTrue("another signer has another fingerprint", !other.empty() && other != accepted);
  SignerCertificate signer;
  checks.Expect("a missing file", os.Wintrust().VerifyFileSignature(folder + "\\none.dll", &signer),
                kErrorFileNotFound);
  return checks.Finish();
}
