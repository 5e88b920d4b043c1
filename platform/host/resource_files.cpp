// Module files' resources on the simulated machine: a data-file module is
// the file's resource tree, read once when it is loaded; an update keeps
// the pending set of resources and writes the file only at its end.
#include <algorithm>
#include <fstream>
#include <iterator>

#include "platform/host/host_platform.h"
#include "platform/host/paths.h"
#include "platform/resources.h"

namespace ovsetup::platform::host {
namespace fs = std::filesystem;

namespace {

constexpr std::uintmax_t kMaxImageSize = 512u << 20;
constexpr std::uint32_t kPlatformWin32Windows = 1;  // the Windows 9x family

bool SameName(const pe::Name& a, const pe::Name& b) {
  return !pe::NameLess(a, b) && !pe::NameLess(b, a);
}

pe::Name ToName(const ResourceId& id) { return pe::NameFromAnsi(id.number, id.name); }

ResourceId ToId(const pe::Name& name) {
  return name.IsNumber() ? ResourceId::Number(name.id) : ResourceId::Named(pe::NameToAnsi(name));
}

bool Matches(const pe::Resource& r, const pe::Name& type, const pe::Name& name,
             std::uint16_t language) {
  return SameName(r.type, type) && SameName(r.name, name) && r.language == language;
}

}  // namespace

WinError HostResourceFiles::ReadImage(std::string_view path, fs::path* real, std::string* image) {
  Machine* m = owner_.CurrentMachine();
  if (m == nullptr) return kErrorNotReady;
  if (WinError e = ResolvePath(*m, path, real)) return e;
  std::error_code ec;
  const fs::file_status status = fs::status(*real, ec);
  if (!fs::exists(status)) {
    return fs::is_directory(real->parent_path(), ec) ? kErrorFileNotFound : kErrorPathNotFound;
  }
  if (fs::is_directory(status)) return kErrorAccessDenied;
  const std::uintmax_t size = fs::file_size(*real, ec);
  if (ec) return kErrorAccessDenied;
  if (size > kMaxImageSize) return kErrorBadExeFormat;
  std::ifstream in(*real, std::ios::binary);
  if (!in) return kErrorAccessDenied;
  image->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return kErrorReadFault;
  return kErrorSuccess;
}

const HostResourceFiles::Loaded* HostResourceFiles::Find(DataModuleHandle module) const {
  auto it = loaded_.find(module);
  return it == loaded_.end() ? nullptr : &it->second;
}

WinError HostResourceFiles::LoadDataFile(std::string_view path, DataModuleHandle* module) {
  if (module == nullptr) return kErrorInvalidParameter;
  fs::path real;
  std::string image;
  if (WinError e = ReadImage(path, &real, &image)) return e;
  pe::Layout layout;
  std::string why;
  if (!pe::ParseLayout(image, &layout, &why)) return kErrorBadExeFormat;
  Loaded loaded;
  // The loader maps a file whose resource tree is broken; only looking
  // into the tree fails.
  loaded.tree_readable = pe::ReadResources(image, layout, &loaded.resources, &why);
  std::lock_guard lock(mutex_);
  const DataModuleHandle handle = next_;
  next_ += 0x10000;
  loaded_.emplace(handle, std::move(loaded));
  *module = handle;
  return kErrorSuccess;
}

WinError HostResourceFiles::FreeDataFile(DataModuleHandle module) {
  std::lock_guard lock(mutex_);
  return loaded_.erase(module) != 0 ? kErrorSuccess : kErrorInvalidHandle;
}

WinError HostResourceFiles::EnumResourceTypesA(DataModuleHandle module,
                                               std::vector<ResourceId>* types) {
  std::lock_guard lock(mutex_);
  const Loaded* l = Find(module);
  if (l == nullptr) return kErrorInvalidHandle;
  if (!l->tree_readable || l->resources.empty()) return kErrorResourceDataNotFound;
  std::vector<ResourceId> out;
  const pe::Name* last = nullptr;
  for (const pe::Resource& r : l->resources) {
    if (last == nullptr || !SameName(*last, r.type)) out.push_back(ToId(r.type));
    last = &r.type;
  }
  *types = std::move(out);
  return kErrorSuccess;
}

WinError HostResourceFiles::EnumResourceNamesA(DataModuleHandle module, const ResourceId& type,
                                               std::vector<ResourceId>* names) {
  std::lock_guard lock(mutex_);
  const Loaded* l = Find(module);
  if (l == nullptr) return kErrorInvalidHandle;
  if (!l->tree_readable || l->resources.empty()) return kErrorResourceDataNotFound;
  const pe::Name wanted = ToName(type);
  std::vector<ResourceId> out;
  const pe::Name* last = nullptr;
  for (const pe::Resource& r : l->resources) {
    if (!SameName(r.type, wanted)) continue;
    if (last == nullptr || !SameName(*last, r.name)) out.push_back(ToId(r.name));
    last = &r.name;
  }
  if (out.empty()) return kErrorResourceTypeNotFound;
  *names = std::move(out);
  return kErrorSuccess;
}

WinError HostResourceFiles::EnumResourceLanguagesA(DataModuleHandle module,
                                                   const ResourceId& type, const ResourceId& name,
                                                   std::vector<std::uint16_t>* languages) {
  std::lock_guard lock(mutex_);
  const Loaded* l = Find(module);
  if (l == nullptr) return kErrorInvalidHandle;
  if (!l->tree_readable || l->resources.empty()) return kErrorResourceDataNotFound;
  const pe::Name wanted_type = ToName(type), wanted_name = ToName(name);
  bool type_seen = false;
  std::vector<std::uint16_t> out;
  for (const pe::Resource& r : l->resources) {
    if (!SameName(r.type, wanted_type)) continue;
    type_seen = true;
    if (SameName(r.name, wanted_name)) out.push_back(r.language);
  }
  if (!type_seen) return kErrorResourceTypeNotFound;
  if (out.empty()) return kErrorResourceNameNotFound;
  *languages = std::move(out);
  return kErrorSuccess;
}

WinError HostResourceFiles::LoadResourceData(DataModuleHandle module, const ResourceId& type,
                                             const ResourceId& name, std::uint16_t language,
                                             std::string* data) {
  std::vector<std::uint16_t> languages;
  if (WinError e = EnumResourceLanguagesA(module, type, name, &languages)) return e;
  std::lock_guard lock(mutex_);
  const Loaded* l = Find(module);
  if (l == nullptr) return kErrorInvalidHandle;
  const pe::Name wanted_type = ToName(type), wanted_name = ToName(name);
  for (const pe::Resource& r : l->resources) {
    if (Matches(r, wanted_type, wanted_name, language)) {
      *data = r.data;
      return kErrorSuccess;
    }
  }
  return kErrorResourceLangNotFound;
}

bool HostResourceFiles::HasUpdateResource() {
  Machine* m = owner_.CurrentMachine();
  return m != nullptr && m->version.platform_id != kPlatformWin32Windows;
}

WinError HostResourceFiles::BeginUpdateResourceA(std::string_view path, bool delete_existing,
                                                 ResourceUpdateHandle* update) {
  if (update == nullptr) return kErrorInvalidParameter;
  if (!HasUpdateResource()) return kErrorCallNotImplemented;
  fs::path real;
  std::string image;
  if (WinError e = ReadImage(path, &real, &image)) return e;
  // The file is opened for writing, as Windows does: a read-only file
  // fails here rather than at the end.
  std::error_code ec;
  if ((fs::status(real, ec).permissions() & fs::perms::owner_write) == fs::perms::none) {
    return kErrorAccessDenied;
  }
  pe::Layout layout;
  std::string why;
  if (!pe::ParseLayout(image, &layout, &why)) return kErrorBadExeFormat;
  PendingUpdate pending;
  pending.file = real;
  if (!delete_existing && !pe::ReadResources(image, layout, &pending.resources, &why)) {
    return kErrorInvalidData;
  }
  std::lock_guard lock(mutex_);
  const ResourceUpdateHandle handle = next_;
  next_ += 0x10000;
  updates_.emplace(handle, std::move(pending));
  *update = handle;
  return kErrorSuccess;
}

WinError HostResourceFiles::UpdateResourceA(ResourceUpdateHandle update, const ResourceId& type,
                                            const ResourceId& name, std::uint16_t language,
                                            std::string_view data, bool remove) {
  std::lock_guard lock(mutex_);
  auto it = updates_.find(update);
  if (it == updates_.end()) return kErrorInvalidHandle;
  if ((type.IsNumber() && type.number == 0) || (name.IsNumber() && name.number == 0)) {
    return kErrorInvalidParameter;
  }
  std::vector<pe::Resource>& resources = it->second.resources;
  const pe::Name t = ToName(type), n = ToName(name);
  auto found = std::find_if(resources.begin(), resources.end(),
                            [&](const pe::Resource& r) { return Matches(r, t, n, language); });
  if (remove && data.empty()) {
    if (found != resources.end()) resources.erase(found);
    return kErrorSuccess;
  }
  if (found != resources.end()) {
    found->data.assign(data);
    return kErrorSuccess;
  }
  pe::Resource added;
  added.type = t;
  added.name = n;
  added.language = language;
  added.data.assign(data);
  resources.push_back(std::move(added));
  return kErrorSuccess;
}

WinError HostResourceFiles::EndUpdateResourceA(ResourceUpdateHandle update, bool discard) {
  PendingUpdate pending;
  {
    std::lock_guard lock(mutex_);
    auto it = updates_.find(update);
    if (it == updates_.end()) return kErrorInvalidHandle;
    pending = std::move(it->second);
    updates_.erase(it);
  }
  if (discard) return kErrorSuccess;
  // The file is read again now: the update applies to it as it stands.
  std::error_code ec;
  if (!fs::is_regular_file(pending.file, ec)) return kErrorFileNotFound;
  std::ifstream in(pending.file, std::ios::binary);
  if (!in) return kErrorAccessDenied;
  const std::string image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return kErrorReadFault;
  std::string written, why;
  if (!pe::WriteResources(image, pending.resources, &written, &why)) return kErrorBadExeFormat;
  if (!ReplaceFileContents(pending.file, written, &why)) return kErrorWriteFault;
  return kErrorSuccess;
}

}  // namespace ovsetup::platform::host
