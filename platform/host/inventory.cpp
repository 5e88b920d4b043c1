/*
 * Builds the inventory readings for a Machine in two passes. The first pass derives values from
 * the machine's registry, version data, time zone document and drives. The second pass overlays
 * the optional JSON "inventory" member. MemberReader checks every key by name, type, length and
 * item count, and converts text from UTF-8 to the machine's ANSI code page. It throws
 * InventoryError at the first bad member, with a dotted path. ParseInventoryMember catches that
 * error and writes readings back only on success, so members absent from the JSON keep their
 * derived values.
 */
#include "platform/host/inventory.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "platform/host/machine.h"
#include "platform/registry.h"

namespace ovsetup::platform::host {

namespace {

using nlohmann::json;

// The only exception MemberReader throws; ParseInventoryMember turns its message into the error
// string and a false result.
struct InventoryError {
  std::string message;
};

// Walks the inventory JSON and fills InventoryReadings; code_page_ is the ANSI code page every
// Text conversion targets.
class MemberReader {
 public:
  explicit MemberReader(std::uint32_t code_page) : code_page_(code_page) {}

  // `where` is a dotted path under "inventory", so a bad processor name reads as "member
  // 'inventory.CPU.Processors[2].Name' must be a string"; top-level keys pass the bare key, giving
  // "inventory.Machine".
  [[noreturn]] static void Fail(const std::string& where, const std::string& what) {
    throw InventoryError{"member 'inventory." + where + "' " + what};
  }

  // The length limit is checked on the UTF-8 bytes before conversion, and conversion fails when a
  // character has no form in code_page_.
  std::string Text(const json& value, const std::string& where) const {
    if (!value.is_string()) Fail(where, "must be a string");
    const auto& utf8 = value.get_ref<const std::string&>();
    if (utf8.size() > kInventoryMaxText) {
      Fail(where, "is longer than " + std::to_string(kInventoryMaxText) + " bytes");
    }
    std::string text;
    if (!Utf8ToAnsi(utf8, code_page_, &text)) {
      Fail(where, "holds a character code page " + std::to_string(code_page_) + " cannot hold");
    }
    return text;
  }

  // Signed integers pass as they are; unsigned ones pass up to INT64_MAX, so 2^63 fails while -1
  // passes; a float such as 1.0 is not an integer and falls through to the failure below.
  static std::int64_t Number(const json& value, const std::string& where) {
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
    if (value.is_number_unsigned()) {
      const auto number = value.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(INT64_MAX)) Fail(where, "is out of range");
      return static_cast<std::int64_t>(number);
    }
    // Fail is [[noreturn]], so no return value is needed after it.
    Fail(where, "must be a whole number");
  }

  static bool Flag(const json& value, const std::string& where) {
    if (!value.is_boolean()) Fail(where, "must be true or false");
    return value.get<bool>();
  }

  // Returns its argument so checks can be chained, as in Object(value, where).items().
  static const json& Object(const json& value, const std::string& where) {
    if (!value.is_object()) Fail(where, "must be an object");
    return value;
  }

  // Caps lists at kInventoryMaxItems, the same cap FromOtherMembers applies to the software list.
  static const json& Array(const json& value, const std::string& where) {
    if (!value.is_array()) Fail(where, "must be an array");
    if (value.size() > kInventoryMaxItems) {
      Fail(where, "holds more than " + std::to_string(kInventoryMaxItems) + " items");
    }
    return value;
  }

  // The data of one group by its field table; `others` names the members
  // the caller reads itself.
  template <class S>
  void Group(const json& value, const std::string& where, S* group,
             std::initializer_list<std::string_view> others = {}) const {
    // Each key is looked up by name in the FieldsOf<S>() table, and the member pointer the entry
    // holds decides how the value is read. Keys listed in `others` are skipped for the caller to
    // handle, and any other unknown key fails. Fields whose keys are absent keep their prior
    // values.
    for (const auto& [key, item] : Object(value, where).items()) {
      const std::string at = where + "." + key;
      const auto fields = FieldsOf<S>();
      const auto field = std::find_if(fields.begin(), fields.end(),
                                      [&key = key](const InvField<S>& f) { return key == f.name; });
      if (field == fields.end()) {
        if (std::find(others.begin(), others.end(), key) == others.end()) {
          Fail(at, "is not a datum of the inventory");
        }
        continue;
      }
      if (auto text = std::get_if<std::string S::*>(&field->member)) {
        group->**text = Text(item, at);
      } else if (auto number = std::get_if<std::int64_t S::*>(&field->member)) {
        group->**number = Number(item, at);
      } else {
        // Anything that is neither a text nor a number member is read as a flag.
        group->*std::get<bool S::*>(field->member) = Flag(item, at);
      }
    }
  }

  template <class S, class Item>
  void List(const json& value, const std::string& where, std::vector<Item>* items,
            const Item& fresh = Item{}) const {
    // Clearing first makes a JSON list replace the derived items rather than append to them; an
    // empty array leaves the list empty.
    items->clear();
    const json& list = Array(value, where);
    for (std::size_t i = 0; i < list.size(); ++i) {
      // Each element starts as a copy of `fresh`, and ReadItem overwrites only the members it
      // names; paths read like "TCPIP.Adapters[0]".
      Item item = fresh;
      ReadItem(list[i], where + "[" + std::to_string(i) + "]", &item);
      items->push_back(std::move(item));
    }
  }

  // Every element must be text that passes the same checks as Text; the index goes into the error
  // path.
  std::vector<std::string> Texts(const json& value, const std::string& where) const {
    std::vector<std::string> out;
    const json& list = Array(value, where);
    for (std::size_t i = 0; i < list.size(); ++i) {
      out.push_back(Text(list[i], where + "[" + std::to_string(i) + "]"));
    }
    return out;
  }

  // An object of name to text, or of name to flag, in the file's order of
  // names (sorted: JSON objects have no order of their own here).
  std::vector<NamedText> NamedTexts(const json& value, const std::string& where) const {
    std::vector<NamedText> out;
    // The item count is checked here because Object, unlike Array, does not cap size.
    if (Object(value, where).size() > kInventoryMaxItems) {
      Fail(where, "holds more than " + std::to_string(kInventoryMaxItems) + " items");
    }
    for (const auto& [key, item] : value.items()) {
      // Keys go through Text too, so a key must fit the length limit and the code page; a bad key
      // is reported at the object's path, not its own.
      out.emplace_back(Text(json(key), where), Text(item, where + "." + key));
    }
    return out;
  }
  // Same as NamedTexts, but each value must be true or false.
  std::vector<NamedFlag> NamedFlags(const json& value, const std::string& where) const {
    std::vector<NamedFlag> out;
    if (Object(value, where).size() > kInventoryMaxItems) {
      Fail(where, "holds more than " + std::to_string(kInventoryMaxItems) + " items");
    }
    for (const auto& [key, item] : value.items()) {
      out.emplace_back(Text(json(key), where), Flag(item, where + "." + key));
    }
    return out;
  }

  // These overloads are picked by List through the item pointer type; most delegate to the item's
  // field table.
  void ReadItem(const json& value, const std::string& where, InvProcessor* p) const {
    Group(value, where, p);
  }
  void ReadItem(const json& value, const std::string& where, InvTcpipAdapter* a) const {
    Group(value, where, a);
  }
  void ReadItem(const json& value, const std::string& where, InvStorageDevice* d) const {
    Group(value, where, d);
  }
  void ReadItem(const json& value, const std::string& where, InvPartition* p) const {
    Group(value, where, p);
  }
  void ReadItem(const json& value, const std::string& where, InvProgram* p) const {
    // Name is excluded from the field table pass and read directly as text afterwards.
    Group(value, where, p, {"Name"});
    if (auto it = value.find("Name"); it != value.end()) p->Name = Text(*it, where + ".Name");
  }
  void ReadItem(const json& value, const std::string& where, InvHelperObject* b) const {
    // Helper objects accept exactly Name, ClassID and File as text; any other key fails.
    for (const auto& [key, item] : Object(value, where).items()) {
      const std::string at = where + "." + key;
      if (key == "Name") {
        b->Name = Text(item, at);
      } else if (key == "ClassID") {
        b->ClassID = Text(item, at);
      } else if (key == "File") {
        b->File = Text(item, at);
      } else {
        Fail(at, "is not a datum of the inventory");
      }
    }
  }
  void ReadItem(const json& value, const std::string& where, InvLogicalDisk* d) const {
    // Drive is read directly, and Flags is a nested object with its own field table, read through
    // Group.
    Group(value, where, d, {"Drive", "Flags"});
    if (auto it = value.find("Drive"); it != value.end()) d->Drive = Text(*it, where + ".Drive");
    if (auto it = value.find("Flags"); it != value.end()) {
      Group(*it, where + ".Flags", &d->Flags);
    }
  }

  void Read(const json& member, InventoryReadings* r) const {
    // Each top-level key is dispatched by name, so key order does not matter, and an empty object
    // changes nothing.
    for (const auto& [key, value] : Object(member, "").items()) {
      const std::string& at = key;
      if (key == "SystemDefaultLangID") {
        const std::int64_t id = Number(value, at);
        // The range check keeps the cast to 16 bits lossless.
        if (id < 0 || id > 0xFFFF) Fail(at, "must be from 0 to 65535");
        r->SystemDefaultLangID = static_cast<std::uint16_t>(id);
      } else if (key == "Machine") {
        Group(value, at, &r->Machine);
      } else if (key == "SMBIOS") {
        ReadSmbios(value, at, &r->SMBIOS);
      } else if (key == "BIOS") {
        Group(value, at, &r->BIOS);
      } else if (key == "OperatingSystem") {
        ReadOperatingSystem(value, at, &r->OperatingSystem);
      } else if (key == "NTSpecific") {
        Group(value, at, &r->NTSpecific, {"HotFixes"});
        if (auto it = value.find("HotFixes"); it != value.end()) {
          r->NTSpecific.HotFixes = Texts(*it, at + ".HotFixes");
        }
      } else if (key == "TimeZone") {
        Group(value, at, &r->TimeZone);
      } else if (key == "Internet") {
        Group(value, at, &r->Internet, {"ProxyServer"});
        if (auto it = value.find("ProxyServer"); it != value.end()) {
          Group(*it, at + ".ProxyServer", &r->Internet.ProxyServer);
        }
      } else if (key == "LocaleInfo") {
        Group(value, at, &r->LocaleInfo);
      } else if (key == "CPU") {
        ReadCpu(value, at, &r->CPU);
      } else if (key == "Memory") {
        Group(value, at, &r->Memory);
      } else if (key == "Network") {
        // Each list name must match an entry of NetworkLists(); the text list replaces that member
        // wholesale.
        for (const auto& [name, list] : Object(value, at).items()) {
          const auto lists = NetworkLists();
          auto it = std::find_if(lists.begin(), lists.end(),
                                 [&name = name](const auto& l) { return name == l.name; });
          if (it == lists.end()) Fail(at + "." + name, "is not a list of the inventory");
          r->Network.*it->member = Texts(list, at + "." + name);
        }
      } else if (key == "Winsock") {
        Group(value, at, &r->Winsock);
      } else if (key == "TCPIP") {
        Group(value, at, &r->TCPIP, {"Adapters"});
        if (auto it = value.find("Adapters"); it != value.end()) {
          List<InvTcpipAdapter>(*it, at + ".Adapters", &r->TCPIP.Adapters);
        }
      } else if (key == "Storage") {
        for (const auto& [name, list] : Object(value, at).items()) {
          if (name == "Devices") {
            List<InvStorageDevice>(list, at + ".Devices", &r->Storage.Devices);
          } else if (name == "Partitions") {
            List<InvPartition>(list, at + ".Partitions", &r->Storage.Partitions);
          } else {
            Fail(at + "." + name, "is not a list of the inventory");
          }
        }
      } else if (key == "Software") {
        List<InvProgram>(value, at, &r->Software);
      } else if (key == "Startup") {
        // BHO holds objects and gets its own reader; every other startup name must match
        // StartupLists() and holds plain text.
        for (const auto& [name, list] : Object(value, at).items()) {
          if (name == "BHO") {
            List<InvHelperObject>(list, at + ".BHO", &r->Startup.BHO);
            continue;
          }
          const auto lists = StartupLists();
          auto it = std::find_if(lists.begin(), lists.end(),
                                 [&name = name](const auto& l) { return name == l.name; });
          if (it == lists.end()) Fail(at + "." + name, "is not a list of the inventory");
          r->Startup.*it->member = Texts(list, at + "." + name);
        }
      } else if (key == "Disk") {
        Group(value, at, &r->Disk, {"Disks"});
        if (auto it = value.find("Disks"); it != value.end()) {
          List<InvLogicalDisk>(*it, at + ".Disks", &r->Disk.Disks);
        }
      } else {
        // Unknown top-level keys fail rather than being ignored.
        Fail(at, "is not a part of the inventory");
      }
    }
  }

 private:
  // SMBIOS accepts only its four named sections, each read by its field table.
  void ReadSmbios(const json& value, const std::string& where, InvSmbios* s) const {
    for (const auto& [key, item] : Object(value, where).items()) {
      const std::string at = where + "." + key;
      if (key == "BIOS") {
        Group(item, at, &s->BIOS);
      } else if (key == "System") {
        Group(item, at, &s->System);
      } else if (key == "Mainboard") {
        Group(item, at, &s->Mainboard);
      } else if (key == "Chassis") {
        Group(item, at, &s->Chassis);
      } else {
        Fail(at, "is not a section of the inventory");
      }
    }
  }

  void ReadOperatingSystem(const json& value, const std::string& where,
                           InvOperatingSystem* os) const {
    // These three keys need special handling, so the field table pass skips them.
    Group(value, where, os, {"PlatformId", "Environment", "Folders"});
    if (auto it = value.find("PlatformId"); it != value.end()) {
      const std::int64_t id = Number(*it, where + ".PlatformId");
      // Only 0, 1 and 2 are accepted, so the value fits the unsigned field unchanged.
      if (id < 0 || id > 2) Fail(where + ".PlatformId", "must be 0, 1 or 2");
      os->PlatformId = static_cast<std::uint32_t>(id);
    }
    if (auto it = value.find("Environment"); it != value.end()) {
      os->Environment = NamedTexts(*it, where + ".Environment");
    }
    if (auto it = value.find("Folders"); it != value.end()) {
      os->Folders = NamedTexts(*it, where + ".Folders");
    }
  }

  void ReadCpu(const json& value, const std::string& where, InvCpu* cpu) const {
    // Keys are tried in order: the Processors list, then the CacheSections() names, then the
    // FeatureSections() names, which map to named flags; a key matching none fails.
    for (const auto& [key, item] : Object(value, where).items()) {
      const std::string at = where + "." + key;
      if (key == "Processors") {
        List<InvProcessor>(item, at, &cpu->Processors);
        continue;
      }
      const auto caches = CacheSections();
      if (auto c = std::find_if(caches.begin(), caches.end(),
                                [&key = key](const auto& s) { return key == s.name; });
          c != caches.end()) {
        Group(item, at, &(cpu->*c->member));
        continue;
      }
      const auto sets = FeatureSections();
      if (auto f = std::find_if(sets.begin(), sets.end(),
                                [&key = key](const auto& s) { return key == s.name; });
          f != sets.end()) {
        cpu->*f->member = NamedFlags(item, at);
        continue;
      }
      Fail(at, "is not a section of the inventory");
    }
  }

  std::uint32_t code_page_;
};

// Walks from HKEY_LOCAL_MACHINE through each subkey name in turn and returns null if the root or
// any part is missing; an empty path returns the root itself.
const RegistryNode* Key(const Machine& m, std::initializer_list<std::string_view> path) {
  auto root = m.registry.find("HKEY_LOCAL_MACHINE");
  if (root == m.registry.end()) return nullptr;
  const RegistryNode* node = &root->second;
  for (std::string_view part : path) {
    auto it = node->subkeys.find(part);
    if (it == node->subkeys.end()) return nullptr;
    node = &it->second;
  }
  return node;
}

// A string value's text without its terminator; empty for any other kind.
std::string StringValue(const RegistryNode& node, std::string_view name) {
  // Missing values and values that are not string types both yield empty text.
  auto it = node.values.find(name);
  if (it == node.values.end()) return {};
  const RegistryValue& v = it->second;
  if (v.type != kRegSz && v.type != kRegExpandSz) return {};
  std::string text(v.data.begin(), v.data.end());
  // Cuts at the first NUL, so the bytes "abc\0" give "abc"; text after an embedded NUL is dropped
  // as well.
  if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

// What the machine's other members already hold.
void FromOtherMembers(const Machine& m, InventoryReadings* r) {
  // If the key or value is absent, Machine.Name stays empty.
  if (const RegistryNode* name = Key(m, {"SYSTEM", "CurrentControlSet", "Control", "ComputerName",
                                         "ComputerName"})) {
    r->Machine.Name = StringValue(*name, "ComputerName");
  }
  // HostName copies the derived name once here; a Machine.Name later read from the JSON does not
  // update it.
  r->TCPIP.HostName = r->Machine.Name;

  const OsVersionInfoEx& v = m.version;
  auto& os = r->OperatingSystem;
  os.PlatformId = v.platform_id;
  os.MajorVersion = v.major_version;
  os.MinorVersion = v.minor_version;
  os.Build = v.build_number;
  os.CSD = v.csd_version;
  os.VersionName = InventoryWindowsName(v.platform_id, v.major_version, v.minor_version,
                                        v.product_type == kVerNtWorkstation);
  r->NTSpecific.ServicePack_MajorVersion = v.service_pack_major;
  r->NTSpecific.ServicePack_MinorVersion = v.service_pack_minor;
  // Any product type other than workstation or domain controller is reported as "Server".
  r->NTSpecific.ProductType = v.product_type == kVerNtWorkstation ? "Workstation"
                              : v.product_type == kVerNtDomainController ? "Domain Controller"
                                                                        : "Server";
  if (const RegistryNode* current =
          Key(m, {"SOFTWARE", "Microsoft", "Windows NT", "CurrentVersion"})) {
    os.ProductID = StringValue(*current, "ProductId");
    os.RegisteredUser = StringValue(*current, "RegisteredOwner");
    os.RegisteredOrganisation = StringValue(*current, "RegisteredOrganization");
  }

  // Fields that are missing or not text become empty text, and non-integer minutes count as 0.
  if (auto zone = m.document.find("time_zone"); zone != m.document.end() && zone->is_object()) {
    auto text = [&](const char* name) {
      auto it = zone->find(name);
      std::string ansi;
      if (it == zone->end() || !it->is_string() ||
          !Utf8ToAnsi(it->get<std::string>(), m.ansi_code_page, &ansi)) {
        return std::string();
      }
      return ansi;
    };
    auto minutes = [&](const char* name) -> std::int64_t {
      auto it = zone->find(name);
      return it != zone->end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
    };
    r->TimeZone.StandardName = text("standard_name");
    r->TimeZone.DaylightName = text("daylight_name");
    // Any value of in_force other than "daylight", including a missing one, selects the standard
    // name.
    r->TimeZone.TimeZone = text("in_force") == "daylight" ? r->TimeZone.DaylightName
                                                          : r->TimeZone.StandardName;
    // Both biases include the base bias: with bias 300, standard_bias 0 and daylight_bias -60,
    // StandardBias is 300 and DaylightBias is 240.
    r->TimeZone.StandardBias = minutes("bias") + minutes("standard_bias");
    r->TimeZone.DaylightBias = minutes("bias") + minutes("daylight_bias");
  }

  if (const RegistryNode* uninstall =
          Key(m, {"SOFTWARE", "Microsoft", "Windows", "CurrentVersion", "Uninstall"})) {
    for (const auto& [key, program] : uninstall->subkeys) {
      // Stops at the same item cap that Array enforces for JSON lists; programs follow the order
      // of the subkey map.
      if (r->Software.size() == kInventoryMaxItems) break;
      std::string name = StringValue(program, "DisplayName");
      // Entries without a DisplayName are skipped and do not count toward the cap.
      if (name.empty()) continue;  // updates and parts without a name of their own
      r->Software.push_back({std::move(name), StringValue(program, "DisplayVersion"),
                             StringValue(program, "Publisher"),
                             StringValue(program, "InstallSource"),
                             StringValue(program, "UninstallString"),
                             StringValue(program, "InstallDate")});
    }
  }

  for (const auto& [letter, folder] : m.drives) {
    (void)folder;
    r->Disk.AvailableLogicalDisks += std::string(1, letter) + ":\\ ";
  }
  if (!r->Disk.AvailableLogicalDisks.empty()) r->Disk.AvailableLogicalDisks.pop_back();
}

}  // namespace

bool ParseInventoryMember(const json& inventory, std::uint32_t code_page,
                          InventoryReadings* readings, std::string* error) {
  // Parsing into a copy means a failure partway through leaves *readings exactly as it was; *error
  // is written only on failure.
  InventoryReadings parsed = *readings;
  try {
    MemberReader(code_page).Read(inventory, &parsed);
  } catch (const InventoryError& e) {
    *error = e.message;
    return false;
  }
  *readings = std::move(parsed);
  return true;
}

// Derives fresh readings from the machine, then lets the inventory member override them. With no
// inventory member the call still succeeds, and on failure *readings is left untouched.
bool ReadMachineInventory(const Machine& machine, InventoryReadings* readings,
                          std::string* error) {
  InventoryReadings r;
  FromOtherMembers(machine, &r);
  if (auto it = machine.document.find("inventory"); it != machine.document.end()) {
    if (!ParseInventoryMember(*it, machine.ansi_code_page, &r, error)) return false;
  }
  *readings = std::move(r);
  return true;
}

}  // namespace ovsetup::platform::host
