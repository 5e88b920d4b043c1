// Reading XML documents. Every document the library parses (install data,
// service responses, the branding document, the catalogue) goes through
// ReadXmlDocument, so that what a document may make the parser do is
// decided in one place.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "installer/failure.h"

namespace ovsetup::installer {

struct XmlDocFree {
  void operator()(xmlDoc* doc) const noexcept { xmlFreeDoc(doc); }
};
// A document tree; freeing it frees every node in it.
using UniqueXmlDoc = std::unique_ptr<xmlDoc, XmlDocFree>;

// How the character encoding of a document's bytes is chosen.
enum class XmlEncodingRule {
  // XML's own: a byte-order mark, else the encoding declaration, else UTF-8.
  kXml,
  // A UTF-8 or UTF-16 byte-order mark selects that encoding; without one,
  // bytes that are valid UTF-8 are read as UTF-8 and any others as
  // ISO-8859-1. An encoding declaration is not followed.
  kUtf8ElseLatin1,
};

enum class XmlRefusal {
  kDocumentType,   // the document has a document type declaration
  kNotWellFormed,  // not well formed (namespaces included), or beyond a limit
  kTooLarge,       // more bytes than the parser can be given at once
};

// A document ReadXmlDocument refused; the message says why and, where the
// parser knows, at which line.
class XmlReadFailure : public Failure {
 public:
  XmlReadFailure(XmlRefusal reason, const std::string& message)
      : Failure(message), reason_(reason) {}
  [[nodiscard]] XmlRefusal reason() const { return reason_; }

 private:
  XmlRefusal reason_;
};

// How long one text node may be.
enum class XmlTextLimit {
  // kXmlMaxTextBytes: documents that come from elsewhere.
  kStandard,
  // kXmlMaxLargeTextBytes: the library's own files, whose text is as long
  // as what they keep (an install log). Safe only because no document type
  // is read: without entities, text cannot grow beyond the input. A
  // character-data section in UTF-8 comes back as one node holding its
  // bytes as they stand, CR LF included.
  kLarge,
};

// The limits of a parse: text and character-data nodes of up to the text
// limit in UTF-8 bytes read whole, longer ones may be refused (never cut
// short); elements more than kXmlMaxDepth levels below the root are refused
// whatever the text limit. Writers whose documents must read back keep
// within them. (Text the parser converts from another encoding, ISO-8859-1
// or UTF-16, may be held to a few bytes less: the converter looks no further
// ahead than that.)
inline constexpr std::size_t kXmlMaxTextBytes = 10'000'000;
// The parser takes any text the input holds under the large limit; this is
// the most the library's writers put in one node, so that a reader never
// meets more than a document it can be handed whole.
inline constexpr std::size_t kXmlMaxLargeTextBytes = 1'000'000'000;
inline constexpr std::size_t kXmlMaxDepth = 256;

// Parses `bytes` into a document tree, or raises an XmlReadFailure.
// A document type declaration, in whatever encoding, stops the parse as
// soon as the parser meets it, before any of its declarations is read: no
// entity is ever declared, expanded or fetched, so the work and memory of a
// parse grow with the size of the input alone. Nothing is fetched from the
// network; text and nesting are held to the limits above.
[[nodiscard]] UniqueXmlDoc ReadXmlDocument(std::string_view bytes, XmlEncodingRule rule,
                                           XmlTextLimit limit = XmlTextLimit::kStandard);

}  // namespace ovsetup::installer
