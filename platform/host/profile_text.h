// The text edit WritePrivateProfileString makes to a profile file, apart
// from reading and writing the file.
#pragma once

#include <string>
#include <string_view>

namespace ovsetup::platform::host {

// `text` with `key` set to `value` in `section`. The first section whose
// name matches (without regard to letter case) is used; in it, the first
// line whose key matches gets the new value and keeps its key's spelling,
// and a missing key is added after the section's last line that is not
// blank. A missing section is added at the end of the text. Every other
// byte stays as it was; added lines end with CR LF.
[[nodiscard]] std::string UpdateProfileText(std::string_view text, std::string_view section,
                                            std::string_view key, std::string_view value);

}  // namespace ovsetup::platform::host
