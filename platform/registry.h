// The registry (RegOpenKeyExA and friends), with Windows handles, access
// masks, value types and error numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/win_error.h"

namespace ovsetup::platform {

// An open key, as HKEY. The predefined roots are the Windows constants.
using RegKey = std::uintptr_t;
inline constexpr RegKey kHkeyClassesRoot = 0x80000000u;
inline constexpr RegKey kHkeyCurrentUser = 0x80000001u;
inline constexpr RegKey kHkeyLocalMachine = 0x80000002u;
inline constexpr RegKey kHkeyUsers = 0x80000003u;

inline constexpr std::uint32_t kKeyQueryValue = 0x0001;
inline constexpr std::uint32_t kKeySetValue = 0x0002;
inline constexpr std::uint32_t kKeyCreateSubKey = 0x0004;
inline constexpr std::uint32_t kKeyEnumerateSubKeys = 0x0008;
inline constexpr std::uint32_t kKeyNotify = 0x0010;
inline constexpr std::uint32_t kKeyCreateLink = 0x0020;
inline constexpr std::uint32_t kKeyWow64_64Key = 0x0100;  // the 64-bit view
inline constexpr std::uint32_t kKeyWow64_32Key = 0x0200;  // the 32-bit view
inline constexpr std::uint32_t kKeyRead = 0x20019;
inline constexpr std::uint32_t kKeyWrite = 0x20006;
inline constexpr std::uint32_t kKeyAllAccess = 0xF003F;

inline constexpr std::uint32_t kRegOptionNonVolatile = 0;

inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegMultiSz = 7;

class Registry {
 public:
  virtual ~Registry() = default;

  // RegOpenKeyExA. *key is set only on success.
  [[nodiscard]] virtual WinError OpenKey(RegKey parent, std::string_view subkey,
                                         std::uint32_t access, RegKey* key) = 0;
  // RegCreateKeyExA: opens the key, creating it and its missing parents.
  // *created (may be null) tells whether it was new. *key set on success.
  [[nodiscard]] virtual WinError CreateKey(RegKey parent, std::string_view subkey,
                                           std::uint32_t options, std::uint32_t access,
                                           RegKey* key, bool* created) = 0;
  // RegCloseKey. Closing a predefined root is a no-op.
  virtual WinError CloseKey(RegKey key) = 0;
  // RegQueryValueExA. `data` may be null to ask only for type and size; when
  // it is not, *size is its capacity on entry. A value larger than that
  // gives kErrorMoreData with *size set to the size needed. A missing value
  // gives kErrorFileNotFound.
  [[nodiscard]] virtual WinError QueryValue(RegKey key, std::string_view name,
                                            std::uint32_t* type, std::uint8_t* data,
                                            std::uint32_t* size) = 0;
  // RegSetValueExA. For string types the data includes the terminating NUL.
  [[nodiscard]] virtual WinError SetValue(RegKey key, std::string_view name,
                                          std::uint32_t type, const std::uint8_t* data,
                                          std::uint32_t size) = 0;
  // RegDeleteValueA.
  [[nodiscard]] virtual WinError DeleteValue(RegKey key, std::string_view name) = 0;
  // RegEnumKeyExA: the name of subkey `index`, kErrorNoMoreItems past the end.
  [[nodiscard]] virtual WinError EnumKey(RegKey key, std::uint32_t index,
                                         std::string* name) = 0;
  // RegDeleteKeyA: deletes a key that has no subkeys (kErrorAccessDenied
  // when it has some).
  [[nodiscard]] virtual WinError DeleteKey(RegKey parent, std::string_view subkey) = 0;
};

// Owns an open key and closes it when it goes out of scope.
class UniqueRegKey {
 public:
  UniqueRegKey() = default;
  UniqueRegKey(Registry& registry, RegKey key) : registry_(&registry), key_(key) {}
  UniqueRegKey(const UniqueRegKey&) = delete;
  UniqueRegKey& operator=(const UniqueRegKey&) = delete;
  UniqueRegKey(UniqueRegKey&& other) noexcept
      : registry_(std::exchange(other.registry_, nullptr)), key_(std::exchange(other.key_, 0)) {}
  UniqueRegKey& operator=(UniqueRegKey&& other) noexcept {
    if (this != &other) {
      reset();
      registry_ = std::exchange(other.registry_, nullptr);
      key_ = std::exchange(other.key_, 0);
    }
    return *this;
  }
  ~UniqueRegKey() { reset(); }

  void reset() {
    if (registry_ != nullptr && key_ != 0) (void)registry_->CloseKey(key_);
    registry_ = nullptr;
    key_ = 0;
  }
  [[nodiscard]] RegKey get() const { return key_; }
  explicit operator bool() const { return key_ != 0; }

 private:
  Registry* registry_ = nullptr;
  RegKey key_ = 0;
};

// Opens `subkey` and hands back an owning handle; the error on failure.
[[nodiscard]] WinError OpenKey(Registry& registry, RegKey parent, std::string_view subkey,
                               std::uint32_t access, UniqueRegKey* key);
// Creates or opens `subkey` with an owning handle.
[[nodiscard]] WinError CreateKey(Registry& registry, RegKey parent, std::string_view subkey,
                                 std::uint32_t access, UniqueRegKey* key,
                                 bool* created = nullptr);

// Reads a REG_SZ or REG_EXPAND_SZ value as text (without its NUL).
// kErrorInvalidData when the value has another type.
[[nodiscard]] WinError ReadStringValue(Registry& registry, RegKey key, std::string_view name,
                                       std::string* value);
// Reads a REG_DWORD value. kErrorInvalidData when it has another type or size.
[[nodiscard]] WinError ReadDwordValue(Registry& registry, RegKey key, std::string_view name,
                                      std::uint32_t* value);
// Reads any value whole, whatever its size and type.
[[nodiscard]] WinError ReadValue(Registry& registry, RegKey key, std::string_view name,
                                 std::uint32_t* type, std::vector<std::uint8_t>* data);
[[nodiscard]] WinError WriteStringValue(Registry& registry, RegKey key, std::string_view name,
                                        std::string_view value);
[[nodiscard]] WinError WriteDwordValue(Registry& registry, RegKey key, std::string_view name,
                                       std::uint32_t value);

}  // namespace ovsetup::platform
