#include "platform/host/machine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include <simdjson.h>

#include "platform/host/inventory.h"
#include "platform/host/network_directory.h"
#include "platform/host/paths.h"
#include "platform/registry.h"

namespace ovsetup {
extern const char kDefaultMachineJson[];
}

namespace ovsetup::platform::host {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// ASCII letters folded to upper case, every other byte as it is: the
// registry's order, whatever the process's locale.
constexpr std::array<unsigned char, 256> kFolded = [] {
  std::array<unsigned char, 256> table{};
  for (int c = 0; c < 256; ++c) {
    table[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  }
  return table;
}();

// The first position where a and b differ once folded, or n.
std::size_t FoldedMismatch(std::string_view a, std::string_view b, std::size_t n) {
  std::size_t i = 0;
  // Names mostly share long runs of the same bytes: eight compared at once.
  while (i + 8 <= n) {
    std::uint64_t wa;
    std::uint64_t wb;
    std::memcpy(&wa, a.data() + i, 8);
    std::memcpy(&wb, b.data() + i, 8);
    if (wa != wb) break;
    i += 8;
  }
  while (i < n) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[i]);
    // Equal bytes are the rule: only a difference is looked up.
    if (ca != cb && kFolded[ca] != kFolded[cb]) break;
    ++i;
  }
  return i;
}

}  // namespace

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  const std::size_t n = std::min(a.size(), b.size());
  const std::size_t i = FoldedMismatch(a, b, n);
  if (i < n) {
    return kFolded[static_cast<unsigned char>(a[i])] < kFolded[static_cast<unsigned char>(b[i])];
  }
  return a.size() < b.size();
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && FoldedMismatch(a, b, a.size()) == a.size();
}

bool Number32(const nlohmann::json& value, std::uint32_t* out) {
  // A number written by code rather than parsed may be a signed one.
  if (!value.is_number_integer() || value.get<std::int64_t>() < 0 ||
      value.get<std::uint64_t>() > 0xFFFFFFFFu) {
    return false;
  }
  *out = value.get<std::uint32_t>();
  return true;
}

namespace {

// A failure while reading the document, with the member it concerns.
struct ParseError {
  std::string message;
};

[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw ParseError{"member '" + where + "' " + what};
}

std::uint32_t GetUnsigned(const json& object, const char* name, const std::string& where,
                          std::uint32_t fallback, std::uint32_t max = 0xFFFFFFFFu) {
  auto it = object.find(name);
  if (it == object.end()) return fallback;
  if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<std::int64_t>() >= 0)) {
    Fail(where + "." + name, "must be a whole number of 0 or more");
  }
  const std::uint64_t value = it->get<std::uint64_t>();
  if (value > max) Fail(where + "." + name, "must be at most " + std::to_string(max));
  return static_cast<std::uint32_t>(value);
}

bool GetBool(const json& object, const char* name, const std::string& where, bool fallback) {
  auto it = object.find(name);
  if (it == object.end()) return fallback;
  if (!it->is_boolean()) Fail(where + "." + name, "must be true or false");
  return it->get<bool>();
}

std::string GetString(const json& object, const char* name, const std::string& where,
                      const std::string& fallback) {
  auto it = object.find(name);
  if (it == object.end()) return fallback;
  if (!it->is_string()) Fail(where + "." + name, "must be a string");
  return it->get<std::string>();
}

const std::pair<std::uint32_t, const char*> kTypeNames[] = {
    {kRegNone, "REG_NONE"},     {kRegSz, "REG_SZ"},     {kRegExpandSz, "REG_EXPAND_SZ"},
    {kRegBinary, "REG_BINARY"}, {kRegDword, "REG_DWORD"}, {kRegMultiSz, "REG_MULTI_SZ"},
};

std::uint32_t ParseType(const json& type, const std::string& where) {
  // get<std::uint32_t>() would keep the low 32 bits: 2^32 + 1 is no REG_SZ.
  if (type.is_number_unsigned() && type.get<std::uint64_t>() <= 0xFFFFFFFFu) {
    return static_cast<std::uint32_t>(type.get<std::uint64_t>());
  }
  if (type.is_string()) {
    for (const auto& [number, name] : kTypeNames) {
      if (EqualsIgnoreCase(type.get<std::string>(), name)) return number;
    }
  }
  Fail(where + ".type",
       "must be a registry type name (REG_SZ, REG_DWORD, ...) or a number that fits 32 bits");
}

// The type as the file shows it: its name, or its number when it has none.
json TypeName(std::uint32_t type) {
  for (const auto& [number, name] : kTypeNames) {
    if (number == type) return name;
  }
  return type;
}

std::vector<std::uint8_t> ParseHex(const std::string& text, const std::string& where) {
  std::vector<std::uint8_t> bytes;
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == ',' || c == ':' || c == '\t') continue;
    int nibble;
    if (c >= '0' && c <= '9') nibble = c - '0';
    else if (c >= 'a' && c <= 'f') nibble = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') nibble = c - 'A' + 10;
    else Fail(where, "holds a character that is not hexadecimal");
    if (high < 0) {
      high = nibble;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + nibble));
      high = -1;
    }
  }
  if (high >= 0) Fail(where, "has an odd number of hexadecimal digits");
  return bytes;
}

std::string ToHex(const std::vector<std::uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i != 0) text.push_back(' ');
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 15]);
  }
  return text;
}

// The bytes of `utf8` in the code page, with a NUL after them when asked.
// False when the code page cannot write them.
bool ToAnsiBytes(std::string_view utf8, std::uint32_t code_page, bool terminated,
                 std::vector<std::uint8_t>* out) {
  // One buffer for the thread: a machine's load converts every string.
  thread_local std::string ansi;
  if (!Utf8ToAnsi(utf8, code_page, &ansi)) return false;
  out->reserve(ansi.size() + (terminated ? 1 : 0));
  out->assign(ansi.begin(), ansi.end());
  if (terminated) out->push_back(0);
  return true;
}

[[noreturn]] void FailCodePage(const std::string& where, std::uint32_t code_page) {
  Fail(where, "holds text that code page " + std::to_string(code_page) + " cannot represent");
}

std::vector<std::uint8_t> AnsiBytes(const std::string& utf8, std::uint32_t code_page,
                                    const std::string& where) {
  std::vector<std::uint8_t> bytes;
  if (!ToAnsiBytes(utf8, code_page, false, &bytes)) FailCodePage(where, code_page);
  return bytes;
}

std::vector<std::uint8_t> DwordBytes(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}

RegistryValue ParseValue(const json& value, std::uint32_t code_page, const std::string& where) {
  RegistryValue result;
  if (value.is_string()) {
    result.type = kRegSz;
    result.data = AnsiBytes(value.get<std::string>(), code_page, where);
    result.data.push_back(0);
    return result;
  }
  if (value.is_number_unsigned() ||
      (value.is_number_integer() && value.get<std::int64_t>() >= 0)) {
    if (value.get<std::uint64_t>() > 0xFFFFFFFFu) Fail(where, "does not fit a REG_DWORD");
    result.type = kRegDword;
    result.data = DwordBytes(value.get<std::uint32_t>());
    return result;
  }
  if (!value.is_object() || !value.contains("type")) {
    Fail(where, "must be a string (REG_SZ), a number (REG_DWORD) or an object with a type");
  }
  result.type = ParseType(value["type"], where);
  if (value.contains("hex")) {
    if (!value["hex"].is_string()) Fail(where + ".hex", "must be a string");
    result.data = ParseHex(value["hex"].get<std::string>(), where + ".hex");
    return result;
  }
  const json& data = value.contains("data") ? value["data"] : json();
  switch (result.type) {
    case kRegSz:
    case kRegExpandSz:
      if (!data.is_string()) Fail(where + ".data", "must be a string");
      result.data = AnsiBytes(data.get<std::string>(), code_page, where + ".data");
      result.data.push_back(0);
      break;
    case kRegDword:
      if (!data.is_number_unsigned() || data.get<std::uint64_t>() > 0xFFFFFFFFu) {
        Fail(where + ".data", "must be a whole number that fits 32 bits");
      }
      result.data = DwordBytes(data.get<std::uint32_t>());
      break;
    case kRegMultiSz:
      if (!data.is_array()) Fail(where + ".data", "must be an array of strings");
      for (const json& item : data) {
        if (!item.is_string()) Fail(where + ".data", "must be an array of strings");
        auto bytes = AnsiBytes(item.get<std::string>(), code_page, where + ".data");
        result.data.insert(result.data.end(), bytes.begin(), bytes.end());
        result.data.push_back(0);
      }
      result.data.push_back(0);
      break;
    default:
      if (data.is_null()) break;
      if (!data.is_string()) Fail(where + ".data", "must be hexadecimal text");
      result.data = ParseHex(data.get<std::string>(), where + ".data");
      break;
  }
  return result;
}

// A string value shown as text when it reads back to the same bytes.
std::optional<std::string> AsText(const std::vector<std::uint8_t>& data, std::uint32_t code_page) {
  if (data.empty() || data.back() != 0) return std::nullopt;
  std::string ansi(data.begin(), data.end() - 1);
  if (ansi.find('\0') != std::string::npos) return std::nullopt;
  std::string utf8 = AnsiToUtf8(ansi, code_page);
  std::string back;
  if (!Utf8ToAnsi(utf8, code_page, &back) || back != ansi) return std::nullopt;
  return utf8;
}

json SerializeValue(const RegistryValue& value, std::uint32_t code_page) {
  if (value.type == kRegSz) {
    if (auto text = AsText(value.data, code_page)) return *text;
  } else if (value.type == kRegExpandSz) {
    if (auto text = AsText(value.data, code_page)) return json{{"type", "REG_EXPAND_SZ"}, {"data", *text}};
  } else if (value.type == kRegDword && value.data.size() == 4) {
    return static_cast<std::uint32_t>(value.data[0]) | (static_cast<std::uint32_t>(value.data[1]) << 8) |
           (static_cast<std::uint32_t>(value.data[2]) << 16) |
           (static_cast<std::uint32_t>(value.data[3]) << 24);
  } else if (value.type == kRegMultiSz) {
    // Strings separated by NULs, ending with an empty one.
    json items = json::array();
    std::string current;
    bool well_formed = value.data.size() >= 1 && value.data.back() == 0;
    if (well_formed && value.data.size() >= 2) {
      for (std::size_t i = 0; i + 1 < value.data.size(); ++i) {
        if (value.data[i] == 0) {
          std::vector<std::uint8_t> one(current.begin(), current.end());
          one.push_back(0);
          auto text = AsText(one, code_page);
          if (!text || current.empty()) { well_formed = false; break; }
          items.push_back(*text);
          current.clear();
        } else {
          current.push_back(static_cast<char>(value.data[i]));
        }
      }
      if (!current.empty()) well_formed = false;
    }
    if (well_formed) return json{{"type", "REG_MULTI_SZ"}, {"data", items}};
  }
  return json{{"type", TypeName(value.type)}, {"hex", ToHex(value.data)}};
}

std::string RootName(const std::string& name) {
  if (EqualsIgnoreCase(name, "HKLM")) return "HKEY_LOCAL_MACHINE";
  if (EqualsIgnoreCase(name, "HKCU")) return "HKEY_CURRENT_USER";
  if (EqualsIgnoreCase(name, "HKCR")) return "HKEY_CLASSES_ROOT";
  if (EqualsIgnoreCase(name, "HKU")) return "HKEY_USERS";
  for (const char* known : {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT",
                            "HKEY_USERS"}) {
    if (EqualsIgnoreCase(name, known)) return known;
  }
  return {};
}

void SerializeNode(const RegistryNode& node, const std::string& path, std::uint32_t code_page,
                   json* out) {
  if (!node.values.empty() || node.subkeys.empty()) {
    json values = json::object();
    for (const auto& [name, value] : node.values) {
      values[AnsiToUtf8(name, code_page)] = SerializeValue(value, code_page);
    }
    (*out)[AnsiToUtf8(path, code_page)] = values;
  }
  for (const auto& [name, child] : node.subkeys) {
    SerializeNode(child, path + "\\" + name, code_page, out);
  }
}

// The registry member as the file lists it. A machine's registry is nearly
// all of its file, and nlohmann's document of it cost more than the rest of
// the load together: the reader keeps it as plain text and numbers instead,
// still UTF-8, since the code page it is converted with may be given after
// it.
struct RawRegistry {
  enum class Kind : std::uint8_t { kString, kNumber, kOther };
  struct Value {
    std::size_t name_at = 0;
    std::size_t name_size = 0;
    Kind kind = Kind::kOther;
    std::size_t text_at = 0;  // kString
    std::size_t text_size = 0;
    std::uint64_t number = 0;  // kNumber; kOther: its place in `others`
  };
  struct Key {
    std::size_t path_at = 0;
    std::size_t path_size = 0;
    bool is_object = false;  // else the path names no object of values
    std::size_t first_value = 0;
    std::size_t value_count = 0;
  };

  std::string_view Text(std::size_t at, std::size_t size) const {
    return std::string_view(text).substr(at, size);
  }
  std::size_t Add(std::string_view piece) {
    const std::size_t at = text.size();
    text += piece;
    return at;
  }

  bool present = false;
  std::string text;  // every path, name and string, end to end
  std::vector<Key> keys;
  std::vector<Value> values;
  // Values that are neither strings nor whole numbers of 0 or more: objects
  // with a type, or what is wrong.
  std::vector<json> others;
};

// nlohmann's document built from the parser's events, as its own parser
// builds it (a repeated member: the last one stands).
class DomBuilder {
 public:
  void Reset(json* root) {
    root_ = root;
    stack_.clear();
  }
  json* root() const { return root_; }
  std::size_t depth() const { return stack_.size(); }
  void Value(json value) { Place(std::move(value)); }
  void Start(json container) { stack_.push_back(Place(std::move(container))); }
  void Key(const std::string& key) { slot_ = &(*stack_.back())[key]; }
  void End() { stack_.pop_back(); }

 private:
  json* Place(json value) {
    if (stack_.empty()) {
      *root_ = std::move(value);
      return root_;
    }
    json& top = *stack_.back();
    if (top.is_array()) {
      top.push_back(std::move(value));
      return &top.back();
    }
    *slot_ = std::move(value);
    return slot_;
  }

  json* root_ = nullptr;
  std::vector<json*> stack_;
  json* slot_ = nullptr;
};

// Reads a machine file in one pass of nlohmann's parser: the document's
// members into its document, except the registry, which goes to a
// RawRegistry.
class MachineReader final : public nlohmann::json_sax<json> {
 public:
  MachineReader(json* document, RawRegistry* registry) : registry_(registry) {
    document_.Reset(document);
  }

  // After a failed parse: the parser's message, and whether it is about a
  // number too large to hold.
  const std::string& error() const { return error_; }
  bool out_of_range() const { return out_of_range_; }

  bool null() override { return Scalar(json(nullptr)); }
  bool boolean(bool value) override { return Scalar(json(value)); }
  bool number_integer(number_integer_t value) override {
    // "-0" is a whole number of 0 or more too.
    if (value >= 0 && at_ == At::kValues) return Number(static_cast<std::uint64_t>(value));
    return Scalar(json(value));
  }
  bool number_unsigned(number_unsigned_t value) override {
    if (at_ == At::kValues) return Number(value);
    return Scalar(json(value));
  }
  bool number_float(number_float_t value, const string_t&) override {
    return Scalar(json(value));
  }
  bool string(string_t& value) override {
    if (at_ == At::kValues) {
      RawRegistry::Value& v = registry_->values.back();
      v.kind = RawRegistry::Kind::kString;
      v.text_at = registry_->Add(value);
      v.text_size = value.size();
      return true;
    }
    return Scalar(json(value));
  }
  bool binary(binary_t&) override { return true; }  // JSON text has none

  bool start_object(std::size_t) override { return Start(json::object()); }
  bool start_array(std::size_t) override { return Start(json::array()); }
  bool end_object() override { return End(); }
  bool end_array() override { return End(); }

  bool key(string_t& key) override {
    switch (at_) {
      case At::kDocument:
        if (document_.depth() == 1 && key == "registry") {
          registry_next_ = true;
        } else {
          document_.Key(key);
        }
        break;
      case At::kKeys: {
        RawRegistry::Key k;
        k.path_at = registry_->Add(key);
        k.path_size = key.size();
        registry_->keys.push_back(k);
        break;
      }
      case At::kValues: {
        RawRegistry::Value v;
        v.name_at = registry_->Add(key);
        v.name_size = key.size();
        registry_->values.push_back(v);
        break;
      }
      case At::kValueDocument:
        value_.Key(key);
        break;
      case At::kSkipped:
        break;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& e) override {
    error_ = e.what();
    out_of_range_ = dynamic_cast<const json::out_of_range*>(&e) != nullptr;
    return false;
  }

 private:
  // Where the next event belongs: the document, the registry's object of
  // key paths, one key's object of values, a value's own object or array,
  // or what a key path holds that is no object (kept only as a mistake).
  enum class At { kDocument, kKeys, kValues, kValueDocument, kSkipped };

  // The document's "registry" member was just named and is no object: it
  // stays in the document, where it is refused, and replaces any before.
  void RegistryInDocument() {
    if (!registry_next_) return;
    registry_next_ = false;
    *registry_ = RawRegistry{};
    document_.Key("registry");
  }

  bool Scalar(json value) {
    switch (at_) {
      case At::kDocument:
        RegistryInDocument();
        document_.Value(std::move(value));
        break;
      case At::kKeys:
        registry_->keys.back().is_object = false;
        break;
      case At::kValues:
        registry_->values.back().kind = RawRegistry::Kind::kOther;
        registry_->values.back().number = registry_->others.size();
        registry_->others.push_back(std::move(value));
        break;
      case At::kValueDocument:
        value_.Value(std::move(value));
        break;
      case At::kSkipped:
        break;
    }
    return true;
  }

  bool Number(std::uint64_t number) {
    RawRegistry::Value& v = registry_->values.back();
    v.kind = RawRegistry::Kind::kNumber;
    v.number = number;
    return true;
  }

  bool Start(json container) {
    switch (at_) {
      case At::kDocument:
        if (registry_next_ && container.is_object()) {
          // The registry; a repeated one replaces the one before.
          registry_next_ = false;
          *registry_ = RawRegistry{};
          registry_->present = true;
          json* top = document_.root();
          if (top->is_object()) top->erase("registry");
          at_ = At::kKeys;
          break;
        }
        RegistryInDocument();
        document_.Start(std::move(container));
        break;
      case At::kKeys: {
        RawRegistry::Key& k = registry_->keys.back();
        if (container.is_object()) {
          k.is_object = true;
          k.first_value = registry_->values.size();
          at_ = At::kValues;
        } else {
          skipped_ = 1;
          at_ = At::kSkipped;
        }
        break;
      }
      case At::kValues: {
        RawRegistry::Value& v = registry_->values.back();
        v.kind = RawRegistry::Kind::kOther;
        v.number = registry_->others.size();
        registry_->others.emplace_back();
        value_.Reset(&registry_->others.back());
        value_.Start(std::move(container));
        at_ = At::kValueDocument;
        break;
      }
      case At::kValueDocument:
        value_.Start(std::move(container));
        break;
      case At::kSkipped:
        ++skipped_;
        break;
    }
    return true;
  }

  bool End() {
    switch (at_) {
      case At::kDocument:
        document_.End();
        break;
      case At::kKeys:
        at_ = At::kDocument;
        break;
      case At::kValues: {
        RawRegistry::Key& k = registry_->keys.back();
        k.value_count = registry_->values.size() - k.first_value;
        at_ = At::kKeys;
        break;
      }
      case At::kValueDocument:
        value_.End();
        if (value_.depth() == 0) at_ = At::kValues;
        break;
      case At::kSkipped:
        if (--skipped_ == 0) at_ = At::kKeys;
        break;
    }
    return true;
  }

  At at_ = At::kDocument;
  DomBuilder document_;
  DomBuilder value_;
  RawRegistry* registry_;
  bool registry_next_ = false;
  std::size_t skipped_ = 0;
  std::string error_;
  bool out_of_range_ = false;
};

// Finds or makes the node of a key path (ANSI; its parts between
// backslashes, empty ones skipped), or null when it starts with no root
// key. Files list keys in order, so a path mostly shares all but its last
// part with the one before: the nodes of the last path are kept and only
// the parts after those it shares are looked up.
class KeyNodes {
 public:
  explicit KeyNodes(Machine* machine) : machine_(machine) {}

  RegistryNode* Find(std::string_view path) {
    RegistryNode* node = nullptr;
    std::size_t level = 0;
    bool shared = true;
    std::size_t at = 0;
    for (;;) {
      while (at < path.size() && path[at] == '\\') ++at;
      if (at == path.size()) break;
      std::size_t end = path.find('\\', at);
      if (end == std::string_view::npos) end = path.size();
      const std::string_view part = path.substr(at, end - at);
      at = end;
      if (shared && level < parts_.size() && EqualsIgnoreCase(parts_[level], part)) {
        node = nodes_[level++];
        continue;
      }
      if (shared) {
        shared = false;
        parts_.resize(level);
        nodes_.resize(level);
      }
      // Each part is kept as the name of its node, which stays where it is
      // for as long as the tree does.
      std::string_view name;
      if (level == 0) {
        const std::string root = RootName(std::string(part));
        if (root.empty()) return nullptr;
        auto it = machine_->registry.try_emplace(root).first;
        name = it->first;
        node = &it->second;
      } else {
        auto it = node->subkeys.lower_bound(part);
        if (it == node->subkeys.end() || CaseInsensitiveLess{}(part, it->first)) {
          it = node->subkeys.emplace_hint(it, std::string(part), RegistryNode{});
        }
        name = it->first;
        node = &it->second;
      }
      parts_.push_back(name);
      nodes_.push_back(node);
      ++level;
    }
    return node;
  }

 private:
  Machine* machine_;
  std::vector<std::string_view> parts_;  // the names of nodes_
  std::vector<RegistryNode*> nodes_;       // of parts_, each of those before it
};

void ReadRegistry(const RawRegistry& raw, Machine* m) {
  const std::uint32_t code_page = m->ansi_code_page;
  KeyNodes nodes(m);
  std::string path;
  std::string name;
  for (const RawRegistry::Key& key : raw.keys) {
    const std::string_view path_utf8 = raw.Text(key.path_at, key.path_size);
    // Messages are made only when they are needed: most loads need none.
    auto where = [&] { return "registry." + std::string(path_utf8); };
    if (!Utf8ToAnsi(path_utf8, code_page, &path)) {
      Fail(where(), "names a key the code page cannot represent");
    }
    RegistryNode* node = nodes.Find(path);
    if (node == nullptr) Fail(where(), "must start with a root key such as HKEY_LOCAL_MACHINE");
    if (!key.is_object) Fail(where(), "must be an object of value name to value");
    for (std::size_t i = key.first_value; i < key.first_value + key.value_count; ++i) {
      const RawRegistry::Value& v = raw.values[i];
      const std::string_view name_utf8 = raw.Text(v.name_at, v.name_size);
      auto value_where = [&] { return where() + "." + std::string(name_utf8); };
      if (!Utf8ToAnsi(name_utf8, code_page, &name)) {
        Fail(value_where(), "names a value the code page cannot represent");
      }
      RegistryValue value;
      switch (v.kind) {
        case RawRegistry::Kind::kString:
          value.type = kRegSz;
          if (!ToAnsiBytes(raw.Text(v.text_at, v.text_size), code_page, true, &value.data)) {
            FailCodePage(value_where(), code_page);
          }
          break;
        case RawRegistry::Kind::kNumber:
          if (v.number > 0xFFFFFFFFu) Fail(value_where(), "does not fit a REG_DWORD");
          value.type = kRegDword;
          value.data = DwordBytes(static_cast<std::uint32_t>(v.number));
          break;
        case RawRegistry::Kind::kOther:
          value = ParseValue(raw.others[v.number], code_page, value_where());
          break;
      }
      node->values.insert_or_assign(name, std::move(value));
    }
  }
}

void ParseDocument(const json& doc, const RawRegistry& registry, const fs::path& base,
                   Machine* m) {
  if (!doc.is_object()) throw ParseError{"the document must be a JSON object"};
  m->description = GetString(doc, "description", "description", "");
  m->ansi_code_page = GetUnsigned(doc, "ansi_code_page", "ansi_code_page", 1252, 65535);
  std::string probe;
  if (!Utf8ToAnsi("a", m->ansi_code_page, &probe)) {
    Fail("ansi_code_page", "names a code page this machine cannot convert");
  }

  if (doc.contains("version")) {
    const json& v = doc["version"];
    if (!v.is_object()) Fail("version", "must be an object");
    OsVersionInfoEx& info = m->version;
    info.platform_id = GetUnsigned(v, "platform_id", "version", kVerPlatformWin32Nt);
    info.major_version = GetUnsigned(v, "major", "version", 0);
    info.minor_version = GetUnsigned(v, "minor", "version", 0);
    info.build_number = GetUnsigned(v, "build", "version", 0);
    info.csd_version = GetString(v, "csd", "version", "");
    std::string csd_ansi;
    if (!Utf8ToAnsi(info.csd_version, m->ansi_code_page, &csd_ansi)) {
      Fail("version.csd", "holds text the code page cannot represent");
    }
    if (csd_ansi.size() > 127) Fail("version.csd", "must have at most 127 characters");
    info.csd_version = csd_ansi;
    info.service_pack_major = static_cast<std::uint16_t>(
        GetUnsigned(v, "service_pack_major", "version", 0, 0xFFFF));
    info.service_pack_minor = static_cast<std::uint16_t>(
        GetUnsigned(v, "service_pack_minor", "version", 0, 0xFFFF));
    info.suite_mask =
        static_cast<std::uint16_t>(GetUnsigned(v, "suite_mask", "version", 0, 0xFFFF));
    info.product_type =
        static_cast<std::uint8_t>(GetUnsigned(v, "product_type", "version", kVerNtWorkstation, 255));
  } else {
    Fail("version", "is missing");
  }
  if (doc.contains("version_query_error") && !doc["version_query_error"].is_null()) {
    m->version_query_error = GetUnsigned(doc, "version_query_error", "version_query_error", 0);
  }

  if (doc.contains("wow64")) {
    const json& w = doc["wow64"];
    if (!w.is_object()) Fail("wow64", "must be an object");
    m->wow64.available = GetBool(w, "available", "wow64", true);
    m->wow64.process_is_wow64 = GetBool(w, "process_is_wow64", "wow64", false);
    m->wow64.error = GetUnsigned(w, "error", "wow64", 0);
  } else {
    m->wow64 = Wow64State{true, false, 0};
  }

  if (doc.contains("drives")) {
    const json& d = doc["drives"];
    if (!d.is_object()) Fail("drives", "must be an object of drive letter to folder");
    for (const auto& [letter, folder] : d.items()) {
      if (letter.size() != 1 || !std::isalpha(static_cast<unsigned char>(letter[0]))) {
        Fail("drives." + letter, "must be named by one drive letter");
      }
      if (!folder.is_string() || folder.get<std::string>().empty()) {
        Fail("drives." + letter, "must be a folder path");
      }
      fs::path p(folder.get<std::string>());
      if (p.is_relative()) p = base / p;
      m->drives[static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])))] =
          p.lexically_normal();
    }
  }

  // An object of key paths is read into `registry`; anything else stays here.
  if (doc.contains("registry")) Fail("registry", "must be an object of key path to values");
  if (registry.present) ReadRegistry(registry, m);
  for (const char* root : {"HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER", "HKEY_CLASSES_ROOT",
                           "HKEY_USERS"}) {
    m->registry.try_emplace(root);
  }

  if (doc.contains("shell_opened")) {
    const json& list = doc["shell_opened"];
    if (!list.is_array()) Fail("shell_opened", "must be an array of objects");
    for (std::size_t i = 0; i < list.size(); ++i) {
      const std::string where = "shell_opened[" + std::to_string(i) + "]";
      if (!list[i].is_object()) Fail(where, "must be an object");
      auto ansi = [&](const char* name) {
        std::string text;
        if (!Utf8ToAnsi(GetString(list[i], name, where, ""), m->ansi_code_page, &text)) {
          Fail(where + "." + name, "holds text the code page cannot represent");
        }
        return text;
      };
      ShellOpened entry;
      entry.verb = ansi("verb");
      entry.file = ansi("file");
      entry.parameters = ansi("parameters");
      entry.directory = ansi("directory");
      entry.show = static_cast<int>(GetUnsigned(list[i], "show", where, 0, 0x7FFFFFFF));
      m->shell_opened.push_back(std::move(entry));
    }
  }

  // Read again at each inventory; checked here so that a machine file at
  // fault is refused when it is loaded, not when the report is made.
  if (auto inventory = doc.find("inventory"); inventory != doc.end()) {
    InventoryReadings readings;
    std::string why;
    if (!ParseInventoryMember(*inventory, m->ansi_code_page, &readings, &why)) {
      throw ParseError{why};
    }
  }

  // The network and the account rights are read again at each call that
  // asks for them; a member at fault is refused here, when it is loaded.
  {
    NetworkDirectory directory;
    std::string why;
    if (!ReadNetworkDirectory(doc, m->ansi_code_page, &directory, &why)) throw ParseError{why};
  }
}

}  // namespace

namespace {

// Containers may nest this deep, the document itself counting as one. A
// machine file needs five; copying or writing a document recurses once per
// level, so anything much deeper must be refused while it is read.
constexpr int kMaxNesting = 64;

struct TextShape {
  bool too_deep = false;
  bool plain_strings = true;
};

// The first position from `at` of a quote, a backslash or a control
// character: eight bytes at a time, since strings are most of a file.
std::size_t PlainRunEnd(std::string_view text, std::size_t at) {
  constexpr std::uint64_t kOnes = 0x0101010101010101u;
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  // Whether any byte of v is zero, or below n for n <= 0x80.
  auto zero_byte = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
  auto below = [](std::uint64_t v, std::uint64_t n) { return (v - kOnes * n) & ~v & kHigh; };
  while (at + 8 <= text.size()) {
    std::uint64_t v;
    std::memcpy(&v, text.data() + at, 8);
    if (zero_byte(v ^ (kOnes * '"')) | zero_byte(v ^ (kOnes * '\\')) | below(v, 0x20)) break;
    at += 8;
  }
  while (at < text.size()) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    ++at;
  }
  return at;
}

// Whether `text` opens more than kMaxNesting arrays and objects at once,
// brackets inside strings aside. Looked at before the text is parsed, so a
// deep document is refused before anything below the limit is built; the
// parser itself judges everything else.
//
// The same pass says whether every string is plain: no \u escape and no
// control character. Where nlohmann refuses those (a lone surrogate, a raw
// line break in a string), its refusal is the one that counts, so such a
// text is read by nlohmann alone.
TextShape ShapeOf(std::string_view text) {
  TextShape shape;
  int depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (in_string) i = PlainRunEnd(text, i);
    if (i == text.size()) break;
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // The escaped character, a quote included.
        if (++i < text.size() && text[i] == 'u') shape.plain_strings = false;
      } else if (c == '"') {
        in_string = false;
      } else if (static_cast<unsigned char>(c) < 0x20) {
        shape.plain_strings = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) {
        shape.too_deep = true;
        return shape;
      }
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return shape;
}

// The library's message without its "[json.exception.parse_error.101] " tag.
std::string JsonMessage(std::string text) {
  if (!text.empty() && text.front() == '[') {
    if (auto end = text.find("] "); end != std::string::npos) text.erase(0, end + 2);
  }
  return text;
}

namespace ondemand = simdjson::ondemand;

// The text of one value as the file has it, for nlohmann to read.
bool RawJson(ondemand::value& value, std::string_view* raw) {
  ondemand::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS) return false;
  if (type == ondemand::json_type::object) {
    ondemand::object object;
    return value.get_object().get(object) == simdjson::SUCCESS &&
           object.raw_json().get(*raw) == simdjson::SUCCESS;
  }
  if (type == ondemand::json_type::array) {
    ondemand::array array;
    return value.get_array().get(array) == simdjson::SUCCESS &&
           array.raw_json().get(*raw) == simdjson::SUCCESS;
  }
  *raw = value.raw_json_token();
  return true;
}

// One value of a key: strings and whole numbers of 0 or more as they are,
// anything else nlohmann's document of its text, as its own reader makes
// it.
bool ReadFastValue(ondemand::value& value, RawRegistry::Value* v, RawRegistry* registry) {
  ondemand::json_type type;
  if (value.type().get(type) != simdjson::SUCCESS) return false;
  if (type == ondemand::json_type::string) {
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS) return false;
    v->kind = RawRegistry::Kind::kString;
    v->text_at = registry->Add(text);
    v->text_size = text.size();
    return true;
  }
  std::string_view raw;
  if (type == ondemand::json_type::number) {
    raw = value.raw_json_token();
    // Digits alone: "-0", fractions and exponents are nlohmann's to judge.
    if (!raw.empty() && raw[0] >= '0' && raw[0] <= '9' &&
        value.get_uint64().get(v->number) == simdjson::SUCCESS) {
      v->kind = RawRegistry::Kind::kNumber;
      return true;
    }
  } else if (!RawJson(value, &raw)) {
    return false;
  }
  v->kind = RawRegistry::Kind::kOther;
  v->number = registry->others.size();
  registry->others.push_back(json::parse(raw.begin(), raw.end()));
  return true;
}

bool ReadFastRegistry(ondemand::object& keys, RawRegistry* registry) {
  for (auto key_field : keys) {
    ondemand::field field;
    std::string_view path;
    ondemand::object values;
    if (std::move(key_field).get(field) != simdjson::SUCCESS ||
        field.unescaped_key().get(path) != simdjson::SUCCESS ||
        field.value().get_object().get(values) != simdjson::SUCCESS) {
      return false;
    }
    RawRegistry::Key k;
    k.path_at = registry->Add(path);
    k.path_size = path.size();
    k.is_object = true;
    k.first_value = registry->values.size();
    for (auto value_field : values) {
      ondemand::field named;
      std::string_view name;
      if (std::move(value_field).get(named) != simdjson::SUCCESS ||
          named.unescaped_key().get(name) != simdjson::SUCCESS) {
        return false;
      }
      RawRegistry::Value v;
      v.name_at = registry->Add(name);
      v.name_size = name.size();
      ondemand::value value = named.value();
      if (!ReadFastValue(value, &v, registry)) return false;
      registry->values.push_back(v);
    }
    k.value_count = registry->values.size() - k.first_value;
    registry->keys.push_back(k);
  }
  return true;
}

// Reads the usual machine file with simdjson, the registry into `registry`
// and each other member's text through nlohmann into `document`. False
// (or nlohmann's exception) for anything it does not take as it is: a
// text it refuses, a registry given twice or not as an object of objects.
// nlohmann's reader then reads the text again, and says what is wrong in
// its words.
bool ReadFast(std::string_view text, json* document, RawRegistry* registry) {
  // Its buffers are kept from one load to the next.
  thread_local ondemand::parser parser;
  const simdjson::padded_string padded(text);
  ondemand::document doc;
  ondemand::object root;
  if (parser.iterate(padded).get(doc) != simdjson::SUCCESS ||
      doc.get_object().get(root) != simdjson::SUCCESS) {
    return false;
  }
  *document = json::object();
  for (auto member : root) {
    ondemand::field field;
    std::string_view key;
    if (std::move(member).get(field) != simdjson::SUCCESS ||
        field.unescaped_key().get(key) != simdjson::SUCCESS) {
      return false;
    }
    ondemand::value value = field.value();
    if (key == "registry") {
      ondemand::object keys;
      if (registry->present || value.get_object().get(keys) != simdjson::SUCCESS) return false;
      registry->present = true;
      if (!ReadFastRegistry(keys, registry)) return false;
    } else {
      std::string_view raw;
      if (!RawJson(value, &raw)) return false;
      (*document)[std::string(key)] = json::parse(raw.begin(), raw.end());
    }
  }
  // Nothing may follow the document.
  const char* rest = nullptr;
  return doc.current_location().get(rest) == simdjson::OUT_OF_BOUNDS;
}

}  // namespace

bool ParseMachine(std::string_view text, const fs::path& base, Machine* machine,
                  std::string* error) {
  // Refused before parsing: the parser's own limit check (a callback on
  // every value) made a large machine's load many times slower.
  const TextShape shape = ShapeOf(text);
  if (shape.too_deep) {
    *error = "it nests arrays and objects deeper than " + std::to_string(kMaxNesting) +
             " levels";
    return false;
  }
  json doc;
  RawRegistry registry;
  bool read = false;
  if (shape.plain_strings) {
    try {
      read = ReadFast(text, &doc, &registry);
    } catch (const json::exception&) {
      read = false;
    }
    if (!read) {
      doc = json();
      registry = RawRegistry{};
    }
  }
  MachineReader reader(&doc, &registry);
  if (!read && !json::sax_parse(text, &reader)) {
    const std::string why = JsonMessage(reader.error());
    *error = reader.out_of_range() ? "it holds a number out of range (" + why + ")"
                                   : "it is not valid JSON (" + why + ")";
    return false;
  }
  Machine parsed;
  try {
    ParseDocument(doc, registry, base, &parsed);
  } catch (const ParseError& e) {
    *error = e.message;
    return false;
  } catch (const json::exception& e) {
    *error = "it does not describe a machine (" + JsonMessage(e.what()) + ")";
    return false;
  } catch (const std::out_of_range& e) {
    *error = std::string("it holds a value out of range (") + e.what() + ")";
    return false;
  }
  // The registry lives in the tree (and never was in the document); the
  // save writes it from there.
  parsed.document = std::move(doc);
  *machine = std::move(parsed);
  return true;
}

std::string SerializeMachine(const Machine& m, const fs::path& base) {
  json doc = m.document.is_object() ? m.document : json::object();
  if (!m.description.empty()) doc["description"] = m.description;
  doc["version"] = {
      {"platform_id", m.version.platform_id},
      {"major", m.version.major_version},
      {"minor", m.version.minor_version},
      {"build", m.version.build_number},
      {"csd", AnsiToUtf8(m.version.csd_version, m.ansi_code_page)},
      {"service_pack_major", m.version.service_pack_major},
      {"service_pack_minor", m.version.service_pack_minor},
      {"suite_mask", m.version.suite_mask},
      {"product_type", m.version.product_type},
  };
  if (m.version_query_error) {
    doc["version_query_error"] = *m.version_query_error;
  } else {
    doc.erase("version_query_error");
  }
  doc["wow64"] = {{"available", m.wow64.available},
                  {"process_is_wow64", m.wow64.process_is_wow64},
                  {"error", m.wow64.error}};
  doc["ansi_code_page"] = m.ansi_code_page;
  json drives = json::object();
  for (const auto& [letter, folder] : m.drives) {
    fs::path shown = folder;
    std::error_code ec;
    fs::path rel = folder.lexically_relative(base);
    if (!base.empty() && !rel.empty() && *rel.begin() != "..") shown = rel;
    drives[std::string(1, letter)] = shown.generic_string();
    (void)ec;
  }
  doc["drives"] = drives;
  json registry = json::object();
  for (const auto& [root, node] : m.registry) {
    if (node.subkeys.empty() && node.values.empty()) continue;
    SerializeNode(node, root, m.ansi_code_page, &registry);
  }
  doc["registry"] = registry;
  if (m.shell_opened.empty()) {
    doc.erase("shell_opened");
  } else {
    json opened = json::array();
    for (const ShellOpened& entry : m.shell_opened) {
      json item = {{"verb", AnsiToUtf8(entry.verb, m.ansi_code_page)},
                   {"file", AnsiToUtf8(entry.file, m.ansi_code_page)}};
      if (!entry.parameters.empty()) {
        item["parameters"] = AnsiToUtf8(entry.parameters, m.ansi_code_page);
      }
      if (!entry.directory.empty()) {
        item["directory"] = AnsiToUtf8(entry.directory, m.ansi_code_page);
      }
      item["show"] = entry.show;
      opened.push_back(std::move(item));
    }
    doc["shell_opened"] = std::move(opened);
  }
  return doc.dump(2) + "\n";
}

bool LoadMachineFile(const fs::path& file, Machine* machine, std::string* error) {
  std::error_code ec;
  const fs::file_status status = fs::status(file, ec);
  if (fs::is_directory(status)) {
    *error = file.string() + " is a folder, not a machine file";
    return false;
  }
  if (fs::exists(status) && !fs::is_regular_file(status)) {
    // A pipe or device would be read without end, or block.
    *error = "the machine file " + file.string() + " is not a regular file";
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *error = "cannot open the machine file " + file.string() +
             (fs::exists(status) ? ": it cannot be read" : ": it does not exist");
    return false;
  }
  constexpr std::size_t kMaxSize = 64u << 20;
  const std::string too_large = "the machine file " + file.string() + " is larger than 64 MiB";
  if (const std::uintmax_t size = fs::file_size(file, ec); !ec && size > kMaxSize) {
    *error = too_large;
    return false;
  }
  // The limit holds while reading too: the file may grow once its size was
  // asked.
  std::string text;
  char chunk[16384];
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    text.append(chunk, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxSize) {
      *error = too_large;
      return false;
    }
  }
  if (in.bad()) {
    *error = "cannot read the machine file " + file.string();
    return false;
  }
  std::string why;
  fs::path base = fs::absolute(file, ec).parent_path();
  if (!ParseMachine(text, base, machine, &why)) {
    *error = "the machine file " + file.string() + " is malformed: " + why;
    return false;
  }
  return true;
}

namespace {

class PosixReplaceSteps final : public ReplaceSteps {
 public:
  int Remove(const std::string& path) override {
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
  }
  int CreateNew(const std::string& path, int* fd) override {
    // O_EXCL refuses any name already there, a dangling link included;
    // O_NOFOLLOW says so for links in words of its own.
    *fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    return *fd >= 0 ? 0 : errno;
  }
  int Write(int fd, const char* data, std::size_t size, std::size_t* written) override {
    ssize_t n;
    do {
      n = ::write(fd, data, size);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return errno;
    *written = static_cast<std::size_t>(n);
    return 0;
  }
  int Sync(int fd) override {
    int r;
    do {
      r = ::fsync(fd);
    } while (r != 0 && errno == EINTR);
    return r == 0 ? 0 : errno;
  }
  int Close(int fd) override { return ::close(fd) == 0 ? 0 : errno; }
  int Rename(const std::string& from, const std::string& to) override {
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
  }
  int OpenFolder(const std::string& path, int* fd) override {
    *fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return *fd >= 0 ? 0 : errno;
  }
};

std::string Why(int error) { return std::generic_category().message(error); }

}  // namespace

ReplaceSteps& SystemReplaceSteps() {
  static PosixReplaceSteps steps;
  return steps;
}

bool ReplaceFileContents(const fs::path& file, std::string_view text, std::string* error) {
  return ReplaceFileContents(file, text, SystemReplaceSteps(), error);
}

bool ReplaceFileContents(const fs::path& file, std::string_view text, ReplaceSteps& steps,
                         std::string* error) {
  const std::string target = file.string();
  const std::string temp = target + ".new";
  // Left by a save that died: removing the name first means a link planted
  // there is dropped, not written through.
  if (int e = steps.Remove(temp); e != 0 && e != ENOENT) {
    *error = "cannot remove the stale " + temp + ": " + Why(e);
    return false;
  }
  int fd = -1;
  if (int e = steps.CreateNew(temp, &fd); e != 0) {
    *error = "cannot create " + temp + ": " + Why(e);
    return false;
  }
  auto abandon = [&](const std::string& what, int e, bool close) {
    *error = what + ": " + Why(e);
    if (close) (void)steps.Close(fd);
    (void)steps.Remove(temp);
    return false;
  };
  for (std::size_t done = 0; done < text.size();) {
    std::size_t written = 0;
    if (int e = steps.Write(fd, text.data() + done, text.size() - done, &written); e != 0) {
      return abandon("cannot write " + temp, e, true);
    }
    if (written == 0) return abandon("cannot write " + temp, ENOSPC, true);
    done += written;
  }
  // On the disk before it takes the old file's name: after a crash the name
  // holds the old contents or all of the new, never an empty file.
  if (int e = steps.Sync(fd); e != 0) return abandon("cannot flush " + temp, e, true);
  if (int e = steps.Close(fd); e != 0) return abandon("cannot write " + temp, e, false);
  if (int e = steps.Rename(temp, target); e != 0) {
    return abandon("cannot replace " + target, e, false);
  }
  // The rename lives in the folder: flushed, it survives a crash too.
  fs::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  int folder_fd = -1;
  if (int e = steps.OpenFolder(folder.string(), &folder_fd); e != 0) {
    *error = target + " is replaced, but its folder cannot be opened to flush it: " + Why(e);
    return false;
  }
  const int synced = steps.Sync(folder_fd);
  (void)steps.Close(folder_fd);
  // EINVAL: a file system that keeps no folder to flush.
  if (synced != 0 && synced != EINVAL) {
    *error = target + " is replaced, but its folder cannot be flushed: " + Why(synced);
    return false;
  }
  return true;
}

bool SaveMachineFile(const fs::path& file, const Machine& machine, std::string* error) {
  return SaveMachineFile(file, machine, SystemReplaceSteps(), error);
}

bool SaveMachineFile(const fs::path& file, const Machine& machine, ReplaceSteps& steps,
                     std::string* error) {
  std::error_code ec;
  fs::path base = fs::absolute(file, ec).parent_path();
  std::string why;
  if (!ReplaceFileContents(file, SerializeMachine(machine, base), steps, &why)) {
    *error = "cannot save the machine file " + file.string() + ": " + why;
    return false;
  }
  return true;
}

std::string_view DefaultMachineText() { return kDefaultMachineJson; }

fs::path DefaultMachinePath() {
  fs::path state;
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && *xdg == '/') {
    state = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    state = fs::path(home) / ".local" / "state";
  } else {
    state = fs::temp_directory_path();
  }
  return state / "ovsetup" / "machine.json";
}

MachineFileLock& MachineFileLock::operator=(MachineFileLock&& other) noexcept {
  if (this != &other) {
    Release();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

bool MachineFileLock::Acquire(const fs::path& file, std::string* error) {
  Release();
  const std::string path = file.string() + ".lock";
  // Never removed: a lock file deleted while another waits on it would let
  // two holders in at once.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    // Someone else's lock file: a lock needs no write access to it.
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) {
    const int e = errno;
    std::error_code ec;
    const fs::path folder = fs::absolute(file, ec).parent_path();
    if (e != ELOOP && ::access(folder.c_str(), W_OK) != 0) return true;
    *error = "cannot lock the machine file " + file.string() + ": cannot open " + path + ": " +
             Why(e);
    return false;
  }
  int r;
  do {
    r = ::flock(fd, LOCK_EX);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    const int e = errno;
    ::close(fd);
    *error = "cannot lock the machine file " + file.string() + ": " + Why(e);
    return false;
  }
  fd_ = fd;
  return true;
}

void MachineFileLock::Release() {
  if (fd_ >= 0) {
    ::close(fd_);  // closing the last descriptor ends the lock
    fd_ = -1;
  }
}

bool EnsureMachineFile(const fs::path& file, std::string* error) {
  return WriteDefaultMachineFile(file, false, error);
}

bool MakeMachineFolders(const Machine& machine, std::string* error) {
  std::error_code ec;
  for (const auto& [letter, folder] : machine.drives) {
    fs::create_directories(folder, ec);
    if (ec) {
      *error = "cannot create the folder of drive " + std::string(1, letter) + ": " +
               folder.string() + ": " + ec.message();
      return false;
    }
  }
  // The folders a real installation of Windows has and the default machine
  // lists (the user's desktop, Program Files...), so that a new machine is
  // ready for an install.
  if (auto folders = machine.document.find("folders");
      folders != machine.document.end() && folders->is_array()) {
    for (const json& folder : *folders) {
      if (!folder.is_string()) continue;
      std::string ansi;
      fs::path real;
      if (!Utf8ToAnsi(folder.get<std::string>(), machine.ansi_code_page, &ansi) ||
          ResolvePath(machine, ansi, &real) != kErrorSuccess) {
        *error = "the machine's folder " + folder.get<std::string>() + " is not a path";
        return false;
      }
      fs::create_directories(real, ec);
      if (ec) {
        *error = "cannot create the folder " + real.string() + ": " + ec.message();
        return false;
      }
    }
  }
  return true;
}

bool WriteDefaultMachineFile(const fs::path& file, bool replace, std::string* error) {
  std::error_code ec;
  if (!replace && fs::exists(file, ec)) return true;
  fs::path base = fs::absolute(file, ec).parent_path();
  fs::create_directories(base, ec);
  if (ec) {
    *error = "cannot create the folder " + base.string() + ": " + ec.message();
    return false;
  }
  MachineFileLock lock;
  if (!lock.Acquire(file, error)) return false;
  // Looked at again under the lock: another program may have made it.
  if (!replace && fs::exists(file, ec)) return true;
  Machine machine;
  std::string why;
  if (!ParseMachine(DefaultMachineText(), base, &machine, &why)) {
    *error = "the embedded default machine is malformed: " + why;
    return false;
  }
  if (!MakeMachineFolders(machine, error)) return false;
  if (!ReplaceFileContents(file, DefaultMachineText(), &why)) {
    *error = "cannot write the machine file " + file.string() + ": " + why;
    return false;
  }
  return true;
}

}  // namespace ovsetup::platform::host
