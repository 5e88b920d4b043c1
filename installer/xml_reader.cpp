#include "installer/xml_reader.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <climits>
#include <cstdint>
#include <cstring>

namespace ovsetup::installer {
namespace {

// Without XML_PARSE_HUGE the parser holds text nodes to this many bytes and
// nesting to xmlParserMaxDepth; the header promises the same numbers.
static_assert(kXmlMaxTextBytes == XML_MAX_TEXT_LENGTH);
// XML_PARSE_HUGE lifts the parser's limits on text (then held by the size
// of the input alone, as no entity can grow it) and on nesting, which
// StartElement below keeps instead.

struct ParserFree {
  void operator()(xmlParserCtxt* ctxt) const noexcept { xmlFreeParserCtxt(ctxt); }
};

// What the internal-subset callback leaves for the caller of the parse.
struct ParseState {
  bool document_type = false;
  bool too_deep = false;
  int line = 0;
};

// Called when the parser has read "<!DOCTYPE name ExternalID" and before it
// reads an internal subset or loads an external one: the parse ends here, so
// no declaration of the document type is ever processed.
void RefuseDocumentType(void* user_data, const xmlChar* /*name*/, const xmlChar* /*external_id*/,
                        const xmlChar* /*system_id*/) {
  auto* ctxt = static_cast<xmlParserCtxt*>(user_data);
  auto* state = static_cast<ParseState*>(ctxt->_private);
  state->document_type = true;
  state->line = ctxt->input != nullptr ? ctxt->input->line : 0;
  xmlStopParser(ctxt);
}

// Called for every start tag, before the element is opened (nameNr counts
// the elements open around it): one more than kXmlMaxDepth levels below
// the root ends the parse, with or without the parser's own depth limit.
void StartElement(void* user_data, const xmlChar* local_name, const xmlChar* prefix,
                  const xmlChar* uri, int namespace_count, const xmlChar** namespaces,
                  int attribute_count, int defaulted_count, const xmlChar** attributes) {
  auto* ctxt = static_cast<xmlParserCtxt*>(user_data);
  if (ctxt->nameNr > static_cast<int>(kXmlMaxDepth)) {
    auto* state = static_cast<ParseState*>(ctxt->_private);
    state->too_deep = true;
    state->line = ctxt->input != nullptr ? ctxt->input->line : 0;
    xmlStopParser(ctxt);
    return;
  }
  xmlSAX2StartElementNs(user_data, local_name, prefix, uri, namespace_count, namespaces,
                        attribute_count, defaulted_count, attributes);
}

// Errors are read from the context after the parse; none is printed, and a
// handler some other code set for the whole process is not called.
void IgnoreError(void* /*user_data*/, xmlError* /*error*/) {}

// Whether `text` is valid UTF-8: shortest forms only, no surrogates, nothing
// beyond U+10FFFF.
bool IsValidUtf8(std::string_view text) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  for (std::size_t i = 0; i < text.size();) {
    // Thirty-two, then eight bytes at a time while they are ASCII, as most
    // documents are.
    if (i + 32 <= text.size()) {
      std::uint64_t words[4];
      std::memcpy(words, text.data() + i, 32);
      if (((words[0] | words[1] | words[2] | words[3]) & kHigh) == 0) {
        i += 32;
        continue;
      }
    }
    if (i + 8 <= text.size()) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, 8);
      if ((word & kHigh) == 0) {
        i += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t extra;
    std::uint32_t code;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c >> 5) == 6) {
      extra = 1;
      code = c & 0x1F;
    } else if ((c >> 4) == 14) {
      extra = 2;
      code = c & 0x0F;
    } else if ((c >> 3) == 30) {
      extra = 3;
      code = c & 0x07;
    } else {
      return false;
    }
    if (i + extra >= text.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      const auto d = static_cast<unsigned char>(text[i + k]);
      if ((d >> 6) != 2) return false;
      code = (code << 6) | (d & 0x3F);
    }
    static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    if (code < kMin[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

bool StartsWith(std::string_view bytes, std::string_view prefix) {
  return bytes.substr(0, prefix.size()) == prefix;
}

bool StartsWithUtf16Mark(std::string_view bytes) {
  return StartsWith(bytes, "\xFF\xFE") || StartsWith(bytes, "\xFE\xFF");
}

// The encoding the parser is told to use, or nullptr to let it find the
// encoding from the first bytes alone.
const char* ChosenEncoding(std::string_view bytes) {
  if (StartsWith(bytes, "\xFF\xFE")) return "UTF-16LE";
  if (StartsWith(bytes, "\xFE\xFF")) return "UTF-16BE";
  if (!StartsWith(bytes, "\xEF\xBB\xBF") && !IsValidUtf8(bytes)) return "ISO-8859-1";
  // UTF-8, with or without its mark: left to the parser, which reads UTF-8
  // natively and skips the mark. A named UTF-8 would pass every byte through
  // a converter, whose look-ahead limit refuses text a little shorter than
  // kXmlMaxTextBytes. Only a NUL among the first four bytes could make the
  // parser guess UTF-16 or UCS-4; such a document is not well formed, and
  // naming UTF-8 lets the parser say so.
  return bytes.substr(0, 4).find('\0') == std::string_view::npos ? nullptr : "UTF-8";
}

std::string Describe(const xmlError* error) {
  if (error == nullptr || error->code == XML_ERR_OK || error->message == nullptr) {
    return "not a well-formed document";
  }
  std::string message = error->message;
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  return "not a well-formed document: " + message + " (line " + std::to_string(error->line) + ")";
}

}  // namespace

UniqueXmlDoc ReadXmlDocument(std::string_view bytes, XmlEncodingRule rule, XmlTextLimit limit) {
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    throw XmlReadFailure(XmlRefusal::kTooLarge,
                         "the document is too large to read (" + std::to_string(bytes.size()) +
                             " bytes)");
  }
  // The parser drops a last odd byte of UTF-16 without a word.
  if (StartsWithUtf16Mark(bytes) && bytes.size() % 2 != 0) {
    throw XmlReadFailure(XmlRefusal::kNotWellFormed,
                         "not a well-formed document: UTF-16 text ends inside a character");
  }
  const char* encoding =
      rule == XmlEncodingRule::kUtf8ElseLatin1 ? ChosenEncoding(bytes) : nullptr;
  // The library's own long documents go to the push parser in one call: it
  // finds a character-data section's end first and hands the section over
  // whole, where the pull parser takes it a character at a time (three times
  // slower on an install log). In chunks it would split a section into many
  // nodes. Only for the large limit, where no text limit is to be held, and
  // only for UTF-8 read as UTF-8 (nothing converted, no declaration
  // followed): everything else keeps the pull parser.
  const bool push = limit == XmlTextLimit::kLarge && rule == XmlEncodingRule::kUtf8ElseLatin1 &&
                    encoding == nullptr;
  std::unique_ptr<xmlParserCtxt, ParserFree> ctxt(
      push ? xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, nullptr) : xmlNewParserCtxt());
  if (!ctxt || ctxt->sax == nullptr) throw Failure("Out of memory reading an XML document");
  ParseState state;
  ctxt->_private = &state;
  ctxt->sax->internalSubset = RefuseDocumentType;
  ctxt->sax->serror = IgnoreError;
  ctxt->sax->startElementNs = StartElement;

  // XML_PARSE_HUGE only for the large text limit (nesting is held by
  // StartElement either way), no XML_PARSE_NOENT or DTD options (entities
  // stay unexpanded; there are none to expand anyway), no network.
  int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
  if (limit == XmlTextLimit::kLarge) options |= XML_PARSE_HUGE;
  if (rule == XmlEncodingRule::kUtf8ElseLatin1) options |= XML_PARSE_IGNORE_ENC;
  // An empty buffer is refused by the parser itself; a null pointer is not
  // accepted for it.
  const char* data = bytes.empty() ? "" : bytes.data();
  UniqueXmlDoc doc;
  if (push) {
    xmlCtxtUseOptions(ctxt.get(), options);
    xmlParseChunk(ctxt.get(), data, static_cast<int>(bytes.size()), /*terminate=*/1);
    doc.reset(ctxt->myDoc);
    ctxt->myDoc = nullptr;
  } else {
    doc.reset(xmlCtxtReadMemory(ctxt.get(), data, static_cast<int>(bytes.size()), nullptr,
                                encoding, options));
  }
  if (state.document_type) {
    throw XmlReadFailure(XmlRefusal::kDocumentType,
                         "a document type declaration is not accepted (line " +
                             std::to_string(state.line) + ")");
  }
  if (state.too_deep) {
    throw XmlReadFailure(XmlRefusal::kNotWellFormed,
                         "not a well-formed document: elements nest deeper than " +
                             std::to_string(kXmlMaxDepth) + " levels (line " +
                             std::to_string(state.line) + ")");
  }
  // A parse halted without a well-formedness error (a text node over the
  // limit, memory running out) still hands back the tree it had built so
  // far: a halt is a refusal too.
  if (!doc || !ctxt->wellFormed || !ctxt->nsWellFormed || ctxt->disableSAX ||
      xmlDocGetRootElement(doc.get()) == nullptr) {
    throw XmlReadFailure(XmlRefusal::kNotWellFormed, Describe(xmlCtxtGetLastError(ctxt.get())));
  }
  return doc;
}

}  // namespace ovsetup::installer
