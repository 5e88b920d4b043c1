// The simulated registry: a tree of keys in the machine, reached through
// numbered handles. A 32-bit process on 64-bit Windows sees HKLM\SOFTWARE
// through the WOW64 redirector (SOFTWARE\WOW6432Node) unless it asks for the
// 64-bit view.
#include <algorithm>
#include <cstring>

#include "platform/host/host_platform.h"

namespace ovsetup::platform::host {
namespace {

constexpr const char* kRedirectNode = "WOW6432Node";

// Keys below HKLM\SOFTWARE that both views share.
const std::vector<std::vector<std::string>> kSharedKeys = {
    {"SOFTWARE", "Microsoft", "Windows NT", "CurrentVersion", "ProfileList"},
};

bool StartsWith(const std::vector<std::string>& path, const std::vector<std::string>& prefix) {
  if (path.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (!EqualsIgnoreCase(path[i], prefix[i])) return false;
  }
  return true;
}

std::string RootNameOf(RegKey key) {
  switch (key) {
    case kHkeyClassesRoot: return "HKEY_CLASSES_ROOT";
    case kHkeyCurrentUser: return "HKEY_CURRENT_USER";
    case kHkeyLocalMachine: return "HKEY_LOCAL_MACHINE";
    case kHkeyUsers: return "HKEY_USERS";
    default: return {};
  }
}

enum class PathSyntax { kOk, kLeadingSeparator, kNameTooLong };

// Splits a subkey path as Windows reads it: separators between names and
// after the last may repeat ("a\\b\\" is "a\b"), but a path may not start
// with one (ERROR_BAD_PATHNAME) - except below the HKEY_CLASSES_ROOT root,
// whose merged view takes "\clsid" as "clsid".
PathSyntax SplitSubkey(RegKey parent, std::string_view subkey, std::vector<std::string>* parts) {
  if (!subkey.empty() && subkey.front() == '\\') {
    if (parent != kHkeyClassesRoot) return PathSyntax::kLeadingSeparator;
    while (!subkey.empty() && subkey.front() == '\\') subkey.remove_prefix(1);
  }
  std::size_t start = 0;
  while (start < subkey.size()) {
    std::size_t end = subkey.find('\\', start);
    if (end == std::string_view::npos) end = subkey.size();
    if (end - start > 255) return PathSyntax::kNameTooLong;
    if (end > start) parts->emplace_back(subkey.substr(start, end - start));
    start = end + 1;
  }
  return PathSyntax::kOk;
}

}  // namespace

void HostRegistry::Reset() { handles_.clear(); }

WinError HostRegistry::Resolve(RegKey key, Handle* handle) const {
  std::string root = RootNameOf(key);
  if (!root.empty()) {
    *handle = Handle{root, {}, false, kKeyAllAccess};
    return kErrorSuccess;
  }
  auto it = handles_.find(key);
  if (it == handles_.end()) return kErrorInvalidHandle;
  *handle = it->second;
  return kErrorSuccess;
}

std::vector<std::string> HostRegistry::Physical(const Handle& handle) const {
  std::vector<std::string> physical = handle.path;
  Machine* m = owner_.CurrentMachine();
  const bool redirect =
      m != nullptr && handle.view32 && m->wow64.process_is_wow64 &&
      handle.root == "HKEY_LOCAL_MACHINE" && !physical.empty() &&
      EqualsIgnoreCase(physical[0], "SOFTWARE") &&
      !(physical.size() > 1 && EqualsIgnoreCase(physical[1], kRedirectNode)) &&
      std::none_of(kSharedKeys.begin(), kSharedKeys.end(),
                   [&](const auto& shared) { return StartsWith(physical, shared); });
  if (redirect) physical.insert(physical.begin() + 1, kRedirectNode);
  return physical;
}

RegistryNode* HostRegistry::Walk(const Handle& handle, bool create, bool* created) const {
  Machine* m = owner_.CurrentMachine();
  if (m == nullptr) return nullptr;
  auto root = m->registry.find(handle.root);
  if (root == m->registry.end()) return nullptr;
  RegistryNode* node = &root->second;
  for (const std::string& part : Physical(handle)) {
    auto child = node->subkeys.find(part);
    if (child == node->subkeys.end()) {
      if (!create) return nullptr;
      child = node->subkeys.emplace(part, RegistryNode{}).first;
      if (created != nullptr) *created = true;
    }
    node = &child->second;
  }
  return node;
}

RegKey HostRegistry::NewHandle(Handle handle) {
  RegKey key = next_handle_;
  next_handle_ += 4;
  handles_.emplace(key, std::move(handle));
  return key;
}

WinError HostRegistry::OpenKey(RegKey parent, std::string_view subkey, std::uint32_t access,
                               RegKey* key) {
  Handle base;
  if (WinError e = Resolve(parent, &base); e != kErrorSuccess) return e;
  if (owner_.CurrentMachine() == nullptr) return kErrorCantOpen;
  if (Find(base) == nullptr) return kErrorKeyDeleted;
  std::vector<std::string> parts;
  switch (SplitSubkey(parent, subkey, &parts)) {
    case PathSyntax::kOk: break;
    case PathSyntax::kLeadingSeparator: return kErrorBadPathname;
    case PathSyntax::kNameTooLong: return kErrorFileNotFound;  // no key has such a name
  }
  Handle opened = base;
  opened.path.insert(opened.path.end(), parts.begin(), parts.end());
  opened.access = access & ~(kKeyWow64_32Key | kKeyWow64_64Key);
  if (RootNameOf(parent).empty()) {
    opened.view32 = base.view32;  // a child opened through a handle keeps its view
  } else {
    opened.view32 = (access & kKeyWow64_64Key) == 0;
  }
  if (Find(opened) == nullptr) return kErrorFileNotFound;
  *key = NewHandle(std::move(opened));
  return kErrorSuccess;
}

WinError HostRegistry::CreateKey(RegKey parent, std::string_view subkey, std::uint32_t,
                                 std::uint32_t access, RegKey* key, bool* created) {
  Handle base;
  if (WinError e = Resolve(parent, &base); e != kErrorSuccess) return e;
  if (owner_.CurrentMachine() == nullptr) return kErrorCantOpen;
  RegistryNode* node = Find(base);
  if (node == nullptr) return kErrorKeyDeleted;
  std::vector<std::string> parts;
  if (SplitSubkey(parent, subkey, &parts) != PathSyntax::kOk) return kErrorBadPathname;
  Handle opened = base;
  opened.path.insert(opened.path.end(), parts.begin(), parts.end());
  opened.access = access & ~(kKeyWow64_32Key | kKeyWow64_64Key);
  opened.view32 = RootNameOf(parent).empty() ? base.view32 : (access & kKeyWow64_64Key) == 0;
  bool was_new = false;
  // Windows asks nothing of the parent handle's access to create below it.
  if (Find(opened) == nullptr) {
    if (Walk(opened, true, &was_new) == nullptr) return kErrorCantWrite;
    owner_.MarkChanged();
  }
  if (created != nullptr) *created = was_new;
  *key = NewHandle(std::move(opened));
  return kErrorSuccess;
}

WinError HostRegistry::CloseKey(RegKey key) {
  if (!RootNameOf(key).empty()) return kErrorSuccess;
  return handles_.erase(key) == 1 ? kErrorSuccess : kErrorInvalidHandle;
}

WinError HostRegistry::QueryValue(RegKey key, std::string_view name, std::uint32_t* type,
                                  std::uint8_t* data, std::uint32_t* size) {
  Handle handle;
  if (WinError e = Resolve(key, &handle); e != kErrorSuccess) return e;
  if ((handle.access & kKeyQueryValue) == 0) return kErrorAccessDenied;
  RegistryNode* node = Find(handle);
  if (node == nullptr) return kErrorKeyDeleted;
  auto it = node->values.find(name);
  if (it == node->values.end()) return kErrorFileNotFound;
  const RegistryValue& value = it->second;
  if (type != nullptr) *type = value.type;
  const auto needed = static_cast<std::uint32_t>(value.data.size());
  if (data != nullptr) {
    if (size == nullptr) return kErrorInvalidParameter;
    if (*size < needed) {
      *size = needed;
      return kErrorMoreData;
    }
    std::memcpy(data, value.data.data(), value.data.size());
  }
  if (size != nullptr) *size = needed;
  return kErrorSuccess;
}

WinError HostRegistry::SetValue(RegKey key, std::string_view name, std::uint32_t type,
                                const std::uint8_t* data, std::uint32_t size) {
  Handle handle;
  if (WinError e = Resolve(key, &handle); e != kErrorSuccess) return e;
  if ((handle.access & kKeySetValue) == 0) return kErrorAccessDenied;
  if (data == nullptr && size != 0) return kErrorInvalidParameter;
  RegistryNode* node = Find(handle);
  if (node == nullptr) return kErrorKeyDeleted;
  RegistryValue value{type, std::vector<std::uint8_t>(data, data + size)};
  auto it = node->values.find(name);
  if (it == node->values.end()) {
    node->values.emplace(std::string(name), std::move(value));
  } else {
    it->second = std::move(value);
  }
  owner_.MarkChanged();
  return kErrorSuccess;
}

WinError HostRegistry::DeleteValue(RegKey key, std::string_view name) {
  Handle handle;
  if (WinError e = Resolve(key, &handle); e != kErrorSuccess) return e;
  if ((handle.access & kKeySetValue) == 0) return kErrorAccessDenied;
  RegistryNode* node = Find(handle);
  if (node == nullptr) return kErrorKeyDeleted;
  auto it = node->values.find(name);
  if (it == node->values.end()) return kErrorFileNotFound;
  node->values.erase(it);
  owner_.MarkChanged();
  return kErrorSuccess;
}

WinError HostRegistry::EnumKey(RegKey key, std::uint32_t index, std::string* name) {
  Handle handle;
  if (WinError e = Resolve(key, &handle); e != kErrorSuccess) return e;
  if ((handle.access & kKeyEnumerateSubKeys) == 0) return kErrorAccessDenied;
  RegistryNode* node = Find(handle);
  if (node == nullptr) return kErrorKeyDeleted;
  if (index >= node->subkeys.size()) return kErrorNoMoreItems;
  auto it = node->subkeys.begin();
  std::advance(it, index);
  *name = it->first;
  return kErrorSuccess;
}

WinError HostRegistry::DeleteKey(RegKey parent, std::string_view subkey) {
  Handle base;
  if (WinError e = Resolve(parent, &base); e != kErrorSuccess) return e;
  std::vector<std::string> parts;
  if (SplitSubkey(parent, subkey, &parts) != PathSyntax::kOk) return kErrorBadPathname;
  // An empty subkey names the handle's own key; a root cannot go.
  if (parts.empty() && !RootNameOf(parent).empty()) return kErrorBadPathname;
  if (Find(base) == nullptr) return kErrorKeyDeleted;
  Handle target = base;
  target.path.insert(target.path.end(), parts.begin(), parts.end());
  if (target.path.empty()) return kErrorAccessDenied;
  if (!RootNameOf(parent).empty()) target.view32 = true;
  RegistryNode* node = Find(target);
  if (node == nullptr) return kErrorFileNotFound;
  if (!node->subkeys.empty()) return kErrorAccessDenied;
  Handle owner_key = target;
  owner_key.path.pop_back();
  RegistryNode* parent_node = Find(owner_key);
  if (parent_node == nullptr) return kErrorFileNotFound;
  // Remove the child the target resolved to (its physical name).
  for (auto it = parent_node->subkeys.begin(); it != parent_node->subkeys.end(); ++it) {
    if (&it->second == node) {
      parent_node->subkeys.erase(it);
      owner_.MarkChanged();
      return kErrorSuccess;
    }
  }
  return kErrorFileNotFound;
}

}  // namespace ovsetup::platform::host
