// The post-install helpers on simulated machines, and their exports through
// ovsetup-host as a separate process.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "installdata/PerlRegEx.h"
#include "installdata/post_install.h"
#include "installer/failure.h"
#include "installer/uWise.h"
#include "platform/host/profile_text.h"
#include "tests/support/host_process.h"
#include "tests/support/record_builder.h"
#include "tests/support/test_machine.h"
#include "tests/support/forwarding_platform.h"

namespace ovsetup::installdata {
namespace {

namespace fs = std::filesystem;
using installer::ExportShape;
using installer::GetInstallerVariable;
using installer::ModuleState;
using installer::RunExport;
using testing::MakeMachine;
using testing::RecordBuilder;
using testing::RecordingPlatform;

using Body = std::int32_t (*)(installer::ExportContext&);

// Runs one export body with the builder's record and the export's shape, and returns the export's
// result. For the checks, -1 means accepted and 0 refused.
std::int32_t Call(platform::Platform& os, ModuleState& state, RecordBuilder& b,
                  const ExportShape& shape, Body body) {
  return RunExport(os, state, b.record(), shape, body);
}

// The same default machine as elsewhere, with only the ANSI code page changed. The locale that the
// character checks use reads this code page.
platform::host::Machine MachineWithCodePage(std::uint32_t code_page) {
  auto m = MakeMachine(2, 10, 0);
  m.ansi_code_page = code_page;
  return m;
}

// A folder for drive C of one test, removed after it.
class DriveC {
 public:
  // The pid and the test name keep parallel processes and different tests apart. remove_all first
  // clears anything left by an earlier run under the same name. Tests that build a DriveC in a
  // loop reuse the one folder, because each destructor removes it before the next constructor
  // runs.
  DriveC() {
    root_ = fs::temp_directory_path() /
            ("ovsetup-post-install-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  ~DriveC() { fs::remove_all(root_); }
  const fs::path& root() const { return root_; }
  platform::host::Machine Machine() const {
    auto m = MakeMachine(2, 10, 0);
    // Only drive C is mapped, so "C:\..." paths in records land in the folder and other letters
    // such as Q: resolve to nothing.
    m.drives['C'] = root_;
    return m;
  }
  void Put(const std::string& relative, const std::string& bytes) const {
    fs::create_directories((root_ / relative).parent_path());
    // Binary mode writes CRLF and NUL bytes exactly as given.
    std::ofstream(root_ / relative, std::ios::binary) << bytes;
  }
  std::string Get(const std::string& relative) const {
    std::ifstream in(root_ / relative, std::ios::binary);
    // A missing file gives an empty string, because the stream just fails.
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Every file below the drive, relative to it.
  std::vector<std::string> Files() const {
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      // generic_string gives forward slashes, so the expectations compare "OV/html/..." forms.
      // Sorting makes the comparison independent of directory order.
      if (e.is_regular_file()) files.push_back(fs::relative(e.path(), root_).generic_string());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

 private:
  fs::path root_;
};

// ---------------------------------------------------------------- checks

TEST(CheckEmailAddress, Boundaries) {
  // Traced from the cases: the top-level part takes two to four letters, upper case passes, and
  // the address must start at a word character and end at the domain, with no space or line feed
  // after it.
  struct Case {
    const char* value;
    std::int32_t expected;
  } cases[] = {
      {"a.b@example.com", -1},
      {"user@example.c", 0},         // a one-letter top-level domain
      {"user@example.co", -1},
      {"user@example.info", -1},     // four letters
      {"user@example.abcde", 0},     // five
      {"USER@EXAMPLE.COM", -1},
      {"first_last%tag-x@mail.example.org", -1},
      {"user@example.com ", 0},      // nothing may follow, not even a space
      {"user@example.com\n", 0},     // or a line feed
      {" user@example.com", 0},
      {".user@example.com", 0},      // it must start at a word
      {"%user@example.com", 0},
      {"-user@example.com", 0},
      {"user@example", 0},
      {"user@@example.com", 0},
      {"us er@example.com", 0},
      {"user@example.c0m", 0},
      {"", 0},
  };
  // One platform serves all cases, but each case gets a fresh state and record.
  RecordingPlatform p(MakeMachine(2, 10, 0));
  for (const Case& c : cases) {
    ModuleState state;
    RecordBuilder b;
    b.Var("USER_NAME", c.value);
    EXPECT_EQ(Call(p.os(), state, b, kCheckShape, CheckEmailAddressBody), c.expected)
        << "'" << c.value << "'";
  }
  // Neither accepted nor refused input produces debug output or a message box.
  EXPECT_TRUE(p.debug.empty());
  EXPECT_TRUE(p.boxes.empty());
}

TEST(CheckUsername, Boundaries) {
  // Traced from the cases: five to 120 characters pass. Letters, digits, '.', '_', '@' and the
  // apostrophe are allowed, while a space or a hyphen refuses. What counts as a letter depends on
  // the machine's code page.
  struct Case {
    std::string value;
    std::uint32_t code_page;
    std::int32_t expected;
  } cases[] = {
      {"abcd", 1252, 0},
      {"abcde", 1252, -1},
      {std::string(120, 'x'), 1252, -1},
      {std::string(121, 'x'), 1252, 0},
      {"abc de", 1252, 0},
      {"abc-de", 1252, 0},
      {"o'brien", 1252, -1},
      {"a@b.cd", 1252, -1},
      {"user_1.x", 1252, -1},
      {"abcde\n", 1252, -1},         // $ also matches before a final line feed
      {"abcde\n\n", 1252, 0},
      {"\nabcde", 1252, 0},
      {"", 1252, 0},
      // 0xE9 is a letter in both (é, й); 0xF7 is one only in 1251 (ч, not ÷).
      {"abcd\xE9", 1252, -1},
      {"abcd\xE9", 1251, -1},
      {"abcd\xF7", 1252, 0},
      {"abcd\xF7", 1251, -1},
      // Superscript two is a digit to Windows, so a word character.
      {"abcd\xB2", 1252, -1},
      {"abcd\xA0", 1252, 0},         // a no-break space is not
  };
  for (const Case& c : cases) {
    // A fresh platform per case, because the code page differs between cases.
    RecordingPlatform p(MachineWithCodePage(c.code_page));
    ModuleState state;
    RecordBuilder b(64, 256);
    b.Var("USER_NAME", c.value);
    EXPECT_EQ(Call(p.os(), state, b, kCheckShape, CheckUsernameBody), c.expected)
        << "'" << c.value << "' in " << c.code_page;
  }
}

// Traced from the cases: one to fifteen bytes pass, a single space included, and empty or sixteen
// bytes refuse. The fifteen non-ASCII bytes count one each.
TEST(CheckPassword, LengthInBytes) {
  struct Case {
    std::string value;
    std::int32_t expected;
  } cases[] = {
      {"", 0},
      {"a", -1},
      {std::string(15, 'p'), -1},
      {std::string(16, 'p'), 0},
      {"\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9", -1},
      {" ", -1},
  };
  RecordingPlatform p(MakeMachine(2, 10, 0));
  for (const Case& c : cases) {
    ModuleState state;
    RecordBuilder b;
    b.Var("PASSWORD", c.value);
    EXPECT_EQ(Call(p.os(), state, b, kCheckShape, CheckPasswordBody), c.expected)
        << c.value.size() << " bytes";
  }
}

TEST(Checks, LoadTheUnattendedFlag) {
  RecordingPlatform p(MakeMachine(2, 10, 0));
  // The same state is reused for both calls, so a later value must overwrite the flag: "1" sets
  // it, and "yes" clears it again even after it was set.
  for (Body body : {CheckEmailAddressBody, CheckUsernameBody, CheckPasswordBody}) {
    ModuleState state;
    RecordBuilder quiet;
    quiet.Var("UNATTENDED", "1");
    (void)Call(p.os(), state, quiet, kCheckShape, body);
    EXPECT_TRUE(state.Unattended);
    RecordBuilder loud;
    loud.Var("UNATTENDED", "yes");
    (void)Call(p.os(), state, loud, kCheckShape, body);
    EXPECT_FALSE(state.Unattended);
  }
}

// ------------------------------------------------------ character tables

TEST(PerlRegEx, CasePairsAreThoseOfTheCodePage) {
  // The pattern's capital byte finds the subject's small one, so matching ignores case. The case
  // pairs, word, digit and space classes all come from the machine's code page.
  struct Case {
    std::uint32_t code_page;
    const char* pattern;
    const char* subject;
    bool matches;
  } cases[] = {
      {1252, "\xC9", "\xE9", true},    // É é
      {1251, "\xC9", "\xE9", true},    // Й й
      {1252, "\xD7", "\xF7", false},   // × ÷ are no pair
      {1251, "\xD7", "\xF7", true},    // Ч ч are
      {874, "\xC9", "\xE9", false},    // Thai has no case
      {1252, "\x8A", "\x9A", true},    // Š š, above 0x7F and below 0xA0
      {1252, "\x9F", "\xFF", true},    // Ÿ ÿ, far apart
      // One-way mappings are no pairs: dotless i and dotted capital I in
      // Turkish, the final sigma and the micro sign in Greek.
      {1254, "\xFD", "I", false},
      {1254, "\xDD", "i", false},
      {1254, "i", "I", true},
      {1253, "\xF2", "\xD3", false},   // ς Σ
      {1253, "\xF3", "\xD3", true},    // σ Σ
      {1253, "\xB5", "\xCC", false},   // µ Μ
      {1252, "\\w", "\xE9", true},
      {1252, "\\w", "\xF7", false},
      {1251, "\\w", "\xF7", true},
      {1252, "\\d", "\xB2", true},     // ² is a digit to Windows
      {1252, "\\s", "\xA0", true},     // so is the no-break space a space
      {1252, "[[:punct:]]", "\xB5", true},
      {1252, "\\W", "\xAD", true},     // the soft hyphen is no word character
  };
  for (const Case& c : cases) {
    // A fresh machine per code page, so each case builds its own tables.
    RecordingPlatform p(MachineWithCodePage(c.code_page));
    EXPECT_EQ(MatchesPattern(p.os().Loc(), c.pattern, c.subject), c.matches)
        << c.code_page << ": '" << c.pattern << "' on '" << c.subject << "'";
  }
}

// A code page whose upper case of 0xE0 is a best fit ("A"), as Windows'
// CharUpperBuffA gives for a letter whose capital the code page lacks.
class BestFitLocale final : public platform::Locale {
 public:
  // ToUpper maps 0xE0 to 'A', but ToLower maps 'A' only back to 'a', so the mapping runs one way.
  // CharTypes marks 0xE0 as a lower-case letter like a to z.
  std::uint32_t AnsiCodePage() override { return 1256; }
  platform::WinError CharTypes(std::string_view text, std::uint16_t* types) override {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      types[i] = platform::kC1Defined;
      if ((c >= 'a' && c <= 'z') || c == 0xE0) types[i] |= platform::kC1Alpha | platform::kC1Lower;
      if (c >= 'A' && c <= 'Z') types[i] |= platform::kC1Alpha | platform::kC1Upper;
    }
    return platform::kErrorSuccess;
  }
  std::uint32_t ToUpper(char* text, std::uint32_t length) override {
    for (std::uint32_t i = 0; i < length; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 'a' && c <= 'z') text[i] = static_cast<char>(c - 32);
      if (c == 0xE0) text[i] = 'A';
    }
    return length;
  }
  std::uint32_t ToLower(char* text, std::uint32_t length) override {
    for (std::uint32_t i = 0; i < length; ++i) {
      const auto c = static_cast<unsigned char>(text[i]);
      if (c >= 'A' && c <= 'Z') text[i] = static_cast<char>(c + 32);
    }
    return length;
  }
  // Not used by the character tables.
  platform::WinError MultiByteToWideChar(std::uint32_t, std::string_view,
                                         std::u16string*) override {
    return platform::kErrorCallNotImplemented;
  }
  platform::WinError WideCharToMultiByte(std::uint32_t, std::u16string_view,
                                         std::string*) override {
    return platform::kErrorCallNotImplemented;
  }
};

TEST(PerlRegEx, ABestFitCapitalIsNoCasePair) {
  BestFitLocale locale;
  const CharacterTables t = BuildCharacterTables(locale);
  // The entry at 256 plus a byte holds that byte's flipped case. Upper then lower does not lead
  // 0xE0 back to itself, so it keeps itself, and only the true pair 'a'/'A' matches.
  EXPECT_EQ(t[256 + 0xE0], 0xE0);  // its flipped case is itself
  EXPECT_EQ(t[256 + 'A'], 'a');
  EXPECT_FALSE(MatchesPattern(locale, "A", "\xE0"));
  EXPECT_FALSE(MatchesPattern(locale, "\xE0", "A"));
  EXPECT_TRUE(MatchesPattern(locale, "a", "A"));
}

TEST(PerlRegEx, TheProcessLocaleDoesNotMatter) {
  RecordingPlatform p(MakeMachine(2, 10, 0));
  const CharacterTables before = BuildCharacterTables(p.os().Loc());
  // The C library's locale is switched between two builds. Equal tables show they come from the
  // platform Locale alone. The saved locale is restored before the comparison, so a failing EXPECT
  // still leaves the process as it was.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  const CharacterTables after = BuildCharacterTables(p.os().Loc());
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(before, after);
}

TEST(PerlRegEx, EmptyMatchesAndEmptySubjectsDoNotCount) {
  RecordingPlatform p(MakeMachine(2, 10, 0));
  platform::Locale& loc = p.os().Loc();
  // Only a non-empty match counts. "x*" on an empty subject and "^" on any subject find nothing
  // else.
  EXPECT_FALSE(MatchesPattern(loc, "x*", ""));
  EXPECT_FALSE(MatchesPattern(loc, "^", "abc"));
  EXPECT_TRUE(MatchesPattern(loc, "b*", "abc"));  // finds the "b" past the empty start
  EXPECT_TRUE(MatchesPattern(loc, "c", "abc"));   // anywhere unless anchored
  EXPECT_FALSE(MatchesPattern(loc, "^c", "abc"));
  // A group that took no part, and a name that does not exist, both read as empty. A pattern that
  // does not compile throws installer::Failure when it is constructed.
  TPerlRegEx regex("(?P<a>x)?(?P<b>y)", loc);
  ASSERT_TRUE(regex.Match("zy"));
  EXPECT_EQ(regex.NamedGroup("a"), "");
  EXPECT_EQ(regex.NamedGroup("b"), "y");
  EXPECT_EQ(regex.NamedGroup("none"), "");
  EXPECT_THROW(TPerlRegEx("(", loc), installer::Failure);
}

// ------------------------------------------------------ GetRedirectDomain

TEST(GetRedirectDomain, TheDomainOfTheFirstLink) {
  // Traced from the cases: the domain is taken from the first http, https or ftp link in
  // PORTALLINK, which must not follow a letter. Case is kept, and a port or path is cut off.
  // GENERICURL is read only when PORTALLINK is empty, so a PORTALLINK without a link gives an
  // empty domain.
  struct Case {
    const char* portal;
    const char* generic;
    const char* domain;
  } cases[] = {
      {"https://portal.example.com/login?x=1", "", "portal.example.com"},
      {"http://portal.example.com", "", "portal.example.com"},
      {"https://portal.example.com:8443/x", "", "portal.example.com"},
      {"https://user@portal.example.com:8443/x", "", "user"},
      {"ftp://files.example.com/pub", "", "files.example.com"},
      {"HTTPS://Portal.Example.COM/", "", "Portal.Example.COM"},
      {"file:///C:/portal.html", "", ""},
      {"gopher://portal.example.com", "", ""},
      {"xhttps://portal.example.com", "", ""},       // glued to a letter
      {"(https://portal.example.com)", "", "portal.example.com"},
      {"see http://a.example.com or http://b.example.com", "", "a.example.com"},
      {"https://10.0.0.1/", "", "10.0.0.1"},
      {"", "https://generic.example.com/start", "generic.example.com"},
      {"no link here", "https://generic.example.com/start", ""},
      {"", "", ""},
  };
  RecordingPlatform p(MakeMachine(2, 10, 0));
  for (const Case& c : cases) {
    ModuleState state;
    RecordBuilder b(64, 128);
    b.Var("PORTALLINK", c.portal).Var("GENERICURL", c.generic);
    // The export returns 0 in every case, with or without a domain.
    EXPECT_EQ(Call(p.os(), state, b, kRedirectDomainShape, GetRedirectDomainBody), 0);
    EXPECT_EQ(GetInstallerVariable(b.record(), "REDIRECTDOMAIN"), c.domain)
        << c.portal << " | " << c.generic;
    // Set even when empty.
    EXPECT_EQ(b.NameSlot(2), "%REDIRECTDOMAIN%") << c.portal;
  }
}

TEST(GetRedirectDomain, LeavesTheUnattendedFlag) {
  RecordingPlatform p(MakeMachine(2, 10, 0));
  ModuleState state;
  state.Unattended = true;
  RecordBuilder b;
  b.Var("PORTALLINK", "https://a.example.com");
  (void)Call(p.os(), state, b, kRedirectDomainShape, GetRedirectDomainBody);
  EXPECT_TRUE(state.Unattended);
}

// ------------------------------------------------------------ SetLoginKey

TEST(ReplaceSubstring, LeftToRightWithoutRescanning) {
  // Scanning resumes after each inserted text, so "aaa" with "aa" gives "Xa", and a replacement
  // containing the search text is not replaced again. Matching is case-sensitive, and an empty
  // search text changes nothing.
  struct Case {
    const char* text;
    const char* old_text;
    const char* new_text;
    bool first_only;
    const char* expected;
  } cases[] = {
      {"a%K%b%K%c", "%K%", "x", false, "axbxc"},
      {"a%K%b%K%c", "%K%", "x", true, "axb%K%c"},
      {"aaa", "aa", "X", false, "Xa"},
      {"%K%", "%K%", "%K%%K%", false, "%K%%K%"},
      {"%k%", "%K%", "x", false, "%k%"},
      {"abc", "", "x", false, "abc"},
      {"", "%K%", "x", false, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReplaceSubstring(c.text, c.old_text, c.new_text, c.first_only), c.expected)
        << c.text << " " << c.old_text;
  }
}

TEST(SetLoginKey, ReplacesEveryPlaceholderInTheFile) {
  // Only the exact upper-case placeholder is replaced, left to right. In "%LOGINKEY%LOGINKEY%" the
  // first match uses up the shared '%'. The explicit lengths 20 and 11 keep the NUL byte inside
  // the strings, which shows the whole file is handled as bytes.
  struct Case {
    std::string before;
    std::string key;
    std::string after;
  } cases[] = {
      {"<a href=\"?k=%LOGINKEY%\">%LOGINKEY%</a>\r\n<!-- %LOGINKEY% -->\r\n", "K123",
       "<a href=\"?k=K123\">K123</a>\r\n<!-- K123 -->\r\n"},
      {"%loginkey% %LoginKey% %LOGINKEY%", "K", "%loginkey% %LoginKey% K"},
      {"[%LOGINKEY%]", "%LOGINKEY%", "[%LOGINKEY%]"},            // put in once
      {"%LOGINKEY%LOGINKEY%", "K", "KLOGINKEY%"},
      {std::string("bin\0ary\xFF%LOGINKEY%\r\n", 20), "k",
       std::string("bin\0ary\xFFk\r\n", 11)},
      {"no placeholder", "K", "no placeholder"},                 // written all the same
      {"%LOGINKEY%", "", ""},
  };
  for (const Case& c : cases) {
    DriveC drive;
    drive.Put("OV/html/post_install.html", c.before);
    RecordingPlatform p(drive.Machine());
    ModuleState state;
    RecordBuilder b;
    b.Var("HTMLFILE", "C:\\OV\\html\\post_install.html").Var("LOGINKEY", c.key);
    // The export returns -1 even when there was nothing to replace. Files() shows it rewrites in
    // place and leaves no other file behind.
    EXPECT_EQ(Call(p.os(), state, b, kSetLoginKeyShape, SetLoginKeyBody), -1) << c.before;
    EXPECT_EQ(drive.Get("OV/html/post_install.html"), c.after) << c.before;
    EXPECT_EQ(drive.Files(), std::vector<std::string>{"OV/html/post_install.html"});
    EXPECT_TRUE(b.Untouched(2));
  }
}

TEST(SetLoginKey, AFileItCannotReadChangesNothing) {
  // Traced from the cases: a missing file, an empty path, a directory and an unmapped drive all
  // return 0 and write nothing. On this path the flag is still loaded from the record, and there
  // is no debug output and no message box.
  for (const char* page : {"C:\\OV\\html\\missing.html", "", "C:\\OV\\html", "Q:\\page.html"}) {
    DriveC drive;
    drive.Put("OV/html/other.html", "%LOGINKEY%");
    RecordingPlatform p(drive.Machine());
    ModuleState state;
    RecordBuilder b;
    b.Var("HTMLFILE", page).Var("LOGINKEY", "K").Var("UNATTENDED", "1");
    EXPECT_EQ(Call(p.os(), state, b, kSetLoginKeyShape, SetLoginKeyBody), 0) << page;
    EXPECT_EQ(drive.Files(), std::vector<std::string>{"OV/html/other.html"}) << page;
    EXPECT_EQ(drive.Get("OV/html/other.html"), "%LOGINKEY%");
    EXPECT_TRUE(state.Unattended);
    EXPECT_TRUE(p.debug.empty());
    EXPECT_TRUE(p.boxes.empty());
  }
}

// ------------------------------------------------ CreateOVDiveDesktopIcon

RecordBuilder ShortcutRecord(const std::string& title, const std::string& main_dir = "C:\\OV",
                             const std::string& desktop = "C:\\Desktop",
                             const std::string& link = "https://portal.example.com/login") {
  // Sets all four variables that the shortcut export reads. Each test overrides only the one it
  // varies.
  RecordBuilder b(64, 128);
  b.Var("PORTALLINK", link)
      .Var("PORTALTITLE", title)
      .Var("MAINDIR", main_dir)
      .Var("DESKTOPDIR", desktop);
  return b;
}

TEST(CreateOVDiveDesktopIcon, WritesANewShortcut) {
  DriveC drive;
  fs::create_directories(drive.root() / "Desktop");
  RecordingPlatform p(drive.Machine());
  ModuleState state;
  RecordBuilder b = ShortcutRecord("Orvalis Portal");
  // The file is DESKTOPDIR plus the title and ".url". The icon path is MAINDIR joined with
  // "icon.ico".
  EXPECT_EQ(Call(p.os(), state, b, kDesktopIconShape, CreateOVDiveDesktopIconBody), -1);
  EXPECT_EQ(drive.Get("Desktop/Orvalis Portal.url"),
            "[InternetShortcut]\r\n"
            "URL=https://portal.example.com/login\r\n"
            "IconIndex=0\r\n"
            "IconFile=C:\\OV\\icon.ico\r\n");
  EXPECT_EQ(drive.Files(), std::vector<std::string>{"Desktop/Orvalis Portal.url"});
  EXPECT_TRUE(b.Untouched(4));
}

TEST(CreateOVDiveDesktopIcon, MergesIntoAnExistingShortcut) {
  DriveC drive;
  drive.Put("Desktop/Portal.url",
            "; kept\r\n"
            "[DEFAULT]\r\n"
            "BASEURL=https://old.example.com/\r\n"
            "\r\n"
            "[internetshortcut]\r\n"
            "url=https://old.example.com/\r\n"
            "HotKey=0\r\n"
            "\r\n"
            "[Other]\r\n"
            "IconIndex=7");
  RecordingPlatform p(drive.Machine());
  ModuleState state;
  RecordBuilder b = ShortcutRecord("Portal");
  // Merged into the existing file: the section is found regardless of case, the old URL line is
  // replaced in place, and the new keys are appended after the section's last key, before its
  // blank line. Comments and other sections are kept.
  EXPECT_EQ(Call(p.os(), state, b, kDesktopIconShape, CreateOVDiveDesktopIconBody), -1);
  EXPECT_EQ(drive.Get("Desktop/Portal.url"),
            "; kept\r\n"
            "[DEFAULT]\r\n"
            "BASEURL=https://old.example.com/\r\n"
            "\r\n"
            "[internetshortcut]\r\n"
            "url=https://portal.example.com/login\r\n"
            "HotKey=0\r\n"
            "IconIndex=0\r\n"
            "IconFile=C:\\OV\\icon.ico\r\n"
            "\r\n"
            "[Other]\r\n"
            "IconIndex=7");
}

TEST(CreateOVDiveDesktopIcon, PathsAreJoinedAsGiven) {
  DriveC drive;
  fs::create_directories(drive.root() / "Desktop");
  RecordingPlatform p(drive.Machine());
  ModuleState state;
  RecordBuilder b = ShortcutRecord("Portal", "C:\\OV\\");
  EXPECT_EQ(Call(p.os(), state, b, kDesktopIconShape, CreateOVDiveDesktopIconBody), -1);
  // A trailing backslash on MAINDIR is not trimmed, so the separator is doubled.
  EXPECT_NE(drive.Get("Desktop/Portal.url").find("\r\nIconFile=C:\\OV\\\\icon.ico\r\n"),
            std::string::npos);
}

TEST(CreateOVDiveDesktopIcon, ATitleThatIsNoPlainFileNameWritesNothing) {
  // Refused titles include path separators, characters that Windows forbids in names, control
  // characters, names made only of dots or spaces, the empty title, and device names in any case,
  // even with a trailing space.
  for (const char* title : {"..\\Portal", "..", "...", " . ", "", "a\\b", "a/b", "../Portal",
                            "a:b", "a*b", "a?b", "a\"b", "a<b", "a>b", "a|b", "a\tb", "a\rb",
                            "a\nb", "CON", "nul", "Com1", "LPT9 "}) {
    DriveC drive;
    // A real subfolder "a" exists, so a title like "a\b" would have a folder to land in if it were
    // accepted.
    fs::create_directories(drive.root() / "Users" / "alex" / "Desktop" / "a");
    RecordingPlatform p(drive.Machine());
    ModuleState state;
    RecordBuilder b = ShortcutRecord(title, "C:\\OV", "C:\\Users\\alex\\Desktop");
    EXPECT_EQ(Call(p.os(), state, b, kDesktopIconShape, CreateOVDiveDesktopIconBody), 0)
        << title;
    // The message is streamed only when the expectation fails, so Files()[0] is never read from an
    // empty vector.
    EXPECT_TRUE(drive.Files().empty()) << title << ": " << drive.Files()[0];
    EXPECT_TRUE(p.debug.empty()) << title;
  }
}

TEST(CreateOVDiveDesktopIcon, DotsInsideATitleAreAPlainName) {
  // Dots inside a title, or at one end, still make a plain name, and the file is named exactly
  // title plus ".url".
  for (const char* title : {"Portal..Home", "v1..2", "A..B", ".Portal", "Portal."}) {
    DriveC drive;
    fs::create_directories(drive.root() / "Desktop");
    RecordingPlatform p(drive.Machine());
    ModuleState state;
    RecordBuilder b = ShortcutRecord(title);
    EXPECT_EQ(Call(p.os(), state, b, kDesktopIconShape, CreateOVDiveDesktopIconBody), -1)
        << title;
    EXPECT_EQ(drive.Files(), std::vector<std::string>{"Desktop/" + std::string(title) + ".url"});
  }
}

// A value that breaks its line would put keys and sections of its own into
// the shortcut, so it is refused before the first key is written, also when
// the shortcut exists already.
TEST(CreateOVDiveDesktopIcon, AValueWithALineBreakWritesNothing) {
  const std::string existing = "[InternetShortcut]\r\nURL=https://old.example.com/\r\n";
  struct Case {
    const char* variable;
    const char* value;
  } cases[] = {
      {"PORTALLINK", "https://portal.example.com/\r\n[Evil]\r\nx=1"},
      {"PORTALLINK", "https://portal.example.com/\nIconFile=\\\\evil\\share"},
      {"PORTALLINK", "https://portal.example.com/\r"},
      {"MAINDIR", "C:\\OV\r\nURL=file:///C:/evil"},
      {"MAINDIR", "C:\\OV\n"},
  };
  for (const Case& c : cases) {
    // Each bad value is tried with and without an existing shortcut. An existing one must stay
    // byte for byte.
    for (bool exists : {false, true}) {
      DriveC drive;
      fs::create_directories(drive.root() / "Desktop");
      if (exists) drive.Put("Desktop/Portal.url", existing);
      RecordingPlatform p(drive.Machine());
      ModuleState state;
      // Selects which ShortcutRecord argument carries the bad value.
      const bool main_dir = std::string(c.variable) == "MAINDIR";
      RecordBuilder b = main_dir ? ShortcutRecord("Portal", c.value)
                                 : ShortcutRecord("Portal", "C:\\OV", "C:\\Desktop", c.value);
      EXPECT_EQ(Call(p.os(), state, b, kDesktopIconShape, CreateOVDiveDesktopIconBody), 0)
          << c.variable << " " << exists;
      if (exists) {
        EXPECT_EQ(drive.Get("Desktop/Portal.url"), existing) << c.variable;
      } else {
        EXPECT_TRUE(drive.Files().empty()) << c.variable;
      }
    }
  }
}

TEST(CreateOVDiveDesktopIcon, AMissingDesktopFolderWritesNothing) {
  DriveC drive;
  RecordingPlatform p(drive.Machine());
  ModuleState state;
  RecordBuilder b = ShortcutRecord("Portal");
  // Returns 0 without creating the folder and without a message box.
  EXPECT_EQ(Call(p.os(), state, b, kDesktopIconShape, CreateOVDiveDesktopIconBody), 0);
  EXPECT_TRUE(drive.Files().empty());
  EXPECT_FALSE(fs::exists(drive.root() / "Desktop"));
  EXPECT_TRUE(p.boxes.empty());
}

// The platform with profile writes that fail from the Nth on.
class FailingProfiles final : public testing::ForwardingPlatform, public platform::Profiles {
 public:
  FailingProfiles(platform::Platform& inner, int fail_from) : inner_(inner), fail_from_(fail_from) {}
  // Returns itself, so every profile write the export makes passes through the counter below. All
  // other calls are forwarded to the inner platform.
  platform::Profiles& Ini() override { return *this; }
  platform::WinError WriteProfileString(std::string_view path, std::string_view section,
                                        std::string_view key, std::string_view value) override {
    // The count starts at 1, so with fail_from 2 the first write goes through and the second and
    // every later one fails.
    if (++calls_ >= fail_from_) return platform::kErrorDiskFull;
    return inner_.Ini().WriteProfileString(path, section, key, value);
  }

 protected:
  platform::Platform& Inner() override { return inner_; }

 private:
  platform::Platform& inner_;
  int fail_from_;
  int calls_ = 0;
};

TEST(CreateOVDiveDesktopIcon, AFailedWriteEndsTheCallAndKeepsWhatWasWritten) {
  DriveC drive;
  fs::create_directories(drive.root() / "Desktop");
  RecordingPlatform p(drive.Machine());
  FailingProfiles failing(p.os(), 2);
  ModuleState state;
  RecordBuilder b = ShortcutRecord("Portal");
  // With the second write failing, only the section and URL line are written. IconIndex fails and
  // the export stops at 0, with no debug output.
  EXPECT_EQ(Call(failing, state, b, kDesktopIconShape, CreateOVDiveDesktopIconBody), 0);
  EXPECT_EQ(drive.Get("Desktop/Portal.url"),
            "[InternetShortcut]\r\nURL=https://portal.example.com/login\r\n");
  EXPECT_TRUE(p.debug.empty());
}

// Traced from the cases: section and key names match regardless of case and are compared whole,
// and an existing key is rewritten as "k=v". A missing key goes after the section's last non-blank
// line, and a missing section is appended. Only the first matching section changes. Keys before
// any section and comment lines never match. New lines end with CRLF, whatever the file's own
// style.
TEST(ProfileText, WindowsRules) {
  struct Case {
    const char* before;
    const char* section;
    const char* key;
    const char* after;
  } cases[] = {
      {"", "S", "k", "[S]\r\nk=v\r\n"},
      {"[S]\r\nk=old\r\n", "S", "k", "[S]\r\nk=v\r\n"},
      {"[s]\r\nK = old \r\n", "S", "k", "[s]\r\nK=v\r\n"},       // names in any case
      {"[S]\r\nk=old", "S", "k", "[S]\r\nk=v"},                  // no final line break
      {"[S]\r\na=1", "S", "k", "[S]\r\na=1\r\nk=v\r\n"},
      {"[T]\r\na=1", "S", "k", "[T]\r\na=1\r\n[S]\r\nk=v\r\n"},
      {"[S]\r\na=1\r\n\r\n[T]\r\n", "S", "k", "[S]\r\na=1\r\nk=v\r\n\r\n[T]\r\n"},
      {"[S]\na=1\n", "S", "k", "[S]\na=1\nk=v\r\n"},
      {"[S]\r\na=1\r\n[S]\r\nk=old\r\n", "S", "k", "[S]\r\na=1\r\nk=v\r\n[S]\r\nk=old\r\n"},
      {"k=loose\r\n[S]\r\n", "S", "k", "k=loose\r\n[S]\r\nk=v\r\n"},
      {"[S]\r\n;k=comment\r\n", "S", "k", "[S]\r\n;k=comment\r\nk=v\r\n"},
      {"[SS]\r\nk=1\r\n", "S", "k", "[SS]\r\nk=1\r\n[S]\r\nk=v\r\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::host::UpdateProfileText(c.before, c.section, c.key, "v"), c.after)
        << c.before;
  }
}

// -------------------------------------------------------- LaunchStartPage

constexpr const char* kClientKeyName = "Orvalis Home";

void PutInstallDir(platform::host::Machine* m, bool in_32_bit_view, const char* value) {
  // The key path is created even for a null value, which leaves the key without InstallDir.
  auto& software = m->registry["HKEY_LOCAL_MACHINE"].subkeys["SOFTWARE"];
  auto& parent = in_32_bit_view ? software.subkeys["WOW6432Node"] : software;
  auto& key = parent.subkeys["Brevik Ltd"].subkeys[kClientKeyName];
  if (value == nullptr) return;
  // The value is stored as REG_SZ with its terminating NUL counted.
  std::vector<std::uint8_t> data(value, value + std::strlen(value) + 1);
  key.values["InstallDir"] = {platform::kRegSz, data};
}

std::int32_t Launch(platform::Platform& os, ModuleState& state) {
  // LaunchStartPage reads no variables, so no record is passed.
  return RunExport(os, state, nullptr, kLaunchStartPageShape, LaunchStartPageBody);
}

TEST(LaunchStartPage, OpensTheStartPageMaximised) {
  struct Case {
    const char* install_dir;  // null: the key has no such value
    const char* page;
  } cases[] = {
      {"C:\\Program Files (x86)\\Orvalis", "C:\\Program Files (x86)\\Orvalis\\html\\post_install.html"},
      {"C:\\Orvalis\\", "C:\\Orvalis\\html\\post_install.html"},
      {"", "\\html\\post_install.html"},
      {nullptr, "\\html\\post_install.html"},
  };
  for (const Case& c : cases) {
    auto m = MakeMachine(2, 10, 0, "", platform::kVerNtWorkstation, true);
    PutInstallDir(&m, true, c.install_dir);
    RecordingPlatform p(m);
    ModuleState state;
    EXPECT_EQ(Launch(p.os(), state), 0);
    ASSERT_EQ(p.machine().shell_opened.size(), 1u) << c.page;
    const auto& opened = p.machine().shell_opened[0];
    EXPECT_EQ(opened.verb, "open");
    EXPECT_EQ(opened.file, c.page);
    EXPECT_EQ(opened.parameters, "");
    EXPECT_EQ(opened.directory, "");
    EXPECT_EQ(opened.show, platform::kSwShowMaximized);
    // Told to whoever loaded the library as it happens.
    ASSERT_EQ(p.opened.size(), 1u) << c.page;
    EXPECT_EQ(p.opened[0].file, c.page);
  }
}

TEST(LaunchStartPage, OpensNothingWithoutTheKeyOrWhenUnattended) {
  // The key only in the 64-bit view, which a 32-bit process does not see.
  auto only64 = MakeMachine(2, 10, 0, "", platform::kVerNtWorkstation, true);
  PutInstallDir(&only64, false, "C:\\Orvalis");
  RecordingPlatform missing(MakeMachine(2, 10, 0));
  RecordingPlatform other_view(only64);
  for (RecordingPlatform* p : {&missing, &other_view}) {
    ModuleState state;
    // Without the key in the view the export reads, nothing opens and nothing is logged.
    EXPECT_EQ(Launch(p->os(), state), 0);
    EXPECT_TRUE(p->machine().shell_opened.empty());
    EXPECT_TRUE(p->debug.empty());
  }

  // Unattended as an earlier export left it.
  auto m = MakeMachine(2, 10, 0);
  PutInstallDir(&m, false, "C:\\Orvalis");  // no WOW64 here: one view
  RecordingPlatform p(m);
  ModuleState state;
  RecordBuilder b;
  b.Var("UNATTENDED", "1").Var("PASSWORD", "secret");
  (void)Call(p.os(), state, b, kCheckShape, CheckPasswordBody);
  EXPECT_EQ(Launch(p.os(), state), 0);
  EXPECT_TRUE(p.machine().shell_opened.empty());
  state.Unattended = false;
  EXPECT_EQ(Launch(p.os(), state), 0);
  EXPECT_EQ(p.machine().shell_opened.size(), 1u);
}

TEST(ShellOpened, SurvivesTheMachineFile) {
  auto m = MakeMachine(2, 10, 0);
  m.shell_opened.push_back({"open", "C:\\Caf\xE9\\html\\post_install.html", "", "", 3});
  m.shell_opened.push_back({"print", "C:\\a.txt", "/p", "C:\\", 1});
  // Code-page bytes in the file path are written to the machine file as UTF-8. Parsing turns them
  // back into the original bytes, and all five fields survive.
  const std::string text = platform::host::SerializeMachine(m, {});
  EXPECT_NE(text.find("\"file\": \"C:\\\\Caf\xC3\xA9\\\\html\\\\post_install.html\""),
            std::string::npos)
      << text;
  platform::host::Machine back;
  std::string error;
  ASSERT_TRUE(platform::host::ParseMachine(text, {}, &back, &error)) << error;
  ASSERT_EQ(back.shell_opened.size(), 2u);
  EXPECT_EQ(back.shell_opened[0].file, m.shell_opened[0].file);
  EXPECT_EQ(back.shell_opened[0].show, 3);
  EXPECT_EQ(back.shell_opened[1].parameters, "/p");
  EXPECT_EQ(back.shell_opened[1].directory, "C:\\");
}

// ------------------------------------------------- through ovsetup-host

class PostInstallHost : public testing::HostProcessTest {
 protected:
  // Runs the host; its standard output.
  std::string Host(const std::vector<std::string>& args, int* exit_code = nullptr) {
    // The exit code is written only when the caller asks for it.
    const testing::HostRun run = RunHost(args);
    if (exit_code != nullptr) *exit_code = run.exit_code;
    return run.out;
  }
};

TEST_F(PostInstallHost, ChecksAndTheRedirectDomain) {
  EXPECT_EQ(Host({"call", "CheckEmailAddress", "USER_NAME=a.b@example.com"}),
            "call CheckEmailAddress\nresult -1\n");
  EXPECT_EQ(Host({"call", "CheckEmailAddress", "USER_NAME=.a@example.com"}),
            "call CheckEmailAddress\nresult 0\n");
  // The argument is UTF-8, and the host hands it to the export in code page 1252.
  EXPECT_EQ(Host({"call", "CheckUsername", "USER_NAME=andr\xC3\xA9"}),  // é, in 1252
            "call CheckUsername\nresult -1\n");
  EXPECT_EQ(Host({"call", "GetRedirectDomain", "PORTALLINK=https://user@portal.example.com:8443/x"}),
            "call GetRedirectDomain\nset REDIRECTDOMAIN=user\nresult 0\n");
}

TEST_F(PostInstallHost, TheShortcutOnTheDefaultMachine) {
  int code = -1;
  // The first host call creates the default machine state, whose drive C lies under
  // state/ovsetup/drive_c. The desktop is created afterwards because the export does not create
  // it.
  Host({"call", "CheckPassword", "PASSWORD=x"}, &code);  // makes the default machine
  ASSERT_EQ(code, 0);
  const fs::path desktop = dir_ / "state" / "ovsetup" / "drive_c" / "Users" / "alex" / "Desktop";
  fs::create_directories(desktop);
  EXPECT_EQ(Host({"call", "CreateOVDiveDesktopIcon", "PORTALLINK=https://portal.example.com/",
                  "PORTALTITLE=Orvalis", "MAINDIR=C:\\Program Files (x86)\\Orvalis",
                  "DESKTOPDIR=C:\\Users\\alex\\Desktop"}),
            "call CreateOVDiveDesktopIcon\nresult -1\n");
  EXPECT_EQ(Read(desktop / "Orvalis.url"),
            "[InternetShortcut]\r\nURL=https://portal.example.com/\r\nIconIndex=0\r\n"
            "IconFile=C:\\Program Files (x86)\\Orvalis\\icon.ico\r\n");
}

TEST_F(PostInstallHost, TheStartPageIsShownAsOpened) {
  auto doc = nlohmann::json::parse(Read(fs::path(OVSETUP_SOURCE_DIR) / "machines" / "default.json"));
  doc["registry"]["HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Brevik Ltd\\Orvalis Home"] = {
      {"InstallDir", "C:\\Program Files (x86)\\Orvalis"}};
  std::ofstream(dir_ / "m.json") << doc.dump(2);
  // LaunchStartPage has no result, so the host prints "result none" after the "opened" line.
  EXPECT_EQ(Host({"call", "LaunchStartPage", "--machine", "m.json"}),
            "call LaunchStartPage\n"
            "opened open C:\\Program Files (x86)\\Orvalis\\html\\post_install.html\n"
            "result none\n");
  const auto after = nlohmann::json::parse(Read(dir_ / "m.json"));
  ASSERT_EQ(after["shell_opened"].size(), 1u);
  // The machine file is written back with the opening and the maximised show value.
  EXPECT_EQ(after["shell_opened"][0]["show"], 3);

  // In one script the flag an earlier export loaded holds for the page.
  std::ofstream(dir_ / "s.ovs") << "UNATTENDED=1\ncall CheckPassword\ncall LaunchStartPage\n"
                                   "UNATTENDED=0\ncall CheckPassword\ncall LaunchStartPage\n";
  const std::string out = Host({"run", "s.ovs", "--machine", "m.json"});
  // Equal first and last positions mean at most one "opened" line. The next check makes sure there
  // is one.
  EXPECT_EQ(out.find("opened"), out.rfind("opened")) << out;  // only the second time
  EXPECT_NE(out.find("call LaunchStartPage\nopened open "), std::string::npos) << out;
  EXPECT_EQ(nlohmann::json::parse(Read(dir_ / "m.json"))["shell_opened"].size(), 2u);
}

// A script run again and again on one machine: every call shows its page,
// the machine file holds only the latest.
TEST_F(PostInstallHost, EveryOpeningIsShownAndTheMachineKeepsTheLatest) {
  auto doc = nlohmann::json::parse(Read(fs::path(OVSETUP_SOURCE_DIR) / "machines" / "default.json"));
  doc["registry"]["HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Brevik Ltd\\Orvalis Home"] = {
      {"InstallDir", "C:\\Orvalis"}};
  std::ofstream(dir_ / "m.json") << doc.dump(2);
  // Four more calls than the machine keeps, so the trimming shows.
  constexpr std::size_t kCalls = platform::host::kShellOpenedKept + 4;
  std::string script;
  for (std::size_t i = 0; i < kCalls; ++i) script += "call LaunchStartPage\n";
  std::ofstream(dir_ / "s.ovs") << script;
  for (int run = 0; run < 2; ++run) {
    const std::string out = Host({"run", "s.ovs", "--machine", "m.json"});
    std::size_t shown = 0;
    // The first find requires the full page line. Later finds count every further "opened" line.
    for (std::size_t at = out.find("\nopened open C:\\Orvalis\\html\\post_install.html\n");
         at != std::string::npos; at = out.find("\nopened ", at + 1)) {
      ++shown;
    }
    EXPECT_EQ(shown, kCalls) << out;
    // Even on the second run, which starts from a full list, the file keeps exactly
    // kShellOpenedKept entries.
    EXPECT_EQ(nlohmann::json::parse(Read(dir_ / "m.json"))["shell_opened"].size(),
              platform::host::kShellOpenedKept);
  }
}

}  // namespace
}  // namespace ovsetup::installdata
