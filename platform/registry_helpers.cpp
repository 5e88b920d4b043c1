#include <cstring>

#include "platform/registry.h"

namespace ovsetup::platform {

WinError OpenKey(Registry& registry, RegKey parent, std::string_view subkey,
                 std::uint32_t access, UniqueRegKey* key) {
  RegKey raw = 0;
  WinError error = registry.OpenKey(parent, subkey, access, &raw);
  if (error == kErrorSuccess) *key = UniqueRegKey(registry, raw);
  return error;
}

WinError CreateKey(Registry& registry, RegKey parent, std::string_view subkey,
                   std::uint32_t access, UniqueRegKey* key, bool* created) {
  RegKey raw = 0;
  WinError error =
      registry.CreateKey(parent, subkey, kRegOptionNonVolatile, access, &raw, created);
  if (error == kErrorSuccess) *key = UniqueRegKey(registry, raw);
  return error;
}

WinError ReadValue(Registry& registry, RegKey key, std::string_view name, std::uint32_t* type,
                   std::vector<std::uint8_t>* data) {
  // The value may change size between the two calls; ask again until it fits.
  for (int attempt = 0; attempt < 4; ++attempt) {
    std::uint32_t size = 0;
    WinError error = registry.QueryValue(key, name, type, nullptr, &size);
    if (error != kErrorSuccess) return error;
    data->assign(size, 0);
    error = registry.QueryValue(key, name, type, data->data(), &size);
    if (error == kErrorMoreData) continue;
    if (error == kErrorSuccess) data->resize(size);
    return error;
  }
  return kErrorMoreData;
}

WinError ReadStringValue(Registry& registry, RegKey key, std::string_view name,
                         std::string* value) {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  WinError error = ReadValue(registry, key, name, &type, &data);
  if (error != kErrorSuccess) return error;
  if (type != kRegSz && type != kRegExpandSz) return kErrorInvalidData;
  // Stored strings need not carry their NUL; stop at the first one.
  std::size_t length = 0;
  while (length < data.size() && data[length] != 0) ++length;
  value->assign(reinterpret_cast<const char*>(data.data()), length);
  return kErrorSuccess;
}

WinError ReadDwordValue(Registry& registry, RegKey key, std::string_view name,
                        std::uint32_t* value) {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  WinError error = ReadValue(registry, key, name, &type, &data);
  if (error != kErrorSuccess) return error;
  if (type != kRegDword || data.size() != 4) return kErrorInvalidData;
  *value = static_cast<std::uint32_t>(data[0]) | (static_cast<std::uint32_t>(data[1]) << 8) |
           (static_cast<std::uint32_t>(data[2]) << 16) |
           (static_cast<std::uint32_t>(data[3]) << 24);
  return kErrorSuccess;
}

WinError WriteStringValue(Registry& registry, RegKey key, std::string_view name,
                          std::string_view value) {
  std::vector<std::uint8_t> data(value.begin(), value.end());
  data.push_back(0);
  return registry.SetValue(key, name, kRegSz, data.data(),
                           static_cast<std::uint32_t>(data.size()));
}

WinError WriteDwordValue(Registry& registry, RegKey key, std::string_view name,
                         std::uint32_t value) {
  const std::uint8_t data[4] = {
      static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
      static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  return registry.SetValue(key, name, kRegDword, data, 4);
}

}  // namespace ovsetup::platform
