/*
 * Builds the table of SOAP pages from the contract's port types over the given state, turns a
 * request path into a page name, and dispatches a request to its page's handler. DispatchPage
 * checks the name first, then the media type, then calls the handler, turning anything it throws
 * into a plain-text 500 reply.
 */
#include "outside/service/pages.h"

#include <exception>

#include "outside/service/soap_pages.h"
#include "service/soap_contract.h"

namespace ovsetup::service {

PageTable MakePageTable(StateStore& state) {
  PageTable pages;
  const soap::InvRegistry& contract = soap::Contract();
  for (const SoapPage& page : kSoapPages) {
    // Each entry names a page and its port; if a name repeats, emplace keeps the first handler.
    pages.emplace(std::string(page.page), SoapPageHandler(contract.Port(page.port), state));
  }
  return pages;
}

std::optional<std::string_view> PageName(std::string_view path) {
  constexpr std::string_view kSuffix = ".php";
  // The shortest accepted path is "/" plus one name character plus ".php", as in "/a.php" (6
  // bytes).
  if (path.size() < 1 + kSuffix.size() + 1 || path.front() != '/' ||
      path.substr(path.size() - kSuffix.size()) != kSuffix) {
    return std::nullopt;
  }
  // For example, "/Get_x.php" yields "Get_x".
  const std::string_view name = path.substr(1, path.size() - 1 - kSuffix.size());
  if (name.size() > 64) return std::nullopt;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '_';
    if (!ok) return std::nullopt;
  }
  return name;
}

namespace {

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The media type of a Content-Type value, parameters and blanks left out,
// compared without regard to case: "Text/XML; charset=utf-8" is text/xml.
bool IsTextXml(std::string_view content_type) {
  // With no ';', find returns npos and substr keeps the whole value.
  const std::string_view type = content_type.substr(0, content_type.find(';'));
  std::size_t b = 0, e = type.size();
  while (b < e && (type[b] == ' ' || type[b] == '\t')) ++b;
  while (e > b && (type[e - 1] == ' ' || type[e - 1] == '\t')) --e;
  constexpr std::string_view kWanted = "text/xml";
  if (e - b != kWanted.size()) return false;
  for (std::size_t i = 0; i < kWanted.size(); ++i) {
    if (Lower(type[b + i]) != kWanted[i]) return false;
  }
  return true;
}

PageReply Plain(int status, std::string text) {
  // The body gets a trailing newline: Plain(404, "Not Found") sends "Not Found\n".
  return PageReply{status, std::move(text) + "\n", "text/plain; charset=utf-8"};
}

}  // namespace

PageReply DispatchPage(const PageTable& pages, std::string_view path,
                       std::string_view content_type, const PageRequest& request) {
  const auto name = PageName(path);
  // A path that is not a page name skips the lookup and counts as not found.
  const auto page = name ? pages.find(*name) : pages.end();
  if (page == pages.end()) return Plain(404, "Not Found");
  // The page is checked before the media type, so an unknown page answers 404 whatever its
  // Content-Type.
  if (!IsTextXml(content_type)) return Plain(415, "Unsupported Media Type: text/xml expected");
  try {
    return page->second(request);
  } catch (const std::exception& e) {
    return Plain(500, std::string("Internal Server Error: ") + e.what());
  } catch (...) {
    return Plain(500, "Internal Server Error");
  }
}

}  // namespace ovsetup::service
