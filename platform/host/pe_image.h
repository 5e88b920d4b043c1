// Portable executable images (PE32 and PE32+) as bytes: the layout of the
// headers and sections, the image checksum, the resource tree, and a new
// image with a replaced set of resources. Pure functions over the file's
// bytes; every offset and size is checked against the file, so truncated
// or hostile input gives a message, never a read outside it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ovsetup::platform::host::pe {

inline constexpr std::uint32_t kDirectoryExport = 0;
inline constexpr std::uint32_t kDirectoryImport = 1;
inline constexpr std::uint32_t kDirectoryResource = 2;
inline constexpr std::uint32_t kDirectoryCertificate = 4;  // file offset, not an RVA
inline constexpr std::uint32_t kDirectoryRelocation = 5;

struct Section {
  std::string name;  // up to 8 characters, NULs dropped
  std::uint32_t virtual_address = 0;
  std::uint32_t virtual_size = 0;
  std::uint32_t raw_offset = 0;  // PointerToRawData
  std::uint32_t raw_size = 0;    // SizeOfRawData
  std::uint32_t characteristics = 0;
  std::uint32_t header_offset = 0;  // file offset of this entry of the section table
};

struct DataDirectory {
  std::uint32_t address = 0;  // an RVA (a file offset for the certificate table)
  std::uint32_t size = 0;
};

struct Layout {
  bool is64 = false;
  std::uint16_t machine = 0;
  std::uint32_t pe_offset = 0;               // of the "PE\0\0" signature
  std::uint32_t file_header_offset = 0;      // of the COFF file header
  std::uint32_t optional_header_offset = 0;
  std::uint16_t optional_header_size = 0;
  std::uint32_t section_table_offset = 0;
  std::uint32_t checksum = 0;
  std::uint32_t checksum_offset = 0;         // of the optional header's CheckSum
  std::uint32_t size_of_image_offset = 0;
  std::uint32_t size_of_initialized_data_offset = 0;
  std::uint32_t data_directory_offset = 0;   // of entry 0
  std::uint32_t certificate_directory_offset = 0;  // of entry 4; 0 when the header has none
  std::uint32_t certificate_offset = 0;      // the certificate table (0, 0 when unsigned)
  std::uint32_t certificate_size = 0;
  std::uint32_t size_of_headers = 0;
  std::uint32_t file_alignment = 0;
  std::uint32_t section_alignment = 0;
  std::uint32_t size_of_image = 0;
  std::uint32_t size_of_initialized_data = 0;
  std::uint32_t end_of_sections = 0;  // past the last raw data of any section (or the headers)
  std::vector<Section> sections;
  std::vector<DataDirectory> directories;  // NumberOfRvaAndSizes entries (at most 16)
};

// Strict: false with a message in *error for anything that is no PE image
// or whose headers, section table, data directories or certificate table
// lie outside the file. *layout is written only on success.
[[nodiscard]] bool ParseLayout(std::string_view image, Layout* layout, std::string* error);

// The image checksum as CheckSumMappedFile computes it: the 16-bit
// one's-complement sum of the file's words with the CheckSum field taken
// as zero, plus the file's length.
[[nodiscard]] std::uint32_t ComputeChecksum(std::string_view image, std::uint32_t checksum_offset);

// The file offset of `size` bytes at `rva`, when they lie in one section's
// raw data (or in the headers). False otherwise.
[[nodiscard]] bool RvaToOffset(const Layout& layout, std::uint32_t rva, std::uint32_t size,
                               std::uint32_t* offset);

// A resource type or name as the file holds it: a number when `text` is
// empty, else a UTF-16 name.
struct Name {
  std::uint16_t id = 0;
  std::u16string text;

  [[nodiscard]] bool IsNumber() const { return text.empty(); }
  friend bool operator==(const Name&, const Name&) = default;
};

struct Resource {
  Name type;
  Name name;
  std::uint16_t language = 0;
  std::uint32_t code_page = 0;
  std::string data;
};

// The resource tree, flattened: each type, then each of its names, then
// each of their languages, in the order of the directories. An image
// without a resource directory gives an empty list. False with a message
// for a tree with loops, entries outside the resource section or absurd
// counts.
[[nodiscard]] bool ReadResources(std::string_view image, const Layout& layout,
                                 std::vector<Resource>* resources, std::string* error);

// The image with its resources replaced by `resources` (the full new set;
// duplicates of a type, name and language keep the last). The tree is
// written in Windows' order (named entries before numbered, names without
// regard to case, ids and languages ascending), data aligned to 8. The old
// resource section is overwritten when it is the last section or the new
// one fits, else a new last section is added; an overlay after the last
// section is kept after the new one; a certificate table is dropped (the
// image becomes unsigned); a non-zero checksum is recomputed. An empty set
// leaves an empty root directory.
[[nodiscard]] bool WriteResources(std::string_view image,
                                  const std::vector<Resource>& resources, std::string* out,
                                  std::string* error);

// Windows' order of names: named (compared as upper case) before numbered.
[[nodiscard]] bool NameLess(const Name& a, const Name& b);

// Named resources in upper case ANSI as the A enumerations give them
// (non-ASCII characters as '?'), and back: a name given to UpdateResourceA
// is kept in upper case, as Windows keeps it.
[[nodiscard]] std::string NameToAnsi(const Name& name);
[[nodiscard]] Name NameFromAnsi(std::uint16_t id, std::string_view text);

}  // namespace ovsetup::platform::host::pe
