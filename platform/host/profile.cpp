// WritePrivateProfileString on the simulated machine: the file is edited as
// text, keeping every line it does not change byte for byte, and written
// back as every replaced file is.
#include "platform/host/host_platform.h"
#include "platform/host/profile_text.h"

namespace ovsetup::platform::host {

WinError WriteProfileStringThrough(Files& files, std::string_view path, std::string_view section,
                                   std::string_view key, std::string_view value) {
  std::string windows_path(path);
  // A bare file name is one in the Windows folder.
  if (windows_path.find_first_of("\\/:") == std::string::npos) {
    windows_path = "C:\\Windows\\" + windows_path;
  }
  std::string text;
  // Only a file that is not there starts empty. One that cannot be read is
  // still there, and writing the new key alone over it would lose the rest.
  if (WinError e = ReadWholeFile(files, windows_path, &text); e != kErrorSuccess) {
    if (e != kErrorFileNotFound) return e;
    text.clear();
  }
  return ReplaceWholeFile(files, windows_path, UpdateProfileText(text, section, key, value));
}

WinError HostProfiles::WriteProfileString(std::string_view path, std::string_view section,
                                          std::string_view key, std::string_view value) {
  return WriteProfileStringThrough(owner_.Fs(), path, section, key, value);
}

}  // namespace ovsetup::platform::host
