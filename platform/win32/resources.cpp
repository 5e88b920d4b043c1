// The library's own resources on the Windows API: FindResourceA,
// SizeofResource, LoadResource and LockResource on this DLL's module.
#include "platform/win32/win32_platform.h"

#include <string>

#include <windows.h>

// The linker's symbol at the start of the image this code is linked into:
// this DLL's module handle with no call, on every Windows version (Windows
// 2000, which the 32-bit build still runs on, has no GetModuleHandleEx).
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace ovsetup::platform::win32 {
namespace {

HMODULE ThisModule() { return reinterpret_cast<HMODULE>(&__ImageBase); }

}  // namespace

WinError Win32Resources::Find(std::string_view name, std::string_view type,
                              ResourceHandle* resource) {
  if (resource == nullptr) return kErrorInvalidParameter;
  // A NUL would cut the name short and find another resource.
  if (type.find('\0') != std::string_view::npos) return kErrorResourceTypeNotFound;
  if (name.find('\0') != std::string_view::npos) return kErrorResourceNameNotFound;
  const std::string name_text(name), type_text(type);
  HRSRC found = ::FindResourceA(ThisModule(), name_text.c_str(), type_text.c_str());
  if (found == nullptr) return ::GetLastError();
  *resource = reinterpret_cast<ResourceHandle>(found);
  return kErrorSuccess;
}

std::uint32_t Win32Resources::Size(ResourceHandle resource) {
  if (resource == 0) return 0;
  return ::SizeofResource(ThisModule(), reinterpret_cast<HRSRC>(resource));
}

const void* Win32Resources::Load(ResourceHandle resource) {
  if (resource == 0) return nullptr;
  HGLOBAL loaded = ::LoadResource(ThisModule(), reinterpret_cast<HRSRC>(resource));
  return loaded == nullptr ? nullptr : ::LockResource(loaded);
}

}  // namespace ovsetup::platform::win32
