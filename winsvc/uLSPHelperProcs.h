// Helpers shared by the subsystems: the registry's test switch for the web
// service, the computer name, finding a process by its executable's name,
// the system's folders, long path names and privileges in the token.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace ovsetup::winsvc {

// True when the registry's test switch "SoapTestURL" is on. URL is always
// the test host's base address ("https://" when asked for); ErrorText is
// empty unless reading the registry failed.
bool GetSoapTestURL(platform::Platform& os, bool UseHTTPS, std::string& URL,
                    std::string& ErrorText);

// The computer name, from the registry when the system gives none (or one
// that does not fit its 15 characters); a failure's text in `error`.
void ReadComputerName(platform::Platform& os, std::string& error, std::string& name);

// The names that stand for processes without an image file.
inline constexpr std::string_view kSystemIdleProcessName = "System Idle Process";
inline constexpr std::string_view kSystemProcessName = "System Process";

// Writes "uLSPHelperProcs." + routine + " " + text to the debug output.
void HelperLog(platform::Platform& os, std::string_view routine, std::string_view text);

// The system folder and the Windows folder with one backslash at the end;
// empty when the system gives none or one longer than a path may be.
[[nodiscard]] std::string SystemFolder(platform::Platform& os);
[[nodiscard]] std::string WindowsFolder(platform::Platform& os);

// `path` made absolute and every component spelt as its folder holds it
// (short names made long, letter case as stored); the root of a drive is
// "C:". `path` itself when any component cannot be found, or is a wildcard
// pattern that would name some other file. Error boxes are off meanwhile.
[[nodiscard]] std::string LongPathName(platform::Platform& os, std::string_view path);

// The path of a process's image as the system reports it made into a plain
// long path: "\SystemRoot\" becomes the Windows folder, "\??\" goes, a bare
// name is taken to be in the system folder. The two pseudo names stay as
// they are, and *is_pseudo (may be null) tells them.
[[nodiscard]] std::string NormaliseProcessPath(platform::Platform& os, std::string_view name,
                                               bool* is_pseudo = nullptr);

// The path of the main module of process `process_id`, or empty when the
// process cannot be opened or its module read.
[[nodiscard]] std::string ProcessImageFileName(platform::Platform& os,
                                               std::uint32_t process_id);

// Enables or disables privilege `name` in the process token. Windows NT
// only: elsewhere false and nothing done. False, with a HelperLog line,
// when the token cannot be opened, the name looked up or the token
// adjusted; true when the adjustment was made (also when the token does
// not hold the privilege).
bool SetPrivilege(platform::Platform& os, std::string_view name, bool enable);

// Enables privilege `name` in the process token, counting it enabled at
// once on systems without tokens (not NT). False with the failing call's
// error in *last_error, which is 0 otherwise. Logs nothing.
bool EnableProcessPrivilege(platform::Platform& os, std::string_view name,
                            platform::WinError* last_error);

// The process whose image's file name (no folder, letter case aside) is
// `executable`: on NT by the process ids (ProcessRunning), on Windows 9x by
// the ToolHelp snapshot; none on other systems. An empty name is no
// process's. `error` is empty unless the lookup itself failed.
bool FindProcess(platform::Platform& os, std::string_view executable,
                 std::uint32_t& process_id, std::string& error);
// The two walks FindProcess uses. The first match wins; process_id is left
// alone when there is none.
bool ProcessRunning(platform::Platform& os, std::string_view executable,
                    std::uint32_t& process_id, std::string& error);
bool FindProcessToolHelp(platform::Platform& os, std::string_view executable,
                         std::uint32_t& process_id);

}  // namespace ovsetup::winsvc
