// The registry on the Win32 API. Keys travel as RegKey (the HKEY's bits);
// the predefined roots are translated, since Windows sign-extends them to
// pointer width (HKEY_LOCAL_MACHINE is 0xFFFFFFFF80000002 in a 64-bit
// process) while the platform spells them as 32-bit numbers.
#include <string>

#include <windows.h>

#include "platform/win32/win32_platform.h"

namespace ovsetup::platform::win32 {
namespace {

HKEY ToHkey(RegKey key) {
  switch (key) {
    case kHkeyClassesRoot: return HKEY_CLASSES_ROOT;
    case kHkeyCurrentUser: return HKEY_CURRENT_USER;
    case kHkeyLocalMachine: return HKEY_LOCAL_MACHINE;
    case kHkeyUsers: return HKEY_USERS;
    default: return reinterpret_cast<HKEY>(key);
  }
}

RegKey FromHkey(HKEY key) { return reinterpret_cast<RegKey>(key); }

bool IsRoot(RegKey key) {
  return key == kHkeyClassesRoot || key == kHkeyCurrentUser || key == kHkeyLocalMachine ||
         key == kHkeyUsers;
}

WinError Result(LSTATUS status) { return static_cast<WinError>(status); }

}  // namespace

WinError Win32Registry::OpenKey(RegKey parent, std::string_view subkey, std::uint32_t access,
                                RegKey* key) {
  const std::string name(subkey);
  HKEY opened = nullptr;
  const LSTATUS status = ::RegOpenKeyExA(ToHkey(parent), name.c_str(), 0, access, &opened);
  if (status == ERROR_SUCCESS) *key = FromHkey(opened);
  return Result(status);
}

WinError Win32Registry::CreateKey(RegKey parent, std::string_view subkey, std::uint32_t options,
                                  std::uint32_t access, RegKey* key, bool* created) {
  const std::string name(subkey);
  HKEY opened = nullptr;
  DWORD disposition = 0;
  const LSTATUS status = ::RegCreateKeyExA(ToHkey(parent), name.c_str(), 0, nullptr, options,
                                           access, nullptr, &opened, &disposition);
  if (status == ERROR_SUCCESS) {
    *key = FromHkey(opened);
    if (created != nullptr) *created = disposition == REG_CREATED_NEW_KEY;
  }
  return Result(status);
}

WinError Win32Registry::CloseKey(RegKey key) {
  if (IsRoot(key)) return kErrorSuccess;
  return Result(::RegCloseKey(ToHkey(key)));
}

WinError Win32Registry::QueryValue(RegKey key, std::string_view name, std::uint32_t* type,
                                   std::uint8_t* data, std::uint32_t* size) {
  const std::string value_name(name);
  DWORD value_type = 0;
  DWORD value_size = size != nullptr ? *size : 0;
  const LSTATUS status =
      ::RegQueryValueExA(ToHkey(key), value_name.c_str(), nullptr, type ? &value_type : nullptr,
                         data, size ? &value_size : nullptr);
  if (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
    if (type != nullptr) *type = value_type;
    if (size != nullptr) *size = value_size;
  }
  return Result(status);
}

WinError Win32Registry::SetValue(RegKey key, std::string_view name, std::uint32_t type,
                                 const std::uint8_t* data, std::uint32_t size) {
  const std::string value_name(name);
  return Result(::RegSetValueExA(ToHkey(key), value_name.c_str(), 0, type, data, size));
}

WinError Win32Registry::DeleteValue(RegKey key, std::string_view name) {
  const std::string value_name(name);
  return Result(::RegDeleteValueA(ToHkey(key), value_name.c_str()));
}

WinError Win32Registry::EnumKey(RegKey key, std::uint32_t index, std::string* name) {
  // Key names are at most 255 characters.
  char buffer[256];
  DWORD length = sizeof buffer;
  const LSTATUS status =
      ::RegEnumKeyExA(ToHkey(key), index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
  if (status == ERROR_SUCCESS) name->assign(buffer, length);
  return Result(status);
}

WinError Win32Registry::DeleteKey(RegKey parent, std::string_view subkey) {
  const std::string name(subkey);
  return Result(::RegDeleteKeyA(ToHkey(parent), name.c_str()));
}

}  // namespace ovsetup::platform::win32
