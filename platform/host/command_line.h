// How a Windows program's start-up code splits its command line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ovsetup::platform::host {

// The arguments a Windows program's start-up code makes of its command line
// (CommandLineToArgvW): the program token taken as it is, up to a blank or
// between quotes; then blanks separate arguments outside quotes, 2n
// backslashes before a quote stand for n and the quote opens or closes,
// 2n+1 stand for n and a literal quote, other backslashes are themselves,
// and a quote doubled inside quotes is a literal one. Blanks are spaces and
// tabs. The program token is always there, empty for an empty line.
std::vector<std::string> SplitCommandLine(std::string_view line);

}  // namespace ovsetup::platform::host
