// The install data file through its three exports, on real files of a
// simulated machine.
#include <gtest/gtest.h>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "installdata/install_data.h"
#include "installdata/install_data_exports.h"
#include "installdata/stream.h"
#include "installdata/uAutoFree.h"
#include "installdata/uEncryption.h"
#include "installer/failure.h"
#include "installer/uSetupCommon.h"
#include "installer/xml_reader.h"
#include "tests/support/record_builder.h"
#include "tests/support/test_machine.h"

namespace ovsetup::installdata {
namespace {

namespace fs = std::filesystem;

// Under AddressSanitizer every realloc moves the block, and the parser grows
// a text node of millions of bytes a piece at a time: the documents beyond
// the standard text limit take minutes there instead of a second. The
// native suite reads them; the sanitised one leaves them out.
#if defined(__SANITIZE_ADDRESS__)
#define OVSETUP_SKIP_HUGE_TEXT_UNDER_ASAN() \
  GTEST_SKIP() << "documents beyond ten million bytes are read in the native suite"
#else
// Expands to a statement that does nothing, so each use of the macro still needs its semicolon and
// compiles the same whether or not the sanitiser is on.
#define OVSETUP_SKIP_HUGE_TEXT_UNDER_ASAN() static_cast<void>(0)
#endif

using installer::ExportContext;
using installer::ModuleState;
using installer::RunExport;
using testing::MakeMachine;
using testing::RecordBuilder;
using testing::RecordingPlatform;

// Builds a simulated machine whose drive C is the given host folder, so a path such as C:\Program
// Files\Orvalis resolves to root/Program Files/Orvalis on the real file system.
platform::host::Machine MachineAt(const fs::path& root) {
  auto m = MakeMachine(2, 10, 0, "", platform::kVerNtWorkstation, true);
  // Only C is mapped here; any other drive letter has no folder behind it, which the failure test
  // relies on for D:\Unmapped.
  m.drives['C'] = root;
  return m;
}

// Bytes first..last, each as one ISO-8859-1 character.
std::string BytesFrom(int first, int last) {
  // Both ends are inclusive: BytesFrom(0x80, 0xFF) gives 128 bytes, from 0x80 up to 0xFF.
  std::string bytes;
  for (int c = first; c <= last; ++c) bytes.push_back(static_cast<char>(c));
  return bytes;
}

// ASCII text as UTF-16 with its byte-order mark.
std::string Utf16(std::string_view ascii, bool big_endian) {
  // The mark is FE FF for big-endian and FF FE for little-endian, matching the byte order written
  // below.
  std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) {
    // Each ASCII byte becomes one 16-bit unit with a zero high byte: 'A' becomes 41 00
    // little-endian and 00 41 big-endian.
    out.push_back(big_endian ? '\0' : c);
    out.push_back(big_endian ? c : '\0');
  }
  return out;
}

// ASCII text as one UTF-7 run: '+', the base64 of its UTF-16BE form, '-'.
// No '<' is left in it for a byte search to find.
std::string Utf7(std::string_view ascii) {
  static constexpr char kBase64[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out = "+";
  // An accumulator of pending bits; count says how many of its low bits are still to be written.
  // Older bits shift out of the top and are lost, which is harmless because only the low count
  // bits are ever read, and count stays below 22 so they fit in 32 bits.
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : ascii) {
    bits = (bits << 16) | static_cast<unsigned char>(c);
    count += 16;
    // Emits every complete 6-bit group, oldest first. For "A" (0x0041): the groups are 000000 and
    // 000100, giving 'A' and 'E', and four bits (0001) stay pending.
    while (count >= 6) {
      count -= 6;
      out.push_back(kBase64[(bits >> count) & 0x3F]);
    }
  }
  // Left-pads the remaining bits with zeros to a full group. The 0001 left over from "A" becomes
  // 000100, another 'E', so the whole run is "+AEE-". UTF-7 writes no '=' padding.
  if (count > 0) out.push_back(kBase64[(bits << (6 - count)) & 0x3F]);
  return out + "-";
}

// Nine levels of entities, each ten of the one below: a thousand bytes that
// expand to three billion.
std::string BillionLaughs() {
  // l0 is three bytes, and each level li holds ten references to l(i-1), so l9 expands to 3 × 10^9
  // bytes while the document itself stays about a thousand bytes.
  std::string doc = "<!DOCTYPE uninstalldata [<!ENTITY l0 \"lol\">";
  for (int i = 1; i <= 9; ++i) {
    doc += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) doc += "&l" + std::to_string(i - 1) + ";";
    doc += "\">";
  }
  // The entity is used inside APPTITLE, so a parser that expanded it would have to build the
  // three-billion-byte value before it could take the title.
  return doc + "]><uninstalldata><installparams><APPTITLE>&l9;</APPTITLE></installparams>"
               "<installlog>x</installlog></uninstalldata>";
}

class InstallDataTest : public ::testing::Test {
 protected:
  // Each test gets its own folder, named after the test, so tests never see each other's files.
  // The comma expression in p_'s initialiser empties and recreates that folder before the machine
  // is built. This relies on root_ being declared before p_, so that root_ is already set when it
  // runs.
  InstallDataTest()
      : root_(fs::temp_directory_path() /
              ("ovsetup-installdata-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()))),
        p_((fs::remove_all(root_), fs::create_directories(root_ / "Program Files" / "Orvalis"),
            MachineAt(root_))) {}
  // Removes the whole tree, including every install.dat, install.log and install.dat.new a test
  // left behind.
  ~InstallDataTest() override { fs::remove_all(root_); }

  fs::path Dir() const { return root_ / "Program Files" / "Orvalis"; }
  void WriteFile(const std::string& name, const std::string& bytes) {
    // The temporary stream truncates any existing file and is closed at the end of the statement,
    // so the bytes are on disk before the next call reads them.
    std::ofstream(Dir() / name, std::ios::binary) << bytes;
  }
  std::string ReadFile(const std::string& name) const {
    std::ifstream in(Dir() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  bool Exists(const std::string& name) const { return fs::exists(Dir() / name); }

  // Runs one export against a fresh call record holding MAINDIR first and then the given
  // variables, in that order. It returns the export's own result: Create gives 0 on success, while
  // Decode and Reencode give -1 on success and 0 on failure, as the tests below expect.
  std::int32_t Call(std::int32_t (*body)(ExportContext&), const std::string& main_dir,
                    const std::vector<std::pair<std::string, std::string>>& vars = {}) {
    RecordBuilder b(64, 512);
    b.Var("MAINDIR", main_dir);
    for (const auto& [name, value] : vars) b.Var(name, value);
    const std::int32_t result = RunExport(p_.os(), state_, b.record(), kInstallDataShape, body);
    // None of the three exports may add, remove or rename a variable: the count must still be
    // MAINDIR plus the ones passed in.
    EXPECT_EQ(b.record()->VariableCount, static_cast<std::intptr_t>(1 + vars.size()))
        << "these exports set no variable";
    return result;
  }
  std::int32_t Create(const std::string& main_dir = kMainDir, const std::string& url = "https://ov.example/") {
    return Call(CreateUninstallDataBody, main_dir, {{"APPTITLE", "Orvalis Home"}, {"GENERIC_URL", url}});
  }

  // Maps to Dir() through the drive-C mapping made by MachineAt.
  static inline const std::string kMainDir = "C:\\Program Files\\Orvalis";
  fs::path root_;
  RecordingPlatform p_;
  ModuleState state_;
};

// Round trip: Create packs install.log into install.dat and leaves the log untouched; deleting the
// log then makes Decode the only source of the file compared afterwards. Line ends come back
// normalised: CR, LF and CR LF each become CR LF, and a last line without one gains one, as in
// "one\r\ntwo" becoming "one\r\ntwo\r\n".
TEST_F(InstallDataTest, CreateThenDecodeRecreatesTheLogLineForLine) {
  struct Case {
    const char* label;
    std::string log;
    std::string decoded;
  } cases[] = {
      {"empty", "", ""},
      {"markup", "a < b && c > d\r\n]]> and <![CDATA[x]]>\r\n", "a < b && c > d\r\n]]> and <![CDATA[x]]>\r\n"},
      {"no final newline", "one\r\ntwo", "one\r\ntwo\r\n"},
      {"line ends mixed", "a\rb\nc\r\nd\n\ne", "a\r\nb\r\nc\r\nd\r\n\r\ne\r\n"},
      {"outside ASCII", "caf\xE9 \x80 \xFF\xA0\r\n", "caf\xE9 \x80 \xFF\xA0\r\n"},
      {"long line", std::string(200000, 'x') + "\r\n", std::string(200000, 'x') + "\r\n"},
      {"tabs and quotes", "\t'\"\r\n", "\t'\"\r\n"},
  };
  for (const Case& c : cases) {
    WriteFile("install.log", c.log);
    EXPECT_EQ(Create(), 0) << c.label;
    ASSERT_TRUE(Exists("install.dat")) << c.label;
    EXPECT_EQ(ReadFile("install.log"), c.log) << "left as it is: " << c.label;
    // Without this removal, Decode's result could not be told apart from the log Create left in
    // place.
    fs::remove(Dir() / "install.log");
    EXPECT_EQ(Call(DecodeInstallDatBody, kMainDir), -1) << c.label;
    EXPECT_EQ(ReadFile("install.log"), c.decoded) << c.label;
    // Decode must not leave its temporary file behind after a success.
    EXPECT_FALSE(Exists("install.dat.new"));
  }
}

// Whatever bytes the log and the title hold come back as they were, from
// the first file and from every re-encoding of it.
TEST_F(InstallDataTest, EveryByteComesBackThroughCreateDecodeAndReencode) {
  std::string controls = BytesFrom(0x00, 0x1F);
  // Tab, CR and LF are left out: they are what the log's own line structure and plain text use.
  // Every other byte below 0x20 is one XML cannot hold as a character.
  std::erase_if(controls, [](char c) { return c == '\t' || c == '\r' || c == '\n'; });
  struct Case {
    const char* label;
    std::string line;
  } cases[] = {
      {"a document type in the log", "<!DOCTYPE html>"},
      {"text that is also UTF-8", "caf\xC3\xA9"},
      {"every byte from 0x80", BytesFrom(0x80, 0xFF)},
      {"a UTF-8 byte-order mark", "\xEF\xBB\xBF" "first"},
      {"controls XML cannot hold", controls + "\x7F"},
      {"section end beside UTF-8", "]]> caf\xC3\xA9"},
      {"references as text", "&#233; &amp; \xC3\xA9 &#x1;"},
  };
  for (const Case& c : cases) {
    const std::string log = "start\r\n" + c.line + "\r\n\tend\r\n";
    // Installer variables are C strings, so a NUL would end the title early. It is removed here so
    // the title written and the title expected agree.
    std::string title = c.line;  // an installer variable: a C string
    std::erase(title, '\0');
    WriteFile("install.log", log);
    fs::remove(Dir() / "install.dat");
    ASSERT_EQ(Call(CreateUninstallDataBody, kMainDir, {{"APPTITLE", title}, {"GENERIC_URL", "u/"}}), 0);
    // Reads the data back three times: from Create's file, then after one re-encode and after two.
    // Each Reencode consumes the install.log just decoded and writes a new install.dat, so the
    // same bytes pass through the writer again.
    for (int reencoded = 0; reencoded <= 2; ++reencoded) {
      fs::remove(Dir() / "install.log");
      if (Call(DecodeInstallDatBody, kMainDir) != -1) {
        ADD_FAILURE() << c.label << ": not read back after " << reencoded << " re-encodings";
        break;
      }
      EXPECT_EQ(ReadFile("install.log"), log) << c.label << ", re-encoded " << reencoded;
      TInstallVars vars;
      std::vector<std::string> lines;
      ReadInstallData(p_.os().Fs(), kMainDir, &vars, &lines);
      EXPECT_EQ(vars.AppTitle, title) << c.label << ", re-encoded " << reencoded;
      // With GENERIC_URL "u/", the support address is simply that value followed by "support".
      EXPECT_EQ(vars.SupportURL, "u/support") << c.label;
      if (reencoded < 2) {
        ASSERT_EQ(Call(ReencodeInstallDatBody, kMainDir), -1) << c.label;
      }
    }
  }
}

// A log longer than what documents from elsewhere may hold (ten million
// bytes) is the library's own text and is kept whole, in either form, and so
// is one in a file that an older build wrote as ISO-8859-1 bytes.
TEST_F(InstallDataTest, ALogLongerThanTenMillionBytesIsKeptWhole) {
  OVSETUP_SKIP_HUGE_TEXT_UNDER_ASAN();
  // Goes past the parser's standard text limit by 2u << 20, which is 2,097,152 bytes.
  const std::size_t size = installer::kXmlMaxTextBytes + (2u << 20);
  // The first log ends in plain ASCII and can be stored as a character-data section. The second
  // ends in 0xE9 and 0x01, which forces the escaped-text form, so both forms are read at this
  // size.
  for (const std::string& last : {std::string("done"), std::string("caf\xE9 \x01")}) {
    std::string log;
    log.reserve(size + 64);
    for (int i = 0; log.size() < size; ++i) {
      log += "Installed file C:\\OV\\component" + std::to_string(i) + ".dll & <ok>\r\n";
    }
    log += last + "\r\n";
    WriteFile("install.log", log);
    ASSERT_EQ(Create(), 0);
    fs::remove(Dir() / "install.log");
    ASSERT_EQ(Call(DecodeInstallDatBody, kMainDir), -1) << last;
    // Compared through EXPECT_TRUE rather than EXPECT_EQ so that a failure does not print two logs
    // of more than ten million bytes.
    EXPECT_TRUE(ReadFile("install.log") == log) << last << ": the log came back changed";
  }
  // A document of the older form: a raw ISO-8859-1 byte inside the section, which is not valid
  // UTF-8. It must still be read as one line, ending at the CR LF just before the section closes.
  std::string old_log(size, 'x');
  old_log += "\xE9";
  const std::string old_document =
      "<uninstalldata><installparams></installparams><installlog><![CDATA[" + old_log +
      "\r\n]]></installlog></uninstalldata>";
  TInstallVars vars;
  std::vector<std::string> lines;
  ParseInstallDocument(old_document, &vars, &lines);
  EXPECT_TRUE(lines == std::vector<std::string>{old_log}) << "an older build's long log";
}

TEST_F(InstallDataTest, ReencodeKeepsTheValuesAndTakesTheNewFolderAndLog) {
  WriteFile("install.log", "first install\r\n");
  ASSERT_EQ(Create(), 0);
  // The client moved: the installer copied its files to a new folder.
  fs::create_directories(root_ / "New Place");
  // Only install.dat is copied. The new folder gets its own install.log, and Reencode must take
  // the log from there, not from the old folder.
  fs::copy_file(Dir() / "install.dat", root_ / "New Place" / "install.dat");
  std::ofstream(root_ / "New Place" / "install.log", std::ios::binary) << "upgrade\r\nstep 2\r\n";

  // MAINDIR is given with a trailing backslash. The file must record it exactly as given, while
  // reading it back works with or without that backslash.
  EXPECT_EQ(Call(ReencodeInstallDatBody, "C:\\New Place\\"), -1);
  // Reencode deletes the log once it has been folded into the new install.dat.
  EXPECT_FALSE(fs::exists(root_ / "New Place" / "install.log"));
  ASSERT_TRUE(fs::exists(root_ / "New Place" / "install.dat"));

  TInstallVars vars;
  std::vector<std::string> lines;
  ReadInstallData(p_.os().Fs(), "C:\\New Place", &vars, &lines);
  EXPECT_EQ(vars.AppTitle, "Orvalis Home");
  EXPECT_EQ(vars.GenericURL, "https://ov.example/");
  EXPECT_EQ(vars.SupportURL, "https://ov.example/support");
  EXPECT_EQ(vars.UninstallPasswordURL, "https://ov.example/installpassword");
  EXPECT_EQ(lines, (std::vector<std::string>{"upgrade", "step 2"}));

  // The MAINDIR element holds the variable as given.
  std::ifstream in(root_ / "New Place" / "install.dat", std::ios::binary);
  // Decrypts the file by hand, without ReadInstallData, so the raw MAINDIR element can be checked
  // as text rather than as a parsed value.
  MemoryStream cipher, plain;
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  cipher.Write(bytes.data(), bytes.size());
  cipher.Seek(0);
  DecryptInstallStream(cipher, plain, kInstallKey1, kInstallKey2);
  EXPECT_NE(plain.Bytes().find("<MAINDIR>C:\\New Place\\</MAINDIR>"), std::string::npos);
}

TEST_F(InstallDataTest, GenericUrlAndMainDirForms) {
  struct Case {
    const char* url;
    const char* support;
    const char* password;
  } cases[] = {{"", "support", "installpassword"},
               {"https://a.example/", "https://a.example/support", "https://a.example/installpassword"},
               {"https://a.example", "https://a.examplesupport", "https://a.exampleinstallpassword"}};
  for (const Case& c : cases) {
    WriteFile("install.log", "x\r\n");
    // Both spellings of the folder name the same place, so each writes the install.dat that is
    // then read at kMainDir.
    for (const std::string& dir : {kMainDir, kMainDir + "\\"}) {
      fs::remove(Dir() / "install.dat");
      ASSERT_EQ(Create(dir, c.url), 0);
      TInstallVars vars;
      std::vector<std::string> lines;
      ReadInstallData(p_.os().Fs(), kMainDir, &vars, &lines);
      EXPECT_EQ(vars.GenericURL, c.url);
      EXPECT_EQ(vars.SupportURL, c.support);
      EXPECT_EQ(vars.UninstallPasswordURL, c.password);
    }
  }
}

TEST_F(InstallDataTest, CreateShowsItsBoxOnEveryCallAndWritesNoDebugLine) {
  WriteFile("install.log", "");
  // The information box appears once per call whether or not the run is unattended. The unattended
  // setting does not suppress it.
  for (bool unattended : {false, true}) {
    state_.Unattended = unattended;
    p_.boxes.clear();
    ASSERT_EQ(Create(), 0);
    ASSERT_EQ(p_.boxes.size(), 1u) << unattended;
    EXPECT_EQ(p_.boxes[0].text, "CreateUninstallData");
    EXPECT_EQ(p_.boxes[0].caption, "Information");
    EXPECT_EQ(p_.boxes[0].style, platform::kMbOk | platform::kMbIconInformation);
    EXPECT_TRUE(p_.debug.empty()) << unattended;
  }
}

TEST_F(InstallDataTest, FailuresReturnZeroAndLoseNothing) {
  WriteFile("install.log", "keep me\r\n");
  ASSERT_EQ(Create(), 0);
  const std::string good = ReadFile("install.dat");

  // Produces a file that decrypts correctly but holds the given text, so the parser's refusals are
  // tested apart from decryption failures.
  auto encrypt = [](const std::string& text) {
    MemoryStream plain, cipher;
    plain.Write(text.data(), text.size());
    plain.Seek(0);
    EncryptInstallStream(plain, cipher, kInstallKey1, kInstallKey2);
    return cipher.Bytes();
  };
  // A fixed seed keeps the noise the same on every run. Each draw is cut to its low byte.
  std::mt19937 random(7);
  std::string noise(64, '\0');
  for (char& c : noise) c = static_cast<char>(random());

  struct Case {
    const char* label;
    std::optional<std::string> dat;  // nullopt: no install.dat
  } cases[] = {
      {"missing", std::nullopt},
      {"empty", std::string()},
      {"not a multiple of 8", std::string(12, 'x')},
      {"undecryptable", noise},
      {"not well formed", encrypt("<uninstalldata><installparams>")},
      {"no installlog", encrypt("<uninstalldata><installparams/></uninstalldata>")},
      {"a document type", encrypt("<!DOCTYPE x [<!ENTITY a \"b\">]><uninstalldata><installlog>&a;</installlog></uninstalldata>")},
      {"a document type in UTF-16",
       encrypt(Utf16("<!DOCTYPE x [<!ENTITY a \"b\">]><uninstalldata><installlog>&a;</installlog></uninstalldata>", false))},
      {"a document type declared UTF-7",
       encrypt("<?xml version=\"1.0\" encoding=\"UTF-7\"?>" +
               Utf7("<!DOCTYPE x [<!ENTITY a \"b\">]><uninstalldata><installlog>&a;</installlog></uninstalldata>"))},
      {"billion laughs in UTF-16", encrypt(Utf16(BillionLaughs(), false))},
  };
  for (const Case& c : cases) {
    fs::remove(Dir() / "install.dat");
    if (c.dat) WriteFile("install.dat", *c.dat);
    WriteFile("install.log", "keep me\r\n");
    // Each bad file makes both exports return 0, leave install.log exactly as it was, and leave
    // install.dat in place and unchanged when one was present.
    EXPECT_EQ(Call(DecodeInstallDatBody, kMainDir), 0) << c.label;
    EXPECT_EQ(ReadFile("install.log"), "keep me\r\n") << c.label;
    EXPECT_EQ(Call(ReencodeInstallDatBody, kMainDir), 0) << c.label;
    EXPECT_EQ(ReadFile("install.log"), "keep me\r\n") << c.label;
    EXPECT_EQ(Exists("install.dat"), c.dat.has_value()) << c.label;
    if (c.dat) {
      EXPECT_EQ(ReadFile("install.dat"), *c.dat) << c.label;
    }
  }
  // Only the Create at the start of this test showed a box; no failure path shows one or writes
  // debug output.
  EXPECT_EQ(p_.boxes.size(), 1u);  // Create's own box, nothing for the failures
  EXPECT_TRUE(p_.debug.empty()) << "no failure writes debug output";

  // No install.log: nothing is written or deleted.
  WriteFile("install.dat", good);
  fs::remove(Dir() / "install.log");
  EXPECT_EQ(Create(), 0);
  EXPECT_EQ(ReadFile("install.dat"), good);
  EXPECT_EQ(Call(ReencodeInstallDatBody, kMainDir), 0);
  EXPECT_EQ(ReadFile("install.dat"), good);

  // The new file cannot be written: the old one and the log stay.
  WriteFile("install.log", "newer\r\n");
  // A folder at the temporary file's path makes that write fail. The old install.dat must survive,
  // the log must stay, and Create must keep the old file too.
  fs::create_directories(Dir() / "install.dat.new");
  EXPECT_EQ(Call(ReencodeInstallDatBody, kMainDir), 0);
  EXPECT_EQ(ReadFile("install.dat"), good);
  EXPECT_EQ(ReadFile("install.log"), "newer\r\n");
  EXPECT_EQ(Create(), 0);
  EXPECT_EQ(ReadFile("install.dat"), good);

  // A folder that does not exist.
  EXPECT_EQ(Call(DecodeInstallDatBody, "C:\\Nowhere"), 0);
  // D has no folder on this machine, so the write fails there, and Create still returns 0.
  EXPECT_EQ(Create("D:\\Unmapped"), 0);
}

// Byte-reverses each 4-byte half of every block: the published Blowfish
// byte order on one side, ours on the other.
std::string SwapHalves(std::string data) {
  // Reverses each full group of four bytes: 01 02 03 04 becomes 04 03 02 01. Any trailing group
  // shorter than four bytes is left alone. The file is a multiple of 8 bytes, so there is none
  // here.
  for (std::size_t i = 0; i + 4 <= data.size(); i += 4) {
    std::swap(data[i], data[i + 3]);
    std::swap(data[i + 1], data[i + 2]);
  }
  return data;
}

TEST_F(InstallDataTest, TheFileIsTheDocumentEncryptedAsPrescribed) {
  OSSL_PROVIDER* legacy = OSSL_PROVIDER_load(nullptr, "legacy");
  // In OpenSSL 3, loading one provider explicitly stops the default provider from loading on its
  // own, so it is loaded as well.
  OSSL_PROVIDER* base = OSSL_PROVIDER_load(nullptr, "default");
  if (legacy == nullptr) GTEST_SKIP() << "OpenSSL's legacy provider (Blowfish) is not available";

  WriteFile("install.log", "line <1>\r\nline & 2\r\n");
  ASSERT_EQ(Call(CreateUninstallDataBody, kMainDir,
                 {{"APPTITLE", "A & B <C>"}, {"GENERIC_URL", "http://x/"}}),
            0);
  const std::string dat = ReadFile("install.dat");
  ASSERT_EQ(dat.size() % 8, 0u);

  // The eight key bytes are the two key words, each written least significant byte first,
  // kInstallKey1 before kInstallKey2.
  const std::uint8_t key[8] = {
      static_cast<std::uint8_t>(kInstallKey1), static_cast<std::uint8_t>(kInstallKey1 >> 8),
      static_cast<std::uint8_t>(kInstallKey1 >> 16), static_cast<std::uint8_t>(kInstallKey1 >> 24),
      static_cast<std::uint8_t>(kInstallKey2), static_cast<std::uint8_t>(kInstallKey2 >> 8),
      static_cast<std::uint8_t>(kInstallKey2 >> 16), static_cast<std::uint8_t>(kInstallKey2 >> 24)};
  EVP_CIPHER* bf = EVP_CIPHER_fetch(nullptr, "BF-ECB", nullptr);
  ASSERT_NE(bf, nullptr);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ASSERT_EQ(EVP_DecryptInit_ex2(ctx, bf, nullptr, nullptr, nullptr), 1);
  // Blowfish takes a variable-length key. The length must be set after the cipher is chosen and
  // before the key is supplied, which is why initialisation is split across two calls.
  ASSERT_EQ(EVP_CIPHER_CTX_set_key_length(ctx, 8), 1);
  ASSERT_EQ(EVP_DecryptInit_ex2(ctx, nullptr, key, nullptr, nullptr), 1);
  // Padding is checked and stripped by hand below, so OpenSSL must not remove it itself.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  // The halves are swapped before decryption and again after, which converts between the file's
  // byte order and the one OpenSSL's Blowfish uses.
  const std::string in = SwapHalves(dat);
  // Sized one block larger than the input, leaving room for whatever the final call may write.
  std::string out(in.size() + 8, '\0');
  int length = 0, tail = 0;
  ASSERT_EQ(EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &length,
                              reinterpret_cast<const unsigned char*>(in.data()),
                              static_cast<int>(in.size())),
            1);
  ASSERT_EQ(EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + length, &tail), 1);
  out.resize(static_cast<std::size_t>(length + tail));
  EVP_CIPHER_CTX_free(ctx);
  EVP_CIPHER_free(bf);
  OSSL_PROVIDER_unload(legacy);
  if (base != nullptr) OSSL_PROVIDER_unload(base);

  std::string plain = SwapHalves(out);
  // The last byte gives the pad length, from 1 to 8. A value of 3, for example, removes three
  // bytes, which leaves the document text alone.
  const auto pad = static_cast<unsigned char>(plain.back());
  ASSERT_GE(pad, 1);
  ASSERT_LE(pad, 8);
  plain.resize(plain.size() - pad);
  // Values are escaped as element text, while the log sits raw inside one character-data section:
  // its < and & appear unescaped.
  EXPECT_EQ(plain,
            "<uninstalldata><installparams><MAINDIR>C:\\Program Files\\Orvalis</MAINDIR>"
            "<APPTITLE>A &amp; B &lt;C&gt;</APPTITLE><GENERICURL>http://x/</GENERICURL>"
            "<SUPPORTURL>http://x/support</SUPPORTURL>"
            "<UNINSTALLPASSWORDURL>http://x/installpassword</UNINSTALLPASSWORDURL>"
            "</installparams><installlog><![CDATA[line <1>\r\nline & 2\r\n]]></installlog>"
            "</uninstalldata>");
}

TEST(InstallDocument, BuildsEmptyValuesAsStartAndEndTags) {
  EXPECT_EQ(BuildInstallDocument("", TInstallVars{}, {}),
            "<uninstalldata><installparams><MAINDIR></MAINDIR><APPTITLE></APPTITLE>"
            "<GENERICURL></GENERICURL><SUPPORTURL></SUPPORTURL>"
            "<UNINSTALLPASSWORDURL></UNINSTALLPASSWORDURL></installparams>"
            "<installlog><![CDATA[]]></installlog></uninstalldata>");
  // Text outside ASCII is one character reference per ISO-8859-1 byte.
  TInstallVars vars;
  // Each byte outside ASCII becomes a reference to the code point of the same value: 0xC9 gives
  // &#201; and 0xE9 gives &#233;.
  vars.AppTitle = "\xC9t\xE9";
  EXPECT_NE(BuildInstallDocument("", vars, {}).find("<APPTITLE>&#201;t&#233;</APPTITLE>"),
            std::string::npos);
}

// Pure-ASCII documents are what stored files already hold, byte for byte.
TEST(InstallDocument, WritesPlainAsciiAsStoredFilesHoldIt) {
  // The fields are, in order, AppTitle, GenericURL, SupportURL and UninstallPasswordURL.
  // SupportURL is set outright here, so the builder writes the stored value as it stands and
  // derives nothing.
  const TInstallVars vars{"A & B <C> \"q\" 'a'", "http://x/?a=1&b=2", "line\r\nbreak\ttab", "]]> >"};
  // Quotes stay as they are and > is escaped. CR becomes &#13; so it survives parsing, while LF
  // and tab are written raw.
  const std::string params =
      "<APPTITLE>A &amp; B &lt;C&gt; \"q\" 'a'</APPTITLE><GENERICURL>http://x/?a=1&amp;b=2</GENERICURL>"
      "<SUPPORTURL>line&#13;\nbreak\ttab</SUPPORTURL><UNINSTALLPASSWORDURL>]]&gt; &gt;</UNINSTALLPASSWORDURL>"
      "</installparams>";
  // A log containing "]]>" cannot be a section, so the whole log becomes escaped text. Each line
  // end is written as &#13; followed by a raw LF, and a lone CR inside a line becomes &#13; as
  // well.
  struct Case {
    const char* label;
    std::string main_dir;
    std::vector<std::string> lines;
    std::string expected;
  } cases[] = {
      {"the log in one character-data section",
       "C:\\Program Files\\Orvalis",
       {"line <1>", "line & 2", "", "\ttab"},
       "<uninstalldata><installparams><MAINDIR>C:\\Program Files\\Orvalis</MAINDIR>" + params +
           "<installlog><![CDATA[line <1>\r\nline & 2\r\n\r\n\ttab\r\n]]></installlog></uninstalldata>"},
      {"a log holding the section's end as escaped text",
       "C:\\X\\",
       {"a ]]> b", "<!DOCTYPE html>", "c\rd"},
       "<uninstalldata><installparams><MAINDIR>C:\\X\\</MAINDIR>" + params +
           "<installlog>a ]]&gt; b&#13;\n&lt;!DOCTYPE html&gt;&#13;\nc&#13;d&#13;\n</installlog>"
           "</uninstalldata>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildInstallDocument(c.main_dir, vars, c.lines), c.expected) << c.label;
  }
}

// Text outside ASCII, and the controls XML cannot hold, leave the document
// pure ASCII: a log holding them is escaped text, not a character-data
// section, which cannot hold references.
TEST(InstallDocument, WritesOtherTextAsReferencesInAnAsciiDocument) {
  TInstallVars vars;
  vars.AppTitle = "\xC9t\xE9";
  vars.GenericURL = "\x01";
  // A control byte b is written as the reference 61440 + b: 0x01 gives 61441, 0x00 gives 61440 and
  // 0x1F gives 61471. This keeps the document pure ASCII.
  EXPECT_EQ(BuildInstallDocument("C:\\\xC4", vars, {"caf\xE9", std::string("\0\x1F", 2)}),
            "<uninstalldata><installparams><MAINDIR>C:\\&#196;</MAINDIR>"
            "<APPTITLE>&#201;t&#233;</APPTITLE><GENERICURL>&#61441;</GENERICURL>"
            "<SUPPORTURL></SUPPORTURL><UNINSTALLPASSWORDURL></UNINSTALLPASSWORDURL></installparams>"
            "<installlog>caf&#233;&#13;\n&#61440;&#61471;&#13;\n</installlog></uninstalldata>");
}

// The writer looks at a log eight bytes at a time: a byte a section cannot
// hold, wherever it falls in a word and whatever lies beside it, still
// makes the log escaped text in an ASCII document that reads back whole.
TEST(InstallDocument, ABytePlainTextCannotHoldIsFoundAnywhereInAWord) {
  // Control bytes other than tab, CR and LF, and bytes from 0x80 up, each of which rules out a
  // section.
  for (unsigned char c : {0x00, 0x01, 0x08, 0x0B, 0x0C, 0x0E, 0x1F, 0x80, 0xC3, 0xFF}) {
    // A 17-byte line puts the byte at every offset of two whole 8-byte words and at one byte
    // beyond them.
    for (std::size_t at = 0; at < 17; ++at) {
      for (char beside : {'x', ' ', '\t'}) {
        std::string line(17, beside);
        line[at] = static_cast<char>(c);
        const std::string doc = BuildInstallDocument("C:\\", TInstallVars{}, {line, "next"});
        // Neither a section nor any byte with its high bit set may appear, yet both lines must
        // come back exactly as written.
        EXPECT_EQ(doc.find("<![CDATA["), std::string::npos) << int(c) << " at " << at;
        EXPECT_TRUE(std::all_of(doc.begin(), doc.end(), [](char b) { return (b & 0x80) == 0; }))
            << int(c) << " at " << at;
        TInstallVars vars;
        std::vector<std::string> lines;
        ParseInstallDocument(doc, &vars, &lines);
        EXPECT_EQ(lines, (std::vector<std::string>{line, "next"})) << int(c) << " at " << at;
      }
    }
  }
  // Tab, CR and LF beside plain text leave the log a section.
  const std::string plain = "a\tb\rc\nd ~\x7F";
  EXPECT_NE(BuildInstallDocument("C:\\", TInstallVars{}, {plain}).find("<![CDATA["), std::string::npos);
}

// A text longer than the standard limit reads back, as a character-data
// section or as escaped text, in the log and in a value.
TEST(InstallDocument, TextBeyondTheStandardLimitReadsBack) {
  OVSETUP_SKIP_HUGE_TEXT_UNDER_ASAN();
  const std::size_t size = installer::kXmlMaxTextBytes + 10;
  struct Case {
    const char* label;
    std::string text;
  } cases[] = {
      {"a section", std::string(size, 'x')},
      {"escaped text", std::string(size, 'x') + "\xE9"},
  };
  for (const Case& c : cases) {
    TInstallVars vars;
    vars.AppTitle = c.text;
    const std::string doc = BuildInstallDocument("C:\\", vars, {c.text});
    TInstallVars read;
    std::vector<std::string> lines;
    ParseInstallDocument(doc, &read, &lines);
    // EXPECT_TRUE is used so that a mismatch does not print texts of more than ten million bytes.
    EXPECT_TRUE(lines == std::vector<std::string>{c.text}) << c.label << ": the log came back changed";
    EXPECT_TRUE(read.AppTitle == c.text) << c.label << ": the title came back changed";
  }
}

// A document type in any encoding, and documents whose parse would take
// work or memory out of proportion to their size, are refused before any
// value is taken from them.
TEST(InstallDocument, RefusesDocumentTypesInAnyEncodingAndBoundsTheWork) {
  // The body uses &e;, which is declared only in the document type, so any document reaching the
  // body without one is refused for the undeclared entity.
  const std::string body =
      "<uninstalldata><installparams><APPTITLE>&e;</APPTITLE></installparams>"
      "<installlog>x</installlog></uninstalldata>";
  const std::string doctype = "<!DOCTYPE uninstalldata [<!ENTITY e \"" + std::string(20000, 'x') + "\">]>";
  std::string deep = "<uninstalldata><installlog>x</installlog>";
  // 100,000 levels of nesting, far deeper than any document the writer produces.
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  for (int i = 0; i < 100000; ++i) deep += "</a>";
  deep += "</uninstalldata>";
  struct Case {
    const char* label;
    std::string doc;
  } cases[] = {
      {"UTF-8", doctype + body},
      {"UTF-8 with its byte-order mark", "\xEF\xBB\xBF" + doctype + body},
      {"UTF-16LE with its byte-order mark", Utf16(doctype + body, false)},
      {"UTF-16BE with its byte-order mark", Utf16(doctype + body, true)},
      {"declared UTF-7", "<?xml version=\"1.0\" encoding=\"UTF-7\"?>" + Utf7(doctype + body)},
      {"an external document type",
       "<!DOCTYPE uninstalldata SYSTEM \"http://127.0.0.1:9/x.dtd\"><uninstalldata><installlog>x"
       "</installlog></uninstalldata>"},
      {"billion laughs", BillionLaughs()},
      {"billion laughs in UTF-16", Utf16(BillionLaughs(), false)},
      {"an undeclared entity", "<uninstalldata><installlog>&e;</installlog></uninstalldata>"},
      {"nesting no document of ours has", deep},
  };
  for (const Case& c : cases) {
    // The values placed here beforehand must survive, which shows that refusal comes before
    // anything is assigned.
    TInstallVars vars{"kept", "", "", ""};
    std::vector<std::string> lines{"kept"};
    EXPECT_THROW(ParseInstallDocument(c.doc, &vars, &lines), installer::Failure) << c.label;
    EXPECT_EQ(vars.AppTitle, "kept") << c.label;
    EXPECT_EQ(lines, std::vector<std::string>{"kept"}) << c.label;
  }
}

TEST(InstallDocument, ReadsWhatOtherWritersMayProduce) {
  struct Case {
    const char* label;
    std::string doc;
    TInstallVars vars;
    std::vector<std::string> lines;
  } cases[] = {
      {"any root name, missing SUPPORTURL",
       "<root><installparams><APPTITLE>T</APPTITLE><GENERICURL>G</GENERICURL>"
       "<UNINSTALLPASSWORDURL>U</UNINSTALLPASSWORDURL></installparams>"
       "<installlog><![CDATA[a\r\nb\r\n]]></installlog></root>",
       {"T", "G", "", "U"},
       {"a", "b"}},
      {"no installparams", "<r><installlog>x</installlog></r>", {}, {"x"}},
      {"text and CDATA joined as they stand", "<r><installlog>a<![CDATA[b]]>c</installlog></r>", {},
       {"abc"}},
      {"a line running across nodes",
       "<r><installlog>a<![CDATA[b\r\nc]]>d&#13;\xC3\xA9<![CDATA[\ne]]></installlog></r>", {},
       {"ab", "cd", "\xE9", "e"}},
      {"CR, LF and CR LF each end one line", "<r><installlog>a&#13;&#13;\nb\n\nc&#13;</installlog></r>",
       {}, {"a", "", "b", "", "c"}},
      {"UTF-8 text", "<r><installparams><APPTITLE>\xC3\xA9</APPTITLE></installparams><installlog/></r>",
       {"\xE9", "", "", ""}, {}},
      {"ISO-8859-1 text", "<r><installparams><APPTITLE>\xE9\x80</APPTITLE></installparams><installlog/></r>",
       {"\xE9\x80", "", "", ""}, {}},
      {"escaped CR survives", "<r><installlog>a&#13;b</installlog></r>", {}, {"a", "b"}},
      {"UTF-8 with its byte-order mark",
       "\xEF\xBB\xBF<r><installparams><APPTITLE>\xC3\xA9</APPTITLE></installparams><installlog/></r>",
       {"\xE9", "", "", ""}, {}},
      {"UTF-16 with its byte-order mark",
       Utf16("<r><installparams><APPTITLE>&#233;</APPTITLE></installparams><installlog>a</installlog></r>", true),
       {"\xE9", "", "", ""}, {"a"}},
      {"a declared encoding is not followed",
       "<?xml version=\"1.0\" encoding=\"UTF-7\"?><r><installparams><APPTITLE>+AOk-</APPTITLE>"
       "</installparams><installlog/></r>",
       {"+AOk-", "", "", ""}, {}},
      {"references", "<r><installparams><APPTITLE>&#xC3;&#169;</APPTITLE></installparams><installlog/></r>",
       {"\xC3\xA9", "", "", ""}, {}},
      {"beyond ISO-8859-1", "<r><installlog>&#x20AC;\xE2\x82\xAC</installlog></r>", {}, {"??"}},
      {"controls as written", "<r><installlog>&#61440;&#61441;&#61471;&#61449;</installlog></r>", {},
       {std::string("\0\x01\x1F?", 4)}},
  };
  for (const Case& c : cases) {
    TInstallVars vars;
    std::vector<std::string> lines;
    ParseInstallDocument(c.doc, &vars, &lines);
    EXPECT_EQ(vars.AppTitle, c.vars.AppTitle) << c.label;
    EXPECT_EQ(vars.GenericURL, c.vars.GenericURL) << c.label;
    EXPECT_EQ(vars.SupportURL, c.vars.SupportURL) << c.label;
    EXPECT_EQ(vars.UninstallPasswordURL, c.vars.UninstallPasswordURL) << c.label;
    EXPECT_EQ(lines, c.lines) << c.label;
  }
}

TEST(AutoFree, FreesTheFirstGivenFirstOnEveryExit) {
  std::vector<int> freed;
  struct Tracked {
    std::vector<int>* log;
    int id;
    ~Tracked() { log->push_back(id); }
  };
  {
    // The guard frees the objects in the order they were given, both at the end of the scope and
    // when an exception leaves it.
    auto guard = AutoFree(new Tracked{&freed, 1}, new Tracked{&freed, 2});
  }
  EXPECT_EQ(freed, (std::vector<int>{1, 2}));
  freed.clear();
  try {
    auto guard = AutoFree(new Tracked{&freed, 3}, new Tracked{&freed, 4}, new Tracked{&freed, 5});
    throw std::runtime_error("leave");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(freed, (std::vector<int>{3, 4, 5}));
}

}  // namespace
}  // namespace ovsetup::installdata
