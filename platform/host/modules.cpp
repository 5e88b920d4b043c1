// Modules on the simulated machine: native shared libraries stand for the
// Windows DLLs.
//
// A bare module name (no folder) goes through the machine file's member
// "modules", which maps a DLL's file name, compared without regard to
// case, to the native library that stands for it:
//
//   "modules": { "7za-ov.dll": "/usr/lib/p7zip/7z.so" }
//
// As LoadLibraryA does, a name without an extension gets ".dll" (a name
// ending in "." has none). A relative native path is taken from the machine
// file's folder. The map stands for the whole search order: a bare name it
// does not hold is not found.
//
// A name with a folder ("C:\x\y.dll", or a relative "ov\y.dll") is a file
// on the machine's drives, which must be there, as Windows does not search
// for a path. A native shared library there loads itself; a Windows DLL
// there (a PE file, "MZ") loads the native library the map gives for its
// file name, as the installer's copy of a DLL would load on Windows.
//
// A native module exporting OvsetupHostBind is bound to this platform's
// registry and version (host_bind.h) when it loads, and unbound before it
// is unloaded; it works for the platform that loaded it last.
//
// Errors: no file → kErrorModNotFound; a file that is no ELF object (or a
// PE file the map gives nothing for) or that the dynamic loader refuses →
// kErrorBadExeFormat. Loading the same library
// again gives the same handle and counts one more reference; FreeLibrary
// unloads it when the count reaches zero. A library the caller never frees
// stays loaded for the life of the process, as in the Windows process:
// objects it handed out may still be in use.
#include <dlfcn.h>

#include <cstring>
#include <fstream>
#include <mutex>

#include "platform/host/host_bind.h"
#include "platform/host/host_platform.h"
#include "platform/host/paths.h"

namespace ovsetup::platform::host {
namespace {

namespace fs = std::filesystem;

// Its own symbols first and kept to itself: a library standing for a DLL
// brings general names (an allocator among them) that must bind neither to
// ours nor ours to them. The sanitizers' run-time refuses RTLD_DEEPBIND (it
// would bypass their interceptors), so a sanitized build keeps the library
// local only.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define OVSETUP_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define OVSETUP_SANITIZED 1
#endif
#endif
#if defined(OVSETUP_SANITIZED)
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL;
#else
constexpr int kOpenFlags = RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND;
#endif

bool HasFolder(std::string_view name) {
  return name.find_first_of("\\/:") != std::string_view::npos;
}

std::string WithDefaultExtension(std::string_view name) {
  std::string out(name);
  const std::size_t slash = out.find_last_of("\\/:");
  const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
  if (out.find('.', base) == std::string::npos) out += ".dll";
  // The trailing dots that keep ".dll" off are no part of the name.
  while (out.size() > base && out.back() == '.') out.pop_back();
  return out;
}

// The native library the machine's map gives for a bare name; empty when
// it holds none.
fs::path Mapped(const Machine& machine, std::string_view file_name, const fs::path& machine_file) {
  auto modules = machine.document.find("modules");
  if (modules == machine.document.end() || !modules->is_object()) return {};
  for (auto it = modules->begin(); it != modules->end(); ++it) {
    if (!it.value().is_string() || !EqualsIgnoreCase(it.key(), file_name)) continue;
    fs::path native = it.value().get<std::string>();
    if (native.empty()) return {};
    if (native.is_relative()) {
      native = (machine_file.empty() ? fs::current_path() : machine_file.parent_path()) / native;
    }
    return native;
  }
  return {};
}

enum class FileKind { kElf, kPe, kOther };

FileKind KindOf(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char magic[4] = {};
  if (!in.read(magic, sizeof magic)) return FileKind::kOther;
  if (std::memcmp(magic, "\x7f" "ELF", 4) == 0) return FileKind::kElf;
  if (magic[0] == 'M' && magic[1] == 'Z') return FileKind::kPe;
  return FileKind::kOther;
}

std::string_view FileNameOf(std::string_view windows_path) {
  const std::size_t slash = windows_path.find_last_of("\\/:");
  return slash == std::string_view::npos ? windows_path : windows_path.substr(slash + 1);
}

// The binding's callbacks, on the platform in the context. Each answers a
// Windows error and lets nothing escape into the module.
HostPlatform& Owner(void* context) { return *static_cast<HostPlatform*>(context); }

template <typename Body>
std::uint32_t Guarded(Body body) noexcept {
  try {
    return body();
  } catch (...) {
    return kErrorNotEnoughMemory;
  }
}

std::uint32_t BoundOpenKey(void* context, std::uintptr_t parent, const char* subkey,
                           std::uint32_t access, std::uintptr_t* key) {
  return Guarded([&]() -> std::uint32_t {
    if (key == nullptr) return kErrorInvalidParameter;
    return Owner(context).Reg().OpenKey(parent, subkey == nullptr ? "" : subkey, access, key);
  });
}

std::uint32_t BoundCreateKey(void* context, std::uintptr_t parent, const char* subkey,
                             std::uint32_t access, std::uintptr_t* key) {
  return Guarded([&]() -> std::uint32_t {
    if (key == nullptr) return kErrorInvalidParameter;
    return Owner(context).Reg().CreateKey(parent, subkey == nullptr ? "" : subkey,
                                          kRegOptionNonVolatile, access, key, nullptr);
  });
}

std::uint32_t BoundQueryValue(void* context, std::uintptr_t key, const char* name,
                              std::uint32_t* type, std::uint8_t* data, std::uint32_t* size) {
  return Guarded([&]() -> std::uint32_t {
    if (data != nullptr && size == nullptr) return kErrorInvalidParameter;
    return Owner(context).Reg().QueryValue(key, name == nullptr ? "" : name, type, data, size);
  });
}

std::uint32_t BoundSetValue(void* context, std::uintptr_t key, const char* name,
                            std::uint32_t type, const std::uint8_t* data, std::uint32_t size) {
  return Guarded([&]() -> std::uint32_t {
    if (data == nullptr && size != 0) return kErrorInvalidParameter;
    return Owner(context).Reg().SetValue(key, name == nullptr ? "" : name, type, data, size);
  });
}

std::uint32_t BoundCloseKey(void* context, std::uintptr_t key) {
  return Guarded([&]() -> std::uint32_t { return Owner(context).Reg().CloseKey(key); });
}

std::uint32_t BoundGetVersion(void* context, std::uint32_t* platform_id, std::uint32_t* major,
                              std::uint32_t* minor, std::uint32_t* build) {
  return Guarded([&]() -> std::uint32_t {
    if (platform_id == nullptr || major == nullptr || minor == nullptr || build == nullptr) {
      return kErrorInvalidParameter;
    }
    OsVersionInfoEx info;
    WinError error = 0;
    if (!Owner(context).Version().GetVersionEx(&info, &error)) {
      return error == 0 ? kErrorInvalidFunction : error;
    }
    *platform_id = info.platform_id;
    *major = info.major_version;
    *minor = info.minor_version;
    *build = info.build_number;
    return kErrorSuccess;
  });
}

// Tells a module exporting OvsetupHostBind of its binding (null: none).
void Bind(void* library, const OvsetupHostBinding* binding) {
  void* entry = dlsym(library, "OvsetupHostBind");
  if (entry == nullptr) return;
  reinterpret_cast<OvsetupHostBindFunction>(entry)(binding);
}

}  // namespace

struct HostModules::State {
  struct Loaded {
    void* library = nullptr;
    fs::path file;
    unsigned count = 0;
  };
  std::mutex mutex;
  std::map<ModuleHandle, Loaded> loaded;
  OvsetupHostBinding binding{};
  // Handles look like the base addresses of 32-bit modules.
  ModuleHandle next = 0x10000000;
};

HostModules::HostModules(HostPlatform& owner) : owner_(owner), state_(std::make_unique<State>()) {
  state_->binding = OvsetupHostBinding{OVSETUP_HOST_BINDING_VERSION,
                                       &owner_,
                                       &BoundOpenKey,
                                       &BoundCreateKey,
                                       &BoundQueryValue,
                                       &BoundSetValue,
                                       &BoundCloseKey,
                                       &BoundGetVersion};
}

HostModules::~HostModules() = default;

WinError HostModules::Load(std::string_view name, ModuleHandle* module) {
  if (module == nullptr) return kErrorInvalidParameter;
  if (name.empty()) return kErrorModNotFound;
  const Machine* m = owner_.CurrentMachine();
  if (m == nullptr) return kErrorModNotFound;
  const std::string wanted = WithDefaultExtension(name);
  fs::path file;
  if (HasFolder(wanted)) {
    if (WinError e = ResolvePath(*m, wanted, &file)) {
      return e == kErrorInvalidName || e == kErrorFilenameExcedRange ? e : kErrorModNotFound;
    }
  } else {
    file = Mapped(*m, wanted, owner_.MachineFile());
    if (file.empty()) return kErrorModNotFound;
  }
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return kErrorModNotFound;
  fs::path canonical = fs::canonical(file, ec);
  if (ec) return kErrorModNotFound;
  FileKind kind = KindOf(canonical);
  if (kind == FileKind::kPe && HasFolder(wanted)) {
    // The Windows DLL itself cannot run here; the library standing for it
    // by its file name can.
    const fs::path native = Mapped(*m, FileNameOf(wanted), owner_.MachineFile());
    if (native.empty() || !fs::is_regular_file(native, ec)) return kErrorBadExeFormat;
    canonical = fs::canonical(native, ec);
    if (ec) return kErrorBadExeFormat;
    kind = KindOf(canonical);
  }
  if (kind != FileKind::kElf) return kErrorBadExeFormat;

  std::lock_guard lock(state_->mutex);
  for (auto& [handle, loaded] : state_->loaded) {
    if (loaded.file == canonical) {
      ++loaded.count;
      *module = handle;
      return kErrorSuccess;
    }
  }
  void* library = dlopen(canonical.c_str(), kOpenFlags);
  if (library == nullptr) return kErrorBadExeFormat;
  const ModuleHandle handle = state_->next;
  state_->next += 0x10000;
  state_->loaded[handle] = State::Loaded{library, canonical, 1};
  Bind(library, &state_->binding);
  *module = handle;
  return kErrorSuccess;
}

void* HostModules::GetProcAddress(ModuleHandle module, std::string_view name, WinError* error) {
  WinError ignored = 0;
  if (error == nullptr) error = &ignored;
  std::lock_guard lock(state_->mutex);
  auto it = state_->loaded.find(module);
  if (it == state_->loaded.end()) {
    *error = kErrorModNotFound;
    return nullptr;
  }
  const std::string symbol(name);
  void* entry = symbol.empty() ? nullptr : dlsym(it->second.library, symbol.c_str());
  if (entry == nullptr) {
    *error = kErrorProcNotFound;
    return nullptr;
  }
  return entry;
}

WinError HostModules::FreeLibrary(ModuleHandle module) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->loaded.find(module);
  if (it == state_->loaded.end()) return kErrorModNotFound;
  if (--it->second.count == 0) {
    Bind(it->second.library, nullptr);
    dlclose(it->second.library);
    state_->loaded.erase(it);
  }
  return kErrorSuccess;
}

}  // namespace ovsetup::platform::host

namespace ovsetup::platform::host {

// The machine's "library_file", where the installer put the library; a
// machine without one has it in the temporary folder, where an installer
// unpacks the helper library it calls.
WinError HostModules::GetOwnModuleFileName(std::uint32_t size, std::string* path) {
  if (path == nullptr) return kErrorInvalidParameter;
  std::string file;
  const Machine* m = owner_.CurrentMachine();
  if (m != nullptr) {
    auto it = m->document.find("library_file");
    if (it != m->document.end() && it->is_string() && !it->get<std::string>().empty() &&
        !Utf8ToAnsi(it->get<std::string>(), m->ansi_code_page, &file)) {
      return kErrorInvalidData;
    }
  }
  if (file.empty()) {
    if (WinError e = owner_.Fs().TempPath(&file)) return e;
    file += "ovsetup.dll";
  }
  if (size == 0) return kErrorInsufficientBuffer;
  if (file.size() > size - 1) file.resize(size - 1);
  *path = std::move(file);
  return kErrorSuccess;
}

// The installer's executable, as the machine's "installer" member names it.
WinError HostModules::GetExecutableFileName(std::uint32_t size, std::string* path) {
  if (path == nullptr) return kErrorInvalidParameter;
  std::string file = InstallerFile(owner_.CurrentMachine());
  if (size == 0) return kErrorInsufficientBuffer;
  if (file.size() > size - 1) file.resize(size - 1);
  *path = std::move(file);
  return kErrorSuccess;
}

}  // namespace ovsetup::platform::host
