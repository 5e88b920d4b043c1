// The simulated machine's folders and the error mode. The Windows folder is
// the machine file's "windows_folder" ("C:\Windows" when absent); the
// system folder is its "system32", or "SYSTEM" on Windows 9x. A 32-bit
// process on 64-bit Windows is told "system32" too: the file system
// redirection to SysWOW64 is not simulated.
#include "platform/host/host_platform.h"

namespace ovsetup::platform::host {
namespace {

// The folder, or the error the call fails with.
WinError WindowsFolder(HostPlatform& owner, std::string* folder) {
  Machine* m = owner.CurrentMachine();
  if (m == nullptr) return kErrorCantRead;
  *folder = "C:\\Windows";
  auto it = m->document.find("windows_folder");
  if (it != m->document.end()) {
    std::string text;
    if (!it->is_string() || !Utf8ToAnsi(it->get<std::string>(), m->ansi_code_page, &text)) {
      return kErrorInvalidData;
    }
    while (text.size() > 3 && text.back() == '\\') text.pop_back();
    // A drive's root or a folder on it, never a relative name.
    if (text.size() < 3 || text[1] != ':' || text[2] != '\\' || text.size() >= 260) {
      return kErrorInvalidData;
    }
    *folder = std::move(text);
  }
  return kErrorSuccess;
}

// Copies `text` by the rules the two calls share.
std::uint32_t Answer(const std::string& text, char* buffer, std::uint32_t size) {
  const auto length = static_cast<std::uint32_t>(text.size());
  if (buffer == nullptr || size <= length) return length + 1;
  text.copy(buffer, length);
  buffer[length] = '\0';
  return length;
}

}  // namespace

std::uint32_t HostSystem::SetErrorMode(std::uint32_t mode) {
  const std::uint32_t previous = error_mode_;
  error_mode_ = mode;
  return previous;
}

std::uint32_t HostSystem::GetSystemDirectoryA(char* buffer, std::uint32_t size, WinError* error) {
  std::string folder;
  if (WinError e = WindowsFolder(owner_, &folder)) {
    *error = e;
    return 0;
  }
  const Machine* m = owner_.CurrentMachine();
  if (folder.back() != '\\') folder += '\\';
  folder += m->version.platform_id == kVerPlatformWin32Windows ? "SYSTEM" : "system32";
  *error = kErrorSuccess;
  return Answer(folder, buffer, size);
}

std::uint32_t HostSystem::GetWindowsDirectoryA(char* buffer, std::uint32_t size, WinError* error) {
  std::string folder;
  if (WinError e = WindowsFolder(owner_, &folder)) {
    *error = e;
    return 0;
  }
  *error = kErrorSuccess;
  return Answer(folder, buffer, size);
}

}  // namespace ovsetup::platform::host
