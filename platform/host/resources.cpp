// The library's embedded resources: a table the build's resources (and
// tests) register into, looked up by name and type without regard to case,
// as FindResourceA does.
//
// With nothing registered the module has no resources at all, which
// Windows tells apart (kErrorResourceDataNotFound, as for an image without
// a resource section). A handle is the number of the registration it found; one that is
// unregistered or replaced later reads as no resource (size 0, no bytes),
// so a stale handle never reaches freed data.
#include <map>
#include <mutex>
#include <string>

#include "platform/host/host_platform.h"

namespace ovsetup::platform::host {
namespace {

struct Entry {
  std::string name;
  std::string type;
  const unsigned char* data = nullptr;
  std::size_t size = 0;
};

struct Table {
  std::mutex mutex;
  std::map<ResourceHandle, Entry> entries;
  ResourceHandle next = 1;
};

// Built on first use, so that resources registering themselves during
// static initialisation find it ready whatever the order of the files.
Table& Registered() {
  static Table table;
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
  t.entries[t.next++] = Entry{std::string(resource.name), std::string(resource.type),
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
