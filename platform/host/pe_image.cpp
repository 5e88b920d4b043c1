// PE images as bytes (see pe_image.h).
#include "platform/host/pe_image.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <tuple>

namespace ovsetup::platform::host::pe {
namespace {

constexpr std::uint16_t kMagic32 = 0x10b;
constexpr std::uint16_t kMagic64 = 0x20b;
constexpr std::uint32_t kMaxSections = 96;  // the loader's own limit
constexpr std::uint32_t kSectionHeaderSize = 40;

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
[[maybe_unused]] void Put32(std::string* b, std::size_t at, std::uint32_t v) {
  Put16(b, at, static_cast<std::uint16_t>(v & 0xffff));
  Put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}
// Whether [offset, offset + size) lies in a buffer of `total` bytes.
bool Within(std::uint64_t offset, std::uint64_t size, std::uint64_t total) {
  return offset <= total && size <= total - offset;
}
[[maybe_unused]] std::uint32_t AlignUp(std::uint32_t value, std::uint32_t alignment) {
  return alignment == 0 ? value : (value + alignment - 1) / alignment * alignment;
}

bool Fail(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return false;
}

}  // namespace

bool ParseLayout(std::string_view image, Layout* layout, std::string* error) {
  const std::uint64_t total = image.size();
  if (total < 0x40 || image[0] != 'M' || image[1] != 'Z') {
    return Fail(error, "not a PE image: no MZ header");
  }
  Layout l;
  l.pe_offset = Get32(image, 0x3c);
  if (!Within(l.pe_offset, 24, total) || image.substr(l.pe_offset, 4) != std::string_view("PE\0\0", 4)) {
    return Fail(error, "not a PE image: no PE signature at the header's offset");
  }
  l.file_header_offset = l.pe_offset + 4;
  l.machine = Get16(image, l.file_header_offset);
  const std::uint32_t section_count = Get16(image, l.file_header_offset + 2);
  l.optional_header_size = Get16(image, l.file_header_offset + 16);
  l.optional_header_offset = l.file_header_offset + 20;
  if (section_count > kMaxSections) return Fail(error, "PE image: too many sections");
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
  const std::uint32_t directories_at = l.is64 ? 112 : 96;  // NumberOfRvaAndSizes at -4
  if (l.optional_header_size < directories_at) {
    return Fail(error, "PE image: the optional header is too small");
  }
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
  if (static_cast<std::uint64_t>(directory_count) * 8 > l.optional_header_size - directories_at) {
    return Fail(error, "PE image: the data directories do not fit the optional header");
  }
  l.data_directory_offset = o + directories_at;
  for (std::uint32_t i = 0; i < directory_count; ++i) {
    l.directories.push_back({Get32(image, l.data_directory_offset + i * 8),
                             Get32(image, l.data_directory_offset + i * 8 + 4)});
  }
  if (l.file_alignment == 0 || (l.file_alignment & (l.file_alignment - 1)) != 0 ||
      l.section_alignment == 0 || (l.section_alignment & (l.section_alignment - 1)) != 0 ||
      l.section_alignment < l.file_alignment) {
    return Fail(error, "PE image: bad section or file alignment");
  }
  l.section_table_offset = o + l.optional_header_size;
  if (!Within(l.section_table_offset, std::uint64_t{section_count} * kSectionHeaderSize, total)) {
    return Fail(error, "PE image: the section table is cut short");
  }
  const std::uint64_t headers_end =
      std::uint64_t{l.section_table_offset} + std::uint64_t{section_count} * kSectionHeaderSize;
  if (l.size_of_headers < headers_end || l.size_of_headers > total) {
    return Fail(error, "PE image: SizeOfHeaders does not cover the headers or lies outside the file");
  }
  l.end_of_sections = l.size_of_headers;
  for (std::uint32_t i = 0; i < section_count; ++i) {
    const std::uint32_t h = l.section_table_offset + i * kSectionHeaderSize;
    Section s;
    s.header_offset = h;
    s.name.assign(image.substr(h, 8));
    s.name.erase(std::find(s.name.begin(), s.name.end(), '\0'), s.name.end());
    s.virtual_size = Get32(image, h + 8);
    s.virtual_address = Get32(image, h + 12);
    s.raw_size = Get32(image, h + 16);
    s.raw_offset = Get32(image, h + 20);
    s.characteristics = Get32(image, h + 36);
    if (s.raw_size != 0) {
      if (!Within(s.raw_offset, s.raw_size, total)) {
        return Fail(error, "PE image: section " + std::to_string(i + 1) +
                               "'s raw data lies outside the file");
      }
      l.end_of_sections = std::max(l.end_of_sections, s.raw_offset + s.raw_size);
    }
    if (std::uint64_t{s.virtual_address} + std::max(s.virtual_size, s.raw_size) > 0xffffffffull) {
      return Fail(error, "PE image: section " + std::to_string(i + 1) + " lies past 4 GB");
    }
    l.sections.push_back(std::move(s));
  }
  if (directory_count > kDirectoryCertificate) {
    l.certificate_directory_offset = l.data_directory_offset + kDirectoryCertificate * 8;
    const DataDirectory& c = l.directories[kDirectoryCertificate];
    if (c.address != 0 || c.size != 0) {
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

std::string NameToAnsi(const Name& name) {
  std::string out;
  for (char16_t c : name.text) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  }
  return out;
}

Name NameFromAnsi(std::uint16_t id, std::string_view text) {
  Name n;
  n.id = text.empty() ? id : 0;
  for (char c : text) n.text.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return n;
}

bool NameLess(const Name& a, const Name& b) {
  if (a.IsNumber() != b.IsNumber()) return !a.IsNumber();
  if (a.IsNumber()) return a.id < b.id;
  auto upper = [](char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c;
  };
  return std::lexicographical_compare(a.text.begin(), a.text.end(), b.text.begin(), b.text.end(),
                                      [&](char16_t x, char16_t y) { return upper(x) < upper(y); });
}

bool ReadResources(std::string_view, const Layout&, std::vector<Resource>*, std::string* error) {
  return Fail(error, "not yet");
}
bool WriteResources(std::string_view, const std::vector<Resource>&, std::string*,
                    std::string* error) {
  return Fail(error, "not yet");
}

}  // namespace ovsetup::platform::host::pe
