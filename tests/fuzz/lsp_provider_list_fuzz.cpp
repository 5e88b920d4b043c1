// The layered-provider list reader over any text: it never fails, no path
// holds "=" or a NUL, items of one path (letter case aside) share one name,
// and the items written back as the catalogue checker writes them
// ("\"PATH=NAME\"" joined by ";", quotes doubled) read back to themselves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "installer/text.h"
#include "lsp/lsp_provider_list.h"

namespace {

using ovsetup::lsp::ProviderItem;

bool operator==(const ProviderItem& a, const ProviderItem& b) {
  return a.path == b.path && a.name == b.name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<ProviderItem> items = ovsetup::lsp::ParseProviderItems(text);
  if (items.size() > text.size()) std::abort();
  for (std::size_t i = 0; i < items.size(); ++i) {
    const ProviderItem& item = items[i];
    if (item.path.find('\0') != std::string::npos || item.name.find('\0') != std::string::npos ||
        item.path.find('=') != std::string::npos) {
      std::abort();
    }
    if (ovsetup::lsp::FileNamePart(item.path).size() > item.path.size()) std::abort();
    for (std::size_t j = 0; j < i; ++j) {
      if (ovsetup::installer::SameTextAscii(items[j].path, item.path) &&
          items[j].name != item.name) {
        std::abort();
      }
    }
  }

  std::string joined;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i != 0) joined += ';';
    joined += ovsetup::lsp::QuoteProviderItem(items[i].path + "=" + items[i].name);
  }
  const std::vector<ProviderItem> again = ovsetup::lsp::ParseProviderItems(joined);
  if (again.size() != items.size()) std::abort();
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!(again[i] == items[i])) std::abort();
  }
  return 0;
}
