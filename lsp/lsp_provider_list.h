// The layered-provider list as TLSPChecker writes it ("\"PATH=NAME\""
// items joined by ";", a path that could not be read carrying
// " (PossiblePath)") read back into its items, the way every routine that
// sends or reports the providers reads it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ovsetup::lsp {

// Delimited text with ";" between items and '"' as the quote: an item that
// starts with a quote runs to its closing quote (a doubled quote is one
// quote) and may hold ";" and blanks; unquoted items end at ";" or a blank
// (any byte up to ' '), and blanks between items are skipped; a ";" that
// ends the text adds an empty item. A NUL ends the text.
[[nodiscard]] std::vector<std::string> SplitProviderList(std::string_view text);

// One item as TLSPChecker writes it: `text` (the path, its separator and
// the name) between double quotes, each quote inside it doubled, so that
// SplitProviderList gives back `text` whatever a provider's name holds.
[[nodiscard]] std::string QuoteProviderItem(std::string_view text);

// Drops the items that are blank once trimmed; the others stay as they are.
void RemoveBlankItems(std::vector<std::string>& items);

// The text before the item's first "=": the provider's DLL path. An item
// without one is all path.
[[nodiscard]] std::string_view ItemPath(std::string_view item);

// The name of the provider at `path`: the text after the "=" of the first
// item whose path it is (ASCII letter case aside), or empty when there is
// none. Two items with one path both get the first one's name.
[[nodiscard]] std::string NameByPath(const std::vector<std::string>& items,
                                     std::string_view path);

// The file name in `path`: what follows its last backslash or colon.
[[nodiscard]] std::string_view FileNamePart(std::string_view path);

// One provider as it is sent: the path and the name looked up by it.
struct ProviderItem {
  std::string path;
  std::string name;
};

// SplitProviderList, RemoveBlankItems, then each item's path and name.
[[nodiscard]] std::vector<ProviderItem> ParseProviderItems(std::string_view text);

}  // namespace ovsetup::lsp
