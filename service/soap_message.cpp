// Request documents built as libxml2 trees, response documents read through
// the project's XML reader.
#include <libxml/tree.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "installer/xml_reader.h"
#include "service/soap.h"

namespace ovsetup::service::soap {
namespace {

using installer::Failure;

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
const xmlChar* X(const std::string& text) { return X(text.c_str()); }

// The schema type of a simple kind as its xsi:type names it.
const char* SchemaTypeQName(Kind kind) {
  switch (kind) {
    case Kind::kInt: return "xsd:int";
    case Kind::kLong: return "xsd:long";
    case Kind::kString: return "xsd:string";
    case Kind::kBoolean: return "xsd:boolean";
    case Kind::kDateTime: return "xsd:dateTime";
    case Kind::kComplex:
    case Kind::kArray: break;
  }
  return "";
}

// ---- Requests ---------------------------------------------------------------

class RequestWriter {
 public:
  RequestWriter() : doc_(xmlNewDoc(X("1.0"))) {
    if (!doc_) throw std::bad_alloc();
    xmlNodePtr envelope = xmlNewDocNode(doc_.get(), nullptr, X("Envelope"), nullptr);
    xmlDocSetRootElement(doc_.get(), envelope);
    env_ = xmlNewNs(envelope, X(std::string(kEnvelopeNamespace)), X("SOAP-ENV"));
    xsd_ = xmlNewNs(envelope, X(std::string(kSchemaNamespace)), X("xsd"));
    xsi_ = xmlNewNs(envelope, X(std::string(kInstanceNamespace)), X("xsi"));
    enc_ = xmlNewNs(envelope, X(std::string(kEncodingNamespace)), X("SOAP-ENC"));
    xmlSetNs(envelope, env_);
    body_ = xmlNewChild(envelope, env_, X("Body"), nullptr);
    xmlNewNsProp(body_, env_, X("encodingStyle"), X(std::string(kEncodingNamespace)));
  }

  std::string Build(const PortType& port, const Operation& operation,
                    std::span<const Value> arguments) {
    if (arguments.size() != operation.parameters.size()) {
      throw Failure("The operation '" + operation.name + "' takes " +
                    std::to_string(operation.parameters.size()) + " arguments, not " +
                    std::to_string(arguments.size()));
    }
    xmlNodePtr call = xmlNewChild(body_, Prefixed(port.interface_namespace),
                                  X(operation.name), nullptr);
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      const Parameter& p = operation.parameters[i];
      Write(call, p.name, p.type, arguments[i]);
    }
    // Each multi-reference value goes after the call, in the order its
    // reference was written; values it refers to are queued behind it.
    while (!pending_.empty()) {
      const Pending next = pending_.front();
      pending_.pop_front();
      xmlNodePtr value = xmlNewChild(body_, Prefixed(next.type->xml_namespace),
                                     X(next.type->name), nullptr);
      xmlNewProp(value, X("id"), X(std::to_string(next.id)));
      xmlNewNsProp(value, xsi_, X("type"), X(TypeQName(*next.type)));
      for (std::size_t i = 0; i < next.type->fields.size(); ++i) {
        const Field& f = next.type->fields[i];
        Write(value, f.name, f.type, next.object->fields[i]);
      }
    }
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc_.get(), &text, &size, "UTF-8");
    if (text == nullptr) throw std::bad_alloc();
    std::string out(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
    xmlFree(text);
    return out;
  }

 private:
  struct Pending {
    const ComplexType* type;
    const Object* object;
    int id;
  };

  // The prefix declared for a namespace, or "NS" and the next number, both
  // on the body, so that the call and every value after it can use it.
  // A type declared without a namespace is written unqualified.
  xmlNsPtr Prefixed(const std::string& uri) {
    if (uri.empty()) return nullptr;
    for (const auto& [known, ns] : declared_) {
      if (known == uri) return ns;
    }
    const std::string prefix = "NS" + std::to_string(declared_.size() + 1);
    xmlNsPtr ns = xmlNewNs(body_, X(uri), X(prefix));
    if (ns == nullptr) throw std::bad_alloc();
    declared_.emplace_back(uri, ns);
    return ns;
  }

  std::string TypeQName(const ComplexType& type) {
    xmlNsPtr ns = Prefixed(type.xml_namespace);
    if (ns == nullptr) return type.name;
    return reinterpret_cast<const char*>(ns->prefix) + (":" + type.name);
  }

  std::string ElementQName(const TypeRef& type) {
    switch (type.kind) {
      case Kind::kComplex:
        if (type.complex == nullptr) break;
        return TypeQName(*type.complex);
      case Kind::kArray: return "SOAP-ENC:Array";
      default: return SchemaTypeQName(type.kind);
    }
    throw Failure("A complex type without its declaration cannot be sent");
  }

  [[noreturn]] static void Mismatch(const std::string& name) {
    throw Failure("The value of '" + name + "' is not of its declared type");
  }

  void Write(xmlNodePtr parent, const std::string& name, const TypeRef& type, const Value& value) {
    // Not xmlNewChild: given no namespace, it gives the child its parent's.
    xmlNodePtr e = xmlAddChild(parent, xmlNewDocNode(doc_.get(), nullptr, X(name), nullptr));
    if (e == nullptr) throw std::bad_alloc();
    if (std::holds_alternative<std::monostate>(value.v)) {
      // No value (a date the caller left out): the schema's nil.
      if (type.kind != Kind::kComplex && type.kind != Kind::kArray) {
        xmlNewNsProp(e, xsi_, X("type"), X(ElementQName(type)));
      }
      xmlNewNsProp(e, xsi_, X("nil"), X("true"));
      return;
    }
    // A string is written from where it is held; other kinds are formatted
    // into `text` first.
    std::string text;
    std::string_view content;
    switch (type.kind) {
      case Kind::kInt:
        if (auto* x = std::get_if<std::int32_t>(&value.v)) text = std::to_string(*x); else Mismatch(name);
        break;
      case Kind::kLong:
        if (auto* x = std::get_if<std::int64_t>(&value.v)) text = std::to_string(*x); else Mismatch(name);
        break;
      case Kind::kString:
        if (auto* x = std::get_if<std::string>(&value.v)) content = *x; else Mismatch(name);
        break;
      case Kind::kBoolean:
        if (auto* x = std::get_if<bool>(&value.v)) text = *x ? "true" : "false"; else Mismatch(name);
        break;
      case Kind::kDateTime:
        if (auto* x = std::get_if<DateTime>(&value.v)) text = FormatDateTime(*x); else Mismatch(name);
        break;
      case Kind::kComplex: {
        const auto* o = std::get_if<Object>(&value.v);
        if (o == nullptr || type.complex == nullptr ||
            (o->type != nullptr && o->type != type.complex) ||
            o->fields.size() != type.complex->fields.size()) {
          Mismatch(name);
        }
        const int id = next_id_++;
        char href[16] = "#";
        *std::to_chars(href + 1, href + sizeof href - 1, id).ptr = '\0';
        xmlNewProp(e, X("href"), X(href));
        pending_.push_back({type.complex, o, id});
        return;
      }
      case Kind::kArray: {
        const auto* a = std::get_if<Array>(&value.v);
        if (a == nullptr || type.array == nullptr) Mismatch(name);
        const TypeRef& element = type.array->element;
        xmlNewNsProp(e, xsi_, X("type"), X("SOAP-ENC:Array"));
        xmlNewNsProp(e, enc_, X("arrayType"),
                     X(ElementQName(element) + "[" + std::to_string(a->items.size()) + "]"));
        for (const Value& item : a->items) Write(e, "item", element, item);
        return;
      }
    }
    xmlNewNsProp(e, xsi_, X("type"), X(SchemaTypeQName(type.kind)));
    if (type.kind != Kind::kString) content = text;
    if (!content.empty()) {
      xmlNodeAddContentLen(e, reinterpret_cast<const xmlChar*>(content.data()),
                           static_cast<int>(content.size()));
    }
  }

  installer::UniqueXmlDoc doc_;
  xmlNodePtr body_ = nullptr;
  xmlNsPtr env_ = nullptr, xsd_ = nullptr, xsi_ = nullptr, enc_ = nullptr;
  std::vector<std::pair<std::string, xmlNsPtr>> declared_;
  std::deque<Pending> pending_;
  int next_id_ = 1;
};

// ---- Responses --------------------------------------------------------------

std::string_view LocalName(const xmlNode* node) {
  return reinterpret_cast<const char*>(node->name);
}

std::string_view NamespaceOf(const xmlNode* node) {
  return node->ns != nullptr && node->ns->href != nullptr
             ? reinterpret_cast<const char*>(node->ns->href)
             : "";
}

xmlNodePtr FirstElement(xmlNodePtr node) {
  for (xmlNodePtr c = node != nullptr ? node->children : nullptr; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) return c;
  }
  return nullptr;
}

xmlNodePtr NextElement(xmlNodePtr node) {
  for (xmlNodePtr c = node->next; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) return c;
  }
  return nullptr;
}

xmlNodePtr ChildNamed(xmlNodePtr node, std::string_view name) {
  for (xmlNodePtr c = FirstElement(node); c != nullptr; c = NextElement(c)) {
    if (LocalName(c) == name) return c;
  }
  return nullptr;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
         });
}

std::string TextOf(const xmlNode* node) {
  if (node == nullptr) return {};
  // A value is most often one text node or none: read where it lies rather
  // than through a buffer libxml2 allocates for the whole content.
  if (node->type == XML_ELEMENT_NODE || node->type == XML_ATTRIBUTE_NODE) {
    const xmlNode* only = node->children;
    if (only == nullptr) return {};
    if (only->next == nullptr && only->content != nullptr &&
        (only->type == XML_TEXT_NODE || only->type == XML_CDATA_SECTION_NODE)) {
      return reinterpret_cast<const char*>(only->content);
    }
  }
  xmlChar* content = xmlNodeGetContent(node);
  if (content == nullptr) return {};
  std::string text(reinterpret_cast<const char*>(content));
  xmlFree(content);
  return text;
}

// An attribute without a namespace ("href", "id"); null when absent.
const xmlChar* PlainAttribute(const xmlNode* node, const char* name) {
  for (const xmlAttr* a = node->properties; a != nullptr; a = a->next) {
    if (a->ns == nullptr && LocalName(reinterpret_cast<const xmlNode*>(a)) == name &&
        a->children != nullptr && a->children->type == XML_TEXT_NODE) {
      return a->children->content;
    }
  }
  return nullptr;
}

std::string Markup(xmlDocPtr doc, xmlNodePtr parent) {
  std::string out;
  xmlBufferPtr buffer = xmlBufferCreate();
  if (buffer == nullptr) throw std::bad_alloc();
  for (xmlNodePtr c = parent->children; c != nullptr; c = c->next) {
    xmlBufferEmpty(buffer);
    if (xmlNodeDump(buffer, doc, c, 0, 0) >= 0) {
      out.append(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                 static_cast<std::size_t>(xmlBufferLength(buffer)));
    }
  }
  xmlBufferFree(buffer);
  return out;
}

bool IsXmlSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsXmlSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsXmlSpace(text.back())) text.remove_suffix(1);
  return text;
}

template <typename Int>
std::optional<Int> ParseInteger(std::string_view text) {
  text = Trimmed(text);
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  Int value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Nesting of values and chains of references beyond these are refused: the
// contract's types nest a few levels, and a reference leads to a value.
constexpr int kMaxValueDepth = 64;

// What the values read from a response may take, in bytes: a few times the
// document's own size, and some room for a small one. References let a
// small message name one value many times; without the bound a few
// kilobytes could ask for gigabytes.
constexpr std::size_t kValueBytesPerDocumentByte = 4;
constexpr std::size_t kValueBytesSlack = 64 * 1024;

// The bytes a Value takes, and the longest text a string holds in place
// (libstdc++'s; a longer one takes its length and a NUL besides).
constexpr std::size_t kValueBytes = sizeof(Value);
constexpr std::size_t kInPlaceText = 15;

// Types nest no deeper than this in a default object (a self-containing type
// is refused when its default is made).
constexpr int kMaxDefaultDepth = 32;

class ResponseReader {
 public:
  ResponseReader(xmlNodePtr body, std::size_t document_size)
      : body_(body), budget_(kValueBytesPerDocumentByte * document_size + kValueBytesSlack) {}

  // The value of `element` as `type`. What it will take, every reference
  // counted as often as it is made, is added up first, before anything is
  // built: a response that asks for more than the budget is refused with
  // none of its values made.
  Value ReadAll(xmlNodePtr element, const TypeRef& type) {
    (void)Cost(element, type, 0);
    return Read(element, type, 0);
  }

 private:
  Value Read(xmlNodePtr element, const TypeRef& type, int depth) {
    if (depth > kMaxValueDepth) TooDeep();
    element = Resolve(element);
    if (IsNil(element)) return DefaultValue(type);
    switch (type.kind) {
      case Kind::kInt: return Value(Scalar<std::int32_t>(element, "int"));
      case Kind::kLong: return Value(Scalar<std::int64_t>(element, "long"));
      case Kind::kString: return Value(TextOf(element));
      case Kind::kBoolean: {
        const std::string text = TextOf(element);
        const std::string_view t = Trimmed(text);
        if (t == "true" || t == "1") return Value(true);
        if (t == "false" || t == "0") return Value(false);
        Invalid(text, "boolean", element);
      }
      case Kind::kDateTime: {
        const std::string text = TextOf(element);
        if (auto d = ParseDateTime(text)) return Value(*d);
        Invalid(text, "dateTime", element);
      }
      case Kind::kComplex: {
        if (type.complex == nullptr) return Value();
        Object o;
        o.type = type.complex;
        o.fields.reserve(type.complex->fields.size());
        for (const Field& f : type.complex->fields) {
          xmlNodePtr child = ChildNamed(element, f.name);
          o.fields.push_back(child != nullptr ? Read(child, f.type, depth + 1)
                                              : DefaultValue(f.type));
        }
        return Value(std::move(o));
      }
      case Kind::kArray: {
        Array a;
        a.type = type.array;
        if (type.array == nullptr) return Value(std::move(a));
        a.items.reserve(ElementCount(element));
        for (xmlNodePtr item = FirstElement(element); item != nullptr; item = NextElement(item)) {
          a.items.push_back(Read(item, type.array->element, depth + 1));
        }
        return Value(std::move(a));
      }
    }
    return Value();
  }

  // The bytes Read(element, type, depth) takes, walking what it walks. A
  // value that is referred to is counted once and remembered, so each
  // further reference to it costs a look-up, not a walk: the count takes
  // time in proportion to the document, however often a value is named.
  std::size_t Cost(xmlNodePtr element, const TypeRef& type, int depth) {
    if (depth > kMaxValueDepth) TooDeep();
    xmlNodePtr target = Resolve(element);
    const CostKey key{target, type.kind, type.complex, type.array};
    if (target != element) {
      if (auto it = costs_.find(key); it != costs_.end()) return it->second;
    }
    std::size_t cost = kValueBytes;
    if (IsNil(target)) {
      cost = DefaultCost(type, 0);
    } else if (type.kind == Kind::kString) {
      cost += HeapText(TextLength(target));
    } else if (type.kind == Kind::kComplex && type.complex != nullptr) {
      for (const Field& f : type.complex->fields) {
        xmlNodePtr child = ChildNamed(target, f.name);
        cost += child != nullptr ? Cost(child, f.type, depth + 1) : DefaultCost(f.type, 0);
        Within(cost);
      }
    } else if (type.kind == Kind::kArray && type.array != nullptr) {
      for (xmlNodePtr item = FirstElement(target); item != nullptr; item = NextElement(item)) {
        cost += Cost(item, type.array->element, depth + 1);
        Within(cost);
      }
    }
    Within(cost);
    if (target != element) costs_.emplace(key, cost);
    return cost;
  }

  // What DefaultValue(type) takes: a Value, and for a complex type the
  // defaults of its fields in turn.
  std::size_t DefaultCost(const TypeRef& type, int depth) {
    if (type.kind != Kind::kComplex || type.complex == nullptr || depth > kMaxDefaultDepth) {
      return kValueBytes;
    }
    std::size_t cost = kValueBytes;
    for (const Field& f : type.complex->fields) {
      cost += DefaultCost(f.type, depth + 1);
      Within(cost);
    }
    return cost;
  }

  static std::size_t HeapText(std::size_t length) {
    return length > kInPlaceText ? length + 1 : 0;
  }

  // The length of TextOf(node), without making the text where it lies in
  // one node.
  static std::size_t TextLength(const xmlNode* node) {
    const xmlNode* only = node->children;
    if (only == nullptr) return 0;
    if (only->next == nullptr && only->content != nullptr &&
        (only->type == XML_TEXT_NODE || only->type == XML_CDATA_SECTION_NODE)) {
      return std::strlen(reinterpret_cast<const char*>(only->content));
    }
    return TextOf(node).size();
  }

  static std::size_t ElementCount(xmlNodePtr node) {
    std::size_t count = 0;
    for (xmlNodePtr c = FirstElement(node); c != nullptr; c = NextElement(c)) ++count;
    return count;
  }

  void Within(std::size_t cost) const {
    if (cost > budget_) throw Failure("The SOAP response refers to more than it can be read into");
  }

  [[noreturn]] static void TooDeep() {
    throw Failure("The SOAP response nests its values too deeply");
  }

  // The element a reference ("href" to "#id") leads to, through references
  // to references; the element itself when it has none.
  xmlNodePtr Resolve(xmlNodePtr element) {
    // Every value of an array may be a reference: the chain's links are
    // kept here, not on the heap. A chain ends within kMaxValueDepth links.
    std::array<xmlNodePtr, kMaxValueDepth + 1> seen;
    std::size_t links = 0;
    for (;;) {
      const xmlChar* href = PlainAttribute(element, "href");
      if (href == nullptr) return element;
      const std::string_view target(reinterpret_cast<const char*>(href));
      if (target.empty() || target.front() != '#') {
        throw Failure("The SOAP response refers to '" + Shown(target) +
                      "' outside its message");
      }
      if (!indexed_) Index();
      auto it = ids_.find(target.substr(1));
      if (it == ids_.end()) {
        throw Failure("The SOAP response refers to '" + Shown(target) + "', which it does not hold");
      }
      if (std::find(seen.begin(), seen.begin() + links, it->second) != seen.begin() + links ||
          links > kMaxValueDepth) {
        throw Failure("The SOAP response's reference '" + Shown(target) + "' leads back to itself");
      }
      seen[links++] = it->second;
      element = it->second;
    }
  }

  // Every element of the body with an "id", the first of each id kept.
  void Index() {
    indexed_ = true;
    std::vector<xmlNodePtr> stack{body_};
    while (!stack.empty()) {
      xmlNodePtr node = stack.back();
      stack.pop_back();
      for (xmlNodePtr c = node->children; c != nullptr; c = c->next) {
        if (c->type != XML_ELEMENT_NODE) continue;
        if (const xmlChar* id = PlainAttribute(c, "id")) {
          ids_.emplace(reinterpret_cast<const char*>(id), c);
        }
        stack.push_back(c);
      }
    }
  }

  bool IsNil(const xmlNode* element) const {
    for (const xmlAttr* a = element->properties; a != nullptr; a = a->next) {
      // The name first: every value carries an xsi:type, hardly any a nil.
      if (LocalName(reinterpret_cast<const xmlNode*>(a)) == "nil" && a->ns != nullptr &&
          a->ns->href != nullptr &&
          reinterpret_cast<const char*>(a->ns->href) == kInstanceNamespace) {
        const std::string text = TextOf(reinterpret_cast<const xmlNode*>(a));
        return Trimmed(text) == "true" || Trimmed(text) == "1";
      }
    }
    return false;
  }

  template <typename Int>
  Int Scalar(const xmlNode* element, const char* kind) {
    const std::string text = TextOf(element);
    if (auto v = ParseInteger<Int>(text)) return *v;
    Invalid(text, kind, element);
  }

  [[noreturn]] static void Invalid(const std::string& text, const char* kind,
                                   const xmlNode* element) {
    throw Failure("'" + Shown(text) + "' is not a valid " + kind + " value for '" +
                  std::string(LocalName(element)) + "'");
  }

  // Text of the response quoted in a message, cut to a readable length.
  static std::string Shown(std::string_view text) {
    constexpr std::size_t kShown = 64;
    std::string shown(text.substr(0, kShown));
    if (text.size() > kShown) shown += "...";
    return shown;
  }

  // A referred-to element as read for one declared type.
  struct CostKey {
    const xmlNode* element;
    Kind kind;
    const ComplexType* complex;
    const ArrayType* array;
    bool operator==(const CostKey&) const = default;
  };
  struct CostKeyHash {
    std::size_t operator()(const CostKey& k) const {
      const std::size_t a = std::hash<const void*>()(k.element);
      const std::size_t b = std::hash<const void*>()(k.complex != nullptr
                                                         ? static_cast<const void*>(k.complex)
                                                         : static_cast<const void*>(k.array));
      return a ^ (b + 0x9e3779b97f4a7c15ull + (a << 6) + (a >> 2)) ^
             static_cast<std::size_t>(k.kind);
    }
  };

  xmlNodePtr body_;
  std::size_t budget_;
  bool indexed_ = false;
  // Keyed by the id text in the document, which outlives the reader.
  std::unordered_map<std::string_view, xmlNodePtr> ids_;
  std::unordered_map<CostKey, std::size_t, CostKeyHash> costs_;
};

}  // namespace

std::string BuildRequest(const PortType& port, const Operation& operation,
                         std::span<const Value> arguments) {
  return RequestWriter().Build(port, operation, arguments);
}

ERemotableException::ERemotableException(std::string fault_string, std::string fault_code,
                                         std::string fault_actor, std::string detail)
    : Failure(std::move(fault_string)),
      FaultCode(std::move(fault_code)),
      FaultActor(std::move(fault_actor)),
      Detail(std::move(detail)) {}

Value ReadResponse(std::string_view document, const Operation& operation) {
  if (Trimmed(document).empty()) throw Failure("Invalid SOAP Response");
  installer::UniqueXmlDoc doc =
      installer::ReadXmlDocument(document, installer::XmlEncodingRule::kXml);
  xmlNodePtr root = xmlDocGetRootElement(doc.get());
  if (root == nullptr) throw Failure("Invalid SOAP Response");
  if (LocalName(root) != "Envelope" || NamespaceOf(root) != kEnvelopeNamespace) {
    throw Failure("DocumentElement " + std::string(kEnvelopeNamespace) + ":Envelope expected, " +
                  std::string(NamespaceOf(root)) + ":" + std::string(LocalName(root)) + " found");
  }
  if (FirstElement(root) == nullptr) throw Failure("Invalid SOAP request");
  xmlNodePtr body = nullptr;
  for (xmlNodePtr c = FirstElement(root); c != nullptr; c = NextElement(c)) {
    if (LocalName(c) == "Body" && NamespaceOf(c) == kEnvelopeNamespace) {
      body = c;
      break;
    }
  }
  xmlNodePtr first = FirstElement(body);
  if (first == nullptr) throw Failure("Invalid SOAP Response");

  if (LocalName(first) == "Fault") {
    xmlNodePtr detail = ChildNamed(first, "detail");
    throw ERemotableException(TextOf(ChildNamed(first, "faultstring")),
                              TextOf(ChildNamed(first, "faultcode")),
                              TextOf(ChildNamed(first, "faultactor")),
                              detail != nullptr ? Markup(doc.get(), detail) : std::string());
  }

  xmlNodePtr result = FirstElement(first);
  if (result != nullptr && NextElement(result) != nullptr) {
    xmlNodePtr named = nullptr;
    for (xmlNodePtr c = result; c != nullptr && named == nullptr; c = NextElement(c)) {
      if (EqualsNoCase(LocalName(c), "Result") || EqualsNoCase(LocalName(c), "Return")) named = c;
    }
    result = named;
  }
  if (result == nullptr) {
    // An array the service leaves out is an array without items: a
    // verdict list with nothing in it may come as no element at all.
    if (operation.result.kind == Kind::kArray) return DefaultValue(operation.result);
    throw Failure("The SOAP response '" + std::string(LocalName(first)) +
                  "' carries no return value of '" + operation.name + "'");
  }
  return ResponseReader(body, document.size()).ReadAll(result, operation.result);
}

}  // namespace ovsetup::service::soap
