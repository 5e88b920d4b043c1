// The inventory report: its outline and escaping from chosen readings, its
// well-formedness whatever the readings hold, and the report of the
// default simulated machine with its catalogue element.
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <string>
#include <vector>

#include "platform/host/inventory.h"
#include "service/inventory_report.h"
#include "tests/support/default_machine.h"
#include "tests/support/forwarding_platform.h"
#include "tests/support/test_machine.h"

namespace ovsetup::testing {
namespace {

using platform::InventoryReadings;
using service::EscapeInventoryText;
using service::FormatInventoryReport;

// Splits on CRLF only, so a lone LF stays inside a line. Text ending in CRLF yields no empty last
// line. A tail with no CRLF gets "<no line break>" appended, so a missing final break fails any
// exact comparison. Empty text gives an empty vector.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at) + "<no line break>");
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// An exact whole-line match, so a line with extra indentation or attributes does not count.
bool Holds(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The element names under the root, in order.
std::vector<std::string> Blocks(const std::string& report, std::string* error) {
  std::vector<std::string> names;
  // Parsing runs with network access off and libxml2's own error and warning output silenced. A
  // failure is reported only through the error string.
  xmlDocPtr doc = xmlReadMemory(report.data(), static_cast<int>(report.size()), "report.xml",
                                nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR |
                                             XML_PARSE_NOWARNING);
  // On failure the last libxml2 error message, or a fixed fallback, goes to the error string and
  // the names come back empty. On success the error string is left untouched, so callers pass it
  // in empty.
  if (doc == nullptr) {
    const xmlError* e = xmlGetLastError();
    *error = e != nullptr && e->message != nullptr ? e->message : "not well-formed";
    return names;
  }
  // Only the root's direct children are listed, and only element nodes. Nested sections, text and
  // comments are skipped, so the result is the report's block outline.
  for (xmlNodePtr n = xmlDocGetRootElement(doc)->children; n != nullptr; n = n->next) {
    if (n->type == XML_ELEMENT_NODE) names.emplace_back(reinterpret_cast<const char*>(n->name));
  }
  xmlFreeDoc(doc);
  return names;
}

// As these cases show, the five markup characters become named entities. Tab and NUL become '_',
// and an interior CR LF is dropped. Leading and trailing whitespace and controls are trimmed. 0x7F
// passes through. Every byte from 0x80 becomes a decimal reference, as 0xE9 gives &#233;. An
// existing entity is escaped again, so "&amp;" becomes "&amp;amp;".
TEST(InventoryReport, EscapesMachineValuesByItsRules) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"Smith & <Sons> 'Ltd' \"x\"", "Smith &amp; &lt;Sons&gt; &apos;Ltd&apos; &quot;x&quot;"},
      {"a\tb", "a_b"},
      {std::string("Jos\xE9"), "Jos&#233;"},
      {std::string("\xE9\xE9"), "&#233;&#233;"},
      {"   padded  ", "padded"},
      {"\t\r\n trimmed of controls too \x01", "trimmed of controls too"},
      {"line one\r\nline two", "line oneline two"},
      {std::string("nul\0in", 6), "nul_in"},
      {"\x7F kept", "\x7F kept"},
      {std::string("\x80\xFF"), "&#128;&#255;"},
      {"&amp;", "&amp;amp;"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // The raw input labels any failure, so the failing case can be told apart.
    SCOPED_TRACE(c.in);
    EXPECT_EQ(EscapeInventoryText(c.in), c.out);
  }
}

// Only the first line is checked. The language ID alone selects the encoding name in the XML
// declaration, and the two other IDs tried, 1033 and 1031, both get iso-8859-1.
TEST(InventoryReport, DeclaresTheEncodingOfTheDefaultLanguage) {
  const struct {
    std::uint16_t id;
    const char* encoding;
  } cases[] = {{1028, "Big5"},      {1029, "windows-1250"}, {1037, "hebrew"},
               {1041, "Shift_JIS"}, {1042, "korean"},       {1049, "KOI8-R"},
               {2052, "GB2312"},    {1033, "iso-8859-1"},   {1031, "iso-8859-1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    InventoryReadings r;
    r.SystemDefaultLangID = c.id;
    // The second argument is the machine name and the third is a list of ready-made lines. Here
    // both the readings and the lines are otherwise left at their defaults.
    const auto lines = Lines(FormatInventoryReport(r, "PC", {}));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], std::string("<?xml version=\"1.0\" encoding=\"") + c.encoding +
                            "\" standalone=\"yes\"?>");
  }
}

// Version pairs up to 5.1 get the SMBIOS block and 5.2 onward do not. 4.90 checks that the minor
// number is compared only within major 4.
TEST(InventoryReport, WritesTheSmbiosBlockOnWindowsXpAndBeforeOnly) {
  const struct {
    std::int64_t major, minor;
    bool smbios;
  } cases[] = {{4, 0, true},  {4, 90, true}, {5, 0, true},  {5, 1, true},
               {5, 2, false}, {6, 0, false}, {6, 1, false}, {10, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    InventoryReadings r;
    r.OperatingSystem.MajorVersion = c.major;
    r.OperatingSystem.MinorVersion = c.minor;
    std::string error;
    // Parsing the report both checks that it is well-formed and gives the outline to search.
    const auto blocks = Blocks(FormatInventoryReport(r, "PC", {}), &error);
    ASSERT_TRUE(error.empty()) << error;
    const bool has = std::find(blocks.begin(), blocks.end(), "SMBIOS") != blocks.end();
    EXPECT_EQ(has, c.smbios);
    // Index 1 is only read when the block exists, so a report without it cannot index past a short
    // outline.
    if (c.smbios) {
      // Between the machine and its BIOS.
      EXPECT_EQ(blocks[1], "SMBIOS");
    }
  }
}

// The platform ID, not the version, decides between the 9x and NT families. It sets both the
// Platform datum and whether NTSpecific is written.
TEST(InventoryReport, TheNinetyFiveFamilyHasNoNtBlock) {
  InventoryReadings r;
  r.OperatingSystem.PlatformId = platform::kInvPlatformWindows;
  r.OperatingSystem.MajorVersion = 4;
  r.OperatingSystem.MinorVersion = 10;
  const std::string report = FormatInventoryReport(r, "PC", {});
  const auto lines = Lines(report);
  EXPECT_TRUE(Holds(lines, "<data name=\"Platform\" type=\"string\">Windows 9x</data>"));
  std::string error;
  const auto blocks = Blocks(report, &error);
  ASSERT_TRUE(error.empty()) << error;
  EXPECT_EQ(std::find(blocks.begin(), blocks.end(), "NTSpecific"), blocks.end());

  // The same readings with only the platform ID changed, so the NT block and name follow from that
  // field alone.
  r.OperatingSystem.PlatformId = platform::kInvPlatformNt;
  // The error string is still empty from the successful parse above, since Blocks does not clear
  // it.
  const auto nt = Blocks(FormatInventoryReport(r, "PC", {}), &error);
  EXPECT_NE(std::find(nt.begin(), nt.end(), "NTSpecific"), nt.end());
  EXPECT_TRUE(Holds(Lines(FormatInventoryReport(r, "PC", {})),
                    "<data name=\"Platform\" type=\"string\">Windows NT</data>"));
}

// Readings are set in every part so that each block is written. The extra line passed in must come
// last, just before the closing root tag.
TEST(InventoryReport, HasEveryBlockInOrderAndTheLineForms) {
  InventoryReadings r;
  r.OperatingSystem.MajorVersion = 5;
  r.OperatingSystem.MinorVersion = 1;
  r.OperatingSystem.Build = 2600;
  r.OperatingSystem.VersionName = "Windows XP";
  r.OperatingSystem.RegisteredUser = "O'Neil <admin> & co";
  // Two processors, with only the second given a frequency, so its section is labelled by its
  // zero-based index as "Processor #1".
  r.CPU.Processors.resize(2);
  r.CPU.Processors[1].Frequency = 2400;
  r.Memory.PhysicalTotal = 8LL * 1024 * 1024 * 1024;  // beyond 32 bits
  r.Network.MACAddresses = {"00-11-22-33-44-55"};
  r.Storage.Partitions.resize(1);
  r.Storage.Partitions[0].PartitionNumber = 3;
  r.Startup.BHO = {{"Helper", "{1234}", "C:\\h.dll"}};
  r.Disk.Disks.resize(1);
  r.Disk.Disks[0].Drive = "C";
  r.Disk.Disks[0].Flags.LongFilenames = true;
  // The extra line is passed as raw text and appears unchanged in the report.
  const std::string report = FormatInventoryReport(r, "PC-7", {"<LSPs classname=\"TLSPs\"/>"});
  std::string error;
  EXPECT_EQ(Blocks(report, &error),
            (std::vector<std::string>{"Machine", "SMBIOS", "BIOS", "OperatingSystem",
                                      "NTSpecific", "TimeZone", "Internet", "LocaleInfo", "CPU",
                                      "Memory", "Network", "Winsock", "TCPIP", "Storage",
                                      "Software", "Startup", "Disk", "LSPs"}));
  EXPECT_TRUE(error.empty()) << error;
  const auto lines = Lines(report);
  ASSERT_GE(lines.size(), 3u);
  // The os attribute is built from VersionName followed by major.minor.build, here "Windows XP
  // (5.1.2600)".
  EXPECT_EQ(lines[1],
            "<classes componentname=\"MiTeC System Information Component Suite\" "
            "version=\"10.2.0\" copyright=\"Copyright (c) MiTeC\" "
            "os=\"Windows XP (5.1.2600)\" machine=\"PC-7\">");
  EXPECT_EQ(lines[2], "<Machine classname=\"TMachine\">");
  EXPECT_EQ(lines.back(), "</classes>");
  EXPECT_EQ(lines[lines.size() - 2], "<LSPs classname=\"TLSPs\"/>");
  // Fields never set still appear with defaults: CaseSensitive as 0 and Size as 0. Booleans are
  // written as 1 or 0.
  for (const char* line : {
           "<data name=\"RegisteredUser\" type=\"string\">O&apos;Neil &lt;admin&gt; &amp; co</data>",
           "<section name=\"Processor #1\">",
           "<data name=\"Frequency\" type=\"integer\" unit=\"MHz\">2400</data>",
           "<data name=\"PhysicalTotal\" type=\"integer\" unit=\"B\">8589934592</data>",
           "<section name=\"MACAdresses\">",
           "<data name=\"MACAddress[0]\" type=\"string\">00-11-22-33-44-55</data>",
           "<data name=\"Helper\" classid=\"{1234}\" type=\"string\">C:\\h.dll</data>",
           "<section name=\"Disk_C\">",
           "<data name=\"LongFilenames\" type=\"boolean\">1</data>",
           "<data name=\"CaseSensitive\" type=\"boolean\">0</data>",
           "<data name=\"Size\" type=\"integer\" unit=\"K\">0</data>",
       }) {
    EXPECT_TRUE(Holds(lines, line)) << line;
  }
  // The partition number is written twice.
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       "<data name=\"PartitionNumber\" type=\"integer\">3</data>"),
            2);
}

// Every text of the readings set to bytes a report must not hold as they
// are: the report still parses, in every encoding it may declare.
TEST(InventoryReport, IsWellFormedWhateverTheReadingsHold) {
  // The string mixes CDATA and comment delimiters, quotes, entity text, control bytes, CR LF,
  // every byte from 0x80 to 0xFF, a NUL and the root's closing tag. Escaping must neutralise all
  // of these.
  std::string hostile = "]]><!-- \"'&<>&#0; \x01\x1F\x7F\r\n<![CDATA[x]]>";
  for (int b = 0x80; b <= 0xFF; ++b) hostile.push_back(static_cast<char>(b));
  hostile += std::string("\0", 1) + "</classes>";

  InventoryReadings r;
  // FieldsOf lists each member of a reading group as a variant of member pointers. Only the string
  // members are filled, and other kinds keep their defaults.
  auto fill = [&](auto& group) {
    using S = std::decay_t<decltype(group)>;
    for (const auto& field : platform::FieldsOf<S>()) {
      if (auto text = std::get_if<std::string S::*>(&field.member)) group.**text = hostile;
    }
  };
  fill(r.Machine);
  fill(r.BIOS);
  fill(r.SMBIOS.BIOS);
  fill(r.OperatingSystem);
  // Version 5.1 keeps the SMBIOS block. Together with the default NT block and no extra lines,
  // that gives the 17 blocks expected below.
  r.OperatingSystem.MajorVersion = 5;
  r.OperatingSystem.MinorVersion = 1;
  // Empty entries sit beside hostile ones, so empty names and values must also leave the report
  // well-formed.
  r.OperatingSystem.Environment = {{hostile, hostile}, {"", ""}};
  r.OperatingSystem.Folders = {{hostile, hostile}};
  r.NTSpecific.HotFixes = {hostile};
  fill(r.NTSpecific);
  fill(r.TimeZone);
  fill(r.Internet);
  fill(r.LocaleInfo);
  r.CPU.Processors.resize(1);
  fill(r.CPU.Processors[0]);
  r.CPU.Standard1Features = {{hostile, true}, {"", false}};
  r.Network.Protocols = {hostile, ""};
  fill(r.Winsock);
  fill(r.TCPIP);
  r.TCPIP.Adapters.resize(1);
  fill(r.TCPIP.Adapters[0]);
  r.Storage.Devices.resize(1);
  fill(r.Storage.Devices[0]);
  r.Software = {{hostile, hostile, hostile, hostile, hostile, hostile}, {"", "", "", "", "", ""}};
  r.Startup.HKCU_Run = {hostile};
  r.Startup.BHO = {{hostile, hostile, hostile}};
  r.Disk.AvailableLogicalDisks = hostile;
  r.Disk.Disks.resize(1);
  fill(r.Disk.Disks[0]);
  r.Disk.Disks[0].Drive = hostile;

  for (std::uint16_t id : {1033, 1049, 1041, 1029, 2052, 1028}) {
    SCOPED_TRACE(id);
    r.SystemDefaultLangID = id;
    // The machine name is hostile too, and it lands in an attribute of the root element.
    const std::string report = FormatInventoryReport(r, hostile, {});
    // Every byte must be ASCII, so the report parses the same under whichever encoding it
    // declares.
    for (char c : report) ASSERT_LT(static_cast<unsigned char>(c), 0x80);
    std::string error;
    const auto blocks = Blocks(report, &error);
    EXPECT_TRUE(error.empty()) << error;
    // Seventeen blocks means the outline from the full test above minus LSPs, since no extra lines
    // were given. A stray closing tag inside a value would cut this short.
    EXPECT_EQ(blocks.size(), 17u);
  }
}

// A Winsock whose catalogue cannot be read.
class NoCatalogue final : public platform::Winsock {
 public:
  // Every call fails with kSocketError. The enumeration fails with the code named below, and the
  // other calls fail with 10022.
  int WSCEnumProtocols(const std::int32_t*, platform::WsaProtocolInfoW*, std::uint32_t*,
                       int* error) override {
    *error = 10091;  // WSASYSNOTREADY
    return platform::kSocketError;
  }
  int WSCGetProviderPath(const platform::Guid&, char16_t*, int*, int* error) override {
    *error = 10022;
    return platform::kSocketError;
  }
  int WSCInstallProvider(const platform::Guid&, std::u16string_view,
                         const platform::WsaProtocolInfoW*, std::uint32_t, int* error) override {
    *error = 10022;
    return platform::kSocketError;
  }
  int WSCDeinstallProvider(const platform::Guid&, int* error) override {
    *error = 10022;
    return platform::kSocketError;
  }
};

// Returns its own NoCatalogue for Sock and the wrapped platform from Inner. The wrapped platform
// is held by reference, so it must outlive this object.
class WithoutCatalogue final : public ForwardingPlatform {
 public:
  explicit WithoutCatalogue(platform::Platform& inner) : inner_(inner) {}
  platform::Platform& Inner() override { return inner_; }
  platform::Winsock& Sock() override { return sock_; }

 private:
  platform::Platform& inner_;
  NoCatalogue sock_;
};

TEST(InventoryReport, OfTheDefaultMachineWithAndWithoutItsCatalogue) {
  // BuildInventoryReport reads the readings from the platform itself rather than taking them as an
  // argument.
  RecordingPlatform p(DefaultMachine());
  const std::string report = service::BuildInventoryReport(p.os());
  const auto lines = Lines(report);
  std::string error;
  const auto blocks = Blocks(report, &error);
  ASSERT_TRUE(error.empty()) << error;
  ASSERT_FALSE(blocks.empty());
  EXPECT_EQ(blocks.back(), "LSPs");
  // The default machine's language yields the iso-8859-1 declaration.
  EXPECT_EQ(lines[0], "<?xml version=\"1.0\" encoding=\"iso-8859-1\" standalone=\"yes\"?>");
  EXPECT_NE(lines[1].find("os=\"Windows 10 (10.0.19045)\" machine=\"DESKTOP-OV10\">"),
            std::string::npos)
      << lines[1];
  // From the machine's registry, its version and its inventory member.
  for (const char* line : {"<section name=\"Paint Viewer 4.2\">",
                           "<data name=\"Company\" type=\"string\">Fenwick Labs</data>",
                           "<data name=\"Name\" type=\"string\">DESKTOP-OV10</data>",
                           "<data name=\"User\" type=\"string\">alex</data>",
                           "<data name=\"AvailableLogicalDisks\" type=\"string\">C:\\</data>",
                           "<data name=\"FileSystem\" type=\"string\">NTFS</data>"}) {
    EXPECT_TRUE(Holds(lines, line)) << line;
  }
  // Twelve characters is exactly the closing root tag plus CRLF, so the report ends in one line
  // break.
  EXPECT_EQ(report.substr(report.size() - 12), "</classes>\r\n");

  // Without its catalogue the report still starts and ends the same way.
  WithoutCatalogue bare(p.os());
  const std::string without = service::BuildInventoryReport(bare);
  const auto bare_lines = Lines(without);
  EXPECT_EQ(bare_lines[0], lines[0]);
  EXPECT_EQ(bare_lines[1], lines[1]);
  EXPECT_EQ(without.substr(without.size() - 12), "</classes>\r\n");
  // At least 17 blocks are required, because the LSPs block may or may not be written when the
  // catalogue cannot be read.
  EXPECT_TRUE(Blocks(without, &error).size() >= 17u) << error;
  EXPECT_TRUE(error.empty()) << error;
}

TEST(InventoryReport, AnInventoryThatCannotBeReadRaises) {
  auto m = DefaultMachine();
  RecordingPlatform p(std::move(m));
  // A machine changed in memory since it was loaded is read again, and
  // refused the same way a file would be.
  p.machine().document["inventory"] = {{"Memory", {{"PhysicalTotal", "lots"}}}};
  EXPECT_THROW((void)service::BuildInventoryReport(p.os()), std::exception);
}

// Each case puts a bad inventory member into the default machine. Loading must then fail with a
// message that begins with the expected text.
TEST(MachineInventoryMember, IsCheckedWhenTheMachineIsLoaded) {
  const struct {
    const char* member;
    const char* message;
  } cases[] = {
      {R"({"Memory": {"PhysicalTotal": "lots"}})",
       "member 'inventory.Memory.PhysicalTotal' must be a whole number"},
      {R"({"Machine": {"Nmae": "x"}})", "member 'inventory.Machine.Nmae' is not a datum"},
      {R"({"Gadgets": {}})", "member 'inventory.Gadgets' is not a part"},
      {R"({"CPU": {"Processors": {}}})", "member 'inventory.CPU.Processors' must be an array"},
      {R"({"CPU": {"Level 4": {}}})", "member 'inventory.CPU.Level 4' is not a section"},
      {R"({"Disk": {"Disks": [{"Flags": {"LongFilenames": 1}}]}})",
       "member 'inventory.Disk.Disks[0].Flags.LongFilenames' must be true or false"},
      {R"({"SystemDefaultLangID": 70000})",
       "member 'inventory.SystemDefaultLangID' must be from 0 to 65535"},
      {R"({"Memory": {"PhysicalTotal": 18446744073709551615}})",
       "member 'inventory.Memory.PhysicalTotal' is out of range"},
      {R"({"Startup": {"HKLM_Run": [1]}})", "member 'inventory.Startup.HKLM_Run[0]' must be a string"},
      {R"([])", "member 'inventory.' must be an object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.member);
    // The document is parsed afresh for each case, so no earlier case's member carries over.
    auto doc = nlohmann::json::parse(platform::host::DefaultMachineText());
    doc["inventory"] = nlohmann::json::parse(c.member);
    platform::host::Machine m;
    std::string error;
    EXPECT_FALSE(platform::host::ParseMachine(doc.dump(), ".", &m, &error));
    // An rfind at position 0 is a prefix test: the message may go on after the expected text.
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
  }

  // Bounds: a text or a list beyond them.
  auto doc = nlohmann::json::parse(platform::host::DefaultMachineText());
  // A text one character past kInventoryMaxText must be refused with the path in the message.
  doc["inventory"] = {{"BIOS", {{"Name", std::string(platform::host::kInventoryMaxText + 1, 'x')}}}};
  platform::host::Machine m;
  std::string error;
  EXPECT_FALSE(platform::host::ParseMachine(doc.dump(), ".", &m, &error));
  EXPECT_NE(error.find("inventory.BIOS.Name' is longer than"), std::string::npos) << error;
  doc["inventory"] = {
      {"Network", {{"Protocols", std::vector<std::string>(platform::host::kInventoryMaxItems + 1)}}}};
  EXPECT_FALSE(platform::host::ParseMachine(doc.dump(), ".", &m, &error));
  EXPECT_NE(error.find("inventory.Network.Protocols' holds more than"), std::string::npos) << error;
}

// With code page 1251, a UTF-8 text is converted to that code page's bytes on reading, yet saving
// writes the member back in its original form.
TEST(MachineInventoryMember, IsWrittenBackAsItWasAndReadInTheMachinesCodePage) {
  auto doc = nlohmann::json::parse(platform::host::DefaultMachineText());
  doc["ansi_code_page"] = 1251;
  doc["inventory"]["Machine"]["User"] = "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD";  // Иван in UTF-8
  platform::host::Machine m;
  std::string error;
  ASSERT_TRUE(platform::host::ParseMachine(doc.dump(), ".", &m, &error)) << error;
  platform::InventoryReadings r;
  ASSERT_TRUE(platform::host::ReadMachineInventory(m, &r, &error)) << error;
  // These four bytes are 200, 226, 224 and 237, and each is at or above 0x80. Escaping therefore
  // turns each one into the decimal reference expected on the next line.
  EXPECT_EQ(r.Machine.User, "\xC8\xE2\xE0\xED");  // in code page 1251
  EXPECT_EQ(EscapeInventoryText(r.Machine.User), "&#200;&#226;&#224;&#237;");

  // Comparing the saved member with the input shows that the conversion to the code page leaves
  // the stored document unchanged.
  const auto saved = nlohmann::json::parse(platform::host::SerializeMachine(m, "."));
  EXPECT_EQ(saved.at("inventory"), doc["inventory"]);
}

}  // namespace
}  // namespace ovsetup::testing
