// The comma-text splitter over any text: it never fails, an item holds a
// blank only where the text had a quote, no item holds more bytes than the
// text, and the items quoted and joined with commas split back to
// themselves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "installer/comma_text.h"

namespace {

using ovsetup::installer::SplitCommaText;

bool HasBlank(const std::string& item) {
  for (char c : item) {
    if (static_cast<unsigned char>(c) <= ' ') return true;
  }
  return false;
}

std::string Quote(const std::string& item) {
  std::string out = "\"";
  for (char c : item) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> items = SplitCommaText(text);
  const bool quoted = text.find('"') != std::string_view::npos;
  std::size_t total = 0;
  for (const std::string& item : items) {
    total += item.size();
    if (item.find('\0') != std::string::npos) std::abort();
    if (!quoted && HasBlank(item)) std::abort();
  }
  if (total > text.size()) std::abort();

  std::string joined;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) joined += ',';
    joined += Quote(items[i]);
  }
  if (SplitCommaText(joined) != items) std::abort();
  return 0;
}
