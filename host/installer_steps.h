// What the installer does to the machine itself, beside calling the
// library: it writes the lines of its own log, and its uninstall removes the
// files and registry keys it wrote. Each works on the machine file under the
// machine's lock, as the library's calls do.
#pragma once

#include <filesystem>
#include <string>

namespace ovsetup::hostapp {

// Appends `line` (in the machine's code page) and CR LF to the text file
// `where` names on the machine, making it when it is not there.
[[nodiscard]] bool AppendInstallerLog(const std::filesystem::path& machine_file,
                                      const std::string& where, const std::string& line,
                                      std::string* error);

// Removes the file `where` names on the machine. A file that is not there
// is no failure (`*existed` says which); a folder is refused.
[[nodiscard]] bool DeleteInstalledFile(const std::filesystem::path& machine_file,
                                       const std::string& where, bool* existed,
                                       std::string* error);

// Removes a registry key with its subkeys and values, as the machine file
// names it ("HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node\Vendor"; "HKLM", "HKCU",
// "HKCR" and "HKU" stand for their roots). A root key itself is refused; a
// key that is not there is no failure. The keys above it stay, as on
// Windows.
[[nodiscard]] bool DeleteRegistryKey(const std::filesystem::path& machine_file,
                                     const std::string& key, bool* existed, std::string* error);

}  // namespace ovsetup::hostapp
