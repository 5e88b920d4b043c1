// The library's embedded resources: a table the build's resources (and
// tests) register into, looked up by name and type without regard to case,
// as FindResourceA does.
//
// With nothing registered the module has no resources at all, which
// Windows tells apart (kErrorResourceDataNotFound, as for an image without
// a resource section). A handle is the number of the registration it found; one that is
// unregistered or replaced later reads as no resource (size 0, no bytes),
// so a stale handle never reaches freed data.
//
// A branded copy of the library carries its "branding" document in the ELF
// section .ovsetup.branding of its own file (one that is not loaded into
// memory): it is the RCDATA resource "branding", type "#10" as
// FindResourceA reads the number.
#include <dlfcn.h>

#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "platform/host/elf_section.h"
#include "platform/host/host_platform.h"

namespace ovsetup::platform::host {
namespace {

struct LoadedResource {
  std::string name;
  std::string type;
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

struct Table {
  std::mutex mutex;
  std::map<ResourceHandle, LoadedResource> entries;
  ResourceHandle next = 1;
};

constexpr char kBrandingSection[] = ".ovsetup.branding";
// A branding document is a few kilobytes; this bounds what a damaged file
// can make the library read.
constexpr std::size_t kMaxBrandingBytes = 16u << 20;

// The branding section of the file this code is linked into, read once:
// the file does not change while it is loaded. Empty when there is none or
// the file cannot be read as ELF.
const std::string& OwnBranding() {
  static const std::string bytes = [] {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&OwnBranding), &info) == 0 ||
        info.dli_fname == nullptr) {
      return std::string();
    }
    std::ifstream file(info.dli_fname, std::ios::binary);
    if (!file) return std::string();
    file.seekg(0, std::ios::end);
    const std::streamoff end = file.tellg();
    if (end <= 0) return std::string();
    const ElfReadAt read = [&file](std::uint64_t offset, std::size_t size, std::string* out) {
      out->assign(size, '\0');
      file.clear();
      file.seekg(static_cast<std::streamoff>(offset));
      file.read(out->data(), static_cast<std::streamsize>(size));
      return static_cast<std::size_t>(file.gcount()) == size;
    };
    std::string data, error;
    if (ReadElfSection(read, static_cast<std::uint64_t>(end), kBrandingSection,
                       kMaxBrandingBytes, &data, &error) != ElfSectionResult::kFound) {
      return std::string();
    }
    return data;
  }();
  return bytes;
}

// Built on first use, so that resources registering themselves during
// static initialisation find it ready whatever the order of the files.
Table& Registered() {
  static Table table;
  static const bool branded = [] {
    const std::string& branding = OwnBranding();
    if (branding.empty()) return false;
    table.entries[table.next++] = LoadedResource{
        "branding", "#10", reinterpret_cast<const unsigned char*>(branding.data()),
        branding.size()};
    return true;
  }();
  (void)branded;
  return table;
}

}  // namespace

void RegisterEmbeddedResource(const EmbeddedResource& resource) {
  Table& t = Registered();
  std::lock_guard lock(t.mutex);
  for (auto it = t.entries.begin(); it != t.entries.end(); ++it) {
    if (EqualsIgnoreCase(it->second.name, resource.name) &&
        EqualsIgnoreCase(it->second.type, resource.type)) {
      t.entries.erase(it);
      break;
    }
  }
  t.entries[t.next++] = LoadedResource{std::string(resource.name), std::string(resource.type),
                                       resource.data, resource.size};
}

void UnregisterEmbeddedResource(std::string_view name, std::string_view type) {
  Table& t = Registered();
  std::lock_guard lock(t.mutex);
  std::erase_if(t.entries, [&](const auto& item) {
    return EqualsIgnoreCase(item.second.name, name) && EqualsIgnoreCase(item.second.type, type);
  });
}

WinError HostResources::Find(std::string_view name, std::string_view type,
                             ResourceHandle* resource) {
  Table& t = Registered();
  std::lock_guard lock(t.mutex);
  if (t.entries.empty()) return kErrorResourceDataNotFound;
  bool type_found = false;
  for (const auto& [handle, entry] : t.entries) {
    if (!EqualsIgnoreCase(entry.type, type)) continue;
    type_found = true;
    if (EqualsIgnoreCase(entry.name, name)) {
      if (resource != nullptr) *resource = handle;
      return kErrorSuccess;
    }
  }
  return type_found ? kErrorResourceNameNotFound : kErrorResourceTypeNotFound;
}

std::uint32_t HostResources::Size(ResourceHandle resource) {
  Table& t = Registered();
  std::lock_guard lock(t.mutex);
  auto it = t.entries.find(resource);
  // A resource is a 32-bit size in a module; none this large is compiled in.
  return it == t.entries.end() ? 0 : static_cast<std::uint32_t>(it->second.size);
}

const void* HostResources::Load(ResourceHandle resource) {
  Table& t = Registered();
  std::lock_guard lock(t.mutex);
  auto it = t.entries.find(resource);
  return it == t.entries.end() ? nullptr : it->second.data;
}

}  // namespace ovsetup::platform::host
