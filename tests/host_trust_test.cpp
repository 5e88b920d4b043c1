// Authenticode checks on the simulated machine, over the stand-in module
// the build signs with the test CA's code-signing certificates: each form
// of it gets the verdict Windows gives, the image digest agrees with
// osslsigncode's, and damaged certificate tables are refused, never read
// past.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdio>
#include <ctime>
#include <functional>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "compat_signer.h"
#include "platform/certificate_table.h"
#include "platform/host/authenticode.h"
#include "platform/host/pe_image.h"
#include "tests/support/grown_signature.h"
#include "tests/support/scratch_drive.h"
#include "tests/support/test_machine.h"

namespace ovsetup::testing {
namespace {

namespace fs = std::filesystem;
using platform::SignerCertificate;
using platform::WinError;
namespace host = platform::host;

const fs::path kModules = OVSETUP_COMPAT_MODULE_DIR;
const fs::path kCerts = OVSETUP_TEST_CERTS_DIR;

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string Hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// 1 June 2020 and 1 June 2018, UTC: inside the expired signer's year, and
// before the CA and every signer were valid.
constexpr std::int64_t kMid2020 = 1590969600;
constexpr std::int64_t kMid2018 = 1527811200;

class HostTrustTest : public ::testing::Test {
 protected:
  HostTrustTest() : platform_(drive_.Machine()) {}

  void TrustTestCa() {
    platform_.machine().document["trusted_roots"] = nlohmann::json::array({Read(kCerts / "ca.pem")});
  }
  // The module file `name` as C:\Temp\ovcompat.dll.
  std::string Put(const std::string& name) { return PutBytes(Read(kModules / name)); }
  std::string PutBytes(std::string_view bytes) {
    ScratchDrive::Put(drive_.drive() / "Temp" / "ovcompat.dll", bytes);
    return "C:\\Temp\\ovcompat.dll";
  }
  WinError Verify(const std::string& path, SignerCertificate* signer) {
    return platform_.os().Wintrust().VerifyFileSignature(path, signer);
  }

  ScratchDrive drive_;
  RecordingPlatform platform_;
};

TEST_F(HostTrustTest, EachFormOfTheModuleGetsWindowsVerdict) {
  TrustTestCa();
  const struct {
    const char* file;
    WinError result;
  } cases[] = {
      {"ovcompat.dll", 0},
      {"ovcompat-other.dll", 0},
      {"ovcompat-tampered.dll", platform::kTrustEBadDigest},
      {"ovcompat-expired.dll", platform::kCertEExpired},
      {"ovcompat-unsigned.dll", platform::kTrustENoSignature},
      // The expired signer, with a timestamp from when it was valid.
      {"ovcompat-timestamped.dll", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // osslsigncode 2.5 (Debian 12's) cannot make the timestamped form.
    if (!fs::exists(kModules / c.file)) {
      std::printf("%s not built: skipped\n", c.file);
      continue;
    }
    SignerCertificate signer;
    signer.sha256 = "untouched";
    EXPECT_EQ(Verify(Put(c.file), &signer), c.result);
    if (c.result != 0) {
      EXPECT_EQ(signer.sha256, "untouched");
    }
  }
}

TEST_F(HostTrustTest, TheSignerIsTheCertificateThatSigned) {
  TrustTestCa();
  SignerCertificate accepted, other;
  ASSERT_EQ(Verify(Put("ovcompat.dll"), &accepted), 0u);
  ASSERT_EQ(Verify(Put("ovcompat-other.dll"), &other), 0u);
  // The build's setting, computed from codesign.pem by openssl itself.
  EXPECT_EQ(accepted.sha256, OVSETUP_COMPAT_SIGNER_SHA256);
  EXPECT_EQ(accepted.subject, "CN=Orvalis test code signing");
  EXPECT_NE(other.sha256, accepted.sha256);
  EXPECT_EQ(other.subject, "CN=Orvalis other test signer");
  // The DER is the certificate itself: its digest is the fingerprint.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  ASSERT_EQ(EVP_Digest(accepted.der.data(), accepted.der.size(), digest, &size, EVP_sha256(),
                       nullptr),
            1);
  EXPECT_EQ(Hex(std::string_view(reinterpret_cast<const char*>(digest), size)), accepted.sha256);
}

TEST_F(HostTrustTest, AMachineThatDoesNotTrustTheCaFindsAnUntrustedRoot) {
  SignerCertificate signer;
  EXPECT_EQ(Verify(Put("ovcompat.dll"), &signer), platform::kCertEUntrustedRoot);
  // A root the machine trusts that is not the signer's CA.
  platform_.machine().document["trusted_roots"] = nlohmann::json::array({Read(kCerts / "good.pem")});
  EXPECT_EQ(Verify(Put("ovcompat.dll"), &signer), platform::kCertEUntrustedRoot);
}

TEST_F(HostTrustTest, FilesThatAreNoSignedImage) {
  TrustTestCa();
  SignerCertificate signer;
  EXPECT_EQ(Verify("C:\\Temp\\missing.dll", &signer), platform::kErrorPathNotFound);
  EXPECT_EQ(Verify(PutBytes("not a program at all"), &signer),
            platform::kTrustESubjectFormUnknown);
  EXPECT_EQ(Verify("C:\\Temp\\missing.dll", &signer), platform::kErrorFileNotFound);
  EXPECT_EQ(Verify(PutBytes(""), &signer), platform::kTrustESubjectFormUnknown);
  EXPECT_EQ(Verify(Put("ovcompat.dll"), nullptr), platform::kErrorInvalidParameter);
}

// The signing time is the time of the check when no countersignature says
// otherwise: the expired signer was good in 2020, and nothing was before
// the CA began.
TEST(AuthenticodeTest, CertificatesAreCheckedAtTheTimeOfTheCheck) {
  const std::vector<std::string> roots = {Read(kCerts / "ca.pem")};
  SignerCertificate signer;
  EXPECT_EQ(host::VerifyAuthenticode(Read(kModules / "ovcompat-expired.dll"), roots, kMid2020,
                                     &signer),
            0u);
  EXPECT_EQ(signer.subject, "CN=Orvalis expired test signer");
  EXPECT_EQ(host::VerifyAuthenticode(Read(kModules / "ovcompat.dll"), roots, kMid2018, &signer),
            platform::kCertEExpired);
}

// A timestamp moves the check to its time only when its authority is
// trusted and it stamps this signature.
TEST(AuthenticodeTest, ATimestampCountsOnlyWhenItVerifies) {
  if (!fs::exists(kModules / "ovcompat-timestamped.dll")) {
    GTEST_SKIP() << "osslsigncode 2.5 (Debian 12's) makes no timestamped module";
  }
  const std::string stamped = Read(kModules / "ovcompat-timestamped.dll");
  const std::vector<std::string> roots = {Read(kCerts / "ca.pem")};
  SignerCertificate signer;
  ASSERT_EQ(host::VerifyAuthenticode(stamped, roots, std::time(nullptr), &signer), 0u);
  EXPECT_EQ(signer.subject, "CN=Orvalis expired test signer");

  // The token sits in the signature's unsigned attributes, which neither
  // the signer's signature nor the image digest covers: a time changed in
  // it breaks the authority's signature, and the check falls back to now.
  std::string moved = stamped;
  const std::size_t at = moved.find("20200601000000Z");
  ASSERT_NE(at, std::string::npos);
  moved[at + 7] = '2';
  EXPECT_EQ(host::VerifyAuthenticode(moved, roots, std::time(nullptr), &signer),
            platform::kCertEExpired);
}

// The digest over the image agrees with osslsigncode's, for a signed file
// and for the same file changed after signing.
TEST(AuthenticodeTest, ImageDigestIsOsslsigncodes) {
  for (const char* name : {"ovcompat.dll", "ovcompat-tampered.dll"}) {
    SCOPED_TRACE(name);
    const std::string image = Read(kModules / name);
    host::pe::Layout layout;
    std::string error;
    ASSERT_TRUE(host::pe::ParseLayout(image, &layout, &error)) << error;
    std::string digest;
    ASSERT_TRUE(host::ImageDigest(image, layout.checksum_offset,
                                  layout.certificate_directory_offset, layout.certificate_offset,
                                  layout.certificate_size, "SHA256", &digest));
    const std::string command = std::string(OVSETUP_TEST_OSSLSIGNCODE) + " verify -in " +
                                (kModules / name).string() + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
    std::string upper = Hex(digest);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_NE(output.find("Calculated message digest : " + upper), std::string::npos) << output;

    host::AuthenticodeClaim claim;
    ASSERT_EQ(host::ReadAuthenticodeClaim(
                  std::string_view(image).substr(layout.certificate_offset,
                                                 layout.certificate_size),
                  &claim),
              0u);
    EXPECT_EQ(claim.digest_algorithm, "SHA256");
    EXPECT_EQ(claim.signer_count, 1);
    EXPECT_EQ(claim.digest == digest, std::string(name) == "ovcompat.dll");
  }
}

// Damaged certificate tables: each refused with WinVerifyTrust's answer.
// The image digest does not cover the table, so each damage below reaches
// the signature's own checks.
TEST(AuthenticodeTest, DamagedCertificateTablesAreRefused) {
  const std::vector<std::string> roots = {Read(kCerts / "ca.pem")};
  const std::string image = Read(kModules / "ovcompat.dll");
  host::pe::Layout layout;
  std::string error;
  ASSERT_TRUE(host::pe::ParseLayout(image, &layout, &error)) << error;
  const std::size_t table = layout.certificate_offset;
  auto put32 = [](std::string* s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>(v >> (8 * i));
  };
  const std::uint32_t entry = layout.certificate_size;

  const struct {
    const char* what;
    std::function<void(std::string*)> damage;
    WinError result;
  } cases[] = {
      {"entry longer than the table", [&](std::string* s) { put32(s, table, entry + 8); },
       platform::kTrustENoSignature},
      {"entry shorter than its header", [&](std::string* s) { put32(s, table, 7); },
       platform::kTrustENoSignature},
      {"revision 1.0", [&](std::string* s) { (*s)[table + 5] = 0x01; },
       platform::kTrustENoSignature},
      {"an X.509 entry", [&](std::string* s) { (*s)[table + 6] = 0x01; },
       platform::kTrustENoSignature},
      {"garbage instead of DER",
       [&](std::string* s) {
         for (std::size_t i = table + 8; i < table + 64; ++i) (*s)[i] = '\xA5';
       },
       platform::kTrustENoSignature},
      {"DER cut short",
       [&](std::string* s) { put32(s, table, 8 + (entry - 8) / 2); },
       platform::kTrustENoSignature},
      {"the signature's last byte changed",
       [&](std::string* s) {
         // The end of the DER is the signer's signature value (osslsigncode
         // pads the entry to 8 bytes after it).
         std::size_t at = table + entry - 1;
         while ((*s)[at] == '\0') --at;
         (*s)[at] = static_cast<char>((*s)[at] ^ 0x01);
       },
       platform::kTrustEBadDigest},
      {"table past the end of the file",
       [&](std::string* s) { s->resize(s->size() - 16); },
       platform::kTrustESubjectFormUnknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string damaged = image;
    c.damage(&damaged);
    SignerCertificate signer;
    EXPECT_EQ(host::VerifyAuthenticode(damaged, roots, std::time(nullptr), &signer), c.result);
    EXPECT_TRUE(signer.sha256.empty());
  }
}

// A certificate table holds its signature and at most the zeros that bring
// it to the next 8-byte boundary, counted by the entry's own length or by
// the table's alone; anything more, or padding that is not zeros, is no
// signature.
TEST(CertificateTable, OnlyTheSignatureAndItsZeroPaddingFillTheTable) {
  // A WIN_CERTIFICATE of `entry` bytes around `der`, then `tail`.
  const auto table = [](std::uint32_t entry, std::string_view der, std::string_view tail,
                        std::uint16_t revision = 0x0200, std::uint16_t type = 0x0002) {
    std::string t;
    for (int i = 0; i < 4; ++i) t.push_back(static_cast<char>(entry >> (8 * i)));
    t.push_back(static_cast<char>(revision & 0xFF));
    t.push_back(static_cast<char>(revision >> 8));
    t.push_back(static_cast<char>(type & 0xFF));
    t.push_back(static_cast<char>(type >> 8));
    return t + std::string(der) + std::string(tail);
  };
  const std::string der("\x30\x03\x01\x01\xFF", 5);  // 8 + 5 = 13, padded 16
  const std::string long_der = std::string("\x30\x82\x01\x00", 4) + std::string(256, 'd');
  const std::string z3(3, '\0');
  const struct {
    const char* what;
    std::string table;
    bool alone;
  } cases[] = {
      {"the signature alone", table(13, der, ""), true},
      {"padded by the table", table(13, der, z3), true},
      {"padded by the entry", table(16, der, z3), true},
      {"a long-form length, padded", table(272, long_der, std::string(4, '\0')), true},
      {"padding that is not zeros", table(16, der, std::string("\0\0\x01", 3)), false},
      {"zeros past the boundary", table(13, der, std::string(11, '\0')), false},
      {"an entry grown over zeros", table(24, der, std::string(11, '\0')), false},
      {"an entry grown over bytes", table(77, der, std::string(64, 'A')), false},
      {"an entry shorter than its signature", table(12, der, z3), false},
      {"an entry longer than its table", table(17, der, z3), false},
      {"revision 1.0", table(13, der, "", 0x0100), false},
      {"an X.509 entry", table(13, der, "", 0x0200, 0x0001), false},
      {"no SEQUENCE", table(13, std::string("\x31\x03\x01\x01\xFF", 5), ""), false},
      {"an indefinite length", table(13, std::string("\x30\x80\x01\x01\xFF", 5), ""), false},
      {"a length past the table", table(13, std::string("\x30\x7F\x01\x01\xFF", 5), ""), false},
      {"a header alone", table(8, "", ""), false},
      {"less than a header", "\x10\0\0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(platform::IsSignatureAlone(c.table), c.alone);
  }
}

// A signed module whose table was grown over bytes added after the
// signature verifies no more: WinVerifyTrust's answer for a file with no
// signature, whatever was added. osslsigncode refuses some of these files
// (a table not a multiple of 8 bytes long) and takes others; none it
// refuses passes here. Every module the build signs passes as it is.
TEST(AuthenticodeTest, ATableGrownOverAddedBytesIsNoSignature) {
  const std::vector<std::string> roots = {Read(kCerts / "ca.pem")};
  const std::string image = Read(kModules / "ovcompat.dll");
  const struct {
    const char* what;
    std::string file;
    WinError result;
  } cases[] = {
      {"as signed", image, 0},
      {"64 bytes in the entry", GrowCertificateTable(image, std::string(64, 'A')),
       platform::kTrustENoSignature},
      {"61 bytes in the entry", GrowCertificateTable(image, std::string(61, 'A')),
       platform::kTrustENoSignature},
      {"one byte in the entry", GrowCertificateTable(image, "A"), platform::kTrustENoSignature},
      {"64 zeros in the entry", GrowCertificateTable(image, std::string(64, '\0')),
       platform::kTrustENoSignature},
      {"8 zeros after the entry", GrowCertificateTable(image, std::string(8, '\0'), false),
       platform::kTrustENoSignature},
      {"100000 bytes in the entry", GrowCertificateTable(image, std::string(100000, 'A')),
       platform::kTrustENoSignature},
  };
  ScratchDrive drive;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SignerCertificate signer;
    EXPECT_EQ(host::VerifyAuthenticode(c.file, roots, std::time(nullptr), &signer), c.result);
    const fs::path file = drive.outside() / "grown.dll";
    ScratchDrive::Put(file, c.file);
    std::string output;
    const std::string command = std::string(OVSETUP_TEST_OSSLSIGNCODE) + " verify -in '" +
                                file.string() + "' -CAfile '" + (kCerts / "ca.pem").string() +
                                "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int verdict = ::pclose(pipe);
    if (verdict != 0) {
      EXPECT_NE(c.result, 0u) << "osslsigncode refuses it:\n" << output;
    }
    if (c.result == 0) {
      EXPECT_EQ(verdict, 0) << output;
    }
  }
  for (const char* name : {"ovcompat.dll", "ovcompat-other.dll", "ovcompat-tampered.dll",
                           "ovcompat-expired.dll", "ovcompat-timestamped.dll"}) {
    if (!fs::exists(kModules / name)) continue;
    SCOPED_TRACE(name);
    const std::string signed_image = Read(kModules / name);
    const platform::ReadFileAt read = [&](std::uint64_t at, std::uint32_t size, std::string* out) {
      if (at > signed_image.size() || size > signed_image.size() - at) return false;
      *out = signed_image.substr(at, size);
      return true;
    };
    EXPECT_EQ(platform::CheckCertificateTable(read), 0u);
  }
}

// The machine's own check, as DecideVersion makes it.
TEST_F(HostTrustTest, AModuleWithAGrownTableIsNotTrusted) {
  TrustTestCa();
  SignerCertificate signer;
  signer.sha256 = "untouched";
  EXPECT_EQ(Verify(PutBytes(GrowCertificateTable(Read(kModules / "ovcompat.dll"),
                                                 std::string(64, 'A'))),
                   &signer),
            platform::kTrustENoSignature);
  EXPECT_EQ(signer.sha256, "untouched");
}

}  // namespace
}  // namespace ovsetup::testing
