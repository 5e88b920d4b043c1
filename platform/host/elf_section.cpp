/*
 * Finds one named section in an ELF file by reading its identification bytes, then the file
 * header, then the section headers and the section name table, asking a caller-given reader for
 * every range. Fields decodes the file's integers in its byte order, and Section keeps the few
 * header fields the search uses. Each offset and size is checked against file_size before the
 * reader is called. The in-memory overload wraps a string_view as that reader.
 */
#include "platform/host/elf_section.h"

#include <vector>

namespace ovsetup::platform::host {
namespace {

// Sections of this type take no bytes in the file, so a match of this type counts as absent and a
// name table of it is refused.
constexpr std::uint32_t kShtNoBits = 8;
constexpr std::uint16_t kShnXIndex = 0xFFFF;
// More section headers than any linker writes; a count beyond it is a
// hostile file, not a reason to read megabytes of headers.
constexpr std::uint64_t kMaxSections = 65536 * 4;

class Fields {
 public:
  Fields(std::string_view bytes, bool big_endian) : bytes_(bytes), big_endian_(big_endian) {}
  // Builds the value most significant byte first; for little-endian data it walks the bytes
  // backwards, so 34 12 at width 2 gives 0x1234. The caller keeps offset + width inside the bytes.
  [[nodiscard]] std::uint64_t At(std::size_t offset, std::size_t width) const {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      const std::size_t at = big_endian_ ? offset + i : offset + width - 1 - i;
      value = (value << 8) | static_cast<unsigned char>(bytes_[at]);
    }
    return value;
  }

 private:
  std::string_view bytes_;
  bool big_endian_;
};

struct Section {
  std::uint64_t name = 0, type = 0, offset = 0, size = 0, link = 0;
};

}  // namespace

ElfSectionResult ReadElfSection(const ElfReadAt& read, std::uint64_t file_size,
                                std::string_view name, std::size_t max_size, std::string* data,
                                std::string* error) {
  const auto malformed = [&](const char* why) {
    *error = why;
    return ElfSectionResult::kMalformed;
  };
  std::string ident;
  if (file_size < 16 || !read(0, 16, &ident) || ident.compare(0, 4, "\x7F" "ELF") != 0) {
    return ElfSectionResult::kNotElf;
  }
  // Class 1 is 32-bit and 2 is 64-bit; the next line refuses any other class.
  const bool is64 = ident[4] == 2;
  if (ident[4] != 1 && ident[4] != 2) return malformed("unknown ELF class");
  if (ident[5] != 1 && ident[5] != 2) return malformed("unknown ELF byte order");
  const bool big_endian = ident[5] == 2;
  const std::size_t header_size = is64 ? 64 : 52;
  std::string header;
  if (file_size < header_size || !read(0, header_size, &header)) {
    return malformed("the ELF header is cut short");
  }
  const Fields h(header, big_endian);
  const std::uint64_t shoff = is64 ? h.At(40, 8) : h.At(32, 4);
  const std::uint64_t shentsize = is64 ? h.At(58, 2) : h.At(46, 2);
  std::uint64_t shnum = is64 ? h.At(60, 2) : h.At(48, 2);
  std::uint64_t shstrndx = is64 ? h.At(62, 2) : h.At(50, 2);
  // A file with no section headers has no named sections, so this is absence, not a fault.
  if (shoff == 0) return ElfSectionResult::kAbsent;
  const std::size_t entry_size = is64 ? 64 : 40;
  // This also keeps shentsize above zero, which the divisions below need.
  if (shentsize < entry_size) return malformed("section headers smaller than their fields");

  // The first test compares index with how many entries fit after shoff, so index * shentsize
  // cannot overflow. With file_size 1000, shoff 900 and shentsize 64, indices 0 and 1 pass it, but
  // entry 1 starts at 964 with only 36 bytes left and is refused. Every call follows the shoff
  // check below, so file_size - shoff cannot wrap.
  const auto read_section = [&](std::uint64_t index, Section* s) {
    if (index > (file_size - shoff) / shentsize) return false;
    const std::uint64_t at = shoff + index * shentsize;
    std::string raw;
    if (at > file_size || file_size - at < entry_size || !read(at, entry_size, &raw)) return false;
    const Fields f(raw, big_endian);
    s->name = f.At(0, 4);
    s->type = f.At(4, 4);
    s->offset = is64 ? f.At(24, 8) : f.At(16, 4);
    s->size = is64 ? f.At(32, 8) : f.At(20, 4);
    s->link = is64 ? f.At(40, 4) : f.At(24, 4);
    return true;
  };
  // This must come before any read_section call, because that lambda subtracts shoff from
  // file_size.
  if (shoff >= file_size) return malformed("the section headers lie beyond the file");
  // Counts too large for the header's fields are kept in section 0.
  if (shnum == 0 || shstrndx == kShnXIndex) {
    Section zero;
    if (!read_section(0, &zero)) return malformed("section header 0 lies beyond the file");
    if (shnum == 0) shnum = zero.size;
    if (shstrndx == kShnXIndex) shstrndx = zero.link;
  }
  if (shnum > kMaxSections) return malformed("too many sections");
  // The whole header table must lie inside the file, so no entry the loop asks for can run past
  // its end.
  if (shnum > (file_size - shoff) / shentsize) {
    return malformed("the section headers lie beyond the file");
  }
  if (shstrndx >= shnum) return malformed("the section name table is not a section");
  Section names_section;
  if (!read_section(shstrndx, &names_section)) return malformed("a section header is cut short");
  // The name table is also held to 16 MiB, since it is read into memory whole.
  if (names_section.type == kShtNoBits || names_section.offset > file_size ||
      names_section.size > file_size - names_section.offset || names_section.size > 16 << 20) {
    return malformed("the section name table lies beyond the file");
  }
  std::string names;
  if (!read(names_section.offset, static_cast<std::size_t>(names_section.size), &names)) {
    return malformed("the section name table cannot be read");
  }
  // The first section with a matching name decides the result; later ones with the same name are
  // never looked at.
  for (std::uint64_t i = 0; i < shnum; ++i) {
    Section s;
    if (!read_section(i, &s)) return malformed("a section header is cut short");
    if (s.name >= names.size()) return malformed("a section name lies beyond the name table");
    const std::size_t end = names.find('\0', static_cast<std::size_t>(s.name));
    if (end == std::string::npos) return malformed("a section name has no end");
    if (std::string_view(names).substr(s.name, end - s.name) != name) continue;
    // A matching section with no bytes ends the search as absent, even if a later section has the
    // same name.
    if (s.type == kShtNoBits || s.size == 0) return ElfSectionResult::kAbsent;
    if (s.offset > file_size || s.size > file_size - s.offset) {
      return malformed("the section lies beyond the file");
    }
    if (s.size > max_size) return malformed("the section is larger than allowed");
    std::string bytes;
    if (!read(s.offset, static_cast<std::size_t>(s.size), &bytes)) {
      return malformed("the section cannot be read");
    }
    *data = std::move(bytes);
    return ElfSectionResult::kFound;
  }
  return ElfSectionResult::kAbsent;
}

ElfSectionResult ReadElfSection(std::string_view image, std::string_view name, std::string* data,
                                std::string* error) {
  const ElfReadAt read = [image](std::uint64_t offset, std::size_t size, std::string* out) {
    if (offset > image.size() || size > image.size() - offset) return false;
    out->assign(image.substr(static_cast<std::size_t>(offset), size));
    return true;
  };
  // The section may be as large as the image itself, so only the bounds checks can refuse it.
  return ReadElfSection(read, image.size(), name, image.size(), data, error);
}

}  // namespace ovsetup::platform::host
