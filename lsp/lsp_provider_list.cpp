#include "lsp/lsp_provider_list.h"

#include <algorithm>

#include "installer/text.h"

namespace ovsetup::lsp {

namespace {

bool IsBlank(char c) { return c != '\0' && static_cast<unsigned char>(c) <= ' '; }

constexpr char kDelimiter = ';';
constexpr char kQuote = '"';

}  // namespace

std::vector<std::string> SplitProviderList(std::string_view text) {
  if (const auto nul = text.find('\0'); nul != std::string_view::npos) text = text.substr(0, nul);
  std::vector<std::string> items;
  std::size_t p = 0;
  const std::size_t n = text.size();
  auto skip_blanks = [&] {
    while (p < n && IsBlank(text[p])) ++p;
  };
  skip_blanks();
  while (p < n) {
    std::string item;
    if (text[p] == kQuote) {
      ++p;
      while (p < n) {
        if (text[p] == kQuote) {
          ++p;
          if (p < n && text[p] == kQuote) {
            item += kQuote;
            ++p;
            continue;
          }
          break;
        }
        item += text[p++];
      }
    } else {
      const std::size_t start = p;
      while (p < n && !IsBlank(text[p]) && text[p] != kDelimiter) ++p;
      item.assign(text.substr(start, p - start));
    }
    items.push_back(std::move(item));
    skip_blanks();
    if (p < n && text[p] == kDelimiter) {
      if (p + 1 == n) items.emplace_back();
      ++p;
      skip_blanks();
    }
  }
  return items;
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
    if (equals == std::string::npos) continue;
    if (installer::SameTextAscii(std::string_view(item).substr(0, equals), path)) {
      return item.substr(equals + 1);
    }
  }
  return {};
}

std::string_view FileNamePart(std::string_view path) {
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
