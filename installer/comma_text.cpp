#include "installer/comma_text.h"

namespace ovsetup::installer {

namespace {

bool IsBlank(char c) { return c != '\0' && static_cast<unsigned char>(c) <= ' '; }

}  // namespace

std::vector<std::string> SplitDelimitedText(std::string_view text, char delimiter) {
  // What follows a NUL was never part of the text the caller meant.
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
    if (text[p] == '"') {
      ++p;
      while (p < n) {
        if (text[p] == '"') {
          ++p;
          if (p < n && text[p] == '"') {
            item += '"';
            ++p;
            continue;
          }
          break;
        }
        item += text[p++];
      }
    } else {
      const std::size_t start = p;
      while (p < n && !IsBlank(text[p]) && text[p] != delimiter) ++p;
      item.assign(text.substr(start, p - start));
    }
    items.push_back(std::move(item));
    skip_blanks();
    if (p < n && text[p] == delimiter) {
      if (p + 1 == n) items.emplace_back();
      ++p;
      skip_blanks();
    }
  }
  return items;
}

std::vector<std::string> SplitCommaText(std::string_view text) {
  return SplitDelimitedText(text, ',');
}

}  // namespace ovsetup::installer
