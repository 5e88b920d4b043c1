// What the network-management and LSA doors share: ANSI text in the
// machine's code page turned into the wide text those APIs take and back,
// and a system library loaded for one call and freed after it. Neither API
// is on Windows 95/98, so their entries are looked up at run time: the DLL
// must still load there.
#pragma once

#include <cwchar>
#include <string>
#include <string_view>

#include <windows.h>

#include "platform/modules.h"
#include "platform/win_error.h"

namespace ovsetup::platform::win32 {

// Code-page text as UTF-16. A NUL inside would end the text early and name
// another account or server than the one asked: refused.
inline WinError AnsiToWide(std::string_view text, std::wstring* wide) {
  wide->clear();
  if (text.find('\0') != std::string_view::npos) return kErrorInvalidName;
  if (text.empty()) return kErrorSuccess;
  const int length = static_cast<int>(text.size());
  const int needed = ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  if (needed <= 0) return ::GetLastError();
  wide->resize(static_cast<std::size_t>(needed));
  if (::MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide->data(), needed) != needed) {
    wide->clear();
    return ::GetLastError();
  }
  return kErrorSuccess;
}

// A NUL-ended (or `length`-long) wide text in the code page; characters the
// code page lacks become its default character, as the A calls give them.
inline std::string WideToAnsi(const wchar_t* wide, int length = -1) {
  if (wide == nullptr || length == 0) return {};
  if (length < 0) length = static_cast<int>(std::wcslen(wide));
  if (length == 0) return {};
  const int needed = ::WideCharToMultiByte(CP_ACP, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string text(static_cast<std::size_t>(needed), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, wide, length, text.data(), needed, nullptr, nullptr);
  return text;
}

// A library of the system folder, by its full path (one beside the
// installer must not stand in for it), freed when this goes.
class SystemLibrary {
 public:
  explicit SystemLibrary(const char* name) {
    char folder[MAX_PATH + 1] = {};
    const UINT length = ::GetSystemDirectoryA(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return;
    std::string path(folder, length);
    if (path.back() != '\\') path += '\\';
    path += name;
    module_ = ::LoadLibraryA(path.c_str());
  }
  SystemLibrary(const SystemLibrary&) = delete;
  SystemLibrary& operator=(const SystemLibrary&) = delete;
  ~SystemLibrary() {
    if (module_ != nullptr) ::FreeLibrary(module_);
  }

  [[nodiscard]] bool loaded() const { return module_ != nullptr; }
  // The entry, or null when the library or the entry is missing.
  template <typename Function>
  [[nodiscard]] Function Entry(const char* name) const {
    if (module_ == nullptr) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module_, name)));
  }

 private:
  HMODULE module_ = nullptr;
};

}  // namespace ovsetup::platform::win32
