// Windows paths on the simulated machine: "C:\dir\file" names a real file
// under the folder the machine maps drive C to.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "platform/host/machine.h"
#include "platform/win_error.h"

namespace ovsetup::platform::host {

// Maps a Windows path to the real path standing for it. Components match
// existing files without regard to letter case, as on Windows, or by the
// short name Windows would give them ("PROGRA~2" for "Program Files (x86)"
// beside "Program Files"); ".." stops at
// the drive's root, so no path leaves the drive's folder. Errors:
// kErrorInvalidName for characters Windows does not allow in names,
// kErrorPathNotFound for an unmapped drive, kErrorBadNetPath for UNC paths,
// kErrorFilenameExcedRange for a path over MAX_PATH (260) characters.
// A path without a drive is taken from the root of drive C.
// The short names Windows gives the entries of a real folder whose names
// are not of the 8.3 form ("PROGRA~2" for "Program Files (x86)" beside
// "Program Files"), by the names on disk.
[[nodiscard]] std::map<std::string, std::string> ShortNames(const std::filesystem::path& folder);

[[nodiscard]] WinError ResolvePath(const Machine& machine, std::string_view windows_path,
                                   std::filesystem::path* real);

}  // namespace ovsetup::platform::host
