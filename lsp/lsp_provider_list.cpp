/*
 * Reads the ";"-joined provider list back into path and name pairs, and quotes single items for
 * writing. ParseProviderItems splits the text, drops the blank items, and then pairs each item's
 * path with the name NameByPath finds across the whole list.
 */
#include "lsp/lsp_provider_list.h"

#include <algorithm>

#include "installer/comma_text.h"
#include "installer/text.h"

namespace ovsetup::lsp {

std::vector<std::string> SplitProviderList(std::string_view text) {
  return installer::SplitDelimitedText(text, ';');
}

std::string QuoteProviderItem(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  for (char c : text) {
    quoted += c;
    // Each quote is doubled, so a"b becomes "a""b".
    if (c == '"') quoted += '"';
  }
  quoted += '"';
  return quoted;
}

void RemoveBlankItems(std::vector<std::string>& items) {
  std::erase_if(items, [](const std::string& item) { return installer::IsBlankAfterTrim(item); });
}

std::string_view ItemPath(std::string_view item) {
  return item.substr(0, item.find('='));
}

std::string NameByPath(const std::vector<std::string>& items, std::string_view path) {
  for (const std::string& item : items) {
    const std::size_t equals = item.find('=');
    // An item without "=" has no name part and cannot supply a name.
    if (equals == std::string::npos) continue;
    if (installer::SameTextAscii(std::string_view(item).substr(0, equals), path)) {
      return item.substr(equals + 1);
    }
  }
  return {};
}

std::string_view FileNamePart(std::string_view path) {
  // Both "C:\dir\x.dll" and "C:x.dll" give "x.dll"; a path with neither a backslash nor a colon is
  // returned whole.
  const std::size_t last = path.find_last_of("\\:");
  return last == std::string_view::npos ? path : path.substr(last + 1);
}

std::vector<ProviderItem> ParseProviderItems(std::string_view text) {
  std::vector<std::string> items = SplitProviderList(text);
  RemoveBlankItems(items);
  std::vector<ProviderItem> parsed;
  parsed.reserve(items.size());
  for (const std::string& item : items) {
    const std::string_view path = ItemPath(item);
    parsed.push_back({std::string(path), NameByPath(items, path)});
  }
  return parsed;
}

}  // namespace ovsetup::lsp
