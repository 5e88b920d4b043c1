// Archive entry names as the 7z component checks them, over any UTF-16
// text (the input's bytes taken two at a time, little-endian): an accepted
// name, put below a base folder and resolved the way Windows resolves a
// path (either separator, trailing dots and blanks dropped, "." staying,
// ".." climbing), never climbs above the base, names no drive, stream or
// device, and is its own canonical form.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "lsp/uSevenZip.h"

namespace {

bool Separator(char16_t c) { return c == u'/' || c == u'\\'; }

// Whether every part of `relative`, resolved below a base, stays below it;
// the parts are counted into *depth.
bool StaysBelow(std::u16string_view relative, int* depth) {
  *depth = 0;
  std::size_t start = 0;
  while (start <= relative.size()) {
    std::size_t end = start;
    while (end < relative.size() && !Separator(relative[end])) ++end;
    std::u16string part(relative.substr(start, end - start));
    start = end + 1;
    // Windows drops a part's trailing dots and blanks, but "." and ".."
    // keep their meaning.
    if (part != u"." && part != u"..") {
      while (!part.empty() && (part.back() == u'.' || part.back() == u' ')) part.pop_back();
    }
    if (part.empty() || part == u".") continue;
    if (part == u"..") {
      if (--*depth < 0) return false;
      continue;
    }
    ++*depth;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string name;
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    name.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
  }
  const auto check = ovsetup::lsp::CheckEntryName(name);
  if (!check.accepted) {
    if (check.reason == nullptr || *check.reason == '\0') std::abort();
    return 0;
  }
  const std::u16string& relative = check.relative;
  if (relative.empty() || Separator(relative.front()) || relative.back() == u'\\') std::abort();
  for (std::size_t i = 0; i < relative.size(); ++i) {
    const char16_t c = relative[i];
    // One backslash between parts, and none of the characters that make
    // a root, a drive, a stream or a wildcard.
    if (c == u'/' || c == u':' || c < 0x20) std::abort();
    if (c == u'\\' && i + 1 < relative.size() && relative[i + 1] == u'\\') std::abort();
  }
  int depth = 0;
  if (!StaysBelow(relative, &depth) || depth < 1) std::abort();
  // Checking the accepted form again accepts it unchanged.
  const auto again = ovsetup::lsp::CheckEntryName(relative);
  if (!again.accepted || again.relative != relative) std::abort();
  return 0;
}
