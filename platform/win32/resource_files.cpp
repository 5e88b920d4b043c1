// Module files' resources through the Windows API.
#include "platform/win32/win32_platform.h"

#include <exception>
#include <limits>
#include <string>

#include <windows.h>

namespace ovsetup::platform::win32 {
namespace {

// Handles crossing the platform interface are opaque integers; the HMODULE that LoadDataFile
// stored is cast back unchanged.
HMODULE AsModule(DataModuleHandle module) { return reinterpret_cast<HMODULE>(module); }

// The pointer Windows takes for a type or name: MAKEINTRESOURCE for a number.
LPCSTR AsResourcePointer(const ResourceId& id) {
  // A named id yields a pointer into id.name's characters, so id must stay alive and unchanged
  // until the Windows call that takes the pointer returns.
  return id.IsNumber() ? MAKEINTRESOURCEA(id.number) : id.name.c_str();
}

// Turns a type or name that Windows hands to an enumeration callback back into an id.
// IS_INTRESOURCE tells a number packed into the pointer's low 16 bits from a pointer to text, so
// RT_ICON, which is MAKEINTRESOURCE(3), comes back as Number(3).
ResourceId FromResourcePointer(LPCSTR id) {
  if (IS_INTRESOURCE(id)) {
    return ResourceId::Number(static_cast<std::uint16_t>(reinterpret_cast<ULONG_PTR>(id)));
  }
  return ResourceId::Named(id);
}

// Every entry point that hands a view to Windows as a C string checks with this first, because
// Windows reads such a string only up to its first NUL.
bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// What an enumeration's callback collects. A callback must never let an
// exception unwind through Windows' frames, so a failure to store an entry
// stops the walk and is reported once the call is back.
template <typename Item>
struct Collected {
  // Borrowed, not owned. It points at the caller's vector, which the walk appends to without
  // clearing, so entries already there stay and a failed walk keeps the ones gathered so far.
  std::vector<Item>* items;
  // Set by Add, or by a callback when building an entry throws, and read by EnumResult once the
  // enumeration call has returned.
  bool failed = false;

  // Returning FALSE is what makes Windows stop calling back, so a failed push_back ends the whole
  // walk at once instead of skipping one entry.
  BOOL Add(Item item) noexcept {
    try {
      items->push_back(std::move(item));
      return TRUE;
    } catch (...) {
      failed = true;
      return FALSE;
    }
  }
};

// param is the address of the Collected that EnumResourceTypesA was given. Add guards only the
// push_back, so this try also covers building the id from the name text.
BOOL CALLBACK OnType(HMODULE, LPSTR type, LONG_PTR param) noexcept {
  auto* out = reinterpret_cast<Collected<ResourceId>*>(param);
  try {
    return out->Add(FromResourcePointer(type));
  } catch (...) {
    out->failed = true;
    return FALSE;
  }
}

// Same guard as OnType. The type argument is ignored because the caller already knows which type
// it asked for.
BOOL CALLBACK OnName(HMODULE, LPCSTR, LPSTR name, LONG_PTR param) noexcept {
  auto* out = reinterpret_cast<Collected<ResourceId>*>(param);
  try {
    return out->Add(FromResourcePointer(name));
  } catch (...) {
    out->failed = true;
    return FALSE;
  }
}

// Needs no try of its own: the language is a plain WORD, and Add is noexcept.
BOOL CALLBACK OnLanguage(HMODULE, LPCSTR, LPCSTR, WORD language, LONG_PTR param) noexcept {
  return reinterpret_cast<Collected<std::uint16_t>*>(param)->Add(language);
}

// The end of an enumeration: the walk's own failure first, then Windows'.
WinError EnumResult(BOOL ok, bool failed) {
  if (failed) return kErrorNotEnoughMemory;
  if (!ok) return ::GetLastError();
  return kErrorSuccess;
}

// The update-resource functions, found in kernel32 when the system has
// them; Windows 9x's are stubs that always fail, so they count only on NT.
using BeginUpdateFunction = HANDLE(WINAPI*)(LPCSTR file, BOOL delete_existing);
using UpdateFunction = BOOL(WINAPI*)(HANDLE update, LPCSTR type, LPCSTR name, WORD language,
                                     LPVOID data, DWORD size);
using EndUpdateFunction = BOOL(WINAPI*)(HANDLE update, BOOL discard);

// All three entry points or none. Present requires every one, and Updates clears a partial set, so
// callers test only Present.
struct UpdateFunctions {
  BeginUpdateFunction begin = nullptr;
  UpdateFunction update = nullptr;
  EndUpdateFunction end = nullptr;
  [[nodiscard]] bool Present() const {
    return begin != nullptr && update != nullptr && end != nullptr;
  }
};

template <typename Function>
Function Kernel32Entry(HMODULE kernel32, const char* name) {
  // Going through void* converts the generic FARPROC to the wanted pointer type. The cast checks
  // nothing, so Function must match the export's real signature.
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(kernel32, name)));
}

const UpdateFunctions& Updates() {
  // A function-local static is built once, on first use, and C++ makes that first build
  // thread-safe. The version check and the lookups therefore run at most once per process.
  static const UpdateFunctions functions = [] {
    UpdateFunctions found;
    OSVERSIONINFOA version{};
    version.dwOSVersionInfoSize = sizeof version;
    // A failed version query is treated like a system that is not NT, so it gets no update
    // functions.
    if (!::GetVersionExA(&version) || version.dwPlatformId != VER_PLATFORM_WIN32_NT) {
      return found;
    }
    HMODULE kernel32 = ::GetModuleHandleA("kernel32.dll");
    if (kernel32 == nullptr) return found;
    found.begin = Kernel32Entry<BeginUpdateFunction>(kernel32, "BeginUpdateResourceA");
    found.update = Kernel32Entry<UpdateFunction>(kernel32, "UpdateResourceA");
    found.end = Kernel32Entry<EndUpdateFunction>(kernel32, "EndUpdateResourceA");
    // If any lookup failed, the ones that were found are dropped too, which keeps the all-or-none
    // rule.
    if (!found.Present()) found = UpdateFunctions{};
    return found;
  }();
  return functions;
}

}  // namespace

// LOAD_LIBRARY_AS_DATAFILE maps the file only so its resources can be read, without running its
// code. The handle written to *module must later go to FreeDataFile, and *module is left untouched
// on every failure.
WinError Win32ResourceFiles::LoadDataFile(std::string_view path, DataModuleHandle* module) {
  if (module == nullptr) return kErrorInvalidParameter;
  // The call would stop at a NUL and open another file than the one asked.
  if (HasNul(path)) return kErrorFileNotFound;
  const std::string text(path);
  HMODULE loaded = ::LoadLibraryExA(text.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (loaded == nullptr) return ::GetLastError();
  *module = reinterpret_cast<DataModuleHandle>(loaded);
  return kErrorSuccess;
}

WinError Win32ResourceFiles::FreeDataFile(DataModuleHandle module) {
  // Zero is refused before FreeLibrary is called, so freeing an unset handle reports an invalid
  // handle.
  if (module == 0) return kErrorInvalidHandle;
  if (!::FreeLibrary(AsModule(module))) return ::GetLastError();
  return kErrorSuccess;
}

WinError Win32ResourceFiles::EnumResourceTypesA(DataModuleHandle module,
                                                std::vector<ResourceId>* types) {
  if (types == nullptr) return kErrorInvalidParameter;
  // out lives on this frame, and its address reaches OnType through the LONG_PTR parameter. The
  // enumeration runs synchronously, so out outlives every callback.
  Collected<ResourceId> out{types};
  const BOOL ok =
      ::EnumResourceTypesA(AsModule(module), OnType, reinterpret_cast<LONG_PTR>(&out));
  return EnumResult(ok, out.failed);
}

WinError Win32ResourceFiles::EnumResourceNamesA(DataModuleHandle module, const ResourceId& type,
                                                std::vector<ResourceId>* names) {
  if (names == nullptr) return kErrorInvalidParameter;
  // A name holding a NUL is refused before anything is enumerated, with the not-found code that a
  // lookup for it would give.
  if (HasNul(type.name)) return kErrorResourceTypeNotFound;
  Collected<ResourceId> out{names};
  const BOOL ok = ::EnumResourceNamesA(AsModule(module), AsResourcePointer(type), OnName,
                                       reinterpret_cast<LONG_PTR>(&out));
  return EnumResult(ok, out.failed);
}

WinError Win32ResourceFiles::EnumResourceLanguagesA(DataModuleHandle module,
                                                    const ResourceId& type,
                                                    const ResourceId& name,
                                                    std::vector<std::uint16_t>* languages) {
  if (languages == nullptr) return kErrorInvalidParameter;
  if (HasNul(type.name)) return kErrorResourceTypeNotFound;
  if (HasNul(name.name)) return kErrorResourceNameNotFound;
  Collected<std::uint16_t> out{languages};
  const BOOL ok =
      ::EnumResourceLanguagesA(AsModule(module), AsResourcePointer(type), AsResourcePointer(name),
                               OnLanguage, reinterpret_cast<LONG_PTR>(&out));
  return EnumResult(ok, out.failed);
}

WinError Win32ResourceFiles::LoadResourceData(DataModuleHandle module, const ResourceId& type,
                                              const ResourceId& name, std::uint16_t language,
                                              std::string* data) {
  if (data == nullptr) return kErrorInvalidParameter;
  if (HasNul(type.name)) return kErrorResourceTypeNotFound;
  if (HasNul(name.name)) return kErrorResourceNameNotFound;
  // FindResourceExA looks for the exact language the caller passes, and its failure code is passed
  // up unchanged.
  HRSRC found =
      ::FindResourceExA(AsModule(module), AsResourcePointer(type), AsResourcePointer(name), language);
  if (found == nullptr) return ::GetLastError();
  const DWORD size = ::SizeofResource(AsModule(module), found);
  // An empty resource comes back as an empty string without being loaded or locked, so a null lock
  // never has to stand for zero bytes.
  if (size == 0) {
    data->clear();
    return kErrorSuccess;
  }
  HGLOBAL loaded = ::LoadResource(AsModule(module), found);
  if (loaded == nullptr) return ::GetLastError();
  const void* bytes = ::LockResource(loaded);
  if (bytes == nullptr) return kErrorResourceDataNotFound;
  // LockResource points into the module's mapped image, so the bytes are copied into *data and
  // stay valid after FreeDataFile.
  data->assign(static_cast<const char*>(bytes), size);
  return kErrorSuccess;
}

// True only on NT systems whose kernel32 exports all three update functions. Otherwise the update
// entry points below return kErrorCallNotImplemented.
bool Win32ResourceFiles::HasUpdateResource() { return Updates().Present(); }

WinError Win32ResourceFiles::BeginUpdateResourceA(std::string_view path, bool delete_existing,
                                                  ResourceUpdateHandle* update) {
  if (update == nullptr) return kErrorInvalidParameter;
  // Availability is checked before the path, so on a system without the functions every call
  // reports not-implemented.
  if (!Updates().Present()) return kErrorCallNotImplemented;
  if (HasNul(path)) return kErrorFileNotFound;
  const std::string text(path);
  // With delete_existing true, the file's existing resources are dropped, and only those added by
  // later UpdateResourceA calls are written.
  HANDLE handle = Updates().begin(text.c_str(), delete_existing ? TRUE : FALSE);
  if (handle == nullptr) return ::GetLastError();
  *update = reinterpret_cast<ResourceUpdateHandle>(handle);
  return kErrorSuccess;
}

WinError Win32ResourceFiles::UpdateResourceA(ResourceUpdateHandle update, const ResourceId& type,
                                             const ResourceId& name, std::uint16_t language,
                                             std::string_view data, bool remove) {
  if (!Updates().Present()) return kErrorCallNotImplemented;
  if (HasNul(type.name) || HasNul(name.name)) return kErrorInvalidParameter;
  // The Windows call takes its size as a DWORD. A longer view, which can occur only where size_t
  // is wider, is refused rather than cut to its low 32 bits.
  if (data.size() > std::numeric_limits<DWORD>::max()) return kErrorInvalidParameter;
  // A null pointer with no bytes deletes; an empty resource that is to stay
  // needs a pointer that is not null.
  static char empty_resource = 0;
  // With remove set, data is ignored. The static byte gives an empty resource an address that
  // stays valid for the call, since an empty view's data() may be null, and a null pointer would
  // turn the update into a delete.
  void* bytes = remove ? nullptr
                       : (data.empty() ? &empty_resource : const_cast<char*>(data.data()));
  const DWORD size = remove ? 0 : static_cast<DWORD>(data.size());
  if (!Updates().update(reinterpret_cast<HANDLE>(update), AsResourcePointer(type),
                        AsResourcePointer(name), language, bytes, size)) {
    return ::GetLastError();
  }
  return kErrorSuccess;
}

WinError Win32ResourceFiles::EndUpdateResourceA(ResourceUpdateHandle update, bool discard) {
  if (!Updates().Present()) return kErrorCallNotImplemented;
  // With discard true, every change made through the handle is dropped; with false, they are
  // written into the file.
  if (!Updates().end(reinterpret_cast<HANDLE>(update), discard ? TRUE : FALSE)) {
    return ::GetLastError();
  }
  return kErrorSuccess;
}

}  // namespace ovsetup::platform::win32
