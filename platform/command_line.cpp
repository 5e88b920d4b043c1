#include "platform/command_line.h"

namespace ovsetup::platform {

namespace {

bool IsBlank(char c) { return c != '\0' && static_cast<unsigned char>(c) <= ' '; }
bool InArgument(char c) { return static_cast<unsigned char>(c) > ' '; }

}  // namespace

std::vector<std::string> SplitParameters(std::string_view line) {
  if (const auto nul = line.find('\0'); nul != std::string_view::npos) line = line.substr(0, nul);
  std::vector<std::string> items;
  std::size_t p = 0;
  const std::size_t n = line.size();
  while (true) {
    // Blanks, and empty quoted arguments, between arguments.
    while (true) {
      while (p < n && IsBlank(line[p])) ++p;
      if (p + 1 < n && line[p] == '"' && line[p + 1] == '"') {
        p += 2;
        continue;
      }
      break;
    }
    if (p >= n) break;
    std::string item;
    while (p < n && InArgument(line[p])) {
      if (line[p] == '"') {
        ++p;
        while (p < n && line[p] != '"') item += line[p++];
        if (p < n) ++p;  // the closing quote
      } else {
        item += line[p++];
      }
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace ovsetup::platform
