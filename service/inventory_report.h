// The machine's hardware and software inventory as the XML report queued at
// the service (data type 3), with the Winsock catalogue element at its end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/inventory.h"
#include "platform/platform.h"

namespace ovsetup::service {

// The declaration's encoding for a system default language identifier:
// the code pages a few languages' machines write their text in, else
// "iso-8859-1".
[[nodiscard]] std::string_view InventoryEncoding(std::uint16_t language_id);

// A value from the machine, made safe for an attribute or element text:
// trimmed of blanks and control characters at both ends; "&", quotes, "<"
// and ">" as entities; line breaks removed; other control characters as
// "_"; bytes from 128 up as numeric references ("&#233;").
[[nodiscard]] std::string EscapeInventoryText(std::string_view text);

// Whether the report holds the SMBIOS block: Windows 5.1 and before.
[[nodiscard]] bool InventoryHasSmbios(std::int64_t major, std::int64_t minor);

// The report's lines for `readings`, the computer name already in upper
// case, and the catalogue element's lines (empty: none). Each line is
// followed by CR LF, the last too.
[[nodiscard]] std::string FormatInventoryReport(const platform::InventoryReadings& readings,
                                                std::string_view computer_name,
                                                const std::vector<std::string>& catalogue);

// Reads the machine's inventory and its catalogue and answers the report.
// A catalogue that cannot be read or written leaves its element out or
// empty; a failure to read the inventory raises.
[[nodiscard]] std::string BuildInventoryReport(platform::Platform& os);

}  // namespace ovsetup::service
