// The simulated machine's Winsock catalogue.
//
// The catalogue a 32-bit process sees is the machine file's member
// "winsock", an array of entries in catalogue order; a 64-bit process
// (HostPlatform::SetProcessIs64Bit) sees "winsock64", or "winsock" when the
// machine has no such member:
//
//   "winsock": [{"provider_id": "{E70F1AA0-AB8B-11CF-8CA3-00805F48A192}",
//                "catalog_id": 1001, "chain": [1001],
//                "protocol": "MSAFD Tcpip [TCP/IP]",
//                "path": "%SystemRoot%\\system32\\mswsock.dll",
//                "address_family": 2, "socket_type": 1, "protocol_number": 6,
//                "service_flags1": 131174, "provider_flags": 8}]
//
// "provider_id" and "catalog_id" (1 to 4294967295) are required. "chain" is
// the protocol chain, its length the ChainLen: [own id] for a base entry,
// [] for a layered one, top layer first for a chain of layers (at most 7);
// without it the entry is a base entry. The numbers of WSAPROTOCOL_INFOW,
// each 0 when absent but "version" (2): "service_flags1" to
// "service_flags4", "provider_flags", "version", "address_family",
// "max_sockaddr", "min_sockaddr", "socket_type", "protocol_number",
// "protocol_max_offset", "network_byte_order", "security_scheme",
// "message_size", "provider_reserved". "protocol" (at most 255 UTF-16
// units) and "path" (the DLL as installed, environment references
// unexpanded, at most 259 characters) are empty when absent.
//
// An entry that is not of this form (not an object, a required member
// missing, a member of the wrong type or out of its range, a catalogue id
// an earlier entry already has) is not in the catalogue, as if it were not
// there; the file keeps it as written. A member that is no array is an
// empty catalogue.
//
// WSCInstallProvider appends the records as given, under the provider id it
// is handed, each with the next catalogue id after the highest the
// catalogue holds (1001 for an empty one); a base record's chain becomes
// its own new id, a layered record's chain is empty, and a chain of layers
// is kept as the caller built it (the registration programs fill in the
// layered entry's id themselves, read back after installing it).
// WSCDeinstallProvider removes every entry of the provider. A machine that
// cannot be loaded, or a catalogue member that would have to be replaced to
// install into it, answers WSANO_RECOVERY.
//
// WSCGetProviderPath answers the path of the first entry with the provider
// id; when the room is too small, *length is set to the characters needed,
// the NUL included.
#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "platform/host/host_platform.h"

namespace ovsetup::platform::host {
namespace {

using nlohmann::json;

constexpr int kWsaNoRecovery = 11003;  // WSANO_RECOVERY
constexpr std::size_t kMaxPathCharacters = 259;  // MAX_PATH less the NUL
constexpr std::uint32_t kFirstCatalogId = 1001;

struct Entry {
  WsaProtocolInfoW info;
  std::u16string path;
  std::size_t index = 0;  // in the member's array
};

struct UnsignedMember {
  const char* name;
  std::uint32_t WsaProtocolInfoW::*field;
};
constexpr UnsignedMember kUnsignedMembers[] = {
    {"service_flags1", &WsaProtocolInfoW::dwServiceFlags1},
    {"service_flags2", &WsaProtocolInfoW::dwServiceFlags2},
    {"service_flags3", &WsaProtocolInfoW::dwServiceFlags3},
    {"service_flags4", &WsaProtocolInfoW::dwServiceFlags4},
    {"provider_flags", &WsaProtocolInfoW::dwProviderFlags},
    {"message_size", &WsaProtocolInfoW::dwMessageSize},
    {"provider_reserved", &WsaProtocolInfoW::dwProviderReserved},
};

struct SignedMember {
  const char* name;
  std::int32_t WsaProtocolInfoW::*field;
};
constexpr SignedMember kSignedMembers[] = {
    {"version", &WsaProtocolInfoW::iVersion},
    {"address_family", &WsaProtocolInfoW::iAddressFamily},
    {"max_sockaddr", &WsaProtocolInfoW::iMaxSockAddr},
    {"min_sockaddr", &WsaProtocolInfoW::iMinSockAddr},
    {"socket_type", &WsaProtocolInfoW::iSocketType},
    {"protocol_number", &WsaProtocolInfoW::iProtocol},
    {"protocol_max_offset", &WsaProtocolInfoW::iProtocolMaxOffset},
    {"network_byte_order", &WsaProtocolInfoW::iNetworkByteOrder},
    {"security_scheme", &WsaProtocolInfoW::iSecurityScheme},
};

// The integer `value` if it lies in [low, high].
std::optional<std::int64_t> IntegerIn(const json& value, std::int64_t low, std::int64_t high) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(high)) return std::nullopt;
    const auto s = static_cast<std::int64_t>(v);
    return s >= low ? std::optional(s) : std::nullopt;
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    return v >= low && v <= high ? std::optional(v) : std::nullopt;
  }
  return std::nullopt;
}

constexpr std::int64_t kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::int64_t kI32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kI32Max = std::numeric_limits<std::int32_t>::max();

// A UTF-8 text member as UTF-16; absent is empty.
bool TextMember(Locale& locale, const json& entry, const char* name, std::u16string* out) {
  auto it = entry.find(name);
  out->clear();
  if (it == entry.end()) return true;
  if (!it->is_string()) return false;
  return locale.MultiByteToWideChar(kCpUtf8, it->get_ref<const std::string&>(), out) ==
         kErrorSuccess;
}

std::optional<Entry> ReadEntry(Locale& locale, const json& entry) {
  if (!entry.is_object()) return std::nullopt;
  Entry e;
  WsaProtocolInfoW& info = e.info;
  auto id = entry.find("provider_id");
  if (id == entry.end() || !id->is_string() ||
      !ParseGuid(id->get_ref<const std::string&>(), &info.ProviderId)) {
    return std::nullopt;
  }
  auto catalog = entry.find("catalog_id");
  if (catalog == entry.end()) return std::nullopt;
  const auto catalog_id = IntegerIn(*catalog, 1, kU32Max);
  if (!catalog_id) return std::nullopt;
  info.dwCatalogEntryId = static_cast<std::uint32_t>(*catalog_id);

  if (auto chain = entry.find("chain"); chain != entry.end()) {
    if (!chain->is_array() || chain->size() > static_cast<std::size_t>(kMaxProtocolChain)) {
      return std::nullopt;
    }
    for (const json& link : *chain) {
      const auto v = IntegerIn(link, 0, kU32Max);
      if (!v) return std::nullopt;
      info.ProtocolChain.ChainEntries[info.ProtocolChain.ChainLen++] =
          static_cast<std::uint32_t>(*v);
    }
  } else {
    info.ProtocolChain.ChainLen = kBaseProtocol;
    info.ProtocolChain.ChainEntries[0] = info.dwCatalogEntryId;
  }

  info.iVersion = 2;
  for (const auto& m : kUnsignedMembers) {
    if (auto it = entry.find(m.name); it != entry.end()) {
      const auto v = IntegerIn(*it, 0, kU32Max);
      if (!v) return std::nullopt;
      info.*m.field = static_cast<std::uint32_t>(*v);
    }
  }
  for (const auto& m : kSignedMembers) {
    if (auto it = entry.find(m.name); it != entry.end()) {
      const auto v = IntegerIn(*it, kI32Min, kI32Max);
      if (!v) return std::nullopt;
      info.*m.field = static_cast<std::int32_t>(*v);
    }
  }

  std::u16string protocol;
  if (!TextMember(locale, entry, "protocol", &protocol) ||
      protocol.size() > static_cast<std::size_t>(kWsaProtocolLen) ||
      protocol.find(u'\0') != std::u16string::npos) {
    return std::nullopt;
  }
  std::copy(protocol.begin(), protocol.end(), info.szProtocol);
  if (!TextMember(locale, entry, "path", &e.path) || e.path.size() > kMaxPathCharacters ||
      e.path.find(u'\0') != std::u16string::npos) {
    return std::nullopt;
  }
  return e;
}

// The member the process's catalogue is kept in, whether the machine has
// it or not.
const char* MemberName(const Machine& m, bool process_is_64bit) {
  if (process_is_64bit) {
    auto it = m.document.find("winsock64");
    if (it != m.document.end()) return "winsock64";
  }
  return "winsock";
}

// The well-formed entries of the process's catalogue, in catalogue order.
std::vector<Entry> ReadCatalogue(HostPlatform& owner, const Machine& m) {
  std::vector<Entry> entries;
  auto list = m.document.find(MemberName(m, owner.ProcessIs64Bit()));
  if (list == m.document.end() || !list->is_array()) return entries;
  for (std::size_t i = 0; i < list->size(); ++i) {
    std::optional<Entry> e = ReadEntry(owner.Loc(), (*list)[i]);
    if (!e) continue;
    const std::uint32_t id = e->info.dwCatalogEntryId;
    if (std::any_of(entries.begin(), entries.end(),
                    [id](const Entry& seen) { return seen.info.dwCatalogEntryId == id; })) {
      continue;
    }
    e->index = i;
    entries.push_back(std::move(*e));
  }
  return entries;
}

// Whether protocol number `number` selects the record, as Windows reads a
// record that stands for a range of protocols.
bool Selects(const WsaProtocolInfoW& info, std::int32_t number) {
  const std::int64_t low = info.iProtocol;
  const std::int64_t high = low + std::max<std::int32_t>(info.iProtocolMaxOffset, 0);
  return number >= low && number <= high;
}

bool Selected(const WsaProtocolInfoW& info, const std::int32_t* protocols) {
  if (protocols == nullptr) return true;
  for (const std::int32_t* p = protocols; *p != 0; ++p) {
    if (Selects(info, *p)) return true;
  }
  return false;
}

int Fail(int* error, int code) {
  if (error != nullptr) *error = code;
  return kSocketError;
}

// A record's text up to its NUL, or nothing when it has none.
std::optional<std::u16string_view> RecordProtocol(const WsaProtocolInfoW& record) {
  const char16_t* end = std::find(std::begin(record.szProtocol), std::end(record.szProtocol), u'\0');
  if (end == std::end(record.szProtocol)) return std::nullopt;
  return std::u16string_view(record.szProtocol, static_cast<std::size_t>(end - record.szProtocol));
}

// The entry the machine file keeps for an installed record.
std::optional<json> WriteEntry(Locale& locale, const Guid& provider, std::uint32_t catalog_id,
                               const WsaProtocolInfoW& record, const std::string& path) {
  const std::optional<std::u16string_view> protocol = RecordProtocol(record);
  std::string name;
  if (!protocol || locale.WideCharToMultiByte(kCpUtf8, *protocol, &name) != kErrorSuccess) {
    return std::nullopt;
  }
  json entry = json::object();
  entry["provider_id"] = GuidText(provider);
  entry["catalog_id"] = catalog_id;
  json chain = json::array();
  const int length = record.ProtocolChain.ChainLen;
  if (length == kBaseProtocol) {
    chain.push_back(catalog_id);
  } else {
    for (int i = 0; i < length; ++i) chain.push_back(record.ProtocolChain.ChainEntries[i]);
  }
  entry["chain"] = std::move(chain);
  entry["protocol"] = std::move(name);
  entry["path"] = path;
  for (const auto& m : kUnsignedMembers) entry[m.name] = record.*m.field;
  for (const auto& m : kSignedMembers) entry[m.name] = record.*m.field;
  return entry;
}

}  // namespace

int HostWinsock::WSCEnumProtocols(const std::int32_t* protocols, WsaProtocolInfoW* buffer,
                                  std::uint32_t* length, int* error) {
  if (length == nullptr) return Fail(error, kWsaEFault);
  Machine* m = owner_.CurrentMachine();
  if (m == nullptr) return Fail(error, kWsaNoRecovery);
  std::vector<Entry> entries = ReadCatalogue(owner_, *m);
  std::erase_if(entries, [&](const Entry& e) { return !Selected(e.info, protocols); });
  const std::uint64_t needed = entries.size() * sizeof(WsaProtocolInfoW);
  if (buffer == nullptr || *length < needed) {
    *length = static_cast<std::uint32_t>(needed);
    return Fail(error, kWsaENoBufs);
  }
  std::memset(static_cast<void*>(buffer), 0, static_cast<std::size_t>(needed));
  for (std::size_t i = 0; i < entries.size(); ++i) buffer[i] = entries[i].info;
  return static_cast<int>(entries.size());
}

int HostWinsock::WSCGetProviderPath(const Guid& provider, char16_t* path, int* length,
                                    int* error) {
  if (path == nullptr || length == nullptr) return Fail(error, kWsaEFault);
  Machine* m = owner_.CurrentMachine();
  if (m == nullptr) return Fail(error, kWsaNoRecovery);
  const std::vector<Entry> entries = ReadCatalogue(owner_, *m);
  auto it = std::find_if(entries.begin(), entries.end(),
                         [&](const Entry& e) { return e.info.ProviderId == provider; });
  if (it == entries.end()) return Fail(error, kWsaEInval);
  const auto needed = static_cast<int>(it->path.size() + 1);
  if (*length < needed) {
    *length = needed;
    return Fail(error, kWsaEFault);
  }
  std::copy(it->path.begin(), it->path.end(), path);
  path[it->path.size()] = u'\0';
  return 0;
}

int HostWinsock::WSCInstallProvider(const Guid& provider, std::u16string_view path,
                                    const WsaProtocolInfoW* records, std::uint32_t count,
                                    int* error) {
  if (records == nullptr || count == 0) return Fail(error, kWsaEInval);
  const std::u16string_view dll = path.substr(0, std::min(path.find(u'\0'), path.size()));
  if (dll.empty() || dll.size() > kMaxPathCharacters) return Fail(error, kWsaEInval);
  Machine* m = owner_.CurrentMachine();
  if (m == nullptr) return Fail(error, kWsaNoRecovery);
  const std::vector<Entry> entries = ReadCatalogue(owner_, *m);
  if (std::any_of(entries.begin(), entries.end(),
                  [&](const Entry& e) { return e.info.ProviderId == provider; })) {
    return Fail(error, kWsaEInval);
  }
  std::uint32_t highest = kFirstCatalogId - 1;
  for (const Entry& e : entries) highest = std::max(highest, e.info.dwCatalogEntryId);
  if (count > std::numeric_limits<std::uint32_t>::max() - highest) {
    return Fail(error, kWsaEInval);
  }

  std::string dll_text;
  if (owner_.Loc().WideCharToMultiByte(kCpUtf8, dll, &dll_text) != kErrorSuccess) {
    return Fail(error, kWsaEInval);
  }
  // Every record checked and written out before the catalogue is touched:
  // a bad one installs none.
  std::vector<json> added;
  for (std::uint32_t i = 0; i < count; ++i) {
    const WsaProtocolInfoW& record = records[i];
    if (record.ProtocolChain.ChainLen < 0 || record.ProtocolChain.ChainLen > kMaxProtocolChain) {
      return Fail(error, kWsaEInval);
    }
    std::optional<json> entry = WriteEntry(owner_.Loc(), provider, highest + 1 + i, record,
                                           dll_text);
    if (!entry) return Fail(error, kWsaEInval);
    added.push_back(std::move(*entry));
  }

  const char* member = MemberName(*m, owner_.ProcessIs64Bit());
  json& list = m->document[member];
  if (list.is_null()) list = json::array();
  if (!list.is_array()) return Fail(error, kWsaNoRecovery);
  for (json& entry : added) list.push_back(std::move(entry));
  owner_.MarkChanged();
  return 0;
}

int HostWinsock::WSCDeinstallProvider(const Guid& provider, int* error) {
  Machine* m = owner_.CurrentMachine();
  if (m == nullptr) return Fail(error, kWsaNoRecovery);
  std::vector<std::size_t> doomed;
  for (const Entry& e : ReadCatalogue(owner_, *m)) {
    if (e.info.ProviderId == provider) doomed.push_back(e.index);
  }
  if (doomed.empty()) return Fail(error, kWsaEInval);
  json& list = m->document[MemberName(*m, owner_.ProcessIs64Bit())];
  // From the back, so the indices before each one stay where they were.
  for (auto it = doomed.rbegin(); it != doomed.rend(); ++it) {
    list.erase(static_cast<json::size_type>(*it));
  }
  owner_.MarkChanged();
  return 0;
}

}  // namespace ovsetup::platform::host
