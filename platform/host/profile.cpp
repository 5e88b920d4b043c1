// WritePrivateProfileString on the simulated machine: the file is edited as
// text, keeping every line it does not change byte for byte.
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "platform/host/host_platform.h"
#include "platform/host/paths.h"
#include "platform/host/profile_text.h"

namespace ovsetup::platform::host {
namespace fs = std::filesystem;

WinError HostProfiles::WriteProfileString(std::string_view path, std::string_view section,
                                          std::string_view key, std::string_view value) {
  Machine* m = owner_.CurrentMachine();
  if (m == nullptr) return kErrorNotReady;
  std::string windows_path(path);
  // A bare file name is one in the Windows folder.
  if (windows_path.find_first_of("\\/:") == std::string::npos) {
    windows_path = "C:\\Windows\\" + windows_path;
  }
  fs::path real;
  if (WinError e = ResolvePath(*m, windows_path, &real)) return e;
  std::error_code ec;
  if (!fs::is_directory(real.parent_path(), ec)) return kErrorPathNotFound;
  if (fs::is_directory(real, ec)) return kErrorAccessDenied;

  std::string text;
  if (fs::exists(real, ec)) {
    std::ifstream in(real, std::ios::binary);
    if (!in) return kErrorAccessDenied;
    std::ostringstream buffer;
    buffer << in.rdbuf();
    text = buffer.str();
  }
  std::string why;
  if (!ReplaceFileContents(real, UpdateProfileText(text, section, key, value), &why)) {
    return kErrorAccessDenied;
  }
  return kErrorSuccess;
}

}  // namespace ovsetup::platform::host
