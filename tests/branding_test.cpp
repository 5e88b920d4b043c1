// Branding: the version resource kit, BrandEXE over real PE files on a
// simulated machine's drive, GetBranding's choice of section, the library's
// own branding section, and ovsetup-host brand end to end.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "installdata/branding.h"
#include "installdata/unitNTModule.h"
#include "installdata/unitResourceVersionInfo.h"
#include "installer/uWise.h"
#include "installer/version_choice.h"
#include "platform/host/elf_section.h"
#include "tests/support/forwarding_platform.h"
#include "tests/support/pe_fixtures.h"
#include "tests/support/record_builder.h"
#include "tests/support/test_machine.h"

namespace ovsetup::installdata {
namespace {

namespace fs = std::filesystem;
using installer::GetInstallerVariable;
using installer::kNewVariablesPerCall;
using installer::ModuleState;
using installer::RunExport;
using testing::MakeMachine;
using testing::PeFixtures;
using testing::Quote;
using testing::ReadBytes;
using testing::RecordBuilder;
using testing::RecordingPlatform;
using testing::RunCommand;
using testing::WriteBytes;

// ---------------------------------------------------------------------------
// The layout alone.

// A version resource as a resource compiler writes it, built from the rc
// text with windres and read back out of the PE file by the host's reader.
class VersionFixtures {
 public:
  static VersionFixtures& Get() {
    static VersionFixtures f;
    return f;
  }
  ~VersionFixtures() {
    std::error_code ec;
    fs::remove_all(folder_, ec);
  }

  // A program whose resources are `rc`; empty with *why when the tools are
  // missing or fail.
  std::string Program(const std::string& rc, bool is64, std::string* why) {
    const std::string key = (is64 ? "64:" : "32:") + rc;
    if (auto it = made_.find(key); it != made_.end()) {
      if (it->second.empty()) *why = reason_;
      return it->second;
    }
    const testing::PeTools& tools = PeFixtures::Get().tools();
    const std::string& gcc = is64 ? tools.gcc64 : tools.gcc32;
    const std::string& windres = is64 ? tools.windres64 : tools.windres32;
    std::string bytes;
    if (gcc.empty() || windres.empty()) {
      reason_ = "MinGW compiler or windres missing";
    } else {
      const std::string n = std::to_string(made_.size());
      const fs::path rc_file = folder_ / ("r" + n + ".rc"), obj = folder_ / ("r" + n + ".o"),
                     exe = folder_ / ("p" + n + ".exe");
      WriteBytes(rc_file, rc);
      std::string out;
      if (RunCommand(windres + " " + Quote(rc_file) + " -O coff -o " + Quote(obj), &out) != 0 ||
          RunCommand(gcc + " -s " + Quote(folder_ / "main.c") + " " + Quote(obj) + " -o " +
                         Quote(exe),
                     &out) != 0) {
        reason_ = "building a fixture failed: " + out;
      } else {
        bytes = ReadBytes(exe);
      }
    }
    made_[key] = bytes;
    if (bytes.empty()) *why = reason_;
    return bytes;
  }

 private:
  VersionFixtures() {
    folder_ = fs::temp_directory_path() / ("ovsetup-branding-" + std::to_string(::getpid()));
    fs::create_directories(folder_);
    WriteBytes(folder_ / "main.c", "int main(void) { return 0; }\n");
  }
  fs::path folder_;
  std::map<std::string, std::string> made_;
  std::string reason_;
};

#define BRANDING_PROGRAM(var, rc, is64)                                 \
  std::string var;                                                      \
  {                                                                     \
    std::string why_;                                                   \
    var = VersionFixtures::Get().Program(rc, is64, &why_);              \
    if (var.empty()) GTEST_SKIP() << why_;                              \
  }

std::string VersionRc(const std::string& values, const std::string& table = "040904E4") {
  return "1 VERSIONINFO\nFILEVERSION 1,2,3,4\nBEGIN\n BLOCK \"StringFileInfo\"\n BEGIN\n  BLOCK \"" +
         table + "\"\n  BEGIN\n" + values +
         "  END\n END\n BLOCK \"VarFileInfo\"\n BEGIN\n  VALUE \"Translation\", 0x409, 1252\n "
         "END\nEND\n"
         "5 RCDATA { \"kept\" }\n";
}

const std::string kStandardValues =
    "   VALUE \"FileDescription\", \"Old description\"\n"
    "   VALUE \"CompanyName\", \"Old company\"\n"
    "   VALUE \"productname\", \"Old product\"\n"
    "   VALUE \"FileVersion\", \"1.2.3.4\"\n";

platform::host::Machine MachineAt(const fs::path& root, std::uint32_t platform_id = 2,
                                  std::uint32_t major = 10) {
  auto m = MakeMachine(platform_id, major, 0, "", platform::kVerNtWorkstation, true);
  m.drives['C'] = root;
  return m;
}

class ScratchFolder {
 public:
  ScratchFolder() {
    path_ = fs::temp_directory_path() /
            ("ovsetup-brand-scratch-" + std::to_string(::getpid()) + "-" +
             std::to_string(counter_++));
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~ScratchFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  fs::path path_;
};

// The version resource of a program on the machine, through the kit.
std::string VersionData(platform::Platform& os, const std::string& path) {
  TNTModule module(os);
  module.LoadFromFile(path);
  for (std::size_t i = 0; i < module.ResourceCount(); ++i) {
    if (module.ResourceDetails(i).ResourceTypeText() == "16") {
      return module.ResourceDetails(i).Data();
    }
  }
  return {};
}

std::map<std::u16string, std::u16string> Strings(const VersionInfoLayout& layout) {
  std::map<std::u16string, std::u16string> out;
  if (layout.Table()) {
    for (const auto& s : layout.Table()->strings) out[s.key] = s.value;
  }
  return out;
}

TEST(VersionInfoLayout, RebuildsWhatItReadsAndSetsKeysByAnyCase) {
  BRANDING_PROGRAM(image, VersionRc(kStandardValues), false);
  ScratchFolder scratch;
  WriteBytes(scratch.path() / "p.exe", image);
  RecordingPlatform p(MachineAt(scratch.path()));
  const std::string data = VersionData(p.os(), "C:\\p.exe");
  ASSERT_FALSE(data.empty());

  VersionInfoLayout layout = VersionInfoLayout::Parse(data);
  EXPECT_EQ(layout.FixedFileInfo().size(), kFixedFileInfoSize);
  ASSERT_TRUE(layout.Table());
  EXPECT_EQ(layout.Table()->key, u"040904E4");
  // Unchanged, the rebuilt resource reads back the same (windres pads
  // differently from us, so the bytes themselves may differ).
  const VersionInfoLayout again = VersionInfoLayout::Parse(layout.Build());
  EXPECT_EQ(Strings(again), Strings(layout));
  EXPECT_EQ(again.FixedFileInfo(), layout.FixedFileInfo());

  layout.SetString(u"ProductName", u"New product");
  layout.SetString(u"LegalCopyright", u"\u00A9 here");
  const VersionInfoLayout changed = VersionInfoLayout::Parse(layout.Build());
  const auto strings = Strings(changed);
  EXPECT_EQ(strings.count(u"productname"), 0u);
  EXPECT_EQ(strings.at(u"ProductName"), u"New product");
  EXPECT_EQ(strings.at(u"LegalCopyright"), u"\u00A9 here");
  EXPECT_EQ(strings.at(u"FileVersion"), u"1.2.3.4");
  ASSERT_EQ(changed.Table()->strings.size(), 5u);
  EXPECT_EQ(changed.Table()->strings.back().key, u"LegalCopyright");  // added at the end
  // The translation block is carried over as it was.
  const std::string rebuilt = layout.Build();
  EXPECT_NE(rebuilt.find(std::string("T\0r\0a\0n\0s\0l\0a\0t\0i\0o\0n\0", 22)), std::string::npos);
}

// Built by hand: a root with a fixed part, and the blocks given.
std::string Block(std::u16string_view key, std::uint16_t type, std::string_view value,
                  std::uint16_t value_length, std::string_view children) {
  std::string out(6, '\0');
  for (char16_t c : key) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  out.append(2, '\0');
  while (out.size() % 4 != 0) out.push_back('\0');
  out.append(value);
  while (out.size() % 4 != 0 && !children.empty()) out.push_back('\0');
  out.append(children);
  const std::size_t length = out.size();
  out[0] = static_cast<char>(length & 0xFF);
  out[1] = static_cast<char>(length >> 8);
  out[2] = static_cast<char>(value_length & 0xFF);
  out[3] = static_cast<char>(value_length >> 8);
  out[4] = static_cast<char>(type);
  return out;
}

std::string Fixed() {
  std::string f(kFixedFileInfoSize, '\0');
  f[0] = '\xBD';
  f[1] = '\x04';
  f[2] = '\xEF';
  f[3] = '\xFE';
  return f;
}

std::string Padded(std::string block) {
  while (block.size() % 4 != 0) block.push_back('\0');
  return block;
}

std::string Text16(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  out.append(2, '\0');
  return out;
}

std::string StringBlock(std::u16string_view key, std::u16string_view value) {
  return Block(key, 1, Text16(value), static_cast<std::uint16_t>(value.size() + 1), {});
}

TEST(VersionInfoLayout, KeepsEveryStringTableAndMakesOneWhenThereIsNone) {
  const std::string first = Block(u"040704B0", 1, {}, 0, Padded(StringBlock(u"A", u"first")));
  const std::string last = Block(u"040C04E4", 1, {}, 0, Padded(StringBlock(u"B", u"last")));
  const std::string two_tables =
      Block(u"VS_VERSION_INFO", 0, Fixed(), kFixedFileInfoSize,
            Block(u"StringFileInfo", 1, {}, 0, Padded(first) + last));
  VersionInfoLayout layout = VersionInfoLayout::Parse(two_tables);
  const auto keys = [](const VersionInfoLayout& l) {
    std::vector<std::u16string> out;
    for (const VersionStringTable& t : l.Tables()) out.push_back(t.key);
    return out;
  };
  EXPECT_EQ(keys(layout), (std::vector<std::u16string>{u"040704B0", u"040C04E4"}));
  ASSERT_TRUE(layout.Table());
  EXPECT_EQ(layout.Table()->key, u"040704B0");
  // A string set is set in each table; what else each holds stays its own.
  layout.SetString(u"a", u"set");
  const VersionInfoLayout set = VersionInfoLayout::Parse(layout.Build());
  EXPECT_EQ(keys(set), keys(layout));
  const std::vector<VersionStringTable> tables = set.Tables();
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].strings, (std::vector<VersionString>{{u"a", u"set"}}));
  EXPECT_EQ(tables[1].strings, (std::vector<VersionString>{{u"B", u"last"}, {u"a", u"set"}}));

  // No string table: the first translation names the new one's language
  // and code page (0x0419, 1251 here).
  const std::string translation = Block(u"Translation", 0, std::string("\x19\x04\xE3\x04", 4), 4, {});
  const std::string no_table = Block(u"VS_VERSION_INFO", 0, Fixed(), kFixedFileInfoSize,
                                     Block(u"VarFileInfo", 1, {}, 0, translation));
  VersionInfoLayout made = VersionInfoLayout::Parse(no_table);
  EXPECT_FALSE(made.Table());
  made.SetString(u"CompanyName", u"Acme");
  const VersionInfoLayout reread = VersionInfoLayout::Parse(made.Build());
  ASSERT_TRUE(reread.Table());
  EXPECT_EQ(reread.Table()->key, u"041904E3");
  EXPECT_EQ(Strings(reread).at(u"CompanyName"), u"Acme");
  EXPECT_EQ(reread.Tables().size(), 1u);
}

TEST(VersionInfoLayout, RefusesWhatIsNotAWholeVersionResource) {
  const std::string good = Block(u"VS_VERSION_INFO", 0, Fixed(), kFixedFileInfoSize,
                                 Block(u"StringFileInfo", 1, {}, 0,
                                       Block(u"040904B0", 1, {}, 0,
                                             Padded(StringBlock(u"CompanyName", u"Acme")))));
  ASSERT_NO_THROW((void)VersionInfoLayout::Parse(good));
  std::string wrong_signature = good, long_root = good, wrong_key = good, long_value = good;
  wrong_signature[40] = '\0';  // inside the fixed part, after the 40-byte header and key
  long_root[0] = static_cast<char>(good.size() + 4);
  wrong_key[6] = 'X';
  // The string's value claims more characters than its block holds (its
  // block is the last 44 bytes; wValueLength is its third and fourth).
  long_value[long_value.size() - 42] = '\x40';
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      {"empty", ""},
      {"a header alone", good.substr(0, 6)},
      {"cut short", good.substr(0, good.size() - 2)},
      {"cut in the fixed part", good.substr(0, 60)},
      {"no fixed-part signature", wrong_signature},
      {"a root longer than the data", long_root},
      {"another root key", wrong_key},
      {"a value past its block", long_value},
      {"text", "VS_VERSION_INFO is not this"},
      // Sixteen bytes, as the length says: the header and "VS_VS" with no NUL.
      {"a key without its end",
       std::string("\x10\x00\x00\x00\x01\x00V\x00S\x00_\x00V\x00S\x00", 16)},
  };
  for (const Case& c : cases) {
    EXPECT_THROW((void)VersionInfoLayout::Parse(c.data), InvalidVersionInfo) << c.what;
  }
  // Every cut of a good resource is refused or read, never read past.
  for (std::size_t n = 0; n < good.size(); ++n) {
    try {
      (void)VersionInfoLayout::Parse(good.substr(0, n));
    } catch (const InvalidVersionInfo&) {
    }
  }
}

// ---------------------------------------------------------------------------
// BrandEXE over PE files.

struct Brand {
  RecordingPlatform platform;
  ModuleState state;
  RecordBuilder record;

  Brand(platform::host::Machine m, const std::string& company, const std::string& title)
      : platform(std::move(m)) {
    record.Var("COMPANY", company).Var("APPTITLE", title);
  }
  std::int32_t Call(const std::string& parameter) {
    record.record()->ParameterText = parameter.c_str();
    return RunExport(platform.os(), state, record.record(), kBrandExeShape, BrandEXEBody);
  }
  std::map<std::string, std::string> Read(const std::string& path) {
    TNTModule module(platform.os());
    module.LoadFromFile(path);
    std::map<std::string, std::string> out;
    for (std::size_t i = 0; i < module.ResourceCount(); ++i) {
      auto* version = dynamic_cast<TVersionInfoResourceDetails*>(&module.ResourceDetails(i));
      if (version == nullptr) continue;
      for (const char* key : {"FileDescription", "ProductName", "LegalCopyright", "CompanyName",
                              "FileVersion"}) {
        if (auto value = version->KeyValue(platform.os().Loc(), key)) out[key] = *value;
      }
      break;
    }
    return out;
  }
  std::string Year() { return std::to_string(platform.os().Time().LocalTime().year); }
};

TEST(BrandEXE, AQuotedPathWithACommaAndMonitorOnBothWidths) {
  for (bool is64 : {false, true}) {
    SCOPED_TRACE(is64 ? "64-bit" : "32-bit");
    BRANDING_PROGRAM(image, VersionRc(kStandardValues), is64);
    ScratchFolder scratch;
    fs::create_directories(scratch.path() / "Program Files" / "Orvalis");
    const fs::path file = scratch.path() / "Program Files" / "Orvalis" / "client.exe";
    WriteBytes(file, image);
    Brand b(MachineAt(scratch.path()), "Acme", "Orvalis Client");
    EXPECT_EQ(b.Call("\"C:\\Program Files\\Orvalis\\client.exe\",Monitor"), 0);
    EXPECT_EQ(b.platform.debug,
              (std::vector<std::string>{"Editing C:\\Program Files\\Orvalis\\client.exe to "
                                        "Orvalis Client Monitor"}));
    const auto strings = b.Read("C:\\Program Files\\Orvalis\\client.exe");
    EXPECT_EQ(strings.at("FileDescription"), "Orvalis Client Monitor");
    EXPECT_EQ(strings.at("ProductName"), "Orvalis Client");
    EXPECT_EQ(strings.at("CompanyName"), "Acme");
    // The sign as the machine's ANSI code page (1252) writes it.
    EXPECT_EQ(strings.at("LegalCopyright"), "Copyright \xA9 " + b.Year() + " Acme");
    EXPECT_EQ(strings.at("FileVersion"), "1.2.3.4");
    // The resources beside the version one are written back too.
    TNTModule module(b.platform.os());
    module.LoadFromFile("C:\\Program Files\\Orvalis\\client.exe");
    bool kept = false;
    for (std::size_t i = 0; i < module.ResourceCount(); ++i) {
      kept = kept || (module.ResourceDetails(i).ResourceTypeText() == "10" &&
                      module.ResourceDetails(i).Data().starts_with("kept"));
    }
    EXPECT_TRUE(kept);
  }
}

TEST(BrandEXE, TheKeysItSetsAndTheOnesItLeaves) {
  // No LegalCopyright to begin with, the product name's key in lower case,
  // and an empty COMPANY.
  BRANDING_PROGRAM(image, VersionRc(kStandardValues), false);
  ScratchFolder scratch;
  WriteBytes(scratch.path() / "c.exe", image);
  Brand b(MachineAt(scratch.path()), "", "Title");
  EXPECT_EQ(b.Call("C:\\c.exe Filter"), 0);
  const auto strings = b.Read("C:\\c.exe");
  EXPECT_EQ(strings.at("CompanyName"), "Old company");
  EXPECT_EQ(strings.at("FileDescription"), "Title Filter");
  EXPECT_EQ(strings.at("ProductName"), "Title");
  EXPECT_EQ(strings.at("LegalCopyright"), "Copyright \xA9 " + b.Year());

  // The key took the given spelling: no "productname" is left.
  const VersionInfoLayout layout = VersionInfoLayout::Parse(VersionData(b.platform.os(), "C:\\c.exe"));
  std::vector<std::u16string> keys;
  for (const auto& s : layout.Table()->strings) keys.push_back(s.key);
  EXPECT_EQ(keys, (std::vector<std::u16string>{u"FileDescription", u"CompanyName", u"ProductName",
                                               u"FileVersion", u"LegalCopyright"}));
}

TEST(BrandEXE, BrandsEveryStringTableAndGetFileVersionStillAnswers) {
  // English first in the translation, German second, as a resource
  // compiler writes a program made for both.
  const std::string rc =
      "1 VERSIONINFO\nFILEVERSION 1,2,3,4\nBEGIN\n BLOCK \"StringFileInfo\"\n BEGIN\n"
      "  BLOCK \"040904E4\"\n  BEGIN\n"
      "   VALUE \"FileDescription\", \"Old description\"\n"
      "   VALUE \"CompanyName\", \"Old company\"\n"
      "   VALUE \"FileVersion\", \"1.2.3.4\"\n"
      "  END\n"
      "  BLOCK \"040704E4\"\n  BEGIN\n"
      "   VALUE \"FileDescription\", \"Alte Beschreibung\"\n"
      "   VALUE \"FileVersion\", \"1.2.3.4 (de)\"\n"
      "  END\n"
      " END\n BLOCK \"VarFileInfo\"\n BEGIN\n  VALUE \"Translation\", 0x409, 1252, 0x407, 1252\n"
      " END\nEND\n";
  BRANDING_PROGRAM(image, rc, false);
  ScratchFolder scratch;
  WriteBytes(scratch.path() / "two.exe", image);
  Brand b(MachineAt(scratch.path()), "Acme", "Title");
  const auto file_version = [&] {
    b.record.record()->ParameterText = "C:\\two.exe";
    EXPECT_EQ(RunExport(b.platform.os(), b.state, b.record.record(),
                        installer::kGetFileVersionShape, installer::GetFileVersionBody),
              0);
    return GetInstallerVariable(b.record.record(), "FILEVERSIONRESULT");
  };
  EXPECT_EQ(file_version(), "1.2.3.4");
  EXPECT_EQ(b.Call("C:\\two.exe,Monitor"), 0);
  EXPECT_EQ(file_version(), "1.2.3.4");

  const VersionInfoLayout layout =
      VersionInfoLayout::Parse(VersionData(b.platform.os(), "C:\\two.exe"));
  const std::vector<VersionStringTable> tables = layout.Tables();
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].key, u"040904E4");
  EXPECT_EQ(tables[1].key, u"040704E4");
  const std::string year = b.Year();
  const std::u16string copyright =
      u"Copyright \u00A9 " + std::u16string(year.begin(), year.end()) + u" Acme";
  const std::map<std::u16string, std::u16string> branded = {
      {u"FileDescription", u"Title Monitor"}, {u"ProductName", u"Title"},
      {u"LegalCopyright", copyright}, {u"CompanyName", u"Acme"}};
  const std::u16string versions[] = {u"1.2.3.4", u"1.2.3.4 (de)"};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    std::map<std::u16string, std::u16string> strings;
    for (const VersionString& v : tables[i].strings) strings[v.key] = v.value;
    std::map<std::u16string, std::u16string> expected = branded;
    expected[u"FileVersion"] = versions[i];
    EXPECT_EQ(strings, expected);
  }
}

TEST(BrandEXE, KeepsTheModificationTime) {
  BRANDING_PROGRAM(image, VersionRc(kStandardValues), true);
  ScratchFolder scratch;
  const fs::path file = scratch.path() / "t.exe";
  WriteBytes(file, image);
  const auto old_time = fs::last_write_time(file) - std::chrono::hours(24 * 400) -
                        std::chrono::milliseconds(1234);
  fs::last_write_time(file, old_time);
  Brand b(MachineAt(scratch.path()), "Acme", "Title");
  EXPECT_EQ(b.Call("C:\\t.exe,Monitor"), 0);
  EXPECT_NE(ReadBytes(file), image);  // branded
  // To the resolution of a FILETIME.
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::microseconds>(fs::last_write_time(file) -
                                                                  old_time)
                .count() / 10,
            0);
}

TEST(BrandEXE, FailuresLeaveTheFileAsItWas) {
  struct Case {
    const char* what;
    std::string rc;          // empty: the standard version resource
    std::uint32_t platform;  // 1: Windows 9x
    std::string parameter;
    std::vector<std::string> debug;  // after the "Editing" line, when there is one
  } cases[] = {
      {"no version resource", "5 RCDATA { \"only data\" }\n", 2, "C:\\f.exe,Monitor", {}},
      {"an invalid version resource", "1 16 { \"not a version resource\" }\n", 2,
       "C:\\f.exe,Monitor",
       {"TOVResourceEditor.UpdateVerInfo on C:\\f.exe failed - Invalid version info resource"}},
      {"Windows 98", "", 1, "C:\\f.exe,Monitor",
       {"TOVResourceEditor.UpdateVerInfo on C:\\f.exe failed - Must use Windows NT, 2000 or XP "
        "to update resources"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BRANDING_PROGRAM(image, c.rc.empty() ? VersionRc(kStandardValues) : c.rc, false);
    ScratchFolder scratch;
    WriteBytes(scratch.path() / "f.exe", image);
    Brand b(MachineAt(scratch.path(), c.platform, c.platform == 1 ? 4 : 10), "Acme", "Title");
    EXPECT_EQ(b.Call(c.parameter), 0);
    std::vector<std::string> expected{"Editing C:\\f.exe to Title Monitor"};
    expected.insert(expected.end(), c.debug.begin(), c.debug.end());
    EXPECT_EQ(b.platform.debug, expected);
    EXPECT_EQ(ReadBytes(scratch.path() / "f.exe"), image);
    EXPECT_TRUE(b.platform.boxes.empty());
  }
}

TEST(BrandEXE, ParameterTextsThatNameNoUsefulFile) {
  BRANDING_PROGRAM(image, VersionRc(kStandardValues), false);
  ScratchFolder scratch;
  fs::create_directories(scratch.path() / "Program Files");
  WriteBytes(scratch.path() / "Program Files" / "c.exe", image);
  Brand b(MachineAt(scratch.path()), "Acme", "Title");
  // Unquoted, the path splits at its space: the first item is cut short.
  EXPECT_EQ(b.Call("C:\\Program Files\\c.exe,Monitor"), 0);
  ASSERT_EQ(b.platform.debug.size(), 2u);
  EXPECT_EQ(b.platform.debug[0], "Editing C:\\Program to Title Files\\c.exe");
  EXPECT_TRUE(b.platform.debug[1].starts_with("TOVResourceEditor.UpdateVerInfo on C:\\Program "
                                              "failed - System Error.  Code: 2."))
      << b.platform.debug[1];
  // One item only: the list's index error, nothing edited.
  b.platform.debug.clear();
  EXPECT_EQ(b.Call("\"C:\\Program Files\\c.exe\""), 0);
  EXPECT_EQ(b.platform.debug, (std::vector<std::string>{"List index out of bounds (1)"}));
  EXPECT_EQ(ReadBytes(scratch.path() / "Program Files" / "c.exe"), image);
}

// Fails the Nth of the resource-file calls that can fail for a reason of
// the file (not the frees and discards, which clean up), and counts what
// was opened and not closed.
class FailingResourceFiles final : public platform::ResourceFiles {
 public:
  FailingResourceFiles(platform::ResourceFiles& inner, int fail_at)
      : inner_(inner), fail_at_(fail_at) {}
  int calls = 0;
  int open_modules = 0;
  int open_updates = 0;
  bool failed_commit = false;

  platform::WinError LoadDataFile(std::string_view path, platform::DataModuleHandle* m) override {
    if (Fail()) return platform::kErrorAccessDenied;
    const auto e = inner_.LoadDataFile(path, m);
    if (e == platform::kErrorSuccess) ++open_modules;
    return e;
  }
  platform::WinError FreeDataFile(platform::DataModuleHandle m) override {
    --open_modules;
    return inner_.FreeDataFile(m);
  }
  platform::WinError EnumResourceTypesA(platform::DataModuleHandle m,
                                        std::vector<platform::ResourceId>* t) override {
    return Fail() ? platform::kErrorAccessDenied : inner_.EnumResourceTypesA(m, t);
  }
  platform::WinError EnumResourceNamesA(platform::DataModuleHandle m, const platform::ResourceId& t,
                                        std::vector<platform::ResourceId>* n) override {
    return Fail() ? platform::kErrorAccessDenied : inner_.EnumResourceNamesA(m, t, n);
  }
  platform::WinError EnumResourceLanguagesA(platform::DataModuleHandle m,
                                            const platform::ResourceId& t,
                                            const platform::ResourceId& n,
                                            std::vector<std::uint16_t>* l) override {
    return Fail() ? platform::kErrorAccessDenied : inner_.EnumResourceLanguagesA(m, t, n, l);
  }
  platform::WinError LoadResourceData(platform::DataModuleHandle m, const platform::ResourceId& t,
                                      const platform::ResourceId& n, std::uint16_t l,
                                      std::string* d) override {
    return Fail() ? platform::kErrorAccessDenied : inner_.LoadResourceData(m, t, n, l, d);
  }
  bool HasUpdateResource() override { return inner_.HasUpdateResource(); }
  platform::WinError BeginUpdateResourceA(std::string_view path, bool del,
                                          platform::ResourceUpdateHandle* u) override {
    if (Fail()) return platform::kErrorAccessDenied;
    const auto e = inner_.BeginUpdateResourceA(path, del, u);
    if (e == platform::kErrorSuccess) ++open_updates;
    return e;
  }
  platform::WinError UpdateResourceA(platform::ResourceUpdateHandle u, const platform::ResourceId& t,
                                     const platform::ResourceId& n, std::uint16_t l,
                                     std::string_view d, bool remove) override {
    return Fail() ? platform::kErrorAccessDenied : inner_.UpdateResourceA(u, t, n, l, d, remove);
  }
  platform::WinError EndUpdateResourceA(platform::ResourceUpdateHandle u, bool discard) override {
    if (!discard && Fail()) {
      failed_commit = true;  // the handle is Windows' to drop then
      return platform::kErrorAccessDenied;
    }
    --open_updates;
    return inner_.EndUpdateResourceA(u, discard);
  }

 private:
  bool Fail() { return ++calls == fail_at_; }
  platform::ResourceFiles& inner_;
  int fail_at_;
};

class FailingPlatform final : public testing::ForwardingPlatform {
 public:
  FailingPlatform(platform::Platform& inner, int fail_at)
      : inner_(inner), files_(inner.ResFiles(), fail_at) {}
  platform::ResourceFiles& ResFiles() override { return files_; }
  FailingResourceFiles& files() { return files_; }

 protected:
  platform::Platform& Inner() override { return inner_; }

 private:
  platform::Platform& inner_;
  FailingResourceFiles files_;
};

TEST(BrandEXE, AFailingResourceCallAtAnyStepLeavesTheFileAsItWas) {
  BRANDING_PROGRAM(image, VersionRc(kStandardValues), false);
  ScratchFolder scratch;
  const fs::path file = scratch.path() / "f.exe";
  bool branded = false;
  for (int n = 1; !branded && n < 100; ++n) {
    SCOPED_TRACE("call " + std::to_string(n) + " fails");
    WriteBytes(file, image);
    Brand b(MachineAt(scratch.path()), "Acme", "Title");
    FailingPlatform failing(b.platform.os(), n);
    b.record.record()->ParameterText = "C:\\f.exe,Monitor";
    EXPECT_EQ(RunExport(failing, b.state, b.record.record(), kBrandExeShape, BrandEXEBody), 0);
    EXPECT_EQ(failing.files().open_modules, 0);
    branded = failing.files().calls < n;
    if (branded) {
      EXPECT_EQ(b.platform.debug.size(), 1u);
      EXPECT_NE(ReadBytes(file), image);
      EXPECT_EQ(failing.files().open_updates, 0);
      break;
    }
    ASSERT_EQ(b.platform.debug.size(), 2u);
    EXPECT_EQ(b.platform.debug[1],
              "TOVResourceEditor.UpdateVerInfo on C:\\f.exe failed - System Error.  Code: 5.\r\n" +
                  platform::SystemMessage(platform::kErrorAccessDenied));
    // Any failure but the commit's own discards the pending update.
    EXPECT_EQ(failing.files().open_updates, failing.files().failed_commit ? 1 : 0);
    EXPECT_EQ(ReadBytes(file), image);
  }
  EXPECT_TRUE(branded);
}

// ---------------------------------------------------------------------------
// GetBranding.

class BrandingResource {
 public:
  explicit BrandingResource(std::string bytes) : bytes_(std::move(bytes)) {
    platform::host::RegisterEmbeddedResource(
        {"branding", "#10", reinterpret_cast<const unsigned char*>(bytes_.data()), bytes_.size()});
  }
  ~BrandingResource() { platform::host::UnregisterEmbeddedResource("branding", "#10"); }

 private:
  std::string bytes_;
};

// The variables GetBranding set from `document` (null: no resource) for
// the installer `installer`; its debug lines go to `debug`, or must be
// none. The tables hold UNATTENDED and have room for `room` more.
std::map<std::string, std::string> Branded(const std::string* document,
                                           const std::string& installer,
                                           std::vector<std::string>* debug = nullptr,
                                           std::size_t room = 16) {
  std::optional<BrandingResource> resource;
  if (document != nullptr) resource.emplace(*document);
  auto m = MakeMachine(2, 10, 0);
  m.document["installer"]["file"] = installer;
  RecordingPlatform p(std::move(m));
  ModuleState state;
  // One slot past the room, which nothing may write.
  RecordBuilder record(64, 64, 1 + room + 1);
  record.Var("UNATTENDED", "1");
  EXPECT_EQ(RunExport(p.os(), state, record.record(), kGetBrandingShape, GetBrandingBody), 0);
  EXPECT_TRUE(state.Unattended);
  EXPECT_TRUE(record.Untouched(static_cast<std::size_t>(record.record()->VariableCount)));
  if (debug != nullptr) {
    *debug = p.debug;
  } else {
    EXPECT_TRUE(p.debug.empty());
  }
  std::map<std::string, std::string> set;
  for (std::intptr_t i = 1; i < record.record()->VariableCount; ++i) {
    const std::string name = record.NameSlot(static_cast<std::size_t>(i));
    set[name.substr(1, name.size() - 2)] = record.ValueSlot(static_cast<std::size_t>(i));
  }
  return set;
}

using Vars = std::map<std::string, std::string>;

TEST(GetBranding, TheSectionByTheInstallersName) {
  const std::string document =
      "<?xml version=\"1.0\"?>\n<branding>\n"
      "  <setup.exe><portallink>http://setup</portallink><Company>Acme</Company></setup.exe>\n"
      "  <other.exe><portallink>http://other</portallink></other.exe>\n"
      "</branding>\n";
  struct Case {
    const char* installer;
    Vars expected;
  } cases[] = {
      {"C:\\Temp\\SETUP.EXE", {{"PORTALLINK", "http://setup"}, {"COMPANY", "Acme"}}},
      {"D:\\install.exe", {{"PORTALLINK", "http://setup"}, {"COMPANY", "Acme"}}},
      {"C:\\Users\\x\\Other.exe", {{"PORTALLINK", "http://other"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Branded(&document, c.installer), c.expected) << c.installer;
  }
}

TEST(GetBranding, ValuesAndTheDocumentsThatSetNothing) {
  struct Case {
    const char* what;
    std::optional<std::string> document;
    Vars expected;
    std::vector<std::string> debug = {};
  } cases[] = {
      {"text and character data joined with one space",
       "<b><s><motd>one<![CDATA[two<]]>three</motd><e></e></s></b>", {{"MOTD", "one two< three"}, {"E", ""}}},
      {"UTF-8 text in the ANSI code page", "<b><s><name>Caf\xC3\xA9</name></s></b>",
       {{"NAME", "Caf\xE9"}}},
      {"UTF-16 with its mark", "\xFF\xFE" + Text16(u"<b><s><v>x</v></s></b>").substr(0, 44),
       {{"V", "x"}}},
      {"no resource", std::nullopt, {}},
      {"not well formed", "<b><s><v>x</v></s>", {}},
      {"an empty root", "<b/>", {}},
      {"a first child that is no element", "<b><!-- c --><s><v>x</v></s></b>", {}},
      {"values before a child that is no element are kept",
       "<b><s><first>1</first>text<second>2</second></s></b>", {{"FIRST", "1"}}},
      // Well formed, but a document type is never read: refused, and said.
      {"a document type", "<!DOCTYPE b><b><s><v>x</v></s></b>", {},
       {"GetBranding: the branding document is not read: a document type declaration is not "
        "accepted (line 1)"}},
      {"a document type declaring an entity",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE b [<!ENTITY e \"x\">]>\n<b><s><v>&e;</v></s></b>", {},
       {"GetBranding: the branding document is not read: a document type declaration is not "
        "accepted (line 2)"}},
  };
  for (const Case& c : cases) {
    const std::string* document = c.document ? &*c.document : nullptr;
    std::vector<std::string> debug;
    EXPECT_EQ(Branded(document, "C:\\setup.exe", &debug), c.expected) << c.what;
    EXPECT_EQ(debug, c.debug) << c.what;
  }
}

TEST(GetBranding, AddsNoMoreVariablesThanOneCallMayAndSaysWhatItLeftOut) {
  // More value elements than the installer's tables have room for, then
  // one naming a variable already there and a repeated one.
  for (std::size_t count : {kNewVariablesPerCall, kNewVariablesPerCall + 1, std::size_t{100},
                            std::size_t{2000}}) {
    SCOPED_TRACE(count);
    std::string document = "<b><s>";
    for (std::size_t i = 0; i < count; ++i) {
      document += "<v" + std::to_string(i) + ">" + std::to_string(i) + "</v" + std::to_string(i) + ">";
    }
    document += "<unattended>1</unattended><v0>again</v0>";
    if (count > kNewVariablesPerCall) document += "<v" + std::to_string(count - 1) + "/>";
    document += "</s></b>";
    std::vector<std::string> debug;
    const Vars set = Branded(&document, "C:\\setup.exe", &debug, kNewVariablesPerCall);
    Vars expected;
    for (std::size_t i = 0; i < std::min(count, kNewVariablesPerCall); ++i) {
      expected["V" + std::to_string(i)] = std::to_string(i);
    }
    expected["V0"] = "again";
    EXPECT_EQ(set, expected);
    if (count == kNewVariablesPerCall) {
      EXPECT_TRUE(debug.empty());
      continue;
    }
    // One line: how many, and the first of them by name.
    const std::size_t left = count - kNewVariablesPerCall;
    std::string line = "GetBranding: " + std::to_string(left) +
                       (left == 1 ? " variable" : " variables") +
                       " left out, as one call adds no more than 64 new ones:";
    for (std::size_t i = 0; i < std::min<std::size_t>(left, 32); ++i) {
      line += (i == 0 ? " V" : ", V") + std::to_string(kNewVariablesPerCall + i);
    }
    if (left > 32) line += " and " + std::to_string(left - 32) + " more";
    EXPECT_EQ(debug, std::vector<std::string>{line});
  }
}

// ---------------------------------------------------------------------------
// The library's own branding section.

TEST(ElfSection, FoundInAnObjcopiedFileAndRefusedWhenDamaged) {
  ScratchFolder scratch;
  const fs::path branding = scratch.path() / "b.xml", base = scratch.path() / "base",
                 file = scratch.path() / "with";
  WriteBytes(branding, "<b><s/></b>");
  fs::copy_file("/proc/self/exe", base);
  std::string out;
  if (RunCommand("objcopy --add-section .ovsetup.branding=" + Quote(branding) +
                     " --set-section-flags .ovsetup.branding=noload,readonly " + Quote(base) +
                     " " + Quote(file),
                 &out) != 0) {
    GTEST_SKIP() << "objcopy failed: " << out;
  }
  const std::string image = ReadBytes(file);
  std::string data, error;
  ASSERT_EQ(platform::host::ReadElfSection(image, ".ovsetup.branding", &data, &error),
            platform::host::ElfSectionResult::kFound)
      << error;
  EXPECT_EQ(data, "<b><s/></b>");
  EXPECT_EQ(platform::host::ReadElfSection(ReadBytes(base), ".ovsetup.branding", &data, &error),
            platform::host::ElfSectionResult::kAbsent);
  EXPECT_EQ(platform::host::ReadElfSection("MZ not an ELF file", ".x", &data, &error),
            platform::host::ElfSectionResult::kNotElf);

  // Section headers are at the end of an objcopied file: any cut there, and
  // a section-header offset or count pointing outside, is refused.
  for (std::size_t cut : {image.size() - 1, image.size() - 64, image.size() / 2, std::size_t{70}}) {
    EXPECT_EQ(platform::host::ReadElfSection(std::string_view(image).substr(0, cut),
                                             ".ovsetup.branding", &data, &error),
              platform::host::ElfSectionResult::kMalformed)
        << cut;
  }
  std::string far_headers = image, many_sections = image;
  far_headers[40 + 6] = '\x7F';        // e_shoff far beyond the file
  many_sections[60] = '\xFF';          // e_shnum
  many_sections[61] = '\x7F';
  EXPECT_EQ(platform::host::ReadElfSection(far_headers, ".ovsetup.branding", &data, &error),
            platform::host::ElfSectionResult::kMalformed);
  EXPECT_EQ(platform::host::ReadElfSection(many_sections, ".ovsetup.branding", &data, &error),
            platform::host::ElfSectionResult::kMalformed);
}

#if defined(OVSETUP_HOST_EXE) && defined(OVSETUP_LIBRARY_FILE)
TEST(BrandCommand, TheBrandedLibraryGivesItsBrandingToGetBranding) {
  ScratchFolder scratch;
  const fs::path xml = scratch.path() / "branding.xml", bad = scratch.path() / "bad.xml",
                 branded = scratch.path() / "libbranded.so", machine = scratch.path() / "m.json",
                 none = scratch.path() / "none.so";
  WriteBytes(xml, "<branding><setup.exe><portallink>http://portal</portallink>"
                  "<company>Acme</company></setup.exe></branding>");
  WriteBytes(bad, "<branding><setup.exe>");
  const std::string host = OVSETUP_HOST_EXE;
  std::string out;
  ASSERT_EQ(RunCommand(Quote(host) + " brand " + Quote(OVSETUP_LIBRARY_FILE) + " " + Quote(bad) +
                           " " + Quote(none),
                       &out) >> 8,
            2);
  EXPECT_NE(out.find("not a well-formed document"), std::string::npos) << out;
  EXPECT_FALSE(fs::exists(none));

  ASSERT_EQ(RunCommand(Quote(host) + " brand " + Quote(OVSETUP_LIBRARY_FILE) + " " + Quote(xml) +
                           " " + Quote(branded),
                       &out),
            0)
      << out;
  ASSERT_EQ(RunCommand(Quote(host) + " machine init " + Quote(machine), &out), 0) << out;
  ASSERT_EQ(RunCommand(Quote(host) + " call GetBranding --machine " + Quote(machine) +
                           " --library " + Quote(branded),
                       &out),
            0)
      << out;
  EXPECT_NE(out.find("set PORTALLINK=http://portal"), std::string::npos) << out;
  EXPECT_NE(out.find("set COMPANY=Acme"), std::string::npos) << out;
  // The library as built carries none.
  ASSERT_EQ(RunCommand(Quote(host) + " call GetBranding --machine " + Quote(machine) +
                           " --library " + Quote(OVSETUP_LIBRARY_FILE),
                       &out),
            0);
  EXPECT_EQ(out.find("set "), std::string::npos) << out;
}

TEST(BrandCommand, APeFileGainsTheBrandingResourceAndKeepsItsOwn) {
  BRANDING_PROGRAM(image, VersionRc(kStandardValues), false);
  ScratchFolder scratch;
  const fs::path xml = scratch.path() / "branding.xml", program = scratch.path() / "p.exe";
  WriteBytes(program, image);
  const std::string host = OVSETUP_HOST_EXE;
  std::string out;
  // Twice: the second document replaces the first.
  for (const char* document : {"<b><s><v>1</v></s></b>", "<b><s><v>2</v></s></b>"}) {
    WriteBytes(xml, document);
    ASSERT_EQ(RunCommand(Quote(host) + " brand " + Quote(program) + " " + Quote(xml) + " " +
                             Quote(scratch.path() / "branded.exe"),
                         &out),
              0)
        << out;
    WriteBytes(program, ReadBytes(scratch.path() / "branded.exe"));
  }
  RecordingPlatform p(MachineAt(scratch.path()));
  TNTModule module(p.os());
  module.LoadFromFile("C:\\branded.exe");
  std::vector<std::string> found;
  for (std::size_t i = 0; i < module.ResourceCount(); ++i) {
    const TResourceDetails& r = module.ResourceDetails(i);
    found.push_back(r.ResourceTypeText() + "/" +
                    (r.ResourceName().IsNumber() ? std::to_string(r.ResourceName().number)
                                                 : r.ResourceName().name) +
                    "/" + std::to_string(r.ResourceLanguage()) +
                    (r.ResourceTypeText() == "10" ? "=" + r.Data().substr(0, 22) : ""));
  }
  EXPECT_EQ(found, (std::vector<std::string>{"10/BRANDING/0=<b><s><v>2</v></s></b>",
                                             "10/5/1033=kept", "16/1/1033"}));
}
#endif

}  // namespace
}  // namespace ovsetup::installdata
