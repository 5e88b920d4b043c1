// The layered-service-provider package: the encrypted 7z archive carried as
// the library's resource "registerlsp" of type "EXE", written out, extracted
// into the client's folder, and its registration programs run hidden.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace ovsetup::lsp {

inline constexpr char kPackageResourceName[] = "registerlsp";
inline constexpr char kPackageResourceType[] = "EXE";
inline constexpr char kPackageFileName[] = "rl.7z";

// The package's password, a build setting.
std::u16string PackagePassword();

// Saves the library's resource `name` of `type` to `file`, replacing it
// (deleted first with `delete_first`). Logs "Exception in
// ExtractResourceToFile - " + class + ":" + message and raises again.
void ExtractResourceToFile(platform::Platform& os, std::string_view name, std::string_view file,
                           std::string_view type, bool delete_first);
// Extracts every file of `archive` into `dir`, overwriting; an empty
// password for none. An archive that does not come out whole (one that
// cannot be read, an item that fails or is refused) raises, naming the
// archive and what failed, after the items that could be written are; logs
// "Exception in Un7zip - ..." and raises again.
void Un7zip(platform::Platform& os, std::string_view archive, std::string_view dir,
            std::u16string_view password);
// Writes the package to `dir` as "rl.7z" and extracts it there.
void ExtractLSPPackage(platform::Platform& os, std::string_view dir);
// Starts `command_line` hidden and waits for it to end: true with its exit
// code, or false with exit code 7 and the system's text for the error.
bool RunHiddenAndWait(platform::Platform& os, std::string_view command_line,
                      std::uint32_t* exit_code, std::string* error_text);
// Whether a running process's executable (its file name, or all of it) is
// `name`, ignoring case.
bool IsProcessRunning(platform::Platform& os, std::string_view name);

}  // namespace ovsetup::lsp
