// Version resources of files through version.dll, loaded at first use from
// the system folder by its full path: the DLL's own import table would let
// a version.dll beside the installer stand in for the system's.
#include "platform/win32/win32_platform.h"

#include <string>

#include <windows.h>

namespace ovsetup::platform::win32 {
namespace {

using SizeFunction = DWORD(WINAPI*)(LPCSTR file, LPDWORD handle);
using InfoFunction = BOOL(WINAPI*)(LPCSTR file, DWORD handle, DWORD size, LPVOID data);
using QueryFunction = BOOL(WINAPI*)(LPCVOID block, LPCSTR sub_block, LPVOID* value, PUINT length);

// The entry points found in version.dll, or the reason they could not be had: the wrappers check
// only load_error, and the three pointers are all set when it is kErrorSuccess.
struct VersionFunctions {
  WinError load_error = kErrorSuccess;
  SizeFunction size = nullptr;
  InfoFunction info = nullptr;
  QueryFunction query = nullptr;
};

// Turns the FARPROC that GetProcAddress returns into the caller's function type, going through
// void*; a name the DLL lacks gives nullptr.
template <typename Function>
Function Entry(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// Loaded once and kept for the life of the process.
const VersionFunctions& Version() {
  // A function-local static is initialised once, even with several threads calling, so the system
  // folder is read and the DLL loaded at most once per process.
  static const VersionFunctions functions = [] {
    VersionFunctions found;
    char folder[MAX_PATH + 1] = {};
    const UINT length = ::GetSystemDirectoryA(folder, MAX_PATH);
    // GetSystemDirectoryA returns the size needed, NUL included, when the buffer is too small, so
    // a length of MAX_PATH or more means the path was not written whole.
    if (length == 0 || length >= MAX_PATH) {
      found.load_error = length == 0 ? ::GetLastError() : kErrorInsufficientBuffer;
      return found;
    }
    std::string path(folder, length);
    if (path.back() != '\\') path += '\\';
    path += "version.dll";
    HMODULE module = ::LoadLibraryA(path.c_str());
    if (module == nullptr) {
      found.load_error = ::GetLastError();
      return found;
    }
    found.size = Entry<SizeFunction>(module, "GetFileVersionInfoSizeA");
    found.info = Entry<InfoFunction>(module, "GetFileVersionInfoA");
    found.query = Entry<QueryFunction>(module, "VerQueryValueA");
    // If any entry is missing, all three are cleared, so no wrapper can call through a mix of
    // found and missing pointers.
    if (found.size == nullptr || found.info == nullptr || found.query == nullptr) {
      found = VersionFunctions{};
      found.load_error = kErrorProcNotFound;
    }
    return found;
  }();
  return functions;
}

bool HasNul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace

// error is optional; without one, failures still return 0 but the code is dropped.
std::uint32_t Win32FileVersions::GetFileVersionInfoSizeA(std::string_view path, WinError* error) {
  WinError ignored = 0;
  if (error == nullptr) error = &ignored;
  if (Version().load_error != kErrorSuccess) {
    *error = Version().load_error;
    return 0;
  }
  // The call would stop at a NUL and read another file than the one asked.
  if (HasNul(path)) {
    *error = kErrorFileNotFound;
    return 0;
  }
  const std::string text(path);
  DWORD unused = 0;
  // The handle argument is written by the call and not needed here.
  const DWORD size = Version().size(text.c_str(), &unused);
  // A size of 0 is the only failure mark, and the last error is read before anything else can
  // change it.
  if (size == 0) *error = ::GetLastError();
  return size;
}

WinError Win32FileVersions::GetFileVersionInfoA(std::string_view path, std::uint32_t size,
                                                void* data) {
  if (Version().load_error != kErrorSuccess) return Version().load_error;
  // A null buffer with size 0 goes on to the system call, which reports the problem itself.
  if (data == nullptr && size != 0) return kErrorInvalidParameter;
  if (HasNul(path)) return kErrorFileNotFound;
  const std::string text(path);
  if (!Version().info(text.c_str(), 0, size, data)) return ::GetLastError();
  return kErrorSuccess;
}

bool Win32FileVersions::VerQueryValueA(void* block, std::string_view sub_block,
                                       const void** value, std::uint32_t* length) {
  if (Version().load_error != kErrorSuccess || block == nullptr || value == nullptr ||
      length == nullptr || HasNul(sub_block)) {
    return false;
  }
  const std::string text(sub_block);
  LPVOID found = nullptr;
  UINT found_length = 0;
  // A success that still yields a null pointer counts as failure, so a true result always comes
  // with a usable *value.
  if (!Version().query(block, text.c_str(), &found, &found_length) || found == nullptr) {
    return false;
  }
  *value = found;
  *length = found_length;
  return true;
}

}  // namespace ovsetup::platform::win32
