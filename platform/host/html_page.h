// A web page as the simulated machine's browser control offers it: its
// title, its text and its links, read with libxml2's HTML parser from any
// bytes (garbage and truncated pages included), in UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ovsetup::platform::host {

struct HtmlLink {
  std::string text;  // the anchor's text, blanks collapsed; the address when it has none
  std::string url;   // absolute, resolved against the page's address
};

struct HtmlPage {
  std::string title;
  // The visible text: blanks collapsed, one line per block (paragraph,
  // heading, list item, row, line break); scripts and styles left out.
  std::string text;
  std::vector<HtmlLink> links;
  bool cut = false;  // the page held more text or links than is kept
};

// Bounds on what is kept of a page.
inline constexpr std::size_t kMaxHtmlBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxHtmlText = 16 * 1024;
inline constexpr std::size_t kMaxHtmlTitle = 1024;
inline constexpr std::size_t kMaxHtmlLinks = 500;
inline constexpr std::size_t kMaxHtmlLinkText = 256;
inline constexpr std::size_t kMaxHtmlUrl = 2048;

// Reads `bytes` (at most kMaxHtmlBytes of them) as an HTML page at
// `base_url`. Links with an href that does not resolve, or that resolves
// to more than kMaxHtmlUrl bytes, are left out; addresses are made ASCII
// (other bytes, blanks and controls percent-encoded).
[[nodiscard]] HtmlPage ReadHtmlPage(std::string_view bytes, std::string_view base_url);

}  // namespace ovsetup::platform::host
