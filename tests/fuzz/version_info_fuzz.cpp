// Version resources from any bytes: read strictly or refused with
// InvalidVersionInfo, nothing else; one that reads, with a string set by a
// key in another case and a new one added, builds to bytes that read again
// with both strings and every other one as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "installdata/unitResourceVersionInfo.h"

namespace {

using ovsetup::installdata::InvalidVersionInfo;
using ovsetup::installdata::VersionInfoLayout;

std::map<std::u16string, std::u16string> Strings(const VersionInfoLayout& layout) {
  std::map<std::u16string, std::u16string> out;
  if (!layout.Table()) return out;
  for (const auto& s : layout.Table()->strings) out.emplace(s.key, s.value);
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
  // Keys equal but for ASCII case are one key to SetString: only a table
  // with unique keys can be compared entry by entry.
  std::map<std::u16string, std::u16string> expected = Strings(layout);
  if (layout.Table() && expected.size() != layout.Table()->strings.size()) return 0;
  int product = 0, copyright = 0;
  for (auto it = expected.begin(); it != expected.end();) {
    std::u16string upper = it->first;
    for (char16_t& c : upper) {
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    }
    product += upper == u"PRODUCTNAME";
    copyright += upper == u"LEGALCOPYRIGHT";
    it = (upper == u"PRODUCTNAME" || upper == u"LEGALCOPYRIGHT") ? expected.erase(it) : ++it;
  }
  if (product > 1 || copyright > 1) return 0;  // only the first of each is set
  layout.SetString(u"productNAME", u"Fuzzed \u00A9 product");
  layout.SetString(u"LegalCopyright", u"");
  expected[u"productNAME"] = u"Fuzzed \u00A9 product";
  expected[u"LegalCopyright"] = u"";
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
  if (Strings(again) != expected) std::abort();
  if (again.FixedFileInfo() != layout.FixedFileInfo()) std::abort();
  if (again.Build() != built) std::abort();
  return 0;
}
