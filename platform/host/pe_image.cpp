// PE images as bytes (see pe_image.h).
#include "platform/host/pe_image.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

namespace ovsetup::platform::host::pe {
namespace {

// PE32 and PE32+ optional-header magic values; any other value fails ParseLayout.
constexpr std::uint16_t kMagic32 = 0x10b;
constexpr std::uint16_t kMagic64 = 0x20b;
constexpr std::uint32_t kMaxSections = 96;  // the loader's own limit
// Each section table entry is 40 bytes: the name at 0, VirtualSize at 8, VirtualAddress at 12,
// SizeOfRawData at 16, PointerToRawData at 20, Characteristics at 36.
constexpr std::uint32_t kSectionHeaderSize = 40;

// Little-endian reads and writes with no range check of their own: callers first prove the bytes
// lie inside the buffer, mostly with Within, and Put16/Put32 only overwrite bytes the string
// already has.
std::uint16_t Get16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                    (static_cast<unsigned char>(b[at + 1]) << 8));
}
std::uint32_t Get32(std::string_view b, std::size_t at) {
  return static_cast<std::uint32_t>(Get16(b, at)) |
         (static_cast<std::uint32_t>(Get16(b, at + 2)) << 16);
}
void Put16(std::string* b, std::size_t at, std::uint16_t v) {
  (*b)[at] = static_cast<char>(v & 0xff);
  (*b)[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string* b, std::size_t at, std::uint32_t v) {
  Put16(b, at, static_cast<std::uint16_t>(v & 0xffff));
  Put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}
// Whether [offset, offset + size) lies in a buffer of `total` bytes.
bool Within(std::uint64_t offset, std::uint64_t size, std::uint64_t total) {
  // The subtraction form cannot overflow where offset + size could: offset 10, size 5, total 12
  // gives 5 > 2, so false.
  return offset <= total && size <= total - offset;
}
std::uint32_t AlignUp(std::uint32_t value, std::uint32_t alignment) {
  // Rounds up to a multiple: 0x1234 at alignment 0x200 becomes 0x1400; alignment 0 returns the
  // value unchanged.
  return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

// Stores the message only when the caller asked for one and always returns false, so each check
// can return it directly.
bool Fail(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return false;
}

}  // namespace

// Parses into a local Layout and copies it to *layout only on success, so a failing call leaves
// the caller's layout as it was. Checks run in file order: DOS header, PE signature, file header,
// optional header, data directories, alignments, section table, then the certificate entry.
bool ParseLayout(std::string_view image, Layout* layout, std::string* error) {
  const std::uint64_t total = image.size();
  if (total < 0x40 || image[0] != 'M' || image[1] != 'Z') {
    return Fail(error, "not a PE image: no MZ header");
  }
  Layout l;
  l.pe_offset = Get32(image, 0x3c);
  // 24 bytes covers the 4-byte signature plus the 20-byte COFF file header read just below.
  if (!Within(l.pe_offset, 24, total) || image.substr(l.pe_offset, 4) != std::string_view("PE\0\0", 4)) {
    return Fail(error, "not a PE image: no PE signature at the header's offset");
  }
  l.file_header_offset = l.pe_offset + 4;
  l.machine = Get16(image, l.file_header_offset);
  // NumberOfSections is at +2 and SizeOfOptionalHeader at +16 of the file header.
  const std::uint32_t section_count = Get16(image, l.file_header_offset + 2);
  l.optional_header_size = Get16(image, l.file_header_offset + 16);
  l.optional_header_offset = l.file_header_offset + 20;
  if (section_count > kMaxSections) return Fail(error, "PE image: too many sections");
  // At least 2 bytes are needed to read the magic.
  if (!Within(l.optional_header_offset, l.optional_header_size, total) ||
      l.optional_header_size < 2) {
    return Fail(error, "PE image: the optional header is cut short");
  }
  const std::uint32_t o = l.optional_header_offset;
  const std::uint16_t magic = Get16(image, o);
  if (magic != kMagic32 && magic != kMagic64) {
    return Fail(error, "PE image: unknown optional header magic");
  }
  l.is64 = magic == kMagic64;
  // Data directories start at 96 in PE32 and at 112 in PE32+, whose ImageBase is wider;
  // NumberOfRvaAndSizes is the 4 bytes before them.
  const std::uint32_t directories_at = l.is64 ? 112 : 96;  // NumberOfRvaAndSizes at -4
  if (l.optional_header_size < directories_at) {
    return Fail(error, "PE image: the optional header is too small");
  }
  // These fields sit at the same offsets in both formats; their file offsets are kept so
  // WriteResources can patch them in the rewritten copy.
  l.size_of_initialized_data_offset = o + 8;
  l.size_of_initialized_data = Get32(image, o + 8);
  l.section_alignment = Get32(image, o + 32);
  l.file_alignment = Get32(image, o + 36);
  l.size_of_image_offset = o + 56;
  l.size_of_image = Get32(image, o + 56);
  l.size_of_headers = Get32(image, o + 60);
  l.checksum_offset = o + 64;
  l.checksum = Get32(image, o + 64);
  std::uint32_t directory_count = Get32(image, o + directories_at - 4);
  if (directory_count > 16) directory_count = 16;  // the loader reads no more
  // For example, a PE32 optional header of 224 bytes leaves 128 bytes after offset 96, exactly 16
  // directories of 8 bytes.
  if (static_cast<std::uint64_t>(directory_count) * 8 > l.optional_header_size - directories_at) {
    return Fail(error, "PE image: the data directories do not fit the optional header");
  }
  l.data_directory_offset = o + directories_at;
  for (std::uint32_t i = 0; i < directory_count; ++i) {
    l.directories.push_back({Get32(image, l.data_directory_offset + i * 8),
                             Get32(image, l.data_directory_offset + i * 8 + 4)});
  }
  // x & (x - 1) is zero only for powers of two; the section alignment must also be at least the
  // file alignment.
  if (l.file_alignment == 0 || (l.file_alignment & (l.file_alignment - 1)) != 0 ||
      l.section_alignment == 0 || (l.section_alignment & (l.section_alignment - 1)) != 0 ||
      l.section_alignment < l.file_alignment) {
    return Fail(error, "PE image: bad section or file alignment");
  }
  // The section table follows the optional header at its declared size, not at a fixed one.
  l.section_table_offset = o + l.optional_header_size;
  if (!Within(l.section_table_offset, std::uint64_t{section_count} * kSectionHeaderSize, total)) {
    return Fail(error, "PE image: the section table is cut short");
  }
  const std::uint64_t headers_end =
      std::uint64_t{l.section_table_offset} + std::uint64_t{section_count} * kSectionHeaderSize;
  // headers_end is computed in 64 bits so a large section count cannot wrap before the comparison.
  if (l.size_of_headers < headers_end || l.size_of_headers > total) {
    return Fail(error, "PE image: SizeOfHeaders does not cover the headers or lies outside the file");
  }
  // end_of_sections grows to the furthest end of any section's raw data; everything after it in
  // the file is the overlay WriteResources carries along.
  l.end_of_sections = l.size_of_headers;
  for (std::uint32_t i = 0; i < section_count; ++i) {
    const std::uint32_t h = l.section_table_offset + i * kSectionHeaderSize;
    Section s;
    s.header_offset = h;
    s.name.assign(image.substr(h, 8));
    // Names are NUL-padded to 8 bytes; an 8-character name has no NUL and is kept whole.
    s.name.erase(std::find(s.name.begin(), s.name.end(), '\0'), s.name.end());
    s.virtual_size = Get32(image, h + 8);
    s.virtual_address = Get32(image, h + 12);
    s.raw_size = Get32(image, h + 16);
    s.raw_offset = Get32(image, h + 20);
    s.characteristics = Get32(image, h + 36);
    // A section with no raw data, such as uninitialized data, has no file bytes to check.
    if (s.raw_size != 0) {
      if (!Within(s.raw_offset, s.raw_size, total)) {
        return Fail(error, "PE image: section " + std::to_string(i + 1) +
                               "'s raw data lies outside the file");
      }
      // Data inside the headers would be the headers themselves: a writer
      // putting a section back in place would overwrite them.
      if (s.raw_offset < l.size_of_headers) {
        return Fail(error, "PE image: section " + std::to_string(i + 1) +
                               "'s raw data lies inside the headers");
      }
      l.end_of_sections = std::max(l.end_of_sections, s.raw_offset + s.raw_size);
    }
    // The larger of virtual and raw size gives the extent, summed in 64 bits so a wrap past 4 GB
    // is caught.
    if (std::uint64_t{s.virtual_address} + std::max(s.virtual_size, s.raw_size) > 0xffffffffull) {
      return Fail(error, "PE image: section " + std::to_string(i + 1) + " lies past 4 GB");
    }
    l.sections.push_back(std::move(s));
  }
  // certificate_directory_offset is set whenever the entry exists, even when it is empty, so
  // WriteResources can clear it.
  if (directory_count > kDirectoryCertificate) {
    l.certificate_directory_offset = l.data_directory_offset + kDirectoryCertificate * 8;
    const DataDirectory& c = l.directories[kDirectoryCertificate];
    if (c.address != 0 || c.size != 0) {
      // This entry's address is checked against the file size and SizeOfHeaders, so it is used as
      // a file offset rather than an RVA.
      if (c.size < 8 || !Within(c.address, c.size, total) || c.address < l.size_of_headers) {
        return Fail(error, "PE image: the certificate table lies outside the file");
      }
      l.certificate_offset = c.address;
      l.certificate_size = c.size;
    }
  }
  *layout = std::move(l);
  return true;
}

// The PE checksum: 16-bit little-endian words summed with the carry folded back after each add,
// the two words of the checksum field skipped, a trailing odd byte added as a low byte, then the
// file length added.
std::uint32_t ComputeChecksum(std::string_view image, std::uint32_t checksum_offset) {
  std::uint64_t sum = 0;
  const std::size_t size = image.size();
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    if (i == checksum_offset || i == std::size_t{checksum_offset} + 2) continue;
    sum += Get16(image, i);
    sum = (sum & 0xffff) + (sum >> 16);
  }
  if (size % 2 != 0) {
    sum += static_cast<unsigned char>(image[size - 1]);
    sum = (sum & 0xffff) + (sum >> 16);
  }
  sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint32_t>(sum + size);
}

bool RvaToOffset(const Layout& layout, std::uint32_t rva, std::uint32_t size,
                 std::uint32_t* offset) {
  // RVAs inside the headers map to themselves. Otherwise the first section whose raw data holds
  // all of [rva, rva + size) is used: with a section at VA 0x2000 and raw offset 0x400, rva 0x2010
  // maps to 0x410. Bytes beyond a section's raw size, present only in memory, do not map.
  if (Within(rva, size, layout.size_of_headers)) {
    *offset = rva;
    return true;
  }
  for (const Section& s : layout.sections) {
    if (rva >= s.virtual_address && Within(rva - s.virtual_address, size, s.raw_size)) {
      *offset = s.raw_offset + (rva - s.virtual_address);
      return true;
    }
  }
  return false;
}

// ASCII letters are upper-cased and any code unit of 0x80 or above becomes '?', so the result is
// plain ASCII.
std::string NameToAnsi(const Name& name) {
  std::string out;
  for (char16_t c : name.text) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return out;
}

// The id is kept only for an empty text; a text makes a string name with id 0. Each byte is
// widened as it is, so 0xE9 becomes U+00E9, and ASCII letters are upper-cased first.
Name NameFromAnsi(std::uint16_t id, std::string_view text) {
  Name n;
  n.id = text.empty() ? id : 0;
  for (char c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    n.text.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  }
  return n;
}

// String names sort before numeric ones, numbers by value, strings by code unit with only ASCII
// letters folded, so "ICON" and "icon" are equal and neither is less. This order puts named
// entries ahead of id entries, which BuildTree's separate counts rely on.
bool NameLess(const Name& a, const Name& b) {
  if (a.IsNumber() != b.IsNumber()) return !a.IsNumber();
  if (a.IsNumber()) return a.id < b.id;
  auto upper = [](char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
  };
  return std::lexicographical_compare(a.text.begin(), a.text.end(), b.text.begin(), b.text.end(),
                                      [&](char16_t x, char16_t y) { return upper(x) < upper(y); });
}

namespace {

// The high bit flags a name field as a string offset and a data field as a subdirectory offset;
// both offsets are relative to the root directory.
constexpr std::uint32_t kSubdirectory = 0x80000000u;
constexpr std::uint64_t kMaxResourceBytes = 256u << 20;  // all copied data together

// Reads one resource tree: each directory offset may be used once (so no
// loop and no shared subtree can multiply the work), three levels only.
class TreeReader {
 public:
  // base is the root directory's file offset and limit the bytes of the section from there; every
  // tree offset is checked against limit before it is added to base.
  TreeReader(std::string_view image, const Layout& layout, std::uint32_t base,
             std::uint32_t limit)
      : image_(image), layout_(layout), base_(base), limit_(limit) {}

  // One Resource is shared down the recursion and copied into the list at each data entry, so each
  // copy carries the type and name its ancestors set. The list reaches *out only on success.
  bool Read(std::vector<Resource>* out, std::string* error) {
    std::vector<Resource> resources;
    Resource current;
    if (!Directory(0, 0, &current, &resources, error)) return false;
    *out = std::move(resources);
    return true;
  }

 private:
  // A directory is a 16-byte header, with its named-entry count at +12 and its id-entry count at
  // +14, followed by 8-byte entries. Level 0 entries give the type, level 1 the name, level 2 the
  // language.
  bool Directory(std::uint32_t offset, int level, Resource* current,
                 std::vector<Resource>* out, std::string* error) {
    if (!Within(offset, 16, limit_)) return Fail(error, "resource directory outside the section");
    if (!seen_.insert(offset).second) return Fail(error, "resource directory used twice (a loop)");
    const std::uint32_t at = base_ + offset;
    // Summed in 64 bits: two 16-bit counts can reach 131070 entries, and count * 8 is checked
    // against the section next.
    const std::uint64_t count =
        std::uint64_t{Get16(image_, at + 12)} + std::uint64_t{Get16(image_, at + 14)};
    if (!Within(std::uint64_t{offset} + 16, count * 8, limit_)) {
      return Fail(error, "resource directory's entries outside the section");
    }
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint32_t entry = at + 16 + static_cast<std::uint32_t>(i) * 8;
      const std::uint32_t name_field = Get32(image_, entry);
      const std::uint32_t data_field = Get32(image_, entry + 4);
      Name name;
      if ((name_field & kSubdirectory) != 0) {
        const std::uint32_t s = name_field & ~kSubdirectory;
        if (!Within(s, 2, limit_)) return Fail(error, "resource name outside the section");
        const std::uint32_t length = Get16(image_, base_ + s);
        // A string name is a 16-bit length followed by that many UTF-16 code units; a zero length
        // is rejected.
        if (length == 0 || !Within(std::uint64_t{s} + 2, std::uint64_t{length} * 2, limit_)) {
          return Fail(error, "resource name empty or outside the section");
        }
        for (std::uint32_t k = 0; k < length; ++k) {
          name.text.push_back(static_cast<char16_t>(Get16(image_, base_ + s + 2 + k * 2)));
        }
      } else {
        if (name_field > 0xffff) return Fail(error, "resource id out of range");
        name.id = static_cast<std::uint16_t>(name_field);
      }
      // Each level overwrites only its own field before descending, so a later sibling replaces
      // what an earlier one set; the copies Data already pushed are unaffected.
      if (level == 0) current->type = name;
      if (level == 1) current->name = name;
      if (level == 2) {
        if (!name.IsNumber()) return Fail(error, "resource language given as a name");
        current->language = name.id;
      }
      const bool subdirectory = (data_field & kSubdirectory) != 0;
      // Levels 0 and 1 must point to subdirectories and level 2 to data entries, so every leaf is
      // exactly three levels down.
      if (subdirectory != (level < 2)) {
        return Fail(error, "resource tree not three levels deep");
      }
      if (subdirectory) {
        if (!Directory(data_field & ~kSubdirectory, level + 1, current, out, error)) return false;
      } else if (!Data(data_field, current, out, error)) {
        return false;
      }
    }
    return true;
  }

  bool Data(std::uint32_t offset, Resource* current, std::vector<Resource>* out,
            std::string* error) {
    // A data entry holds an RVA at 0, a size at 4 and a code page at 8. The RVA is mapped through
    // the whole layout, so the data may lie in another section.
    if (!Within(offset, 16, limit_)) return Fail(error, "resource data entry outside the section");
    const std::uint32_t at = base_ + offset;
    const std::uint32_t rva = Get32(image_, at);
    const std::uint32_t size = Get32(image_, at + 4);
    std::uint32_t file_offset = 0;
    if (!RvaToOffset(layout_, rva, size, &file_offset)) {
      return Fail(error, "resource data outside the image's sections");
    }
    // The total is counted before copying, so an oversized resource fails without its bytes being
    // allocated.
    copied_ += size;
    if (copied_ > kMaxResourceBytes) return Fail(error, "resource data too large");
    current->code_page = Get32(image_, at + 8);
    current->data.assign(image_.substr(file_offset, size));
    out->push_back(*current);
    return true;
  }

  std::string_view image_;
  const Layout& layout_;
  std::uint32_t base_;   // file offset of the root directory
  std::uint32_t limit_;  // bytes of the section from there
  // Offsets of the directories already entered by this reader.
  std::set<std::uint32_t> seen_;
  std::uint64_t copied_ = 0;
};

// The section holding the resource directory, or -1.
int ResourceSection(const Layout& layout) {
  // Returns -1 when there is no resource entry or its address is 0, the index of the section whose
  // raw data holds that address, or -2 when none does; callers treat -1 as no resources and -2 as
  // an error.
  if (layout.directories.size() <= kDirectoryResource) return -1;
  const DataDirectory& d = layout.directories[kDirectoryResource];
  if (d.address == 0) return -1;
  for (std::size_t i = 0; i < layout.sections.size(); ++i) {
    const Section& s = layout.sections[i];
    if (d.address >= s.virtual_address && d.address - s.virtual_address < s.raw_size) {
      return static_cast<int>(i);
    }
  }
  return -2;
}

// The bytes of a resource section whose first byte lies at `rva`.
std::string BuildTree(const std::vector<Resource>& sorted, std::uint32_t rva) {
  // Directory tables first (root, types, names), then the data entries,
  // the name strings, and the data, each item aligned to 8.
  struct NameDir {
    std::size_t first, count;  // languages: indexes into sorted
  };
  struct TypeDir {
    std::vector<NameDir> names;
  };
  std::vector<TypeDir> types;
  // sorted is ordered by type, then name, then language, so each type, and each name within it, is
  // one contiguous run; a new run starts where the value differs from the previous one.
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    if (i == 0 || !(sorted[i].type == sorted[i - 1].type)) {
      types.push_back({});
    }
    TypeDir& t = types.back();
    if (t.names.empty() || !(sorted[i].name == sorted[t.names.back().first].name)) {
      t.names.push_back({i, 0});
    }
    ++t.names.back().count;
  }
  // A directory table is 16 bytes plus 8 per entry. With one resource: root at 0 (24 bytes), type
  // table at 24, name table at 48, data entries at 72, so the data starts at 88.
  auto table = [](std::size_t entries) { return static_cast<std::uint32_t>(16 + 8 * entries); };
  std::uint32_t size = table(types.size());
  std::vector<std::uint32_t> type_at, name_at;
  for (const TypeDir& t : types) {
    type_at.push_back(size);
    size += table(t.names.size());
  }
  for (const TypeDir& t : types) {
    for (const NameDir& n : t.names) {
      name_at.push_back(size);
      size += table(n.count);
    }
  }
  const std::uint32_t entries_at = size;
  size += static_cast<std::uint32_t>(16 * sorted.size());
  // Each distinct name string once.
  std::map<std::u16string, std::uint32_t> strings;
  // Each distinct text is stored once, shared by types and names, as a 16-bit length and its code
  // units, at the offset name_field later reads back.
  auto add_string = [&](const Name& n) {
    if (n.IsNumber() || strings.count(n.text) != 0) return;
    strings[n.text] = size;
    size += static_cast<std::uint32_t>(2 + 2 * n.text.size());
  };
  for (const Resource& r : sorted) {
    add_string(r.type);
    add_string(r.name);
  }
  std::vector<std::uint32_t> data_at;
  for (const Resource& r : sorted) {
    // Each resource's data starts on an 8-byte boundary.
    size = AlignUp(size, 8);
    data_at.push_back(size);
    size += static_cast<std::uint32_t>(r.data.size());
  }
  // Zero-filled, so the reserved header fields and all padding stay 0; only the counts, entries,
  // strings and data are written below.
  std::string out(AlignUp(size, 8), '\0');
  auto put_table = [&](std::uint32_t at, std::uint16_t named, std::uint16_t ids) {
    Put16(&out, at + 12, named);
    Put16(&out, at + 14, ids);
  };
  // String names point at their text with the high bit set; numeric names are the id itself.
  auto name_field = [&](const Name& n) {
    return n.IsNumber() ? std::uint32_t{n.id} : (strings[n.text] | kSubdirectory);
  };
  auto count_named = [](auto begin, auto end, auto get) {
    std::uint16_t c = 0;
    for (auto it = begin; it != end; ++it) c += get(*it).IsNumber() ? 0 : 1;
    return c;
  };
  std::uint16_t named_types = count_named(types.begin(), types.end(), [&](const TypeDir& t) -> const Name& {
    return sorted[t.names.front().first].type;
  });
  // The root and each type table give named and id entry counts separately; NameLess puts named
  // entries first, matching the order the entries are written in.
  put_table(0, named_types, static_cast<std::uint16_t>(types.size() - named_types));
  std::size_t name_index = 0;
  for (std::size_t ti = 0; ti < types.size(); ++ti) {
    const TypeDir& t = types[ti];
    Put32(&out, 16 + ti * 8, name_field(sorted[t.names.front().first].type));
    Put32(&out, 16 + ti * 8 + 4, type_at[ti] | kSubdirectory);
    std::uint16_t named = count_named(t.names.begin(), t.names.end(), [&](const NameDir& n) -> const Name& {
      return sorted[n.first].name;
    });
    put_table(type_at[ti], named, static_cast<std::uint16_t>(t.names.size() - named));
    for (std::size_t ni = 0; ni < t.names.size(); ++ni, ++name_index) {
      const NameDir& n = t.names[ni];
      const std::uint32_t e = type_at[ti] + 16 + static_cast<std::uint32_t>(ni) * 8;
      Put32(&out, e, name_field(sorted[n.first].name));
      Put32(&out, e + 4, name_at[name_index] | kSubdirectory);
      // Language tables hold only id entries, one per resource in the run.
      put_table(name_at[name_index], 0, static_cast<std::uint16_t>(n.count));
      for (std::size_t li = 0; li < n.count; ++li) {
        const std::size_t r = n.first + li;
        const std::uint32_t le = name_at[name_index] + 16 + static_cast<std::uint32_t>(li) * 8;
        Put32(&out, le, sorted[r].language);
        // Without the high bit, this offset points to a data entry, the leaf.
        Put32(&out, le + 4, entries_at + static_cast<std::uint32_t>(r) * 16);
      }
    }
  }
  for (std::size_t r = 0; r < sorted.size(); ++r) {
    const std::uint32_t e = entries_at + static_cast<std::uint32_t>(r) * 16;
    // Data entries hold RVAs, so the tree depends on rva and must be built for the address it will
    // occupy.
    Put32(&out, e, rva + data_at[r]);
    Put32(&out, e + 4, static_cast<std::uint32_t>(sorted[r].data.size()));
    Put32(&out, e + 8, sorted[r].code_page);
    std::memcpy(out.data() + data_at[r], sorted[r].data.data(), sorted[r].data.size());
  }
  // Strings are written last, at the offsets fixed while sizing.
  for (const auto& [text, at] : strings) {
    Put16(&out, at, static_cast<std::uint16_t>(text.size()));
    for (std::size_t k = 0; k < text.size(); ++k) Put16(&out, at + 2 + k * 2, text[k]);
  }
  return out;
}

std::uint32_t SectionEnd(const Section& s, std::uint32_t section_alignment) {
  // The section's end in memory, rounded up: VA 0x3000 with sizes 0x1200 at alignment 0x1000 ends
  // at 0x5000.
  return AlignUp(s.virtual_address + std::max(s.virtual_size, s.raw_size), section_alignment);
}

}  // namespace

bool ReadResources(std::string_view image, const Layout& layout,
                   std::vector<Resource>* resources, std::string* error) {
  const int index = ResourceSection(layout);
  if (index == -1) {
    resources->clear();
    return true;
  }
  if (index < 0) return Fail(error, "the resource directory lies in no section's data");
  const Section& s = layout.sections[static_cast<std::size_t>(index)];
  const std::uint32_t rva = layout.directories[kDirectoryResource].address;
  // The tree is read from the directory's place in the section's raw data: for a section at VA
  // 0x5000, raw offset 0x3000 and raw size 0x800, with the directory at 0x5100, base is 0x3100 and
  // limit 0x700.
  const std::uint32_t base = s.raw_offset + (rva - s.virtual_address);
  TreeReader reader(image, layout, base, s.raw_size - (rva - s.virtual_address));
  return reader.Read(resources, error);
}

// Replaces the image's whole resource set. The tree is rewritten in the existing resource section
// when it can be, otherwise appended as a new .rsrc section. The overlay follows, and the symbol
// pointer, data directories, SizeOfImage, SizeOfInitializedData and checksum are updated in the
// copy written to *out.
bool WriteResources(std::string_view image, const std::vector<Resource>& resources,
                    std::string* out, std::string* error) {
  Layout layout;
  if (!ParseLayout(image, &layout, error)) return false;
  if (layout.directories.size() <= kDirectoryResource) {
    return Fail(error, "PE image: no room for a resource directory entry");
  }
  // The full set in Windows' order; a later duplicate replaces an earlier one.
  auto less = [](const Resource& a, const Resource& b) {
    if (NameLess(a.type, b.type)) return true;
    if (NameLess(b.type, a.type)) return false;
    if (NameLess(a.name, b.name)) return true;
    if (NameLess(b.name, a.name)) return false;
    return a.language < b.language;
  };
  std::vector<Resource> sorted;
  sorted.reserve(resources.size());
  // Reversed first so that, after the stable sort, the later of two equal keys comes first and
  // unique keeps it: [A v1, A v2] becomes [A v2, A v1], and v2 survives.
  for (auto it = resources.rbegin(); it != resources.rend(); ++it) sorted.push_back(*it);
  std::stable_sort(sorted.begin(), sorted.end(), less);
  sorted.erase(std::unique(sorted.begin(), sorted.end(),
                           [&](const Resource& a, const Resource& b) {
                             return !less(a, b) && !less(b, a);
                           }),
               sorted.end());
  std::uint64_t total = 0;
  // This size estimate allows 64 bytes per resource for its table entries and padding.
  for (const Resource& r : sorted) total += r.data.size() + 64;
  if (total > kMaxResourceBytes) return Fail(error, "resources too large for an image");

  const int index = ResourceSection(layout);
  // A result of -1 falls through to adding a new section.
  if (index == -2) return Fail(error, "the resource directory lies in no section's data");
  // The overlay: whatever follows the sections, less a certificate table.
  std::string overlay(image.substr(layout.end_of_sections));
  if (layout.certificate_size != 0 && layout.certificate_offset >= layout.end_of_sections) {
    overlay.erase(layout.certificate_offset - layout.end_of_sections, layout.certificate_size);
  }
  // max_end is the first virtual address past the headers and every section, where a new section
  // goes.
  std::uint32_t max_end = AlignUp(layout.size_of_headers, layout.section_alignment);
  for (const Section& s : layout.sections) {
    max_end = std::max(max_end, SectionEnd(s, layout.section_alignment));
  }
  std::string result;
  std::uint32_t tree_rva = 0;
  std::uint32_t tree_size = 0;
  std::int64_t initialized_delta = 0;
  bool placed = false;
  if (index >= 0) {
    const Section& s = layout.sections[static_cast<std::size_t>(index)];
    // The section can change size only if its raw data ends the section data, no section lies
    // above it in memory, and no other section's raw data reaches past its start.
    bool last = s.raw_offset + s.raw_size == layout.end_of_sections;
    std::uint32_t next_va = 0xffffffffu;
    for (const Section& other : layout.sections) {
      if (&other == &s) continue;
      if (other.virtual_address > s.virtual_address) {
        last = false;
        next_va = std::min(next_va, other.virtual_address);
      }
      // Cutting the file at this section's data would cut the data of any
      // other section that reaches past its start, overlapping it or not.
      if (other.raw_size != 0 && std::uint64_t{other.raw_offset} + other.raw_size > s.raw_offset) {
        last = false;
      }
    }
    const std::string tree = BuildTree(sorted, s.virtual_address);
    const std::uint32_t tree_raw = AlignUp(static_cast<std::uint32_t>(tree.size()), layout.file_alignment);
    const bool whole = layout.directories[kDirectoryResource].address == s.virtual_address;
    // Rewritten in place only when the directory starts the section, and either the section can
    // change size or the tree fits both its raw data and the gap before the next section in
    // memory.
    if (whole && (last || (tree.size() <= s.raw_size && tree.size() <= next_va - s.virtual_address))) {
      std::uint32_t new_raw = last ? tree_raw : s.raw_size;
      // A last section is cut off and replaced by the tree padded to the file alignment; otherwise
      // the file up to end_of_sections is kept, and the section's raw data is zeroed and
      // overwritten.
      result.assign(image.substr(0, last ? s.raw_offset : layout.end_of_sections));
      if (!last) {
        std::memset(result.data() + s.raw_offset, 0, s.raw_size);
        std::memcpy(result.data() + s.raw_offset, tree.data(), tree.size());
      } else {
        result += tree;
        result.resize(std::size_t{s.raw_offset} + new_raw, '\0');
      }
      // VirtualSize becomes the tree size and SizeOfRawData the new raw size.
      Put32(&result, s.header_offset + 8, static_cast<std::uint32_t>(tree.size()));
      Put32(&result, s.header_offset + 16, new_raw);
      // For example, a raw size going from 0x800 to 0xA00 adds 0x200 to SizeOfInitializedData.
      initialized_delta = std::int64_t{new_raw} - s.raw_size;
      tree_rva = s.virtual_address;
      tree_size = static_cast<std::uint32_t>(tree.size());
      placed = true;
    }
  }
  // A new section needs a free 40-byte slot after the table and before the first raw data, all
  // zero so nothing else lives there. A resource section that could not be rewritten stays in the
  // image, no longer referenced by the directory.
  if (!placed) {
    const std::uint32_t count = static_cast<std::uint32_t>(layout.sections.size());
    const std::uint32_t header = layout.section_table_offset + count * kSectionHeaderSize;
    std::uint32_t first_raw = layout.size_of_headers;
    for (const Section& s : layout.sections) {
      if (s.raw_size != 0) first_raw = std::min(first_raw, s.raw_offset);
    }
    if (count + 1 > kMaxSections || std::uint64_t{header} + kSectionHeaderSize > first_raw ||
        image.substr(header, kSectionHeaderSize).find_first_not_of('\0') != std::string_view::npos) {
      return Fail(error, "PE image: no room in the section table for a new resource section");
    }
    tree_rva = max_end;
    const std::string tree = BuildTree(sorted, tree_rva);
    // Placed after all existing raw data in the file and all sections in memory.
    const std::uint32_t raw_offset = AlignUp(layout.end_of_sections, layout.file_alignment);
    const std::uint32_t raw = AlignUp(static_cast<std::uint32_t>(tree.size()), layout.file_alignment);
    // Both the new virtual end and the new file end must stay within 2 GB.
    if (std::uint64_t{tree_rva} + raw > 0x80000000ull || std::uint64_t{raw_offset} + raw > 0x80000000ull) {
      return Fail(error, "resources too large for an image");
    }
    result.assign(image.substr(0, layout.end_of_sections));
    result.resize(raw_offset, '\0');
    result += tree;
    result.resize(std::size_t{raw_offset} + raw, '\0');
    std::string h(kSectionHeaderSize, '\0');
    std::memcpy(h.data(), ".rsrc", 5);
    Put32(&h, 8, static_cast<std::uint32_t>(tree.size()));
    Put32(&h, 12, tree_rva);
    Put32(&h, 16, raw);
    Put32(&h, 20, raw_offset);
    Put32(&h, 36, 0x40000040u);  // initialized data, readable
    result.replace(header, kSectionHeaderSize, h);
    Put16(&result, layout.file_header_offset + 2, static_cast<std::uint16_t>(count + 1));
    initialized_delta = raw;
    tree_size = static_cast<std::uint32_t>(tree.size());
  }
  // A COFF symbol table (and the string table after it, which long section
  // names point into) lies in the overlay: its pointer moves with it.
  const std::uint32_t symbols = Get32(image, layout.file_header_offset + 8);
  if (symbols >= layout.end_of_sections && symbols < image.size()) {
    // The pointer shifts by how much the data before the overlay changed, less a certificate cut
    // from before it: end_of_sections 0x5000, a new length of 0x5400 and symbols at 0x6000 give
    // 0x6400.
    std::int64_t moved = std::int64_t{symbols} + std::int64_t(result.size()) - layout.end_of_sections;
    if (layout.certificate_size != 0 && layout.certificate_offset >= layout.end_of_sections &&
        layout.certificate_offset < symbols) {
      moved -= layout.certificate_size;
    }
    Put32(&result, layout.file_header_offset + 8, static_cast<std::uint32_t>(moved));
  }
  result += overlay;
  const std::size_t dir = layout.data_directory_offset + kDirectoryResource * 8;
  Put32(&result, dir, tree_rva);
  Put32(&result, dir + 4, tree_size);
  // Any certificate entry is zeroed, since its table is no longer in the file.
  if (layout.certificate_directory_offset != 0) {
    Put32(&result, layout.certificate_directory_offset, 0);
    Put32(&result, layout.certificate_directory_offset + 4, 0);
  }
  // SizeOfImage from the section table as it now stands.
  std::uint32_t size_of_image = AlignUp(layout.size_of_headers, layout.section_alignment);
  // Read from result, so a section added or resized above is counted.
  const std::uint32_t section_count = Get16(result, layout.file_header_offset + 2);
  for (std::uint32_t i = 0; i < section_count; ++i) {
    const std::uint32_t h = layout.section_table_offset + i * kSectionHeaderSize;
    size_of_image = std::max(
        size_of_image, AlignUp(Get32(result, h + 12) + std::max(Get32(result, h + 8), Get32(result, h + 16)),
                               layout.section_alignment));
  }
  Put32(&result, layout.size_of_image_offset, size_of_image);
  // Clamped at 0 so a shrinking section cannot wrap the field.
  const std::int64_t initialized = std::int64_t{layout.size_of_initialized_data} + initialized_delta;
  Put32(&result, layout.size_of_initialized_data_offset,
        static_cast<std::uint32_t>(std::max<std::int64_t>(initialized, 0)));
  // A zero checksum is left as zero; otherwise the field is cleared and recomputed over the
  // finished image.
  if (layout.checksum != 0) {
    Put32(&result, layout.checksum_offset, 0);
    Put32(&result, layout.checksum_offset, ComputeChecksum(result, layout.checksum_offset));
  }
  *out = std::move(result);
  return true;
}

}  // namespace ovsetup::platform::host::pe
