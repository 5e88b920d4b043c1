// Comma text: the list syntax of the ParameterText that names several
// items (a service and its program; the files to brand). Items are
// separated by a comma or by blanks (any character below "!"), blanks
// around a comma are skipped; an item that starts with a double quote runs
// to its closing quote, a doubled quote standing for one, and may hold
// commas and blanks; a comma that is the very last character adds an empty
// item. A NUL ends the text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ovsetup::installer {

[[nodiscard]] std::vector<std::string> SplitCommaText(std::string_view text);

// The same syntax with another delimiter in place of the comma (the
// layered-provider list uses ";").
[[nodiscard]] std::vector<std::string> SplitDelimitedText(std::string_view text, char delimiter);

}  // namespace ovsetup::installer
