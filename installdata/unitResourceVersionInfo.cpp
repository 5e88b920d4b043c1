#include "installdata/unitResourceVersionInfo.h"

#include <cstdio>

namespace ovsetup::installdata {
namespace {

// A block's header: wLength, wValueLength, wType; then its key, a
// NUL-terminated UTF-16 text, padding to 32 bits, its value, padding, and
// its children up to wLength. Offsets count from the start of the resource,
// which is where the padding is aligned to.
struct BlockView {
  std::size_t begin = 0;
  std::size_t end = 0;  // begin + wLength
  std::uint16_t value_length = 0;
  std::uint16_t type = 0;
  std::u16string key;
  std::size_t value_begin = 0;
  std::size_t value_end = 0;
  std::size_t children_begin = 0;  // aligned; may equal end
};

std::uint16_t Word(std::string_view data, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(data[at]) |
                                    (static_cast<unsigned char>(data[at + 1]) << 8));
}

std::size_t Align4(std::size_t at) { return (at + 3) & ~static_cast<std::size_t>(3); }

// The block at `begin`, which must lie within [begin, limit).
BlockView ReadBlock(std::string_view data, std::size_t begin, std::size_t limit) {
  if (begin > limit || limit - begin < 6) throw InvalidVersionInfo();
  BlockView b;
  b.begin = begin;
  const std::uint16_t length = Word(data, begin);
  if (length < 6 || length > limit - begin) throw InvalidVersionInfo();
  b.end = begin + length;
  b.value_length = Word(data, begin + 2);
  b.type = Word(data, begin + 4);
  if (b.type > 1) throw InvalidVersionInfo();
  std::size_t at = begin + 6;
  for (;;) {
    if (b.end - at < 2) throw InvalidVersionInfo();  // the key has no end
    const char16_t c = static_cast<char16_t>(Word(data, at));
    at += 2;
    if (c == 0) break;
    b.key.push_back(c);
  }
  b.value_begin = std::min(Align4(at), b.end);
  // Text values count in UTF-16 units, binary ones in bytes.
  const std::size_t value_bytes = b.type == 1 ? 2u * b.value_length : b.value_length;
  if (value_bytes > b.end - b.value_begin) throw InvalidVersionInfo();
  b.value_end = b.value_begin + value_bytes;
  b.children_begin = std::min(Align4(b.value_end), b.end);
  return b;
}

// The children of `parent`, each in turn; padding after the last is allowed.
template <typename Visit>
void ForEachChild(std::string_view data, const BlockView& parent, Visit visit) {
  std::size_t at = parent.children_begin;
  while (at < parent.end) {
    BlockView child = ReadBlock(data, at, parent.end);
    visit(child);
    at = Align4(child.end);
  }
}

std::u16string TextValue(std::string_view data, const BlockView& b) {
  std::u16string text;
  for (std::size_t at = b.value_begin; at + 1 < b.value_end; at += 2) {
    const char16_t c = static_cast<char16_t>(Word(data, at));
    if (c == 0) break;  // the value ends at its terminator, as Windows reads it
    text.push_back(c);
  }
  return text;
}

bool SameKey(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = static_cast<char16_t>(x - u'a' + u'A');
    if (y >= u'a' && y <= u'z') y = static_cast<char16_t>(y - u'a' + u'A');
    if (x != y) return false;
  }
  return true;
}

void PutWord(std::string& out, std::size_t at, std::size_t value) {
  if (value > 0xFFFF) throw InvalidVersionInfo();  // a block cannot be this large
  out[at] = static_cast<char>(value & 0xFF);
  out[at + 1] = static_cast<char>((value >> 8) & 0xFF);
}

void AppendText(std::string& out, std::u16string_view text) {
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  out.append(2, '\0');
}

void Pad(std::string& out) { out.append(Align4(out.size()) - out.size(), '\0'); }

// Writes one block at the (aligned) end of `out`: header, key, the value
// from `value`, then what `children` appends; wLength is filled in last.
template <typename Children>
void WriteBlock(std::string& out, std::u16string_view key, std::uint16_t type,
                std::string_view value, std::size_t value_length, Children children) {
  Pad(out);
  const std::size_t begin = out.size();
  out.append(6, '\0');
  PutWord(out, begin + 2, value_length);
  PutWord(out, begin + 4, type);
  AppendText(out, key);
  if (!value.empty()) {
    Pad(out);
    out.append(value);
  }
  children(out);
  PutWord(out, begin, out.size() - begin);
}

const std::u16string kRootKey = u"VS_VERSION_INFO";
const std::u16string kStringFileInfo = u"StringFileInfo";
const std::u16string kVarFileInfo = u"VarFileInfo";

std::u16string Ascii16(const char* text) {
  std::u16string out;
  for (; *text != '\0'; ++text) out.push_back(static_cast<char16_t>(*text));
  return out;
}

}  // namespace

VersionInfoLayout VersionInfoLayout::Parse(std::string_view data) {
  VersionInfoLayout layout;
  const BlockView root = ReadBlock(data, 0, data.size());
  if (root.key != kRootKey) throw InvalidVersionInfo();
  if (root.value_length != 0) {
    if (root.value_length != kFixedFileInfoSize || root.type != 0) throw InvalidVersionInfo();
    layout.fixed_.assign(data.substr(root.value_begin, kFixedFileInfoSize));
    const std::uint32_t signature =
        Word(layout.fixed_, 0) | (static_cast<std::uint32_t>(Word(layout.fixed_, 2)) << 16);
    if (signature != kFixedFileInfoSignature) throw InvalidVersionInfo();
  }
  ForEachChild(data, root, [&](const BlockView& child) {
    if (child.key == kStringFileInfo) {
      Block block;
      block.string_file_info = true;
      ForEachChild(data, child, [&](const BlockView& table) {
        VersionStringTable held{table.key, {}};
        ForEachChild(data, table, [&](const BlockView& string) {
          if (string.children_begin != string.end) throw InvalidVersionInfo();
          held.strings.push_back({string.key, TextValue(data, string)});
        });
        block.tables.push_back(std::move(held));
      });
      layout.blocks_.push_back(std::move(block));
      return;
    }
    if (child.key == kVarFileInfo) {
      ForEachChild(data, child, [&](const BlockView& var) {
        if (var.children_begin != var.end) throw InvalidVersionInfo();
      });
    }
    layout.blocks_.push_back({false, {}, std::string(data.substr(child.begin, child.end - child.begin))});
  });
  return layout;
}

std::string VersionInfoLayout::Build() const {
  std::string out;
  WriteBlock(out, kRootKey, 0, fixed_, fixed_.size(), [&](std::string& o) {
    for (const Block& b : blocks_) {
      if (!b.string_file_info) {
        Pad(o);
        o.append(b.bytes);
        continue;
      }
      // A string file information without a table says nothing.
      if (b.tables.empty()) continue;
      WriteBlock(o, kStringFileInfo, 1, {}, 0, [&](std::string& o2) {
        for (const VersionStringTable& table : b.tables) {
          WriteBlock(o2, table.key, 1, {}, 0, [&](std::string& o3) {
            for (const VersionString& s : table.strings) {
              std::string value;
              AppendText(value, s.value);
              // The length counts the terminator, in UTF-16 units.
              WriteBlock(o3, s.key, 1, value, s.value.size() + 1, [](std::string&) {});
            }
          });
        }
      });
    }
  });
  return out;
}

std::vector<VersionStringTable> VersionInfoLayout::Tables() const {
  std::vector<VersionStringTable> tables;
  for (const Block& b : blocks_) tables.insert(tables.end(), b.tables.begin(), b.tables.end());
  return tables;
}

const VersionStringTable* VersionInfoLayout::Table() const {
  for (const Block& b : blocks_) {
    if (!b.tables.empty()) return &b.tables.front();
  }
  return nullptr;
}

void VersionInfoLayout::SetString(std::u16string_view key, std::u16string_view value) {
  if (Table() == nullptr) {
    std::uint16_t language = 0x0409, code_page = 1200;
    for (const Block& b : blocks_) {
      if (b.string_file_info) continue;
      const BlockView var_file_info = ReadBlock(b.bytes, 0, b.bytes.size());
      if (var_file_info.key != kVarFileInfo) continue;
      bool found = false;
      ForEachChild(b.bytes, var_file_info, [&](const BlockView& var) {
        if (found || var.value_end - var.value_begin < 4) return;
        language = Word(b.bytes, var.value_begin);
        code_page = Word(b.bytes, var.value_begin + 2);
        found = true;
      });
      if (found) break;
    }
    char hex[9];
    std::snprintf(hex, sizeof hex, "%04X%04X", language, code_page);
    // In the resource's first string file information, else in one of its
    // own after the other blocks.
    Block* holder = nullptr;
    for (Block& b : blocks_) {
      if (b.string_file_info) {
        holder = &b;
        break;
      }
    }
    if (holder == nullptr) holder = &blocks_.emplace_back(Block{true, {}, {}});
    holder->tables.push_back(VersionStringTable{Ascii16(hex), {}});
  }
  for (Block& b : blocks_) {
    for (VersionStringTable& table : b.tables) {
      bool set = false;
      for (VersionString& s : table.strings) {
        if (SameKey(s.key, key)) {
          s.key = key;
          s.value = value;
          set = true;
          break;
        }
      }
      if (!set) table.strings.push_back({std::u16string(key), std::u16string(value)});
    }
  }
}

namespace {

std::u16string Wide(platform::Locale& locale, std::string_view text) {
  std::u16string out;
  if (platform::WinError e = locale.MultiByteToWideChar(platform::kCpAcp, text, &out)) {
    throw installer::OSFailure(e);
  }
  return out;
}

}  // namespace

void TVersionInfoResourceDetails::SetKeyValue(platform::Locale& locale, std::string_view key,
                                              std::string_view value) {
  VersionInfoLayout layout = VersionInfoLayout::Parse(Data());
  layout.SetString(Wide(locale, key), Wide(locale, value));
  SetData(layout.Build());
}

std::optional<std::string> TVersionInfoResourceDetails::KeyValue(platform::Locale& locale,
                                                                 std::string_view key) const {
  const VersionInfoLayout layout = VersionInfoLayout::Parse(Data());
  const std::u16string wanted = Wide(locale, key);
  for (const VersionStringTable& table : layout.Tables()) {
    for (const VersionString& s : table.strings) {
      if (!SameKey(s.key, wanted)) continue;
      std::string out;
      if (platform::WinError e = locale.WideCharToMultiByte(platform::kCpAcp, s.value, &out)) {
        throw installer::OSFailure(e);
      }
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace ovsetup::installdata
