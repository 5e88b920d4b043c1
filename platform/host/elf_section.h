// One named section of an ELF file (32-bit or 64-bit, either byte order),
// read through its section headers with every offset and size checked
// against the file, so that a truncated or hostile file is refused rather
// than read past.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ovsetup::platform::host {

enum class ElfSectionResult { kFound, kAbsent, kNotElf, kMalformed };

// Reads `size` bytes at `offset` into *out; false when the file cannot give
// them.
using ElfReadAt = std::function<bool(std::uint64_t offset, std::size_t size, std::string* out)>;

// The bytes of the section called `name` in a file of `file_size` bytes.
// kNotElf for a file without the ELF signature; kMalformed, with *error
// saying why, for headers that do not fit the file; kAbsent when no
// section has the name (or the section has no bytes in the file).
// `max_size` bounds the section read.
[[nodiscard]] ElfSectionResult ReadElfSection(const ElfReadAt& read, std::uint64_t file_size,
                                              std::string_view name, std::size_t max_size,
                                              std::string* data, std::string* error);

// The same over a file held in memory.
[[nodiscard]] ElfSectionResult ReadElfSection(std::string_view image, std::string_view name,
                                              std::string* data, std::string* error);

}  // namespace ovsetup::platform::host
