// Web pages from any bytes, as the simulated browser control reads them:
// never a crash, and what is kept stays within its bounds, every link an
// address of printable ASCII.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/host/html_page.h"

using namespace ovsetup::platform::host;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const HtmlPage page = ReadHtmlPage(bytes, "http://127.0.0.1:8080/dir/page.html");
  if (page.links.size() > kMaxHtmlLinks || page.text.size() > kMaxHtmlText + 4 ||
      page.title.size() > kMaxHtmlTitle + 4) {
    std::abort();
  }
  for (const HtmlLink& link : page.links) {
    if (link.url.empty() || link.url.size() > kMaxHtmlUrl ||
        link.text.size() > kMaxHtmlLinkText + 4) {
      std::abort();
    }
    for (char c : link.url) {
      if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7F) {
        std::abort();
      }
    }
  }
  return 0;
}
