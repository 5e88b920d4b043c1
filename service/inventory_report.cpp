/*
 * Turns the machine inventory readings into one XML text: an XML declaration, then a classes root
 * holding a fixed order of class blocks, then any catalogue lines, then the closing tag.
 * ReportLines collects one line per element; Open/Close wrap each class, Section/EndSection wrap
 * groups, and String, Integer and Boolean write data elements. Fields walks a group's field table
 * through member pointers, so the order and names of data lines follow that table.
 * BuildInventoryReport reads the readings, gathers the catalogue with failures tolerated, and
 * FormatInventoryReport joins all lines with CRLF.
 */
#include "service/inventory_report.h"

#include <exception>
#include <utility>

#include "installer/failure.h"
#include "lsp/lsp_catalogue_xml.h"
#include "lsp/uLSPChecker.h"

namespace ovsetup::service {

namespace {

using platform::InvField;
using platform::InventoryReadings;

// The identity of the report's outline, which its readers look for in the
// root tag.
constexpr std::string_view kComponentName = "MiTeC System Information Component Suite";
constexpr std::string_view kComponentVersion = "10.2.0";
constexpr std::string_view kComponentCopyright = "Copyright (c) MiTeC";

// Lines are only appended; nesting is kept by the callers pairing each Open with Close and each
// Section with EndSection.
class ReportLines {
 public:
  void Add(std::string line) { lines_.push_back(std::move(line)); }

  void Open(std::string_view element, std::string_view class_name) {
    Add("<" + std::string(element) + " classname=\"" + std::string(class_name) + "\">");
  }
  void Close(std::string_view element) { Add("</" + std::string(element) + ">"); }
  // Section names are written as given: fixed texts, or machine values the
  // caller has escaped.
  void Section(std::string_view name) { Add("<section name=\"" + std::string(name) + "\">"); }
  void EndSection() { Add("</section>"); }

  // The value is escaped but the name is written as given, so callers escape names that come from
  // the machine.
  void String(std::string_view name, std::string_view value) {
    Add("<data name=\"" + std::string(name) + "\" type=\"string\">" + EscapeInventoryText(value) +
        "</data>");
  }
  // The unit attribute appears only when a unit is given; e.g. ("Size", 512, "MB") gives <data
  // name="Size" type="integer" unit="MB">512</data>.
  void Integer(std::string_view name, std::int64_t value, std::string_view unit = {}) {
    std::string line = "<data name=\"" + std::string(name) + "\" type=\"integer\"";
    if (!unit.empty()) line += " unit=\"" + std::string(unit) + "\"";
    Add(line + ">" + std::to_string(value) + "</data>");
  }
  void Boolean(std::string_view name, bool value) {
    Add("<data name=\"" + std::string(name) + "\" type=\"boolean\">" + (value ? "1" : "0") +
        "</data>");
  }

  template <class S>
  void Fields(const S& group) {
    // Each field's member pointer holds one of three kinds: string, 64-bit integer, or else bool,
    // and that kind picks the writer.
    for (const InvField<S>& field : platform::FieldsOf<S>()) {
      if (auto text = std::get_if<std::string S::*>(&field.member)) {
        String(field.name, group.**text);
      } else if (auto number = std::get_if<std::int64_t S::*>(&field.member)) {
        Integer(field.name, group.**number, field.unit);
      } else {
        Boolean(field.name, group.*std::get<bool S::*>(field.member));
      }
    }
  }
  template <class S>
  void FieldSection(std::string_view name, const S& group) {
    Section(name);
    Fields(group);
    EndSection();
  }

  void StringList(std::string_view section, std::string_view item,
                  const std::vector<std::string>& items) {
    Section(section);
    // Count comes first, then items named with their index, e.g. section "HotFixes" with
    // "HotFix[0]", "HotFix[1]".
    Integer("Count", static_cast<std::int64_t>(items.size()));
    for (std::size_t i = 0; i < items.size(); ++i) {
      String(std::string(item) + "[" + std::to_string(i) + "]", items[i]);
    }
    EndSection();
  }
  void NamedTexts(std::string_view section, const std::vector<platform::NamedText>& items) {
    Section(section);
    // Names come from the machine, so they are escaped here; String escapes only the value.
    for (const auto& [name, value] : items) String(EscapeInventoryText(name), value);
    EndSection();
  }
  void NamedFlags(std::string_view section, const std::vector<platform::NamedFlag>& items) {
    Section(section);
    for (const auto& [name, value] : items) Boolean(EscapeInventoryText(name), value);
    EndSection();
  }

  std::vector<std::string>& lines() { return lines_; }

 private:
  std::vector<std::string> lines_;
};

// Any id other than the two listed, unknown ids included, is named "Windows NT".
std::string_view PlatformName(std::uint32_t platform_id) {
  switch (platform_id) {
    case platform::kInvPlatformWin32s: return "Windows 3.1x";
    case platform::kInvPlatformWindows: return "Windows 9x";
    default: return "Windows NT";
  }
}

void MachineBlocks(ReportLines& out, const InventoryReadings& r) {
  out.Open("Machine", "TMachine");
  out.Fields(r.Machine);
  out.Close("Machine");
  // The SMBIOS block is written only for the versions InventoryHasSmbios accepts; BIOS follows in
  // either case.
  if (InventoryHasSmbios(r.OperatingSystem.MajorVersion, r.OperatingSystem.MinorVersion)) {
    out.Open("SMBIOS", "TSMBIOS");
    out.FieldSection("BIOS", r.SMBIOS.BIOS);
    out.FieldSection("System", r.SMBIOS.System);
    out.FieldSection("Mainboard", r.SMBIOS.Mainboard);
    out.FieldSection("Chassis", r.SMBIOS.Chassis);
    out.Close("SMBIOS");
  }
  out.Open("BIOS", "TBIOS");
  out.Fields(r.BIOS);
  out.Close("BIOS");
}

void OperatingSystemBlocks(ReportLines& out, const InventoryReadings& r) {
  const auto& os = r.OperatingSystem;
  out.Open("OperatingSystem", "TOperatingSystem");
  // The Platform line comes before the table's fields, so it is the first data line of the block.
  out.String("Platform", PlatformName(os.PlatformId));
  out.Fields(os);
  out.NamedTexts("Environment", os.Environment);
  out.NamedTexts("Folders", os.Folders);
  out.Close("OperatingSystem");
  // The NT block needs the exact NT id, while PlatformName also calls unknown ids "Windows NT";
  // those get the name but not this block.
  if (os.PlatformId == platform::kInvPlatformNt) {
    out.Open("NTSpecific", "TNTSpecific");
    out.Fields(r.NTSpecific);
    out.StringList("HotFixes", "HotFix", r.NTSpecific.HotFixes);
    out.Close("NTSpecific");
  }
  out.Open("TimeZone", "TTimeZone");
  out.Fields(r.TimeZone);
  out.Close("TimeZone");
  out.Open("Internet", "TInternet");
  out.Fields(r.Internet);
  out.FieldSection("ProxyServer", r.Internet.ProxyServer);
  out.Close("Internet");
  out.Open("LocaleInfo", "TLocaleInfo");
  out.Fields(r.LocaleInfo);
  out.Close("LocaleInfo");
}

void CpuBlock(ReportLines& out, const platform::InvCpu& cpu) {
  out.Open("CPU", "TCPU");
  out.Integer("Count", static_cast<std::int64_t>(cpu.Processors.size()));
  for (std::size_t i = 0; i < cpu.Processors.size(); ++i) {
    // Sections are numbered from 0, e.g. "Processor #0", after a Count line.
    out.FieldSection("Processor #" + std::to_string(i), cpu.Processors[i]);
  }
  // Cache and feature sections follow the tables' order and names; features are written as flags.
  for (const auto& cache : platform::CacheSections()) out.FieldSection(cache.name, cpu.*cache.member);
  for (const auto& set : platform::FeatureSections()) out.NamedFlags(set.name, cpu.*set.member);
  out.Close("CPU");
}

void NetworkBlocks(ReportLines& out, const InventoryReadings& r) {
  out.Open("Network", "TNetwork");
  for (const auto& list : platform::NetworkLists()) {
    out.StringList(list.name, list.item_name, r.Network.*list.member);
  }
  out.Close("Network");
  out.Open("Winsock", "TWinsock");
  out.Fields(r.Winsock);
  out.Close("Winsock");
  out.Open("TCPIP", "TTCPIP");
  out.Fields(r.TCPIP);
  for (std::size_t i = 0; i < r.TCPIP.Adapters.size(); ++i) {
    out.FieldSection("Adapter_" + std::to_string(i), r.TCPIP.Adapters[i]);
  }
  out.Close("TCPIP");
}

void StorageBlock(ReportLines& out, const platform::InvStorage& storage) {
  out.Open("Storage", "TStorage");
  for (std::size_t i = 0; i < storage.Devices.size(); ++i) {
    out.FieldSection("Device_" + std::to_string(i), storage.Devices[i]);
  }
  for (std::size_t i = 0; i < storage.Partitions.size(); ++i) {
    out.FieldSection("Partition_" + std::to_string(i), storage.Partitions[i]);
  }
  out.Close("Storage");
}

void SoftwareBlock(ReportLines& out, const std::vector<platform::InvProgram>& programs) {
  out.Open("Software", "TSoftware");
  // One section per program, named by its escaped name; two programs with one name give two
  // sections with the same name.
  for (const auto& program : programs) out.FieldSection(EscapeInventoryText(program.Name), program);
  out.Close("Software");
}

void StartupBlock(ReportLines& out, const platform::InvStartup& startup) {
  out.Open("Startup", "TStartup");
  for (const auto& list : platform::StartupLists()) {
    out.StringList(list.name, list.item_name, startup.*list.member);
  }
  out.Section("BHO");
  out.Integer("Count", static_cast<std::int64_t>(startup.BHO.size()));
  for (const auto& bho : startup.BHO) {
    // Written by hand because a BHO line carries a classid attribute the String writer has no room
    // for; name, class id and file are all escaped.
    out.Add("<data name=\"" + EscapeInventoryText(bho.Name) + "\" classid=\"" +
            EscapeInventoryText(bho.ClassID) + "\" type=\"string\">" +
            EscapeInventoryText(bho.File) + "</data>");
  }
  out.EndSection();
  out.Close("Startup");
}

void DiskBlock(ReportLines& out, const platform::InvDisk& disk) {
  out.Open("Disk", "TDisk");
  out.Fields(disk);
  for (const auto& logical : disk.Disks) {
    // The section name is the escaped drive text, e.g. "Disk_C:".
    out.Section("Disk_" + EscapeInventoryText(logical.Drive));
    out.Fields(logical);
    out.FieldSection("Flags", logical.Flags);
    out.EndSection();
  }
  out.Close("Disk");
}

}  // namespace

// Gives the encoding named in the XML declaration; language ids other than the seven listed get
// "iso-8859-1".
std::string_view InventoryEncoding(std::uint16_t language_id) {
  switch (language_id) {
    case 1028: return "Big5";
    case 1029: return "windows-1250";
    case 1037: return "hebrew";
    case 1041: return "Shift_JIS";
    case 1042: return "korean";
    case 1049: return "KOI8-R";
    case 2052: return "GB2312";
    default: return "iso-8859-1";
  }
}

std::string EscapeInventoryText(std::string_view text) {
  // Every byte up to 0x20 (space, tab, CR, LF and other control bytes) is trimmed from both ends
  // before escaping.
  const auto blank_or_control = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && blank_or_control(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank_or_control(text.back())) text.remove_suffix(1);
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      case '>': out += "&gt;"; break;
      case '<': out += "&lt;"; break;
      // CR and LF inside the text are dropped, so each element stays on one report line.
      case '\r':
      case '\n': break;
      default:
        // Bytes from 128 up become numeric references, e.g. 0xE9 gives "&#233;"; other control
        // bytes inside the text become '_'. So "  a<b\t\r\nc " gives "a&lt;b_c".
        if (byte >= 128) {
          out += "&#" + std::to_string(byte) + ";";
        } else if (byte < 32) {
          out += '_';
        } else {
          out += c;
        }
    }
  }
  return out;
}

bool InventoryHasSmbios(std::int64_t major, std::int64_t minor) {
  // For example 4.x, 5.0 and 5.1 answer true, while 5.2 and 6.0 answer false.
  return major < 5 || (major == 5 && minor <= 1);
}

std::string FormatInventoryReport(const InventoryReadings& r, std::string_view computer_name,
                                  const std::vector<std::string>& catalogue) {
  ReportLines out;
  out.Add("<?xml version=\"1.0\" encoding=\"" +
          std::string(InventoryEncoding(r.SystemDefaultLangID)) + "\" standalone=\"yes\"?>");
  const auto& os = r.OperatingSystem;
  // The Windows name is the classification's own text, escaped all the
  // same so that no reading can break the tag.
  out.Add("<classes componentname=\"" + EscapeInventoryText(kComponentName) + "\" version=\"" +
          std::string(kComponentVersion) + "\" copyright=\"" +
          EscapeInventoryText(kComponentCopyright) + "\" os=\"" +
          EscapeInventoryText(os.VersionName) + " (" + std::to_string(os.MajorVersion) + "." +
          std::to_string(os.MinorVersion) + "." + std::to_string(os.Build) + ")\" machine=\"" +
          EscapeInventoryText(computer_name) + "\">");
  MachineBlocks(out, r);
  OperatingSystemBlocks(out, r);
  CpuBlock(out, r.CPU);
  out.Open("Memory", "TMemory");
  out.Fields(r.Memory);
  out.Close("Memory");
  NetworkBlocks(out, r);
  StorageBlock(out, r.Storage);
  SoftwareBlock(out, r.Software);
  StartupBlock(out, r.Startup);
  DiskBlock(out, r.Disk);
  // Catalogue lines are appended as given, without escaping, inside the root element.
  for (const auto& line : catalogue) out.Add(line);
  out.Add("</classes>");

  // Each line adds 2 for its CRLF, so the single reservation matches the final length; the last
  // line ends with CRLF too.
  std::size_t size = 0;
  for (const auto& line : out.lines()) size += line.size() + 2;
  std::string text;
  text.reserve(size);
  for (const auto& line : out.lines()) {
    text += line;
    text += "\r\n";
  }
  return text;
}

std::string BuildInventoryReport(platform::Platform& os) {
  InventoryReadings readings;
  if (const platform::WinError error = os.Inv().Read(&readings); error != platform::kErrorSuccess) {
    // Only a failed read of the readings stops the report; the catalogue steps below never do.
    throw installer::OSFailure(error);
  }

  // The catalogue is a part the report can go without: whatever was read
  // before a failure stays, the rest is empty.
  std::string other_lsps, catalogue, layer_over;
  try {
    std::string error_text;
    (void)lsp::GetOtherLSPs(os, &other_lsps, &error_text);
    lsp::GetCatalogueAndLayerList(os, &catalogue, &layer_over);
  } catch (const std::exception&) {
  }
  std::vector<std::string> element;
  try {
    // On failure the element is emptied, so none of its lines reach the report and the root still
    // closes correctly.
    lsp::BuildLSPCatalogueXML(os, element, catalogue, layer_over, other_lsps);
  } catch (const std::exception&) {
    element.clear();
  }

  std::string computer = readings.Machine.Name;
  if (!computer.empty()) {
    (void)os.Loc().ToUpper(computer.data(), static_cast<std::uint32_t>(computer.size()));
  }
  return FormatInventoryReport(readings, computer, element);
}

}  // namespace ovsetup::service
