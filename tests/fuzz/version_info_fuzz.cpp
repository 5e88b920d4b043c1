// Version resources from any bytes: read strictly or refused with
// InvalidVersionInfo, nothing else; one that reads, with a string set by a
// key in another case and a new one added, builds to bytes that read again
// with every string table it had (or the one made for a resource without
// any), in its order, each with both strings and every other one as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "installdata/unitResourceVersionInfo.h"

namespace {

using ovsetup::installdata::InvalidVersionInfo;
using ovsetup::installdata::VersionInfoLayout;
using ovsetup::installdata::VersionStringTable;

struct Expected {
  std::u16string key;
  std::map<std::u16string, std::u16string> strings;
  friend bool operator==(const Expected&, const Expected&) = default;
};

std::u16string Upper(std::u16string text) {
  for (char16_t& c : text) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  return text;
}

std::vector<Expected> Tables(const VersionInfoLayout& layout) {
  std::vector<Expected> out;
  for (const VersionStringTable& table : layout.Tables()) {
    Expected e{table.key, {}};
    for (const auto& s : table.strings) e.strings.emplace(s.key, s.value);
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  VersionInfoLayout layout;
  try {
    layout = VersionInfoLayout::Parse(bytes);
  } catch (const InvalidVersionInfo&) {
    return 0;
  }
  const std::vector<VersionStringTable> tables = layout.Tables();
  if ((layout.Table() == nullptr) != tables.empty()) std::abort();
  if (layout.Table() != nullptr && layout.Table()->key != tables.front().key) std::abort();
  std::vector<Expected> expected = Tables(layout);
  for (std::size_t t = 0; t < expected.size(); ++t) {
    // Keys equal but for ASCII case are one key to SetString: only tables
    // with unique keys can be compared entry by entry.
    if (expected[t].strings.size() != tables[t].strings.size()) return 0;
    int product = 0, copyright = 0;
    auto& strings = expected[t].strings;
    for (auto it = strings.begin(); it != strings.end();) {
      const std::u16string upper = Upper(it->first);
      product += upper == u"PRODUCTNAME";
      copyright += upper == u"LEGALCOPYRIGHT";
      it = (upper == u"PRODUCTNAME" || upper == u"LEGALCOPYRIGHT") ? strings.erase(it) : ++it;
    }
    if (product > 1 || copyright > 1) return 0;  // only the first of each is set
  }
  layout.SetString(u"productNAME", u"Fuzzed \u00A9 product");
  layout.SetString(u"LegalCopyright", u"");
  if (expected.empty()) {
    // One table is made; its key is the first translation's, whatever it is.
    const VersionStringTable* made = layout.Table();
    if (made == nullptr || layout.Tables().size() != 1) std::abort();
    expected.push_back({made->key, {}});
  }
  for (Expected& e : expected) {
    e.strings[u"productNAME"] = u"Fuzzed \u00A9 product";
    e.strings[u"LegalCopyright"] = u"";
  }
  std::string built;
  try {
    built = layout.Build();
  } catch (const InvalidVersionInfo&) {
    return 0;  // grown past the 64 KB a block can hold
  }
  VersionInfoLayout again;
  try {
    again = VersionInfoLayout::Parse(built);
  } catch (const InvalidVersionInfo&) {
    std::abort();
  }
  if (Tables(again) != expected) std::abort();
  if (again.FixedFileInfo() != layout.FixedFileInfo()) std::abort();
  if (again.Build() != built) std::abort();
  return 0;
}
