/*
 * Writes and removes the NDIS driver's registry entries. Windows 9x gets a StaticVxD value under
 * the VxD key; NT gets a kernel-driver service key with Type, Group, Start and ErrorControl. Each
 * routine answers the first registry error it meets, or success. DeleteRegistryTree removes the
 * service key, deleting subkeys depth-first before the key itself.
 */
#include "drivers/ndis_driver.h"

#include <string>

namespace ovsetup::drivers {
namespace {

using platform::kErrorSuccess;
using platform::Registry;
using platform::UniqueRegKey;
using platform::WinError;

// The file name in double quotes, stored without a terminating NUL.
constexpr std::string_view kStaticVxD = "\"OVNDISRD.VxD\"";

// Opens the parent under HKLM with full access and creates kNdisName beneath it. The parent handle
// closes on return, and the new key stays open in *key.
WinError CreateSubkey(Registry& registry, std::string_view parent_path, UniqueRegKey* key) {
  UniqueRegKey parent;
  if (WinError e = platform::OpenKey(registry, platform::kHkeyLocalMachine, parent_path,
                                     platform::kKeyAllAccess, &parent)) {
    return e;
  }
  return platform::CreateKey(registry, parent.get(), kNdisName, platform::kKeyAllAccess, key);
}

}  // namespace

WinError RegisterNDISVxD(platform::Platform& os) {
  Registry& registry = os.Reg();
  UniqueRegKey key;
  if (WinError e = CreateSubkey(registry, kVxDKey, &key)) return e;
  // The size leaves out any NUL, matching the note on kStaticVxD.
  return registry.SetValue(key.get(), "StaticVxD", platform::kRegSz,
                           reinterpret_cast<const std::uint8_t*>(kStaticVxD.data()),
                           static_cast<std::uint32_t>(kStaticVxD.size()));
}

WinError RemoveNDISVxD(platform::Platform& os) {
  Registry& registry = os.Reg();
  UniqueRegKey parent;
  if (WinError e = platform::OpenKey(registry, platform::kHkeyLocalMachine, kVxDKey,
                                     platform::kKeyAllAccess, &parent)) {
    return e;
  }
  // Removed through its parent's handle, with no walk over subkeys.
  return registry.DeleteKey(parent.get(), kNdisName);
}

WinError RegisterNDISService(platform::Platform& os, std::string_view group) {
  Registry& registry = os.Reg();
  UniqueRegKey key;
  if (WinError e = CreateSubkey(registry, kServicesKey, &key)) return e;
  // The values are written in order and stop at the first failure, leaving any earlier values in
  // place.
  if (WinError e = platform::WriteDwordValue(registry, key.get(), "Type",
                                             platform::kServiceKernelDriver)) {
    return e;
  }
  // The group's text without its NUL, as the service manager reads it.
  if (WinError e = registry.SetValue(key.get(), "Group", platform::kRegSz,
                                     reinterpret_cast<const std::uint8_t*>(group.data()),
                                     static_cast<std::uint32_t>(group.size()))) {
    return e;
  }
  if (WinError e = platform::WriteDwordValue(registry, key.get(), "Start",
                                             platform::kServiceSystemStart)) {
    return e;
  }
  return platform::WriteDwordValue(registry, key.get(), "ErrorControl",
                                   platform::kServiceErrorNormal);
}

WinError RemoveNDISService(platform::Platform& os) {
  WinError error = kErrorSuccess;
  // The path is relative to HKLM.
  const std::string path = std::string(kServicesKey) + "\\" + std::string(kNdisName);
  // A service key that does not exist counts as removed, because DeleteRegistryTree answers true
  // for it.
  return DeleteRegistryTree(os.Reg(), platform::kHkeyLocalMachine, path, true, &error)
             ? kErrorSuccess
             : error;
}

bool DeleteRegistryTree(Registry& registry, platform::RegKey root, std::string_view path,
                        bool recursive, WinError* error) {
  *error = kErrorSuccess;
  // A path without a backslash is left alone and counts as success, so a top-level key is never
  // deleted.
  if (path.find('\\') == std::string_view::npos) return true;
  UniqueRegKey key;
  WinError e = platform::OpenKey(registry, root, path,
                                 platform::kKeyWrite | platform::kKeyEnumerateSubKeys, &key);
  if (e != kErrorSuccess) {
    *error = e;
    // A missing key counts as done, yet *error still holds the not-found code.
    return e == platform::kErrorFileNotFound;  // nothing there to delete
  }
  std::string previous;
  while (recursive) {
    std::string name;
    // Always reads index 0, because deleting a subkey moves the next one into that place; the loop
    // ends when none are left.
    e = registry.EnumKey(key.get(), 0, &name);
    if (e == platform::kErrorNoMoreItems) break;
    if (e != kErrorSuccess) {
      *error = e;
      return false;
    }
    // A subkey that answered deleted yet is still first was never reached
    // (a name too long to open, say): the walk would not end.
    WinError below = kErrorSuccess;
    // A failed recursion reports kErrorBadKey, not the code found below.
    if (name == previous ||
        !DeleteRegistryTree(registry, root, std::string(path) + "\\" + name, true, &below)) {
      *error = platform::kErrorBadKey;
      return false;
    }
    previous = std::move(name);
  }
  // The handle is closed before the key itself is deleted through root and path.
  key.reset();
  *error = registry.DeleteKey(root, path);
  return *error == kErrorSuccess;
}

}  // namespace ovsetup::drivers
