/*
 * Turns raw HTML bytes into an HtmlPage. ReadHtmlPage parses with libxml2's recovering HTML
 * parser, then walks the tree depth first with an explicit cursor. Along the way it sends text and
 * CDATA nodes to a TextBuilder that collapses blanks and ends a line at block elements, while the
 * contents of hidden elements are skipped. It also takes the first title with text and collects
 * anchors whose href resolves against the base address. Every output is bounded, and the cut flag
 * records when something was dropped.
 */
#include "platform/host/html_page.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <libxml/uri.h>

#include <climits>
#include <cstring>
#include <memory>
#include <utility>

namespace ovsetup::platform::host {
namespace {

// Deleters so the parsed document and strings allocated by libxml2 are released on every return
// path.
struct DocFree {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct XmlCharFree {
  void operator()(xmlChar* text) const { xmlFree(text); }
};

// Compares without letter case; a node without a name never matches.
bool NameIs(const xmlNode* node, const char* name) {
  return node->name != nullptr &&
         xmlStrcasecmp(node->name, reinterpret_cast<const xmlChar*>(name)) == 0;
}

// Elements whose contents never reach the visible text; the walk still looks at the element itself
// but not below it.
bool IsHidden(const xmlNode* node) {
  for (const char* name : {"script", "style", "title", "noscript", "template"}) {
    if (NameIs(node, name)) return true;
  }
  return false;
}

bool IsBlock(const xmlNode* node) {
  for (const char* name : {"p", "div", "br", "li", "tr", "h1", "h2", "h3", "h4", "h5", "h6",
                           "table", "ul", "ol", "hr", "form", "blockquote", "pre", "dd", "dt"}) {
    if (NameIs(node, name)) return true;
  }
  return false;
}

// Text with runs of blanks made one space, kept to `limit` bytes (cut at a
// character's start, so the UTF-8 stays whole).
class TextBuilder {
 public:
  explicit TextBuilder(std::size_t limit) : limit_(limit) {}
  // A blank only marks a space as pending, written just before the next non-blank and never at the
  // start of the text or of a line, so "  a \n b" gives "a b".
  void Add(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
      const unsigned char c = static_cast<unsigned char>(*p);
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') {
        pending_space_ = !out_.empty() && out_.back() != '\n';
        continue;
      }
      if (pending_space_) {
        Put(' ');
        pending_space_ = false;
      }
      Put(static_cast<char>(c));
    }
  }
  // An empty text or one already ending a line gets no second line feed, so nested or adjacent
  // blocks give no blank lines.
  void Break() {
    pending_space_ = false;
    if (!out_.empty() && out_.back() != '\n') Put('\n');
  }
  // A space can be left at the end when the limit was hit just after it. This only sets *cut and
  // never clears it, so a flag the caller already set stays.
  std::string Take(bool* cut) {
    while (!out_.empty() && (out_.back() == '\n' || out_.back() == ' ')) out_.pop_back();
    if (full_) *cut = true;
    return std::move(out_);
  }

 private:
  // The limit is checked only where a character starts, so the continuation bytes of a character
  // begun under it are still appended. With limit 4, "abc€" keeps all six bytes, and the next
  // character sets full_, after which everything is dropped.
  void Put(char c) {
    if (full_) return;
    const bool starts_character = (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    if (out_.size() >= limit_ && starts_character) {
      full_ = true;
      return;
    }
    out_.push_back(c);
  }
  std::size_t limit_;
  std::string out_;
  bool pending_space_ = false;
  bool full_ = false;
};

// The node's text content, collapsed and bounded.
std::string CollapsedContent(xmlNode* node, std::size_t limit) {
  // xmlNodeGetContent joins all text beneath the node; the builder's cut flag is discarded here.
  std::unique_ptr<xmlChar, XmlCharFree> content(xmlNodeGetContent(node));
  if (!content) return {};
  TextBuilder text(limit);
  text.Add(reinterpret_cast<const char*>(content.get()));
  bool cut = false;
  return text.Take(&cut);
}

// Bytes outside printable ASCII (and blanks) percent-encoded, as a browser
// sends them.
std::string AsciiUrl(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : url) {
    const unsigned char c = static_cast<unsigned char>(ch);
    // Spaces, controls, DEL and each byte of a multibyte character are encoded; '%' is not, so an
    // already encoded address passes through unchanged.
    if (c <= 0x20 || c >= 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string Trim(std::string_view text) {
  const std::size_t start = text.find_first_not_of(" \t\r\n\f");
  if (start == std::string_view::npos) return {};
  const std::size_t end = text.find_last_not_of(" \t\r\n\f");
  return std::string(text.substr(start, end - start + 1));
}

}  // namespace

HtmlPage ReadHtmlPage(std::string_view bytes, std::string_view base_url) {
  HtmlPage page;
  // Cutting here also keeps the size within the int the parser takes.
  if (bytes.size() > kMaxHtmlBytes) {
    bytes = bytes.substr(0, kMaxHtmlBytes);
    page.cut = true;
  }
  if (bytes.empty()) return page;
  // Copied for a NUL-terminated base address, used by the parser and again for resolving links.
  const std::string base(base_url);
  // RECOVER keeps whatever tree broken markup yields, NOERROR and NOWARNING silence diagnostics,
  // and NONET forbids network fetches.
  std::unique_ptr<xmlDoc, DocFree> doc(htmlReadMemory(
      bytes.data(), static_cast<int>(bytes.size()), base.c_str(), nullptr,
      HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
  // A failed parse or a rootless document gives an empty page, though cut may already be set.
  if (!doc) return page;
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (root == nullptr) return page;

  TextBuilder text(kMaxHtmlText);
  // Depth first without recursion: the parser's own depth limit is not
  // relied upon.
  xmlNode* node = root;
  while (node != nullptr) {
    bool descend = true;
    if (node->type == XML_ELEMENT_NODE) {
      // A later title counts only if earlier ones had no text; since title is hidden, its text
      // never reaches page.text.
      if (NameIs(node, "title") && page.title.empty()) {
        page.title = CollapsedContent(node, kMaxHtmlTitle);
      }
      if (IsHidden(node)) descend = false;
      if (IsBlock(node)) text.Break();
      if (NameIs(node, "a")) {
        std::unique_ptr<xmlChar, XmlCharFree> href(
            xmlGetProp(node, reinterpret_cast<const xmlChar*>("href")));
        if (href) {
          // Encoded before it is resolved, as a browser does: the URI parser
          // takes no blanks or bytes beyond ASCII.
          const std::string trimmed = AsciiUrl(Trim(reinterpret_cast<const char*>(href.get())));
          std::unique_ptr<xmlChar, XmlCharFree> resolved(
              xmlBuildURI(reinterpret_cast<const xmlChar*>(trimmed.c_str()),
                          reinterpret_cast<const xmlChar*>(base.c_str())));
          if (resolved) {
            std::string url = AsciiUrl(reinterpret_cast<const char*>(resolved.get()));
            // Empty or too long addresses are dropped without setting cut; only running out of
            // link slots sets it.
            if (!url.empty() && url.size() <= kMaxHtmlUrl) {
              if (page.links.size() < kMaxHtmlLinks) {
                HtmlLink link;
                link.text = CollapsedContent(node, kMaxHtmlLinkText);
                // The address is ASCII after AsciiUrl, so this byte cut cannot split a character.
                if (link.text.empty()) link.text = url.substr(0, kMaxHtmlLinkText);
                link.url = std::move(url);
                page.links.push_back(std::move(link));
              } else {
                page.cut = true;
              }
            }
          }
        }
      }
    } else if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      if (node->content != nullptr) text.Add(reinterpret_cast<const char*>(node->content));
    }
    if (descend && node->type == XML_ELEMENT_NODE && node->children != nullptr) {
      node = node->children;
      continue;
    }
    // Up until a node with a next sibling, breaking after each block left.
    while (node != nullptr && node->next == nullptr) {
      node = node->parent;
      if (node == nullptr || node == reinterpret_cast<xmlNode*>(doc.get())) {
        node = nullptr;
        break;
      }
      if (node->type == XML_ELEMENT_NODE && IsBlock(node)) text.Break();
      if (node == root) {
        node = nullptr;
        break;
      }
    }
    if (node != nullptr) {
      // A block left for its sibling gets its closing break here; a childless block such as br
      // already broke before itself.
      if (node->type == XML_ELEMENT_NODE && IsBlock(node) && node->children != nullptr) {
        text.Break();
      }
      node = node->next;
    }
  }
  page.text = text.Take(&page.cut);
  return page;
}

}  // namespace ovsetup::platform::host
