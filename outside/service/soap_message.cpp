/*
 * Reads a SOAP 1.1 RPC/encoded request into an operation and typed argument values, and writes
 * response and fault envelopes, all through libxml2 trees. ReadSoapCall parses the body and checks
 * the Envelope, the optional Header, the Body and the operation against the port type. It then
 * gathers the Body's other elements by id and hands each parameter to a Reader, which follows
 * hrefs and turns text into values by Kind. Each refusal is thrown as Refused and caught once at
 * the top. Writer builds an Envelope whose complex values become href pointers to multi-ref
 * elements appended to the Body, numbered from 1.
 */
#include "outside/service/soap_message.h"

#include <libxml/tree.h>
#include <libxml/xmlstring.h>

#include <charconv>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>

#include "installer/xml_reader.h"

namespace ovsetup::service {

namespace {

using soap::Kind;
using soap::TypeRef;
using soap::Value;

// Longest slice of request text quoted in a fault message; anything longer is cut to this many
// bytes and gets "..." appended.
constexpr std::size_t kMaxShown = 64;

// A raised fault: the reader stops at the first thing it cannot take.
struct Refused {
  // Raised through Client, so its code is SOAP-ENV:Client.
  SoapFault fault;
};

// Every refusal while reading goes through here; it throws, so a check followed by Client never
// falls through to the next step, and only ReadSoapCall catches it.
[[noreturn]] void Client(std::string text) {
  throw Refused{{"SOAP-ENV:Client", std::move(text)}};
}

// A null libxml string becomes an empty view, so a missing name or namespace compares equal to "".
std::string_view View(const xmlChar* text) {
  return text ? std::string_view(reinterpret_cast<const char*>(text)) : std::string_view();
}

// Only a cast for libxml's unsigned-char strings; the pointer is that of `text`, which must
// outlive the call it is passed to.
const xmlChar* X(const char* text) {
  return reinterpret_cast<const xmlChar*>(text);
}

// A name from the request for a message: cut, control bytes left out, so a
// faultstring stays one short line.
std::string Shown(std::string_view text) {
  // Bytes below 0x20 become '?', others are kept, so "a\nb" shows as "a?b", and a 70-byte name
  // shows as its first 64 bytes and "...".
  std::string out;
  for (char c : text.substr(0, kMaxShown)) {
    out.push_back(static_cast<unsigned char>(c) < 0x20 ? '?' : c);
  }
  if (text.size() > kMaxShown) out += "...";
  return out;
}

std::string_view NamespaceOf(const xmlNode* node) {
  return node->ns ? View(node->ns->href) : std::string_view();
}

std::string_view NameOf(const xmlNode* node) {
  return View(node->name);
}

// "{namespace}name" for messages.
std::string Qualified(const xmlNode* node) {
  const std::string_view ns = NamespaceOf(node);
  // Gives "{urn:x}foo" for a namespaced element and plain "foo" for an unqualified one.
  return (ns.empty() ? std::string() : "{" + Shown(ns) + "}") + Shown(NameOf(node));
}

std::optional<std::string> Attribute(const xmlNode* node, const char* name,
                                     std::string_view ns = {}) {
  // With no namespace, xmlGetNoNsProp matches only an unprefixed attribute; the libxml copy is
  // copied into a std::string and then freed.
  xmlChar* value = ns.empty() ? xmlGetNoNsProp(node, X(name))
                              : xmlGetNsProp(node, X(name), X(std::string(ns).c_str()));
  if (!value) return std::nullopt;
  std::string out(View(value));
  xmlFree(value);
  return out;
}

// Only the four XML whitespace characters; other control bytes count as text.
bool IsXmlBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsXmlBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsXmlBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The element children of `parent`; text between them must be blank.
std::vector<xmlNode*> Elements(const xmlNode* parent, std::string_view where) {
  std::vector<xmlNode*> out;
  // Comments, processing instructions and other node types are passed over; only non-blank text or
  // CDATA between elements is refused.
  for (xmlNode* c = parent->children; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) {
      out.push_back(c);
    } else if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) {
      if (!Trimmed(View(c->content)).empty()) Client("Unexpected text in " + std::string(where));
    }
  }
  return out;
}

// The text of a scalar value's element, which has no elements in it.
std::string TextOf(const xmlNode* node, std::string_view what) {
  std::string out;
  // Joins every text and CDATA child in order, so "a<![CDATA[b]]>c" gives "abc"; nothing is
  // trimmed here, so a string keeps its spaces.
  for (const xmlNode* c = node->children; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) {
      Client(std::string(what) + " holds an element where a value is expected");
    }
    if (c->type == XML_TEXT_NODE || c->type == XML_CDATA_SECTION_NODE) out += View(c->content);
  }
  return out;
}

// A QName's namespace and local part, its prefix looked up at `node`.
std::optional<std::pair<std::string, std::string>> ResolveQName(xmlNode* node,
                                                                std::string_view qname) {
  // Splits at the first colon: "xsd:int" gives prefix "xsd" and local "int", while "int" looks up
  // the default namespace. An unbound prefix gives nullopt; an unprefixed name with no default
  // namespace gives an empty namespace.
  const std::size_t colon = qname.find(':');
  const std::string prefix(colon == std::string_view::npos ? "" : qname.substr(0, colon));
  const std::string local(colon == std::string_view::npos ? qname : qname.substr(colon + 1));
  const xmlNs* ns = xmlSearchNs(node->doc, node, prefix.empty() ? nullptr : X(prefix.c_str()));
  if (!ns && !prefix.empty()) return std::nullopt;
  return std::make_pair(ns ? std::string(View(ns->href)) : std::string(), local);
}

// Scalar kinds map to XML Schema local names; complex and array give "", since TypeName names
// those another way.
const char* SchemaName(Kind kind) {
  switch (kind) {
    case Kind::kInt: return "int";
    case Kind::kLong: return "long";
    case Kind::kString: return "string";
    case Kind::kBoolean: return "boolean";
    case Kind::kDateTime: return "dateTime";
    case Kind::kComplex:
    case Kind::kArray: break;
  }
  return "";
}

// The namespace and name a value of `type` travels under.
std::pair<std::string, std::string> TypeName(const TypeRef& type) {
  // A complex kind with no complex type falls through to the schema namespace with an empty name.
  if (type.kind == Kind::kComplex && type.complex) {
    return {type.complex->xml_namespace, type.complex->name};
  }
  if (type.kind == Kind::kArray) return {std::string(soap::kEncodingNamespace), "Array"};
  return {std::string(soap::kSchemaNamespace), SchemaName(type.kind)};
}

// Used only in fault messages.
std::string Described(const TypeRef& type) {
  if (type.kind == Kind::kComplex) return type.complex ? type.complex->name : "a complex value";
  if (type.kind == Kind::kArray) return type.array ? type.array->name : "an array";
  return std::string("xsd:") + SchemaName(type.kind);
}

// The value taken for xsi:nil and for fields a request leaves out: zero, "", false or an empty
// array, and an empty Value for a date-time, which Put then leaves out. A complex type gets its
// fields' defaults recursively until depth reaches kMaxSoapRefDepth, where the object stays
// without fields.
Value DefaultOf(const TypeRef& type, std::size_t depth) {
  switch (type.kind) {
    case Kind::kInt: return std::int32_t{0};
    case Kind::kLong: return std::int64_t{0};
    case Kind::kString: return std::string();
    case Kind::kBoolean: return false;
    case Kind::kDateTime: return Value();
    case Kind::kArray: return soap::Array{type.array, {}};
    case Kind::kComplex: {
      soap::Object object{type.complex, {}};
      if (type.complex && depth < kMaxSoapRefDepth) {
        for (const soap::Field& f : type.complex->fields) {
          object.fields.push_back(DefaultOf(f.type, depth + 1));
        }
      }
      return object;
    }
  }
  return Value();
}

template <typename Int>
std::optional<Int> ParseInteger(std::string_view text) {
  // Whitespace is trimmed and one leading '+' dropped, since from_chars does not take it; the
  // length cap bounds the input. " +42 " gives 42, "42x" and an int32 "2147483648" give nullopt,
  // and an unsigned type refuses "-1".
  text = Trimmed(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.size() > 24) return std::nullopt;
  Int value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Reads exactly `n` decimal digits starting at `at` into `value`; false when the text is too short
// or holds a non-digit, with `value` then partly written.
bool Digits(std::string_view text, std::size_t at, std::size_t n, int& value) {
  if (at + n > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

// Holds the Body's multi-ref elements by id for the whole call; Read recurses through ReadObject
// and ReadArray, one depth level per field or item.
class Reader {
 public:
  explicit Reader(std::map<std::string, xmlNode*, std::less<>> ids) : ids_(std::move(ids)) {}

  // The order is needed: the depth check first, then the href is followed so that nil, the type
  // and the text all come from the referenced element, then nil, then the type check, then
  // conversion by kind.
  Value Read(xmlNode* node, const TypeRef& type, const std::string& what, std::size_t depth) {
    // Depth starts at 0 for a parameter; it also ends multi-refs that refer back to their own
    // ancestors.
    if (depth > kMaxSoapRefDepth) Client(what + " is nested too deeply");
    node = Follow(node, what);
    const auto nil = Attribute(node, "nil", soap::kInstanceNamespace);
    // Only "true" or "1" counts as nil; any other value, "false" included, leaves the element read
    // as usual.
    if (nil && (*nil == "true" || *nil == "1")) return DefaultOf(type, depth);
    CheckType(node, type, what);
    switch (type.kind) {
      case Kind::kInt: {
        const auto v = ParseInteger<std::int32_t>(TextOf(node, what));
        if (!v) Client(what + " is not an xsd:int");
        return *v;
      }
      case Kind::kLong: {
        const auto v = ParseInteger<std::int64_t>(TextOf(node, what));
        if (!v) Client(what + " is not an xsd:long");
        return *v;
      }
      // Returned untrimmed, unlike the other scalars.
      case Kind::kString: return TextOf(node, what);
      case Kind::kBoolean: {
        const std::string text(Trimmed(TextOf(node, what)));
        if (text == "true" || text == "1") return true;
        if (text == "false" || text == "0") return false;
        // Client throws, so a bad boolean never falls into the date-time case.
        Client(what + " is not an xsd:boolean");
      }
      case Kind::kDateTime: {
        // Kept as its text: the service stores what the client sent.
        std::string text(Trimmed(TextOf(node, what)));
        if (!IsSoapDateTime(text)) Client(what + " is not an xsd:dateTime");
        return text;
      }
      case Kind::kComplex: return ReadObject(node, type, what, depth);
      case Kind::kArray: return ReadArray(node, type, what, depth);
    }
    // Reached only for a kind value outside the enum.
    Client(what + " has a type this service cannot read");
  }

 private:
  // The element a value is in: itself, or the multi-ref its href names.
  xmlNode* Follow(xmlNode* node, const std::string& what) {
    // The href must be "#" plus at least one character; the id is looked up without its '#'. A
    // target that itself has an href is refused, so there is at most one hop, and the referring
    // element may hold only blank text.
    const auto href = Attribute(node, "href");
    if (!href) return node;
    if (href->size() < 2 || href->front() != '#') {
      Client(what + " refers to '" + Shown(*href) + "', which is no '#id' of this message");
    }
    const auto target = ids_.find(std::string_view(*href).substr(1));
    if (target == ids_.end()) Client(what + " refers to a missing id '" + Shown(*href) + "'");
    if (Attribute(target->second, "href")) Client(what + " refers to a reference");
    for (const xmlNode* c = node->children; c; c = c->next) {
      if (c->type == XML_ELEMENT_NODE ||
          (c->type == XML_TEXT_NODE && !Trimmed(View(c->content)).empty())) {
        Client(what + " has both an href and a value");
      }
    }
    return target->second;
  }

  void CheckType(xmlNode* node, const TypeRef& type, const std::string& what) {
    // Without xsi:type any element is taken as the declared type. With it, the QName is resolved
    // at this element, so xsi:type="xsd:long" where an int is declared is refused when xsd is
    // bound to the schema namespace.
    const auto given = Attribute(node, "type", soap::kInstanceNamespace);
    if (!given) return;
    const auto name = ResolveQName(node, Trimmed(*given));
    if (!name) Client(what + " has the type '" + Shown(*given) + "' of an undeclared prefix");
    const auto [ns, local] = TypeName(type);
    // A complex type declared without an XML name is taken under any name.
    if (type.kind == Kind::kComplex && ns.empty()) return;
    // An encoded array may name its own array type instead of SOAP-ENC:Array
    // (a schema type derived from it, as WSDL-driven clients send them).
    if (type.kind == Kind::kArray && type.array && !type.array->xml_namespace.empty() &&
        name->first == type.array->xml_namespace && name->second == type.array->name) {
      return;
    }
    if (name->first != ns || name->second != local) {
      Client(what + " is of type " + Shown(*given) + ", " + Described(type) + " expected");
    }
  }

  // Every field starts at its default, so fields left out keep it. Children may come in any order,
  // are matched by unqualified local name, and each field may appear once.
  Value ReadObject(xmlNode* node, const TypeRef& type, const std::string& what, std::size_t depth) {
    if (!type.complex) Client(what + " has a type this service cannot read");
    const soap::ComplexType& ct = *type.complex;
    soap::Object object{&ct, {}};
    std::vector<bool> seen(ct.fields.size(), false);
    for (const soap::Field& f : ct.fields) object.fields.push_back(DefaultOf(f.type, depth + 1));
    for (xmlNode* child : Elements(node, what)) {
      std::size_t i = 0;
      while (i < ct.fields.size() && (child->ns || ct.fields[i].name != NameOf(child))) ++i;
      if (i == ct.fields.size()) {
        Client(what + " (" + ct.name + ") has no field " + Qualified(child));
      }
      if (seen[i])
        Client(what + " (" + ct.name + ") has the field " + ct.fields[i].name + " twice");
      seen[i] = true;
      object.fields[i] = Read(child, ct.fields[i].type, what + "." + ct.fields[i].name, depth + 1);
    }
    return object;
  }

  // The optional SOAP-ENC:arrayType has the form TYPE[COUNT], such as "xsd:int[3]". Its item type
  // must match unless the element type is complex without a namespace, and COUNT must equal the
  // number of child elements. A form such as "[2,3]" fails ParseInteger.
  Value ReadArray(xmlNode* node, const TypeRef& type, const std::string& what, std::size_t depth) {
    if (!type.array) Client(what + " has a type this service cannot read");
    const soap::ArrayType& at = *type.array;
    std::optional<std::size_t> declared;
    if (const auto given = Attribute(node, "arrayType", soap::kEncodingNamespace)) {
      const std::string_view text = Trimmed(*given);
      const std::size_t open = text.find('[');
      // An empty value fails at find, so back() is never taken on it.
      if (open == std::string_view::npos || text.back() != ']') {
        Client(what + " has the arrayType '" + Shown(*given) + "', not TYPE[COUNT]");
      }
      const auto name = ResolveQName(node, text.substr(0, open));
      const auto [ns, local] = TypeName(at.element);
      const bool any_name = at.element.kind == Kind::kComplex && ns.empty();
      if (!name || (!any_name && (name->first != ns || name->second != local))) {
        Client(what + " has the arrayType '" + Shown(*given) + "', items of " +
               Described(at.element) + " expected");
      }
      // The digits between the brackets: for "xsd:int[3]", open is 7 and the size 10, so the
      // length is 10 - 7 - 2 = 1, giving "3".
      const auto count = ParseInteger<std::uint64_t>(text.substr(open + 1, text.size() - open - 2));
      if (!count) Client(what + " has the arrayType '" + Shown(*given) + "', not TYPE[COUNT]");
      if (*count > kMaxSoapArrayItems) {
        Client(what + " has more than " + std::to_string(kMaxSoapArrayItems) + " items");
      }
      declared = static_cast<std::size_t>(*count);
    }
    soap::Array array{&at, {}};
    const std::vector<xmlNode*> items = Elements(node, what);
    // The count is checked before any item is read.
    if (items.size() > kMaxSoapArrayItems) {
      Client(what + " has more than " + std::to_string(kMaxSoapArrayItems) + " items");
    }
    if (declared && *declared != items.size()) {
      Client(what + " declares " + std::to_string(*declared) + " items and holds " +
             std::to_string(items.size()));
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      // Each item must be an unqualified element named "item".
      if (items[i]->ns || NameOf(items[i]) != "item") {
        Client(what + " holds " + Qualified(items[i]) + " where an item is expected");
      }
      array.items.push_back(
          Read(items[i], at.element, what + "[" + std::to_string(i) + "]", depth + 1));
    }
    return array;
  }

  std::map<std::string, xmlNode*, std::less<>> ids_;
};

// The first operation with that name, found by a linear search.
const soap::Operation* FindOperation(const soap::PortType& port, std::string_view name) {
  for (const soap::Operation& op : port.operations) {
    if (op.name == name) return &op;
  }
  return nullptr;
}

// The Header, if first, is skipped unread; the Body must follow it and be last. The Body's first
// element is the call, and each later one must carry a unique id. Parameters are matched by
// unqualified name and read in declared order, so arguments line up with op->parameters.
SoapCall ReadCall(std::string_view body, const soap::PortType& port) {
  // Owns the parsed tree; the nodes kept in `ids` and `given` point into it, so it lives until the
  // end of ReadCall.
  installer::UniqueXmlDoc doc;
  try {
    doc = installer::ReadXmlDocument(body, installer::XmlEncodingRule::kXml);
  } catch (const installer::Failure& e) {
    // The reader's message may span several lines; ReadSoapCall joins them.
    Client(std::string("The request is not a well-formed XML document: ") + e.what());
  }
  xmlNode* root = xmlDocGetRootElement(doc.get());
  if (!root) Client("The request has no document element");
  if (NamespaceOf(root) != soap::kEnvelopeNamespace || NameOf(root) != "Envelope") {
    Client("The request is not a SOAP 1.1 Envelope: " + Qualified(root) + " found");
  }
  const std::vector<xmlNode*> parts = Elements(root, "the Envelope");
  std::size_t at = 0;
  if (at < parts.size() && NamespaceOf(parts[at]) == soap::kEnvelopeNamespace &&
      NameOf(parts[at]) == "Header") {
    ++at;
  }
  if (at >= parts.size() || NamespaceOf(parts[at]) != soap::kEnvelopeNamespace ||
      NameOf(parts[at]) != "Body") {
    Client("The Envelope has no Body");
  }
  if (at + 1 != parts.size()) {
    Client("The Envelope holds " + Qualified(parts[at + 1]) + " after its Body");
  }
  const std::vector<xmlNode*> values = Elements(parts[at], "the Body");
  if (values.empty()) Client("The Body holds no operation");
  xmlNode* call = values.front();
  if (NamespaceOf(call) != port.interface_namespace) {
    Client("The operation " + Qualified(call) + " is not in the namespace of " + port.name + " (" +
           port.interface_namespace + ")");
  }
  const soap::Operation* op = FindOperation(port, NameOf(call));
  if (!op) Client(port.name + " has no operation " + Shown(NameOf(call)));

  std::map<std::string, xmlNode*, std::less<>> ids;
  // Index 0 is the call element itself, so the scan starts at 1.
  for (std::size_t i = 1; i < values.size(); ++i) {
    const auto id = Attribute(values[i], "id");
    if (!id) Client("The Body holds " + Qualified(values[i]) + ", which is no multi-ref value");
    if (!ids.emplace(*id, values[i]).second) {
      Client("The Body holds the id '" + Shown(*id) + "' twice");
    }
  }

  std::vector<xmlNode*> given(op->parameters.size(), nullptr);
  // Every child is matched, and duplicates refused, before any value is read.
  for (xmlNode* child : Elements(call, op->name)) {
    std::size_t i = 0;
    while (i < op->parameters.size() && (child->ns || op->parameters[i].name != NameOf(child))) {
      ++i;
    }
    if (i == op->parameters.size()) {
      Client(op->name + " has no parameter " + Qualified(child));
    }
    if (given[i]) Client("The parameter " + op->parameters[i].name + " is given twice");
    given[i] = child;
  }
  // The id map moves into the reader, which alone uses it.
  Reader reader(std::move(ids));
  SoapCall out{op, {}};
  for (std::size_t i = 0; i < op->parameters.size(); ++i) {
    const soap::Parameter& p = op->parameters[i];
    // A missing parameter is found in declared order, as reading reaches it.
    if (!given[i]) Client("The parameter " + p.name + " of " + op->name + " is missing");
    out.arguments.push_back(reader.Read(given[i], p.type, "The parameter " + p.name, 0));
  }
  return out;
}

// ---- Writing ---------------------------------------------------------------

struct DocFree {
  // Deleter for the Writer's document.
  void operator()(xmlDoc* doc) const noexcept { xmlFreeDoc(doc); }
};

// Text for a document: bytes that are not UTF-8, and characters XML 1.0
// cannot hold (control characters but tab, line feed and carriage return),
// become '?', so what the service sends back always reads as a document.
// The character at the start of `text` and its length in bytes, or -1 for
// bytes that are not UTF-8 (overlong forms and surrogates included).
// libxml2's own decoder takes some stray continuation bytes for a lead.
int DecodeUtf8(std::string_view text, std::size_t& length) {
  // `text` must not be empty. Leads 0xC0, 0xC1 and 0xF5 to 0xFF and bare continuation bytes give
  // -1. C3 A9 gives 0x03 << 6 | 0x29 = 0xE9 with length 2, and E0 80 80 decodes to 0, below 0x800,
  // so it gives -1.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  int value;
  int min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  // A sequence cut off by the end of the text is refused.
  if (text.size() < length) return -1;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return -1;
    value = (value << 6) | (byte(i) & 0x3F);
  }
  // Overlong forms fall under `min`, and ED A0 80 decodes to 0xD800, a surrogate.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return -1;
  return value;
}

// Text for a document: bytes that are not UTF-8, and characters XML 1.0
// cannot hold (control characters but tab, line feed and carriage return),
// become '?', so what the service sends back always reads as a document.
std::string XmlText(const std::string& text) {
  // A rejected byte becomes one '?' and decoding resumes at the next byte, so a broken three-byte
  // sequence can give several '?'. "a\x01b" gives "a?b"; -1 fails every test, and U+FFFE and
  // U+FFFF are refused too.
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t length = 1;
    const int c = DecodeUtf8(std::string_view(text).substr(at), length);
    const bool ok = c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
                    (c >= 0xE000 && c <= 0xFFFD) || c >= 0x10000;
    if (ok) {
      out.append(text, at, length);
      at += length;
    } else {
      out.push_back('?');
      ++at;
    }
  }
  return out;
}

// Owns one document. The root declares the SOAP-ENV, xsd, xsi and SOAP-ENC prefixes, which Put
// writes literally in attribute values such as "xsd:int" and "SOAP-ENC:Array". `next_id_` numbers
// the multi-refs.
class Writer {
 public:
  Writer() : doc_(xmlNewDoc(X("1.0"))) {
    // xmlNewDoc gives null only when it cannot allocate.
    if (!doc_) throw std::bad_alloc();
    xmlNode* root = xmlNewDocNode(doc_.get(), nullptr, X("Envelope"), nullptr);
    xmlDocSetRootElement(doc_.get(), root);
    env_ = xmlNewNs(root, X(std::string(soap::kEnvelopeNamespace).c_str()), X("SOAP-ENV"));
    xmlSetNs(root, env_);
    xmlNewNs(root, X(std::string(soap::kSchemaNamespace).c_str()), X("xsd"));
    xsi_ = xmlNewNs(root, X(std::string(soap::kInstanceNamespace).c_str()), X("xsi"));
    enc_ = xmlNewNs(root, X(std::string(soap::kEncodingNamespace).c_str()), X("SOAP-ENC"));
    xmlNewNsProp(root, env_, X("encodingStyle"), X(std::string(soap::kEncodingNamespace).c_str()));
    body_ = xmlNewChild(root, env_, X("Body"), nullptr);
  }

  xmlNode* body() { return body_; }
  xmlNs* env() { return env_; }

  // A prefix for `ns` in scope at `node`, declared there when none is.
  std::string Prefix(xmlNode* node, const std::string& ns) {
    // Reuses any declaration in scope, so the schema namespace gets "xsd"; otherwise NS1, NS2 and
    // so on are declared on `node`, counted per writer.
    if (xmlNs* found = xmlSearchNsByHref(doc_.get(), node, X(ns.c_str()))) {
      return std::string(View(found->prefix));
    }
    const std::string prefix = "NS" + std::to_string(++prefixes_);
    xmlNewNs(node, X(ns.c_str()), X(prefix.c_str()));
    return prefix;
  }

  // An unqualified element (xmlNewChild would give it the parent's
  // namespace).
  xmlNode* Element(xmlNode* parent, const std::string& name) {
    // Built with no namespace and then attached; fields, "item" and "return" are all unqualified.
    xmlNode* node = xmlNewDocNode(doc_.get(), nullptr, X(name.c_str()), nullptr);
    if (!node) throw std::bad_alloc();
    return xmlAddChild(parent, node);
  }

  // Scalars get an xsi:type and their text through XmlText. A complex value becomes an element
  // with only an href, and its content goes into a multi-ref at the end of the Body. An array is
  // written inline, one Put per item.
  void Put(xmlNode* parent, const std::string& name, const TypeRef& type, const Value& value,
           std::size_t depth = 0) {
    if (type.kind == Kind::kDateTime && std::holds_alternative<std::monostate>(value.v)) {
      return;  // a date the service has not got is left out
    }
    xmlNode* node = Element(parent, name);
    switch (type.kind) {
      case Kind::kInt:
      case Kind::kLong:
      case Kind::kString:
      case Kind::kBoolean:
      case Kind::kDateTime:
        xmlNewNsProp(node, xsi_, X("type"),
                     X((std::string("xsd:") + SchemaName(type.kind)).c_str()));
        xmlNodeAddContent(node, X(XmlText(ScalarText(type.kind, value)).c_str()));
        return;
      case Kind::kComplex: {
        const auto* object = std::get_if<soap::Object>(&value.v);
        // `next_id_` is read here and advanced in PutObject, so the href and the id match. An
        // object holding an object gives href "#1", then id 1 with a field of href "#2", then id 2
        // after it.
        xmlNewProp(node, X("href"), X(("#" + std::to_string(next_id_)).c_str()));
        PutObject(type, object, depth);
        return;
      }
      case Kind::kArray: {
        const auto* array = std::get_if<soap::Array>(&value.v);
        // A value that holds no array is written as an empty array with count 0.
        const std::size_t n = array ? array->items.size() : 0;
        const TypeRef element = type.array ? type.array->element : TypeRef{};
        const auto [ns, local] = TypeName(element);
        xmlNewNsProp(node, xsi_, X("type"), X("SOAP-ENC:Array"));
        xmlNewNsProp(node, enc_, X("arrayType"),
                     X((Prefix(node, ns) + ":" + local + "[" + std::to_string(n) + "]").c_str()));
        // Items are written only while depth is under kMaxSoapRefDepth.
        for (std::size_t i = 0; i < n && depth < kMaxSoapRefDepth; ++i) {
          Put(node, "item", element, array->items[i], depth + 1);
        }
        return;
      }
    }
  }

  // Dumped with an XML declaration in UTF-8; libxml's buffer is copied, then freed.
  std::string Serialised() {
    xmlChar* bytes = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc_.get(), &bytes, &size, "UTF-8");
    if (!bytes) throw std::bad_alloc();
    std::string out(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
    xmlFree(bytes);
    return out;
  }

 private:
  // Chosen by the alternative the value holds, not by `kind`; only when it holds none of these
  // does the fallback depend on kind: "false", "" or "0".
  static std::string ScalarText(Kind kind, const Value& value) {
    if (const auto* i = std::get_if<std::int32_t>(&value.v)) return std::to_string(*i);
    if (const auto* l = std::get_if<std::int64_t>(&value.v)) return std::to_string(*l);
    if (const auto* b = std::get_if<bool>(&value.v)) return *b ? "true" : "false";
    // A date-time result is given as its text, as the service keeps it.
    if (const auto* s = std::get_if<std::string>(&value.v)) return *s;
    return kind == Kind::kBoolean ? "false" : kind == Kind::kString ? "" : "0";
  }

  // The multi-ref value of the last href, placed at the end of the Body.
  void PutObject(const TypeRef& type, const soap::Object* object, std::size_t depth) {
    // The counter moves on before the fields are written, so nested objects get larger ids and
    // land after this one.
    const int id = next_id_++;
    const std::string name = type.complex ? type.complex->name : "Object";
    xmlNode* node = Element(body_, name);
    std::string qname = name;
    // With a namespace the element is qualified and xsi:type reads "prefix:name"; without one both
    // are the bare name.
    if (type.complex && !type.complex->xml_namespace.empty()) {
      const std::string prefix = Prefix(node, type.complex->xml_namespace);
      xmlSetNs(node, xmlSearchNs(doc_.get(), node, X(prefix.c_str())));
      qname = prefix + ":" + name;
    }
    xmlNewProp(node, X("id"), X(std::to_string(id).c_str()));
    xmlNewNsProp(node, xsi_, X("type"), X(qname.c_str()));
    // With no type or at the depth limit the multi-ref keeps just its id and type.
    if (!type.complex || depth >= kMaxSoapRefDepth) return;
    const auto& fields = type.complex->fields;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // Fields past the end of the object, as with one built by DefaultOf at the depth limit, are
      // written from defaults.
      const bool given = object && i < object->fields.size();
      Put(node, fields[i].name, fields[i].type,
          given ? object->fields[i] : DefaultOf(fields[i].type, depth + 1), depth + 1);
    }
  }

  std::unique_ptr<xmlDoc, DocFree> doc_;
  xmlNode* body_ = nullptr;
  xmlNs* env_ = nullptr;
  xmlNs* xsi_ = nullptr;
  xmlNs* enc_ = nullptr;
  int next_id_ = 1;
  int prefixes_ = 0;
};

}  // namespace

// Only Refused is caught; other exceptions, bad_alloc among them, pass to the caller. Each control
// byte becomes a space unless the line is empty or already ends in one, so "a\r\nb" gives "a b",
// and trailing spaces are trimmed.
std::variant<SoapCall, SoapFault> ReadSoapCall(std::string_view body, const soap::PortType& port) {
  try {
    return ReadCall(body, port);
  } catch (Refused& r) {
    // A faultstring is one line: the XML reader's messages may have several.
    std::string line;
    for (char c : r.fault.text) {
      const bool blank = static_cast<unsigned char>(c) < 0x20;
      if (!blank) {
        line.push_back(c);
      } else if (!line.empty() && line.back() != ' ') {
        line.push_back(' ');
      }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    r.fault.text = std::move(line);
    return std::move(r.fault);
  }
}

// The result goes in "<operation>Response", qualified by the port's interface namespace under NS1,
// as one unqualified "return" child.
std::string WriteSoapResponse(const soap::PortType& port, const soap::Operation& operation,
                              const soap::Value& result) {
  Writer w;
  xmlNode* response = w.Element(w.body(), operation.name + "Response");
  xmlSetNs(response, xmlNewNs(response, X(port.interface_namespace.c_str()), X("NS1")));
  w.Put(response, "return", operation.result, result);
  return w.Serialised();
}

// A SOAP-ENV:Fault with unqualified faultcode and faultstring; both go through XmlText so any
// bytes from the request still yield a document.
std::string WriteSoapFault(const SoapFault& fault) {
  Writer w;
  xmlNode* node = xmlNewChild(w.body(), w.env(), X("Fault"), nullptr);
  xmlNodeAddContent(w.Element(node, "faultcode"), X(XmlText(fault.code).c_str()));
  xmlNodeAddContent(w.Element(node, "faultstring"), X(XmlText(fault.text).c_str()));
  return w.Serialised();
}

// Accepts YYYY-MM-DDThh:mm:ss, then an optional fraction of one to three digits, then nothing, Z,
// or a sign with hh:mm where the hours are at most 14.
bool IsSoapDateTime(std::string_view t) {
  int year, month, day, hour, minute, second, v;
  // The first four digits are checked with bounds, and the size is checked before t[4] and the
  // later positions are read.
  if (!Digits(t, 0, 4, year) || t.size() < 19 || t[4] != '-' || !Digits(t, 5, 2, month) ||
      t[7] != '-' || !Digits(t, 8, 2, day) || t[10] != 'T' || !Digits(t, 11, 2, hour) ||
      t[13] != ':' || !Digits(t, 14, 2, minute) || t[16] != ':' || !Digits(t, 17, 2, second)) {
    return false;
  }
  // February is allowed 29 here; the leap rule below then decides.
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || hour > 23 || minute > 59 ||
      second > 59) {
    return false;
  }
  // The Gregorian rule: a year divisible by 100 is a leap year only if also divisible by 400.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (month == 2 && day == 29 && !leap) return false;
  std::size_t at = 19;
  if (at < t.size() && t[at] == '.') {
    std::size_t n = 0;
    while (at + 1 + n < t.size() && t[at + 1 + n] >= '0' && t[at + 1 + n] <= '9') ++n;
    if (n < 1 || n > 3) return false;
    at += 1 + n;
  }
  if (at == t.size()) return true;
  if (t[at] == 'Z') return at + 1 == t.size();
  // The offset must fill the rest exactly: sign, two digits, ':', two digits.
  if ((t[at] != '+' && t[at] != '-') || t.size() != at + 6 || !Digits(t, at + 1, 2, v) || v > 14 ||
      t[at + 3] != ':' || !Digits(t, at + 4, 2, v) || v > 59) {
    return false;
  }
  return true;
}

}  // namespace ovsetup::service
