// ELF files from any bytes: the branding section either found, absent,
// refused as no ELF file, or refused as malformed with a message; what is
// found lies inside the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/host/elf_section.h"

namespace host = ovsetup::platform::host;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view image(reinterpret_cast<const char*>(data), size);
  std::string section, error;
  switch (host::ReadElfSection(image, ".ovsetup.branding", &section, &error)) {
    case host::ElfSectionResult::kFound:
      if (section.empty() || section.size() > size || image.find(section) == std::string_view::npos) {
        std::abort();
      }
      break;
    case host::ElfSectionResult::kMalformed:
      if (error.empty()) std::abort();
      break;
    case host::ElfSectionResult::kAbsent:
    case host::ElfSectionResult::kNotElf:
      break;
  }
  return 0;
}
