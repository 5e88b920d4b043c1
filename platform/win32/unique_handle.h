// Owning wrappers for Windows handles: one move-only template, and the kinds
// of handle the Win32 backend and its users close (kernel objects, registry
// keys, mapped views).
#pragma once

#include <utility>

#include <windows.h>

namespace ovsetup::platform::win32 {

// Traits: `Handle`, `Invalid()` (the empty value), `IsValid(h)`, `Close(h)`.
template <typename Traits>
class UniqueHandle {
 public:
  using Handle = typename Traits::Handle;

  UniqueHandle() = default;
  explicit UniqueHandle(Handle handle) : handle_(handle) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueHandle() { reset(); }

  [[nodiscard]] Handle get() const { return handle_; }
  explicit operator bool() const { return Traits::IsValid(handle_); }

  // Gives up ownership without closing.
  [[nodiscard]] Handle release() { return std::exchange(handle_, Traits::Invalid()); }
  // Closes the handle held (if any) and takes `handle`.
  void reset(Handle handle = Traits::Invalid()) {
    const Handle old = std::exchange(handle_, handle);
    if (Traits::IsValid(old)) Traits::Close(old);
  }
  // For a call that returns a handle through a pointer: closes the one held
  // and hands out the slot to fill.
  [[nodiscard]] Handle* put() {
    reset();
    return &handle_;
  }

 private:
  Handle handle_ = Traits::Invalid();
};

// Kernel objects closed with CloseHandle. Both null and INVALID_HANDLE_VALUE
// mean "none", as different creating functions use either.
struct KernelHandleTraits {
  using Handle = HANDLE;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(Handle h) { ::CloseHandle(h); }
};

// Registry keys. The predefined roots (HKEY_LOCAL_MACHINE...) are never
// closed: they are not owned by whoever names them.
struct RegistryKeyTraits {
  using Handle = HKEY;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle h) {
    // The predefined keys are 0x80000000 and up, sign-extended on 64-bit.
    const auto value = static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(h));
    const bool predefined = (value & 0xF0000000ul) == 0x80000000ul;
    return h != nullptr && !predefined;
  }
  static void Close(Handle h) { ::RegCloseKey(h); }
};

// Views of a file mapping (MapViewOfFile).
struct MappedViewTraits {
  using Handle = void*;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr; }
  static void Close(Handle h) { ::UnmapViewOfFile(h); }
};

using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;
using UniqueHkey = UniqueHandle<RegistryKeyTraits>;
using UniqueMappedView = UniqueHandle<MappedViewTraits>;

}  // namespace ovsetup::platform::win32
