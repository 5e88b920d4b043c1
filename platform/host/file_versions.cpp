// Version resources of files on the simulated machine, read as version.dll
// reads them: the file loaded as a data file, its first RT_VERSION
// resource (first name, first language) copied into the caller's block,
// which has room after it for the ANSI copies of the strings VerQueryValueA
// hands out.
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/host/host_platform.h"
#include "platform/resources.h"

namespace ovsetup::platform::host {

namespace {

// After the copied resource, as Windows marks a block filled by the
// Unicode-era functions.
constexpr char kSignature[4] = {'F', 'E', '2', 'X'};

std::uint16_t Word(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Align4(std::uint32_t offset) { return (offset + 3) & ~3u; }

// One node of the version tree: wLength, wValueLength, wType, a UTF-16 key,
// the value, then the children, each on a 4-byte boundary from the block.
struct Node {
  std::uint32_t offset = 0;  // from the block's start
  std::uint32_t length = 0;
  std::uint32_t value_length = 0;  // bytes, or characters for text
  bool text = false;
  std::u16string key;
  std::uint32_t value_offset = 0;
  std::uint32_t children_offset = 0;
};

// The node at `offset`, which must end by `end`.
bool ReadNode(const unsigned char* block, std::uint32_t offset, std::uint32_t end, Node* node) {
  if (offset + 6 > end) return false;
  node->offset = offset;
  node->length = Word(block + offset);
  node->value_length = Word(block + offset + 2);
  node->text = Word(block + offset + 4) == 1;
  if (node->length < 6 || node->length > end - offset) return false;
  const std::uint32_t node_end = offset + node->length;
  std::uint32_t at = offset + 6;
  node->key.clear();
  for (;;) {
    if (at + 2 > node_end) return false;
    const char16_t c = Word(block + at);
    at += 2;
    if (c == 0) break;
    node->key.push_back(c);
  }
  node->value_offset = Align4(at);
  const std::uint32_t value_bytes = node->text ? node->value_length * 2 : node->value_length;
  if (node->value_offset > node_end || value_bytes > node_end - node->value_offset) {
    // A value cut short by the node's end is taken as far as it goes.
    node->value_offset = std::min(node->value_offset, node_end);
    node->value_length = node->text ? (node_end - node->value_offset) / 2
                                    : node_end - node->value_offset;
  }
  node->children_offset =
      Align4(node->value_offset + (node->text ? node->value_length * 2 : node->value_length));
  return true;
}

char16_t Upper(char16_t c) {
  return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
}

bool SameKey(const std::u16string& key, std::string_view wanted) {
  if (key.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    if (Upper(key[i]) != Upper(static_cast<unsigned char>(wanted[i]))) return false;
  }
  return true;
}

// UTF-16 text in the ANSI code page, a character the code page lacks as
// '?' (as WideCharToMultiByte gives it).
std::string ToAnsi(const std::u16string& wide, std::uint32_t code_page) {
  std::string out;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    std::uint32_t c = wide[i];
    if (c >= 0xd800 && c < 0xdc00 && i + 1 < wide.size() && wide[i + 1] >= 0xdc00 &&
        wide[i + 1] < 0xe000) {
      c = 0x10000 + ((c - 0xd800) << 10) + (wide[i + 1] - 0xdc00);
      ++i;
    } else if (c >= 0xd800 && c < 0xe000) {
      c = 0xfffd;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    std::string utf8;
    if (c < 0x800) {
      utf8 = {static_cast<char>(0xc0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3f))};
    } else if (c < 0x10000) {
      utf8 = {static_cast<char>(0xe0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3f)),
              static_cast<char>(0x80 | (c & 0x3f))};
    } else {
      utf8 = {static_cast<char>(0xf0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3f)),
              static_cast<char>(0x80 | ((c >> 6) & 0x3f)), static_cast<char>(0x80 | (c & 0x3f))};
    }
    std::string one;
    if (Utf8ToAnsi(utf8, code_page, &one) && !one.empty()) {
      out += one;
    } else {
      out.push_back('?');
    }
  }
  return out;
}

}  // namespace

WinError HostFileVersions::ReadResource(std::string_view path, std::string* resource) {
  ResourceFiles& files = owner_.ResFiles();
  DataModuleHandle module = 0;
  WinError e = files.LoadDataFile(path, &module);
  std::string data;
  if (e == kErrorSuccess) {
    std::vector<ResourceId> names;
    std::vector<std::uint16_t> languages;
    const ResourceId type = ResourceId::Number(kRtVersion);
    e = files.EnumResourceNamesA(module, type, &names);
    if (e == kErrorSuccess) e = files.EnumResourceLanguagesA(module, type, names.front(), &languages);
    if (e == kErrorSuccess) e = files.LoadResourceData(module, type, names.front(), languages.front(), &data);
    (void)files.FreeDataFile(module);
    if (e == kErrorResourceDataNotFound) e = kErrorResourceTypeNotFound;
  }
  if (e == kErrorSuccess && data.size() < 6) e = kErrorResourceTypeNotFound;
  if (e == kErrorSuccess) *resource = std::move(data);
  return e;
}

std::uint32_t HostFileVersions::GetFileVersionInfoSizeA(std::string_view path, WinError* error) {
  std::string resource;
  const WinError e = ReadResource(path, &resource);
  if (error != nullptr) *error = e;
  if (e != kErrorSuccess) return 0;
  return static_cast<std::uint32_t>(resource.size() * 2 + sizeof kSignature);
}

WinError HostFileVersions::GetFileVersionInfoA(std::string_view path, std::uint32_t size,
                                               void* data) {
  if (data == nullptr) return kErrorInvalidParameter;
  std::string resource;
  if (WinError e = ReadResource(path, &resource)) return e;
  auto* out = static_cast<unsigned char*>(data);
  const std::size_t copied = std::min<std::size_t>(size, resource.size());
  std::memcpy(out, resource.data(), copied);
  const std::uint32_t length = Word(reinterpret_cast<const unsigned char*>(resource.data()));
  if (size >= std::size_t{length} + sizeof kSignature && length <= resource.size()) {
    std::memcpy(out + length, kSignature, sizeof kSignature);
  }
  return kErrorSuccess;
}

bool HostFileVersions::VerQueryValueA(void* block, std::string_view sub_block,
                                      const void** value, std::uint32_t* length) {
  if (block == nullptr || value == nullptr) return false;
  auto* bytes = static_cast<unsigned char*>(block);
  Node node;
  if (!ReadNode(bytes, 0, Word(bytes), &node)) return false;
  const std::uint32_t block_length = node.length;
  // Walk the path's components, each a child of the last.
  std::size_t at = 0;
  while (at < sub_block.size()) {
    while (at < sub_block.size() && sub_block[at] == '\\') ++at;
    if (at == sub_block.size()) break;
    std::size_t stop = sub_block.find('\\', at);
    if (stop == std::string_view::npos) stop = sub_block.size();
    const std::string_view wanted = sub_block.substr(at, stop - at);
    at = stop;
    const std::uint32_t end = node.offset + node.length;
    std::uint32_t child_at = node.children_offset;
    bool found = false;
    Node child;
    while (child_at < end && ReadNode(bytes, child_at, end, &child)) {
      if (SameKey(child.key, wanted)) {
        found = true;
        break;
      }
      child_at = Align4(child.offset + child.length);
    }
    if (!found) return false;
    node = child;
  }
  if (!node.text) {
    *value = bytes + node.value_offset;
    if (length != nullptr) *length = node.value_length;
    return true;
  }
  // Text: the ANSI copy goes to the second half of the block, at the same
  // distance from its start as the UTF-16 text from the block's.
  // The room there is the text's own bytes: an ANSI character takes at
  // most two, as a UTF-16 one does.
  char* ansi = reinterpret_cast<char*>(bytes) + block_length + sizeof kSignature + node.value_offset;
  std::u16string wide;
  for (std::uint32_t i = 0; i < node.value_length; ++i) {
    wide.push_back(static_cast<char16_t>(Word(bytes + node.value_offset + i * 2)));
  }
  const std::string converted = ToAnsi(wide, owner_.Loc().AnsiCodePage());
  const std::size_t room = std::size_t{node.value_length} * 2;
  std::uint32_t n = static_cast<std::uint32_t>(std::min(converted.size(), room));
  const bool ended = n != 0 && converted[n - 1] == '\0';
  if (!ended && n == room && n != 0) --n;  // keep a byte for the NUL
  std::memcpy(ansi, converted.data(), n);
  if ((n == 0 || ansi[n - 1] != '\0') && node.value_offset + n < block_length) ansi[n] = '\0';
  *value = ansi;
  if (length != nullptr) *length = n;
  return true;
}

}  // namespace ovsetup::platform::host
