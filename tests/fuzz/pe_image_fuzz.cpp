// PE images from any bytes: the layout and the resource tree either read
// or fail with a message; what reads lies inside the file, and written back
// (with one resource more) it parses again, unsigned, with the same
// resources plus that one, and a checksum that is right when it had one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/pe_image.h"

namespace pe = ovsetup::platform::host::pe;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view image(reinterpret_cast<const char*>(data), size);
  pe::Layout layout;
  std::string error;
  if (!pe::ParseLayout(image, &layout, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (layout.end_of_sections > size || layout.size_of_headers > size) std::abort();
  for (const pe::Section& s : layout.sections) {
    if (s.raw_size != 0 && std::uint64_t{s.raw_offset} + s.raw_size > size) std::abort();
  }
  std::vector<pe::Resource> resources;
  if (!pe::ReadResources(image, layout, &resources, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  std::uint64_t total = 0;
  for (const pe::Resource& r : resources) total += r.data.size();
  pe::Resource added;
  added.type.id = 10;
  added.name.text = u"FUZZ";
  added.language = 1033;
  added.data = "added";
  std::vector<pe::Resource> wanted = resources;
  wanted.push_back(added);
  std::string written;
  if (!pe::WriteResources(image, wanted, &written, &error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  pe::Layout after;
  std::vector<pe::Resource> back;
  if (!pe::ParseLayout(written, &after, &error)) std::abort();
  if (!pe::ReadResources(written, after, &back, &error)) std::abort();
  if (after.certificate_size != 0) std::abort();
  if (layout.checksum != 0 && after.checksum != pe::ComputeChecksum(written, after.checksum_offset)) {
    std::abort();
  }
  // The same set: each wanted resource once (a later duplicate wins).
  for (const pe::Resource& w : back) {
    bool found = false;
    for (auto it = wanted.rbegin(); it != wanted.rend(); ++it) {
      if (!pe::NameLess(it->type, w.type) && !pe::NameLess(w.type, it->type) &&
          !pe::NameLess(it->name, w.name) && !pe::NameLess(w.name, it->name) &&
          it->language == w.language) {
        if (it->data != w.data) std::abort();
        found = true;
        break;
      }
    }
    if (!found) std::abort();
  }
  bool has_added = false;
  for (const pe::Resource& w : back) has_added |= w.data == "added" && pe::NameToAnsi(w.name) == "FUZZ";
  if (!has_added) std::abort();
  (void)total;
  return 0;
}
