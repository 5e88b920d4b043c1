// The SOAP runtime: request documents read back as XML, responses of every
// shape a service (or a broken one) sends, the dateTime text, the code-page
// conversions on both sides of a call, and the transport over an Internet
// facility answering from a script.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <chrono>
#include <functional>
#include <thread>

#include "installer/failure.h"
#include "installer/xml_reader.h"
#include "service/soap.h"
#include "tests/support/scripted_internet.h"
#include "tests/support/test_machine.h"

namespace ovsetup::testing {
namespace {

using namespace service::soap;

// A small port type of its own, shaped like the service's: scalars, a
// complex type with a nested one, arrays of complex and of string.
const ComplexType ctItem{"ctItem", "urn:types", {{"name", {Kind::kString}}, {"count", {Kind::kInt}}}};
// The items are complex values described by ctItem, so each item of a ctItems array is an object.
// Its namespace "urn:types" differs from ctOuter's "urn:other", which lets the request tests tell
// the prefixes of the two namespaces apart.
const ArrayType ctItems{"ctItems", "urn:types", {Kind::kComplex, &ctItem}};
const ArrayType ctNames{"ctNames", "urn:types", {Kind::kString}};
// The field order inner, when, flag, tags, big is the order the request test expects among the
// serialized fields (fields[0] to fields[4]). "inner" nests a ctItem and "tags" is an array of
// strings, so one value covers nesting, both array kinds and every scalar kind but int.
const ComplexType ctOuter{"ctOuter",
                          "urn:other",
                          {{"inner", {Kind::kComplex, &ctItem}},
                           {"when", {Kind::kDateTime}},
                           {"flag", {Kind::kBoolean}},
                           {"tags", {Kind::kArray, nullptr, &ctNames}},
                           {"big", {Kind::kLong}}}};
// The fields are the port's name, its namespace, a SOAPAction template whose %operationName% is
// replaced by the operation's name, and the text encoding. The operations follow, each with its
// name, its parameters and its result. "when", "count" and "yes" take no parameters; they exist so
// responses can be read into a dateTime, a long and a boolean.
const PortType kPort{
    "testPortType",
    "urn:port",
    "urn:port/act/%operationName%",
    "ISO-8859-1",
    {
        {"scalars",
         {{"i", {Kind::kInt}},
          {"l", {Kind::kLong}},
          {"s", {Kind::kString}},
          {"b", {Kind::kBoolean}},
          {"d", {Kind::kDateTime}},
          {"e", {Kind::kString}}},
         {Kind::kInt}},
        {"items", {{"list", {Kind::kArray, nullptr, &ctItems}}}, {Kind::kArray, nullptr, &ctItems}},
        {"outer",
         {{"o", {Kind::kComplex, &ctOuter}}, {"n", {Kind::kArray, nullptr, &ctNames}}},
         {Kind::kComplex, &ctOuter}},
        {"text", {{"s", {Kind::kString}}}, {Kind::kString}},
        {"when", {}, {Kind::kDateTime}},
        {"count", {}, {Kind::kLong}},
        {"yes", {}, {Kind::kBoolean}},
    }};

// Find's result is dereferenced unchecked, so every name passed here must be one of kPort's
// operations; the SoapPort test shows Find returns null for any other.
const Operation& Op(std::string_view name) { return *kPort.Find(name); }

// Runs the step and returns the what() text of any std::exception it throws, or the sentinel "(no
// failure)" when it returns normally. One EXPECT_EQ can then check both tables of cases that fail
// and cases that read. Exceptions not derived from std::exception are not caught here.
std::string FailureOf(const std::function<void()>& step) {
  try {
    step();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no failure)";
}

// ---- Reading a request back ---------------------------------------------

struct XmlDoc {
  // XML_PARSE_NONET keeps the parser from fetching anything over the network. doc is null when the
  // text is not well-formed XML, so every test asserts it before calling Root.
  explicit XmlDoc(const std::string& text)
      : doc(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                          XML_PARSE_NONET)) {}
  ~XmlDoc() { xmlFreeDoc(doc); }
  // The document element; for a request this is the SOAP Envelope.
  xmlNodePtr Root() const { return xmlDocGetRootElement(doc); }
  xmlDocPtr doc;
};

// The local name only; any prefix is read separately by Prefix.
std::string Name(const xmlNode* n) { return reinterpret_cast<const char*>(n->name); }
// The namespace URI bound to the element, or empty for an unqualified element. The tests check
// unqualified parameters and fields this way.
std::string Ns(const xmlNode* n) {
  return n->ns != nullptr ? reinterpret_cast<const char*>(n->ns->href) : "";
}
// The prefix text as written, or empty when the element has no namespace or sits in a default
// namespace.
std::string Prefix(const xmlNode* n) {
  return n->ns != nullptr && n->ns->prefix != nullptr ? reinterpret_cast<const char*>(n->ns->prefix)
                                                      : "";
}
// Collects only element children in document order, skipping text, whitespace and comment nodes,
// so tests can index parameters, fields and array items by position.
std::vector<xmlNodePtr> Elements(const xmlNode* n) {
  std::vector<xmlNodePtr> out;
  for (xmlNodePtr c = n->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) out.push_back(c);
  }
  return out;
}
// An attribute's value; "(none)" when absent. `ns` empty: no namespace.
std::string Attr(xmlNodePtr n, const char* name, std::string_view ns = "") {
  // xmlGetNoNsProp matches only an attribute without a namespace, so an "href" or "id" is found
  // only unqualified. xmlGetNsProp matches by namespace URI, whatever prefix the document used. ns
  // is copied into a std::string to get a terminated C string.
  xmlChar* v = ns.empty() ? xmlGetNoNsProp(n, reinterpret_cast<const xmlChar*>(name))
                          : xmlGetNsProp(n, reinterpret_cast<const xmlChar*>(name),
                                         reinterpret_cast<const xmlChar*>(std::string(ns).c_str()));
  // The "(none)" sentinel keeps an absent attribute apart from one whose value is empty.
  if (v == nullptr) return "(none)";
  std::string s(reinterpret_cast<const char*>(v));
  // Both getters return an allocated copy, which is freed once it has been copied into s.
  xmlFree(v);
  return s;
}
// The xsi:type attribute is looked up by the instance namespace URI, so the check holds whatever
// prefix the builder bound to that namespace.
std::string Type(xmlNodePtr n) { return Attr(n, "type", kInstanceNamespace); }
std::string Text(xmlNodePtr n) {
  // xmlNodeGetContent joins the text of every descendant, so the text of a nested value comes out
  // flattened. The result is passed unchecked to the std::string constructor, which needs it
  // non-null.
  xmlChar* v = xmlNodeGetContent(n);
  std::string s(reinterpret_cast<const char*>(v));
  xmlFree(v);
  return s;
}
// The namespace a "prefix:name" value (xsi:type, arrayType) means at `n`.
std::string PrefixNamespace(xmlNodePtr n, const std::string& qname) {
  // The prefix is the text before the first ':'. Without a colon, find gives npos and substr keeps
  // the whole value as the prefix.
  const std::string prefix = qname.substr(0, qname.find(':'));
  // xmlSearchNs walks from n up through its ancestors. A prefix declared only on the Envelope
  // therefore resolves on a deeply nested parameter; an undeclared one yields the "(undeclared)"
  // sentinel.
  xmlNsPtr ns = xmlSearchNs(n->doc, n, reinterpret_cast<const xmlChar*>(prefix.c_str()));
  return ns != nullptr ? reinterpret_cast<const char*>(ns->href) : "(undeclared)";
}

// One argument of each scalar kind through "scalars". The test checks the envelope's prefixes and
// declared namespaces, the Body's encodingStyle, the call element and every parameter's name,
// xsi:type and text.
TEST(SoapRequest, EnvelopeBodyAndScalarsOfEveryKind) {
  // Going by the text expected below: year, month, day, hour, minute, second, millisecond, then
  // the offset's hours and minutes (5, 30 gives "+05:30").
  const DateTime d{2024, 5, 1, 10, 0, 0, 0, 5, 30};
  // The order must match the parameters i, l, s, b, d, e. "a<b&c" only reads back equal if the
  // builder escaped it, and the trailing "" is the empty string whose element is checked last.
  const std::vector<Value> args = {std::int32_t{-7}, std::int64_t{9000000000}, "a<b&c", true, d,
                                   ""};
  const XmlDoc x(BuildRequest(kPort, Op("scalars"), args));
  ASSERT_NE(x.doc, nullptr);
  xmlNodePtr env = x.Root();
  EXPECT_EQ(Name(env), "Envelope");
  EXPECT_EQ(Prefix(env), "SOAP-ENV");
  EXPECT_EQ(Ns(env), kEnvelopeNamespace);
  std::map<std::string, std::string> declared;
  // Gathers every namespace declared on the Envelope itself. Comparing whole maps also rules out
  // any extra declaration there.
  for (xmlNsPtr ns = env->nsDef; ns != nullptr; ns = ns->next) {
    declared[reinterpret_cast<const char*>(ns->prefix)] = reinterpret_cast<const char*>(ns->href);
  }
  EXPECT_EQ(declared, (std::map<std::string, std::string>{
                          {"SOAP-ENV", std::string(kEnvelopeNamespace)},
                          {"xsd", std::string(kSchemaNamespace)},
                          {"xsi", std::string(kInstanceNamespace)},
                          {"SOAP-ENC", std::string(kEncodingNamespace)}}));

  // Exactly one child means the Body follows the Envelope directly, with no Header.
  ASSERT_EQ(Elements(env).size(), 1u) << "no header";
  xmlNodePtr body = Elements(env)[0];
  EXPECT_EQ(Name(body), "Body");
  EXPECT_EQ(Prefix(body), "SOAP-ENV");
  // encodingStyle is looked up in the envelope namespace, so it has to be written as
  // SOAP-ENV:encodingStyle.
  EXPECT_EQ(Attr(body, "encodingStyle", kEnvelopeNamespace), kEncodingNamespace);

  ASSERT_EQ(Elements(body).size(), 1u);
  xmlNodePtr call = Elements(body)[0];
  EXPECT_EQ(Name(call), "scalars");
  EXPECT_EQ(Ns(call), "urn:port");
  // NS1 is the first generated prefix, taken by the port's namespace "urn:port" of the call
  // element.
  EXPECT_EQ(Prefix(call), "NS1");

  struct Expected {
    const char* name;
    const char* type;
    const char* text;
  };
  // The dateTime always carries three millisecond digits, and the offset is written because it is
  // not zero.
  const Expected expected[] = {{"i", "xsd:int", "-7"},
                               {"l", "xsd:long", "9000000000"},
                               {"s", "xsd:string", "a<b&c"},
                               {"b", "xsd:boolean", "true"},
                               {"d", "xsd:dateTime", "2024-05-01T10:00:00.000+05:30"},
                               {"e", "xsd:string", ""}};
  const auto params = Elements(call);
  ASSERT_EQ(params.size(), std::size(expected));
  for (std::size_t i = 0; i < params.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(Name(params[i]), expected[i].name);
    EXPECT_EQ(Ns(params[i]), "") << "parameters are unqualified";
    EXPECT_EQ(Type(params[i]), expected[i].type);
    // The prefix inside xsi:type must resolve to the schema namespace at the parameter itself, not
    // merely read "xsd".
    EXPECT_EQ(PrefixNamespace(params[i], Type(params[i])), kSchemaNamespace);
    EXPECT_EQ(Text(params[i]), expected[i].text);
  }
  // An empty string yields an element with no child node at all, not one holding an empty text
  // node.
  EXPECT_EQ(params[5]->children, nullptr) << "an empty string is an empty element";
}

// A complex argument is sent as an href to a multi-reference value. That value follows the call in
// the Body with a matching id, and the nested object it holds gets the next id and comes after it.
// Arrays stay inline.
TEST(SoapRequest, ComplexValuesAreMultiReferencesAfterTheCallNestedOnesBehind) {
  Object inner = MakeObject(ctItem);
  FieldOf(inner, "name") = "in";
  FieldOf(inner, "count") = std::int32_t{3};
  Object outer = MakeObject(ctOuter);
  FieldOf(outer, "inner") = inner;
  FieldOf(outer, "when") = DateTime{2024, 1, 2, 3, 4, 5, 6, 0, 0};
  FieldOf(outer, "flag") = true;
  // An Array is a type pointer plus its items; these two strings become the second argument, "n".
  Array tags{&ctNames, {"x", "y"}};
  const std::vector<Value> args = {outer, tags};
  const XmlDoc x(BuildRequest(kPort, Op("outer"), args));
  ASSERT_NE(x.doc, nullptr);
  const auto body = Elements(Elements(x.Root())[0]);
  // Three elements: the call, ctOuter with id 1, then ctItem with id 2 — ids given in the order
  // the values are emitted.
  ASSERT_EQ(body.size(), 3u) << "the call, the outer value, the inner value";

  const auto params = Elements(body[0]);
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(Attr(params[0], "href"), "#1");
  // The properties list holding a single entry means href is the parameter's only attribute, with
  // no xsi:type beside it.
  EXPECT_EQ(params[0]->properties->next, nullptr) << "only the href";
  EXPECT_EQ(params[0]->children, nullptr);
  EXPECT_EQ(Type(params[1]), "SOAP-ENC:Array");
  EXPECT_EQ(PrefixNamespace(params[1], Type(params[1])), kEncodingNamespace);
  // arrayType joins the item type with the item count in brackets: two strings give
  // "xsd:string[2]".
  EXPECT_EQ(Attr(params[1], "arrayType", kEncodingNamespace), "xsd:string[2]");
  const auto tag_items = Elements(params[1]);
  ASSERT_EQ(tag_items.size(), 2u);
  EXPECT_EQ(Name(tag_items[1]), "item");
  EXPECT_EQ(Type(tag_items[1]), "xsd:string");
  EXPECT_EQ(Text(tag_items[1]), "y");

  xmlNodePtr o = body[1];
  EXPECT_EQ(Name(o), "ctOuter");
  EXPECT_EQ(Ns(o), "urn:other");
  EXPECT_EQ(Attr(o, "id"), "1");
  // The value's xsi:type reuses the prefix of its own element name, whichever number the builder
  // assigned to it.
  EXPECT_EQ(Type(o), Prefix(o) + ":ctOuter");
  EXPECT_EQ(PrefixNamespace(o, Type(o)), "urn:other");
  const auto fields = Elements(o);
  ASSERT_EQ(fields.size(), 5u);
  EXPECT_EQ(Name(fields[0]), "inner");
  EXPECT_EQ(Attr(fields[0], "href"), "#2");
  EXPECT_EQ(Type(fields[1]), "xsd:dateTime");
  // A zero offset writes no zone suffix; millisecond 6 is padded to ".006".
  EXPECT_EQ(Text(fields[1]), "2024-01-02T03:04:05.006");
  EXPECT_EQ(Text(fields[2]), "true");
  // "tags" was never set, yet the default empty array is still written, with a count of 0 and no
  // items.
  EXPECT_EQ(Attr(fields[3], "arrayType", kEncodingNamespace), "xsd:string[0]");
  EXPECT_TRUE(Elements(fields[3]).empty());
  EXPECT_EQ(Type(fields[4]), "xsd:long");

  xmlNodePtr i = body[2];
  EXPECT_EQ(Name(i), "ctItem");
  EXPECT_EQ(Ns(i), "urn:types");
  EXPECT_EQ(Attr(i, "id"), "2");
  EXPECT_EQ(PrefixNamespace(i, Type(i)), "urn:types");
  EXPECT_EQ(Text(Elements(i)[0]), "in");
  EXPECT_EQ(Ns(Elements(i)[0]), "") << "fields are unqualified";
  EXPECT_EQ(Type(Elements(i)[1]), "xsd:int");

  // Prefixes are numbered per namespace in the order met: urn:port NS1, urn:other NS2, urn:types
  // NS3.
  EXPECT_EQ(Prefix(body[0]), "NS1");
  EXPECT_EQ(Prefix(o), "NS2");
  EXPECT_EQ(Prefix(i), "NS3");
}

TEST(SoapRequest, ArraysOfComplexCountTheirItemsAndShareTheTypesPrefix) {
  // Both with no items and with three. Here urn:types is the second namespace met after urn:port,
  // so it takes NS2.
  for (std::size_t count : {std::size_t{0}, std::size_t{3}}) {
    SCOPED_TRACE(count);
    Array list{&ctItems, {}};
    for (std::size_t k = 0; k < count; ++k) {
      Object item = MakeObject(ctItem);
      FieldOf(item, "name") = "lsp" + std::to_string(k);
      list.items.emplace_back(std::move(item));
    }
    const std::vector<Value> args = {list};
    const XmlDoc x(BuildRequest(kPort, Op("items"), args));
    ASSERT_NE(x.doc, nullptr);
    const auto body = Elements(Elements(x.Root())[0]);
    // The call plus one multi-reference value per item; with count 0 the Body holds only the call.
    ASSERT_EQ(body.size(), 1 + count);
    xmlNodePtr array = Elements(body[0])[0];
    EXPECT_EQ(Type(array), "SOAP-ENC:Array");
    const std::string array_type = Attr(array, "arrayType", kEncodingNamespace);
    // The arrayType names the item type through the generated prefix, e.g. "NS2:ctItem[3]" for
    // three items, and the prefix must resolve to urn:types.
    EXPECT_EQ(array_type, "NS2:ctItem[" + std::to_string(count) + "]");
    EXPECT_EQ(PrefixNamespace(array, array_type), "urn:types");
    const auto items = Elements(array);
    ASSERT_EQ(items.size(), count);
    for (std::size_t k = 0; k < count; ++k) {
      EXPECT_EQ(Name(items[k]), "item");
      // Item k refers to id k+1: ids start at 1 and follow item order.
      EXPECT_EQ(Attr(items[k], "href"), "#" + std::to_string(k + 1));
      xmlNodePtr value = body[k + 1];
      EXPECT_EQ(Attr(value, "id"), std::to_string(k + 1));
      // Each value reuses the prefix already declared for urn:types on the arrayType, instead of
      // taking a new number.
      EXPECT_EQ(Prefix(value), "NS2") << "the prefix already declared for the namespace";
      EXPECT_EQ(Type(value), "NS2:ctItem");
      EXPECT_EQ(Text(Elements(value)[0]), "lsp" + std::to_string(k));
    }
  }
}

TEST(SoapRequest, ArgumentsNotOfTheDeclaredShapeAreRefused) {
  // The first row gives a long where "i" is declared int; the second omits the last of the six
  // arguments.
  const std::vector<std::vector<Value>> bad = {
      {std::int64_t{1}, std::int64_t{1}, "", false, DateTime{}, ""},  // long for int
      {std::int32_t{1}, std::int64_t{1}, "", false, DateTime{}},      // one short
  };
  for (const auto& args : bad) {
    EXPECT_THROW((void)BuildRequest(kPort, Op("scalars"), args), installer::Failure);
  }
  // A ctItem object passed where "o" is declared ctOuter; the failure names the parameter, not the
  // type.
  const std::vector<Value> wrong_object = {MakeObject(ctItem), Array{&ctNames, {}}};
  EXPECT_EQ(FailureOf([&] { (void)BuildRequest(kPort, Op("outer"), wrong_object); }),
            "The value of 'o' is not of its declared type");
}

// ---- dateTime -------------------------------------------------------------

TEST(SoapDateTime, TextBothWays) {
  struct Case {
    DateTime value;
    const char* text;
  };
  // Negative minutes with zero hours still give a minus sign ("-00:30"), so the sign follows
  // whichever part is non-zero. A zero offset writes no suffix, year 999 pads to "0999", and
  // millisecond 7 gives ".007".
  const Case cases[] = {
      {{2024, 5, 1, 10, 0, 0, 0, 5, 30}, "2024-05-01T10:00:00.000+05:30"},
      {{2024, 5, 1, 10, 0, 0, 0, -3, -30}, "2024-05-01T10:00:00.000-03:30"},
      {{2024, 5, 1, 10, 0, 0, 0, 0, -30}, "2024-05-01T10:00:00.000-00:30"},
      {{2024, 5, 1, 10, 0, 0, 0, 0, 0}, "2024-05-01T10:00:00.000"},
      {{999, 1, 2, 3, 4, 5, 7, 1, 0}, "0999-01-02T03:04:05.007+01:00"},
      {{2024, 12, 31, 23, 59, 59, 999, -12, 0}, "2024-12-31T23:59:59.999-12:00"},
  };
  // Each case is checked both ways, so on these values parsing undoes formatting exactly.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatDateTime(c.value), c.text);
    EXPECT_EQ(ParseDateTime(c.text), c.value);
  }
}

TEST(SoapDateTime, ReadsWhatTheSchemaAllowsAndNothingElse) {
  struct Case {
    const char* text;
    // std::nullopt means the text must be rejected.
    std::optional<DateTime> value;
  };
  // "Z" and no suffix both read as offset 0:00, so they can't be told apart afterwards. ".5"
  // scales to 500 ms, and ".1239" keeps 123: digits past three are dropped, not rounded.
  // Surrounding blanks are trimmed, and February 29 is accepted only in a leap year. Rejected too:
  // month 13, hour 24, minute 60, a space for 'T', a point without digits, a one-digit or over-14
  // offset hour, trailing text, no seconds, and a two-digit year.
  const Case cases[] = {
      {"2024-05-01T10:00:00", DateTime{2024, 5, 1, 10, 0, 0, 0, 0, 0}},
      {"2024-05-01T10:00:00Z", DateTime{2024, 5, 1, 10, 0, 0, 0, 0, 0}},
      {"2024-05-01T10:00:00.5+00:00", DateTime{2024, 5, 1, 10, 0, 0, 500, 0, 0}},
      {"2024-05-01T10:00:00.1239", DateTime{2024, 5, 1, 10, 0, 0, 123, 0, 0}},
      {" 2024-02-29T00:00:00 ", DateTime{2024, 2, 29, 0, 0, 0, 0, 0, 0}},
      {"2023-02-29T00:00:00", std::nullopt},
      {"2024-13-01T00:00:00", std::nullopt},
      {"2024-05-01T24:00:00", std::nullopt},
      {"2024-05-01T10:60:00", std::nullopt},
      {"2024-05-01 10:00:00", std::nullopt},
      {"2024-05-01T10:00:00.", std::nullopt},
      {"2024-05-01T10:00:00+5:30", std::nullopt},
      {"2024-05-01T10:00:00+15:00", std::nullopt},
      {"2024-05-01T10:00:00+05:30x", std::nullopt},
      {"2024-05-01T10:00", std::nullopt},
      {"24-05-01T10:00:00", std::nullopt},
      {"", std::nullopt},
      {"tomorrow", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseDateTime(c.text), c.value);
  }
}

// ---- Responses ------------------------------------------------------------

std::string Envelope(const std::string& body) {
  // Wraps a body in a SOAP 1.1 envelope binding ns1 to the port's namespace and ns2 to urn:types;
  // the response bodies in these tests use those two prefixes.
  return R"(<?xml version="1.0" encoding="UTF-8"?>)"
         R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/")"
         R"( xmlns:xsd="http://www.w3.org/2001/XMLSchema")"
         R"( xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance")"
         R"( xmlns:ns1="urn:port" xmlns:ns2="urn:types">)"
         R"(<SOAP-ENV:Body>)" +
         body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Parses a whole response for the named operation of kPort, so the result takes the declared
// result kind of that operation.
Value Read(std::string_view op, const std::string& body) {
  return ReadResponse(Envelope(body), Op(op));
}

// Picks the return among the response element's children. A single child is used whatever its
// name. Among several, "Result" wins even over a later "return", the name matches in any case and
// with any prefix, and int text is trimmed (" 7 "). A type the operation doesn't declare is
// ignored, and "+8" reads as 8.
TEST(SoapResponse, TheReturnIsTheOnlyChildOrTheOneNamedResultOrReturn) {
  struct Case {
    const char* name;
    const char* response;
    std::int32_t value;
  };
  const Case cases[] = {
      {"only child", "<ns1:r><x xsi:type='xsd:int'>42</x></ns1:r>", 42},
      {"Result among several", "<ns1:r><a>1</a><Result>2</Result><return>3</return></ns1:r>", 2},
      {"return among several", "<ns1:r><a>1</a><b>5</b><return>6</return></ns1:r>", 6},
      {"RETURN, qualified", "<ns1:r><a>1</a><ns1:RETURN> 7 </ns1:RETURN></ns1:r>", 7},
      {"unexpected type ignored", "<ns1:r><x xsi:type='ns2:nothing'>+8</x></ns1:r>", 8},
      {"href", "<ns1:r><x href='#5'/></ns1:r><v id='5'>9</v>", 9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Value v = Read("scalars", c.response);
    ASSERT_TRUE(std::holds_alternative<std::int32_t>(v.v));
    EXPECT_EQ(std::get<std::int32_t>(v.v), c.value);
  }
  // Several children with neither name, and no child at all, both fail; the message names the
  // response element "r" and the operation.
  EXPECT_EQ(FailureOf([] { (void)Read("scalars", "<ns1:r><a>1</a><b>2</b></ns1:r>"); }),
            "The SOAP response 'r' carries no return value of 'scalars'");
  EXPECT_EQ(FailureOf([] { (void)Read("scalars", "<ns1:r/>"); }),
            "The SOAP response 'r' carries no return value of 'scalars'");
}

TEST(SoapResponse, ScalarTextThatIsNoValueOfItsKindIsAFailure) {
  struct Case {
    const char* op;
    const char* text;
    // Null means the text reads, so the expected outcome is the "(no failure)" sentinel.
    const char* failure;  // null: reads
  };
  // The int bounds are exact: 2147483648 (2^31) is refused, while -2147483648 and the long minimum
  // -9223372036854775808 read. A boolean takes "1" but not "yes", and the empty text and a double
  // sign fail.
  const Case cases[] = {
      {"scalars", "abc", "'abc' is not a valid int value for 'return'"},
      {"scalars", "2147483648", "'2147483648' is not a valid int value for 'return'"},
      {"scalars", "", "'' is not a valid int value for 'return'"},
      {"scalars", "-2147483648", nullptr},
      {"scalars", "+-1", "'+-1' is not a valid int value for 'return'"},
      {"count", "1.5", "'1.5' is not a valid long value for 'return'"},
      {"count", "-9223372036854775808", nullptr},
      {"yes", "yes", "'yes' is not a valid boolean value for 'return'"},
      {"yes", "1", nullptr},
      {"when", "tomorrow", "'tomorrow' is not a valid dateTime value for 'return'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.op) + " " + c.text);
    const std::string body = std::string("<ns1:r><return>") + c.text + "</return></ns1:r>";
    EXPECT_EQ(FailureOf([&] { (void)Read(c.op, body); }),
              c.failure != nullptr ? c.failure : "(no failure)");
  }
  // A 1000-digit text: the expected message is exactly 67 characters longer than the one for empty
  // text, 64 of them from the quoted text, so the quote stops far short of the full 1000 digits.
  const std::string long_text(1000, '9');
  EXPECT_EQ(FailureOf([&] { (void)Read("scalars", "<ns1:r><return>" + long_text + "</return></ns1:r>"); })
                .size(),
            std::string("'' is not a valid int value for 'return'").size() + 64 + 3)
      << "the text quoted is cut short";
}

TEST(SoapResponse, ScalarsOfEachKindAndStringsAsSent) {
  // Unlike int text, a string keeps its leading and trailing blanks, and its entities are decoded.
  EXPECT_EQ(std::get<std::string>(Read("text", "<ns1:r><return> a &amp; b </return></ns1:r>").v),
            " a & b ");
  EXPECT_EQ(std::get<std::string>(Read("text", "<ns1:r><return/></ns1:r>").v), "");
  EXPECT_EQ(std::get<std::int64_t>(Read("count", "<ns1:r><return>9000000000</return></ns1:r>").v),
            9000000000);
  EXPECT_EQ(std::get<bool>(Read("yes", "<ns1:r><return>false</return></ns1:r>").v), false);
  EXPECT_EQ(std::get<DateTime>(
                Read("when", "<ns1:r><return>2024-05-01T10:00:00.000-03:30</return></ns1:r>").v),
            (DateTime{2024, 5, 1, 10, 0, 0, 0, -3, -30}));
  // xsi:nil="true" reads as std::monostate, not as an error or a default date.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(
      Read("when", "<ns1:r><return xsi:nil='true'/></ns1:r>").v));
}

// A value's text is all the text inside it, however the parser splits it
// into nodes; only the schema's own nil attribute makes it no value.
TEST(SoapResponse, TextIsEveryPieceOfTheValueAndNilOnlyTheSchemas) {
  const struct {
    const char* value;
    const char* text;
  } texts[] = {
      {"<return>plain</return>", "plain"},
      {"<return>a<![CDATA[<b>]]>c</return>", "a<b>c"},
      {"<return><![CDATA[only]]></return>", "only"},
      {"<return>a<!-- x -->b</return>", "ab"},
      {"<return><!-- x --></return>", ""},
      {"<return>x<i>y<j>z</j></i>!</return>", "xyz!"},
      {"<return>&#xE9;t&#xE9; &lt;&amp;&gt;</return>", "\xC3\xA9t\xC3\xA9 <&>"},
  };
  for (const auto& c : texts) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(std::get<std::string>(Read("text", std::string("<ns1:r>") + c.value + "</ns1:r>").v),
              c.text);
  }
  const struct {
    const char* value;
    bool nil;
  } nils[] = {
      {"<return xsi:nil=' 1 '/>", true},
      {"<return xsi:type='xsd:dateTime' xsi:nil='true'>2024-05-01T10:00:00</return>", true},
      {"<return xsi:nil='false'>2024-05-01T10:00:00</return>", false},
      {"<return nil='true'>2024-05-01T10:00:00</return>", false},
      {"<return ns2:nil='true'>2024-05-01T10:00:00</return>", false},
  };
  for (const auto& c : nils) {
    SCOPED_TRACE(c.value);
    const Value v = Read("when", std::string("<ns1:r>") + c.value + "</ns1:r>");
    EXPECT_EQ(std::holds_alternative<std::monostate>(v.v), c.nil);
  }
}

// A reference may lead through 65 others to its value, and no further.
TEST(SoapResponse, AChainOfReferencesEndsWithinItsBound) {
  // chain(n) builds return→#1, then x1→#2 up to x(n-1)→#n, and x n holds the text "n". chain(65)
  // therefore follows 65 hrefs.
  const auto chain = [](int links) {
    std::string body = "<ns1:r><return href='#1'/></ns1:r>";
    for (int k = 1; k < links; ++k) {
      body += "<x id='" + std::to_string(k) + "' href='#" + std::to_string(k + 1) + "'/>";
    }
    return body + "<x id='" + std::to_string(links) + "'>" + std::to_string(links) + "</x>";
  };
  EXPECT_EQ(std::get<std::string>(Read("text", chain(65)).v), "65");
  // One link past the bound is reported with the same message as a cycle, naming the 66th
  // reference.
  EXPECT_EQ(FailureOf([&] { (void)Read("text", chain(66)); }),
            "The SOAP response's reference '#66' leads back to itself");
}

TEST(SoapResponse, ComplexResultsInlineOrByNestedReferenceWithDefaultsForMissingFields) {
  // Both forms must give the same object. Inline, the return's odd xsi:type is ignored and the
  // fields may come in any order. By reference, the nested item is reached through x id 2, itself
  // only an href to id 3, and a flag of "1" reads true.
  const char* responses[] = {
      // inline, the nested value inline too
      "<ns1:r><return xsi:type='ns2:whatever'><inner><name>n</name><count>4</count></inner>"
      "<flag>true</flag><when>2024-05-01T10:00:00Z</when></return></ns1:r>",
      // by reference, the nested value by reference to a reference
      "<ns1:r><return href='#1'/></ns1:r>"
      "<ns2:ctOuter id='1'><flag>1</flag><inner href='#2'/>"
      "<when>2024-05-01T10:00:00</when></ns2:ctOuter>"
      "<x id='2' href='#3'/><ns2:ctItem id='3'><count>4</count><name>n</name></ns2:ctItem>",
  };
  for (const char* response : responses) {
    SCOPED_TRACE(response);
    const Value v = Read("outer", response);
    const Object& o = std::get<Object>(v.v);
    EXPECT_EQ(o.type, &ctOuter);
    const Object& inner = std::get<Object>(FieldOf(o, "inner").v);
    EXPECT_EQ(std::get<std::string>(FieldOf(inner, "name").v), "n");
    EXPECT_EQ(std::get<std::int32_t>(FieldOf(inner, "count").v), 4);
    EXPECT_EQ(std::get<bool>(FieldOf(o, "flag").v), true);
    EXPECT_EQ(std::get<DateTime>(FieldOf(o, "when").v), (DateTime{2024, 5, 1, 10, 0, 0, 0, 0, 0}));
    const Array& tags = std::get<Array>(FieldOf(o, "tags").v);
    // "tags" and "big" are absent in both forms, so they take their defaults: an empty array still
    // typed ctNames, and 0.
    EXPECT_EQ(tags.type, &ctNames) << "an absent array is an empty one";
    EXPECT_TRUE(tags.items.empty());
    EXPECT_EQ(std::get<std::int64_t>(FieldOf(o, "big").v), 0);
  }
  // An empty return gives an object of defaults: an absent dateTime is std::monostate, while an
  // absent nested object is itself an object of defaults with an empty name.
  const Object empty = std::get<Object>(Read("outer", "<ns1:r><return/></ns1:r>").v);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(FieldOf(empty, "when").v));
  EXPECT_EQ(std::get<std::string>(FieldOf(std::get<Object>(FieldOf(empty, "inner").v), "name").v),
            "");
}

TEST(SoapResponse, ArraysTakeEveryChildElementInlineOrByReference) {
  // Every element child counts as an item whatever its name ("other" included); the blank between
  // items is skipped. Inline items and href items mix, and a missing count leaves its default.
  const Value v = Read("items",
                       "<ns1:r><return xsi:type='SOAP-ENC:Array'>"
                       "<item href='#1'/> <item><name>b</name></item><other href='#2'/>"
                       "</return></ns1:r>"
                       "<ns2:ctItem id='1'><name>a</name></ns2:ctItem>"
                       "<ns2:ctItem id='2'><name>c</name><count>3</count></ns2:ctItem>");
  const Array& a = std::get<Array>(v.v);
  EXPECT_EQ(a.type, &ctItems);
  ASSERT_EQ(a.items.size(), 3u);
  const char* names[] = {"a", "b", "c"};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(std::get<std::string>(FieldOf(std::get<Object>(a.items[k].v), "name").v), names[k]);
  }
  EXPECT_EQ(std::get<std::int32_t>(FieldOf(std::get<Object>(a.items[2].v), "count").v), 3);
  // An empty array element reads as an array with no items.
  EXPECT_TRUE(std::get<Array>(Read("items", "<ns1:r><return/></ns1:r>").v).items.empty());
}

// An array result the response leaves out is one without items, for every
// operation whose result is an array; any other result left out is still a
// failure.
TEST(SoapResponse, AnAbsentArrayResultIsAnEmptyArray) {
  // An empty response element, one holding only a blank, and one with several children none named
  // Result or Return all yield an empty array of ctItems instead of a failure.
  const char* absent[] = {
      "<ns1:r/>",
      "<ns1:r> </ns1:r>",
      "<ns1:r><a>1</a><b>2</b></ns1:r>",  // several, none named Result or Return
  };
  for (const char* response : absent) {
    SCOPED_TRACE(response);
    const Value v = Read("items", response);
    const Array& a = std::get<Array>(v.v);
    EXPECT_EQ(a.type, &ctItems);
    EXPECT_TRUE(a.items.empty());
  }
  // The same empty response still fails for a complex result and for a string result.
  EXPECT_EQ(FailureOf([] { (void)Read("outer", "<ns1:r/>"); }),
            "The SOAP response 'r' carries no return value of 'outer'");
  EXPECT_EQ(FailureOf([] { (void)Read("text", "<ns1:r/>"); }),
            "The SOAP response 'r' carries no return value of 'text'");
}

TEST(SoapResponse, AFaultCarriesItsStringCodeActorAndDetail) {
  const std::string body =
      "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
      "<faultstring>Customer unknown</faultstring><faultactor>urn:actor</faultactor>"
      "<detail><reason code='7'>no such key</reason></detail></SOAP-ENV:Fault>";
  // The fault is thrown as ERemotableException; FAIL runs only if Read returns normally.
  try {
    (void)Read("scalars", body);
    FAIL() << "no fault";
  } catch (const ERemotableException& e) {
    EXPECT_STREQ(e.what(), "Customer unknown");
    // The fault code keeps its prefix as text; it is not resolved to a namespace.
    EXPECT_EQ(e.FaultCode, "SOAP-ENV:Server");
    EXPECT_EQ(e.FaultActor, "urn:actor");
    // Detail holds the detail element's content re-serialized as XML, with the single quotes of
    // the source written as double quotes.
    EXPECT_EQ(e.Detail, "<reason code=\"7\">no such key</reason>");
  }
}

TEST(SoapResponse, DocumentsThatAreNoSoapResponse) {
  struct Case {
    const char* name;
    std::string document;
    const char* failure;
  };
  // Empty and blank text fail before any parsing, and a wrong root element reports the namespace
  // and name expected and found. A SOAP 1.2 envelope is refused by namespace, and an envelope with
  // no element child gives a message saying "request". An empty Body, an id that isn't present, an
  // href not starting with '#', and a two-element cycle fail too.
  const Case cases[] = {
      {"empty", "", "Invalid SOAP Response"},
      {"blank", " \r\n", "Invalid SOAP Response"},
      {"html", "<html><body/></html>",
       "DocumentElement http://schemas.xmlsoap.org/soap/envelope/:Envelope expected, :html found"},
      {"SOAP 1.2",
       "<e:Envelope xmlns:e='http://www.w3.org/2003/05/soap-envelope'><e:Body/></e:Envelope>",
       "DocumentElement http://schemas.xmlsoap.org/soap/envelope/:Envelope expected, "
       "http://www.w3.org/2003/05/soap-envelope:Envelope found"},
      {"no children", "<e:Envelope xmlns:e='http://schemas.xmlsoap.org/soap/envelope/'> </e:Envelope>",
       "Invalid SOAP request"},
      {"empty body", Envelope(""), "Invalid SOAP Response"},
      {"unresolved", Envelope("<ns1:r><return href='#4'/></ns1:r>"),
       "The SOAP response refers to '#4', which it does not hold"},
      {"outside", Envelope("<ns1:r><return href='http://elsewhere/x'/></ns1:r>"),
       "The SOAP response refers to 'http://elsewhere/x' outside its message"},
      {"circle", Envelope("<ns1:r><return href='#1'/></ns1:r><a id='1' href='#2'/><b id='2' href='#1'/>"),
       "The SOAP response's reference '#1' leads back to itself"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FailureOf([&] { (void)ReadResponse(c.document, Op("outer")); }), c.failure);
  }
  // A document type declaration is refused by the XML reader with its own failure type, before any
  // SOAP check.
  EXPECT_THROW((void)ReadResponse("<!DOCTYPE x><x/>", Op("outer")), installer::XmlReadFailure);
}

// The full response is read first, outside any try, so it must succeed. Each prefix of it, from
// empty to one character short, must then either read or throw installer::Failure; any other
// exception or a crash fails the test.
TEST(SoapResponse, EveryCutOfAResponseFailsCleanlyOrReads) {
  const std::string full = Envelope(
      "<ns1:r><return href='#1'/></ns1:r><ns2:ctOuter id='1'><inner href='#2'/>"
      "<tags><item>x</item></tags><when>2024-05-01T10:00:00</when></ns2:ctOuter>"
      "<ns2:ctItem id='2'><name>n</name><count>1</count></ns2:ctItem>");
  (void)ReadResponse(full, Op("outer"));
  for (std::size_t n = 0; n < full.size(); ++n) {
    try {
      (void)ReadResponse(full.substr(0, n), Op("outer"));
    } catch (const installer::Failure&) {
    }
  }
}

// What a response is read into is counted in the memory its values take,
// references and defaults included, before any is made: a response whose
// values would take more than a few times its own size is refused, however
// little text its values hold.
TEST(SoapResponse, ValuesMayTakeAFewTimesTheResponseAndNoMore) {
  // count items that all name the same small value with id 1.
  const auto shared = [](int count) {
    std::string items;
    for (int k = 0; k < count; ++k) items += "<item href='#1'/>";
    return "<ns1:r><return>" + items + "</return></ns1:r><ns2:ctItem id='1'><name>n</name></ns2:ctItem>";
  };
  // count items, each naming its own typed value with a name and a count, the shape a real answer
  // has.
  const auto distinct = [](int count) {
    std::string items, values;
    for (int k = 1; k <= count; ++k) {
      items += "<item href='#" + std::to_string(k) + "'/>";
      values += "<ns2:ctItem id='" + std::to_string(k) + "' xsi:type='ns2:ctItem'>"
                "<name xsi:type='xsd:string'>provider" + std::to_string(k) + ".dll</name>"
                "<count xsi:type='xsd:int'>" + std::to_string(k) + "</count></ns2:ctItem>";
    }
    return "<ns1:r><return>" + items + "</return></ns1:r>" + values;
  };
  struct Case {
    const char* name;
    std::string body;
    std::size_t items;  // 0: refused
  };
  const Case cases[] = {
      // 150 bytes of values for each 17-byte reference: a short value named
      // over and over, which a count of its text alone let through.
      {"one value named 100000 times", shared(100000), 0},
      {"one value named 200 times", shared(200), 200},
      // An answer as a service sends it: each item its own value.
      {"20000 values each named once", distinct(20000), 20000},
      // Items with no text become objects of defaults all the same.
      {"100000 empty items", "<ns1:r><return>" + [] {
         // 100000 "<item/>" of 7 bytes each, about 700 KB with no reference at all.
         std::string items;
         for (int k = 0; k < 100000; ++k) items += "<item/>";
         return items;
       }() + "</return></ns1:r>", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An items count of 0 marks a case that must be refused with the memory message; any other
    // count must read in full.
    if (c.items == 0) {
      EXPECT_EQ(FailureOf([&] { (void)Read("items", c.body); }),
                "The SOAP response refers to more than it can be read into");
    } else {
      EXPECT_EQ(std::get<Array>(Read("items", c.body).v).items.size(), c.items);
    }
  }
}

TEST(SoapResponse, ReferencesCannotMultiplyTheResponse) {
  // One 4 KiB value named by 5000 items: 20 MB from an 80 KB message.
  std::string items;
  // Each "<item href='#1'/>" is 17 bytes, so the whole body stays near 85 KB plus the 4096-byte
  // name.
  for (int k = 0; k < 5000; ++k) items += "<item href='#1'/>";
  const std::string body = "<ns1:r><return>" + items + "</return></ns1:r><ns2:ctItem id='1'><name>" +
                           std::string(4096, 'n') + "</name></ns2:ctItem>";
  EXPECT_EQ(FailureOf([&] { (void)Read("items", body); }),
            "The SOAP response refers to more than it can be read into");
  // A few shared references are fine.
  const std::string few = "<ns1:r><return><item href='#1'/><item href='#1'/></return></ns1:r>"
                          "<ns2:ctItem id='1'><name>n</name></ns2:ctItem>";
  // Two references to one small value stay well under the limit and read as two items.
  EXPECT_EQ(std::get<Array>(Read("items", few).v).items.size(), 2u);
}

// ---- Code pages -----------------------------------------------------------

TEST(Locale, ConvertsBetweenCodePagesAndUtf16AsWindowsDoes) {
  // The ANSI code page is set to 1251 so that kCpAcp resolves to a page other than the 1252 used
  // in the next rows.
  platform::host::Machine m = MakeMachine(2, 10, 0);
  m.ansi_code_page = 1251;
  RecordingPlatform p(std::move(m));
  platform::Locale& loc = p.os().Loc();
  struct Case {
    std::uint32_t code_page;
    std::string bytes;
    std::u16string wide;
  };
  // A four-byte UTF-8 sequence becomes a surrogate pair. The malformed rows show a cut-off lead
  // byte replaced by one U+FFFD and the following "(" read afresh, while the three-byte surrogate
  // form and the overlong pair give one U+FFFD per byte.
  const Case to_wide[] = {
      {platform::kCpAcp, "\xC0\xE1", u"\u0410\u0431"},  // the machine's 1251
      {1252, "caf\xE9 \x80", u"caf\u00E9 \u20AC"},
      {platform::kCpUtf8, "\xC3\xA9\xF0\x9F\x98\x80", u"\u00E9\U0001F600"},
      {platform::kCpUtf8, "a\xC3(\xED\xA0\x80z", u"a\uFFFD(\uFFFD\uFFFD\uFFFDz"},
      {platform::kCpUtf8, "\xC0\xAF", u"\uFFFD\uFFFD"},  // overlong
  };
  for (const auto& c : to_wide) {
    SCOPED_TRACE(c.bytes);
    std::u16string wide;
    // Zero is the success code; the output string is read only once the conversion returns it.
    ASSERT_EQ(loc.MultiByteToWideChar(c.code_page, c.bytes, &wide), 0u);
    EXPECT_EQ(wide, c.wide);
  }
  const Case to_bytes[] = {
      {1252, "caf\xE9 ? \x80", u"caf\u00E9 \u0100 \u20AC"},  // no \u0100 in 1252
      {platform::kCpAcp, "\xC0?", u"\u0410\u00E9"},
      {platform::kCpUtf8, "\xF0\x9F\x98\x80\xEF\xBF\xBD", u"\U0001F600\xD800"},  // lone surrogate
  };
  for (const auto& c : to_bytes) {
    SCOPED_TRACE(c.bytes);
    std::string bytes;
    ASSERT_EQ(loc.WideCharToMultiByte(c.code_page, c.wide, &bytes), 0u);
    EXPECT_EQ(bytes, c.bytes);
  }
  std::u16string untouched = u"kept";
  // An unknown code page is refused with kErrorInvalidParameter, and the output is left as it was.
  EXPECT_EQ(loc.MultiByteToWideChar(4711, "x", &untouched), platform::kErrorInvalidParameter);
  EXPECT_EQ(untouched, u"kept");
  std::string out = "kept";
  // The arguments run locale, source page, target page, text, output. An unknown target fails
  // without touching the output.
  EXPECT_EQ(platform::RecodeText(loc, 1252, 4711, "x", &out), platform::kErrorInvalidParameter);
  EXPECT_EQ(out, "kept");
  // Converting from the 1251 ANSI page to UTF-8 replaces the whole output: "kept" becomes just the
  // two UTF-8 bytes.
  ASSERT_EQ(platform::RecodeText(loc, platform::kCpAcp, platform::kCpUtf8, "\xC0", &out), 0u);
  EXPECT_EQ(out, "\xD0\x90");
}

// ---- Transport and client -------------------------------------------------

constexpr const char* kUrl = "https://svc.test/port.php";

// Each test gets its own client. Its machine uses ANSI page 1252, the scripted Internet is wrapped
// around the machine's OS, and the client is bound to kPort and the test URL. net is the first
// member, so it is destroyed last, after the client and the wrapper that refer to it.
class SoapClient : public ::testing::Test {
 protected:
  SoapClient() {
    platform::host::Machine m = MakeMachine(2, 10, 0);
    m.ansi_code_page = 1252;
    machine = std::make_unique<RecordingPlatform>(std::move(m));
    os = std::make_unique<WithInternet>(machine->os(), net);
    client = std::make_unique<THTTPRIO>(*os, kPort);
    client->SetURL(kUrl);
  }
  // Scripts the status, status text and body returned for the URL's path; a later call replaces
  // the earlier answer.
  void Answer(std::uint32_t status, const std::string& text, const std::string& body) {
    net.answers["/port.php"] = {status, text, body};
  }
  int Count(std::string_view prefix) const {
    // rfind(prefix, 0) == 0 is a starts-with test, so "Connect " counts each connection attempt,
    // whatever its host.
    return static_cast<int>(std::count_if(net.calls.begin(), net.calls.end(), [&](const auto& c) {
      return c.rfind(prefix, 0) == 0;
    }));
  }

  ScriptedInternet net;
  std::unique_ptr<RecordingPlatform> machine;
  std::unique_ptr<WithInternet> os;
  std::unique_ptr<THTTPRIO> client;
};

TEST_F(SoapClient, PostsTheRequestWithItsHeadersAndConvertsTextBothWays) {
  // The answer is UTF-8, and the result must arrive in the machine's 1252 page; the argument goes
  // the opposite way.
  Answer(200, "OK", Envelope("<ns1:r><return>na\xC3\xAFve \xE2\x82\xAC</return></ns1:r>"));
  const Value v = client->Call("text", {"caf\xE9"});
  EXPECT_EQ(std::get<std::string>(v.v), "na\xEFve \x80") << "the result in the ANSI code page";

  // The recorded calls show the session opened with its agent string, then a connection to port
  // 443 because the scheme is https, then a secure POST to the path.
  EXPECT_TRUE(net.Called("Open Borland SOAP 1.1"));
  EXPECT_TRUE(net.Called("Connect svc.test:443"));
  EXPECT_TRUE(net.Called("Request POST /port.php secure"));
  EXPECT_EQ(net.accept_types, std::vector<std::string>{"text/xml"});
  // The SOAPAction header is the port's template with "text" in place of %operationName%, wrapped
  // in quotes.
  EXPECT_TRUE(net.Called("Header SOAPAction: \"urn:port/act/text\"\r\n"));
  EXPECT_TRUE(net.Called("Header Content-Type: text/xml\r\n"));
  // Options 5 and 6 are the send and receive time-outs, both 300000 ms, while the connect time-out
  // defaults to 10000 ms.
  EXPECT_TRUE(net.Called("Option 1 5 = 300000")) << "send time-out";
  EXPECT_TRUE(net.Called("Option 1 6 = 300000")) << "receive time-out";
  EXPECT_EQ(client->HTTPWebNode().ConnectTimeout, 10000u);

  ASSERT_EQ(net.bodies.size(), 1u);
  const XmlDoc sent(net.bodies[0]);
  ASSERT_NE(sent.doc, nullptr);
  // Envelope, then Body, then the call element, then its first parameter: the string argument as
  // sent.
  xmlNodePtr s = Elements(Elements(Elements(sent.Root())[0])[0])[0];
  EXPECT_EQ(Text(s), "caf\xC3\xA9") << "sent as UTF-8";
}

// Every string of the arguments and of the result is converted, however
// deep, plain ASCII beside other text.
TEST_F(SoapClient, StringsInsideObjectsAndArraysAreConvertedBothWays) {
  Answer(200, "OK",
         Envelope("<ns1:r><return><inner><name>\xC3\xA0 la</name></inner>"
                  "<tags><item>plain</item><item>\xE2\x82\xAC" "5</item><item/></tags>"
                  "</return></ns1:r>"));
  // The object's own defaults are kept; only the inner name and the tags array are replaced with
  // text in page 1252 and plain ASCII.
  Object o = MakeObject(ctOuter);
  FieldOf(std::get<Object>(FieldOf(o, "inner").v), "name") = "plain";
  std::get<Array>(FieldOf(o, "tags").v).items = {"\x80", "x\xFC", "ascii"};
  // Both the object and a second array of strings are sent, so conversion covers nested and
  // top-level strings alike.
  const Value v = client->Call("outer", {o, Array{&ctNames, {"\xE9t\xE9", "a"}}});

  const Object& r = std::get<Object>(v.v);
  EXPECT_EQ(std::get<std::string>(FieldOf(std::get<Object>(FieldOf(r, "inner").v), "name").v),
            "\xE0 la");
  const Array& tags = std::get<Array>(FieldOf(r, "tags").v);
  ASSERT_EQ(tags.items.size(), 3u);
  EXPECT_EQ(std::get<std::string>(tags.items[0].v), "plain");
  EXPECT_EQ(std::get<std::string>(tags.items[1].v), "\x80" "5");
  // An empty item stays an empty string after the conversion.
  EXPECT_EQ(std::get<std::string>(tags.items[2].v), "");

  ASSERT_EQ(net.bodies.size(), 1u);
  const std::string& sent = net.bodies[0];
  // Each fragment is a sent string in UTF-8 between its element's tags, found anywhere in the
  // recorded body.
  for (const char* text : {">plain<", ">\xE2\x82\xAC<", ">x\xC3\xBC<", ">ascii<",
                           ">\xC3\xA9t\xC3\xA9<", ">a<"}) {
    EXPECT_NE(sent.find(text), std::string::npos) << text << " in UTF-8 in " << sent;
  }
}

TEST_F(SoapClient, TheConnectionIsKeptAfterACallAndDroppedAfterAFailure) {
  const std::string ok = Envelope("<ns1:r><return>x</return></ns1:r>");
  Answer(200, "OK", ok);
  (void)client->Call("text", {"a"});
  (void)client->Call("text", {"b"});
  // The second call reuses the open connection, so only one Connect is recorded.
  EXPECT_EQ(Count("Connect "), 1) << "the second call reuses the connection";
  EXPECT_EQ(net.open_handles, 2) << "session and connection stay open";

  // An HTML body with status 200 fails while reading, and that failure closes every handle.
  Answer(200, "OK", "<html/>");
  EXPECT_THROW((void)client->Call("text", {"c"}), installer::Failure);
  EXPECT_EQ(net.open_handles, 0);
  Answer(404, "Not Found", "gone");
  // A 404 is thrown as EStatusException and again leaves no handle open.
  EXPECT_THROW((void)client->Call("text", {"c"}), service::EStatusException);
  EXPECT_EQ(net.open_handles, 0);

  Answer(200, "OK", ok);
  (void)client->Call("text", {"d"});
  // Counting: the first connection, one for the 404 call after the HTML failure dropped it, and
  // one for this call after the 404.
  EXPECT_EQ(Count("Connect "), 3) << "a new connection after each failure";
}

TEST_F(SoapClient, FailuresOfTheHttpLayer) {
  struct Case {
    const char* name;
    std::uint32_t status;
    const char* status_text;
    std::string body;
    platform::WinError attempt_error, send_error;
    const char* failure;
  };
  const std::string fault = Envelope(
      "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Client</faultcode>"
      "<faultstring>Bad caf\xC3\xA9</faultstring></SOAP-ENV:Fault>");
  // A 500 carrying a fault raises the fault's string, converted to page 1252. 404 and 302 give the
  // status text, the code and the URL. A 500 with no body reads as an invalid response. A failed
  // connect attempt reads "Operation aborted", and a failed send names the URL and the SOAPAction.
  const Case cases[] = {
      {"500 carries the fault", 500, "Internal Server Error", fault, 0, 0, "Bad caf\xE9"},
      {"404", 404, "Not Found", "gone", 0, 0, "Not Found (404) - 'https://svc.test/port.php'"},
      {"302", 302, "Found", "", 0, 0, "Found (302) - 'https://svc.test/port.php'"},
      {"500 without a message", 500, "Internal Server Error", "", 0, 0, "Invalid SOAP Response"},
      {"offline", 200, "OK", "", platform::kErrorInternetDisconnected, 0, "Operation aborted"},
      {"refused", 200, "OK", "", 0, platform::kErrorInternetCannotConnect,
       "A connection with the server could not be established - "
       "URL:https://svc.test/port.php - SOAPAction:urn:port/act/text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both errors are set on every pass, so a case's error never carries over into the next case.
    net.attempt_connect_error = c.attempt_error;
    net.send_error = c.send_error;
    Answer(c.status, c.status_text, c.body);
    EXPECT_EQ(FailureOf([&] { (void)client->Call("text", {"x"}); }), c.failure);
    EXPECT_EQ(net.open_handles, 0);
  }
}

TEST_F(SoapClient, AConnectionThatDoesNotOpenInTimeIsTheTimeOut) {
  // The scripted connect now waits until Release, and a 20 ms connect time-out makes the call give
  // up long before that.
  net.connect_blocks = true;
  client->HTTPWebNode().ConnectTimeout = 20;
  // The worker is waited for before the failure leaves: let it finish.
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    net.Release();
  });
  EXPECT_EQ(FailureOf([&] { (void)client->Call("text", {"x"}); }),
            "Timed out connecting to server");
  release.join();
  // After the time-out the node is left unconnected, with its Internet handle reset to 0.
  EXPECT_FALSE(client->HTTPWebNode().Connected);
  EXPECT_EQ(client->HTTPWebNode().InternetHandle, 0u);
}

TEST_F(SoapClient, AResponseBeyondTheBoundIsRefused) {
  // The body arrives in 1 MiB pieces; it is 16 MiB plus one byte, one more than the bound named in
  // the message.
  net.chunk = 1 << 20;
  Answer(200, "OK", std::string(16 * 1024 * 1024 + 1, ' '));
  EXPECT_EQ(FailureOf([&] { (void)client->Call("text", {"x"}); }),
            "The response is larger than 16777216 bytes - URL:https://svc.test/port.php - "
            "SOAPAction:urn:port/act/text");
  EXPECT_EQ(net.open_handles, 0);
}

TEST_F(SoapClient, CallsAndAddressesThatCannotBeSent) {
  // Only http and https are accepted; an empty URL fails with the same message.
  EXPECT_EQ(FailureOf([&] { client->SetURL("ftp://svc.test/x"); }),
            "Invalid url 'ftp://svc.test/x' - only supports 'http' and 'https' schemes");
  EXPECT_EQ(FailureOf([&] { client->SetURL(""); }),
            "Invalid url '' - only supports 'http' and 'https' schemes");
  // An http URL with an explicit port is accepted, so the calls below fail on their own grounds,
  // not on the address.
  client->SetURL("http://svc.test:8080/port.php");
  EXPECT_EQ(FailureOf([&] { (void)client->Call("nothing", {}); }),
            "The port type 'testPortType' has no operation 'nothing'");
  // The argument count and each argument's kind are checked before a request is built.
  EXPECT_EQ(FailureOf([&] { (void)client->Call("text", {}); }),
            "The operation 'text' takes 1 arguments, not 0");
  EXPECT_EQ(FailureOf([&] { (void)client->Call("text", {std::int32_t{1}}); }),
            "The value of 's' is not of its declared type");
  // None of the refused calls and none of the SetURL calls produce any recorded network call.
  EXPECT_TRUE(net.calls.empty()) << "nothing sent";
}

TEST(SoapPort, TheActionIsTheDefaultWithTheOperationOrTheNamespaceAndName) {
  // With an empty default action, the SOAPAction is the namespace, '#', and the operation's name.
  PortType p{"p", "urn:ns", "", "ISO-8859-1", {{"op", {}, {Kind::kInt}}}};
  EXPECT_EQ(p.SoapAction(p.operations[0]), "urn:ns#op");
  // Every %operationName% in the template is replaced, not only the first.
  p.default_action = "http://h/%operationName%.php/%operationName%";
  EXPECT_EQ(p.SoapAction(p.operations[0]), "http://h/op.php/op");
  // A template without the placeholder is used as it stands, for every operation.
  p.default_action = "http://h/fixed";
  EXPECT_EQ(p.SoapAction(p.operations[0]), "http://h/fixed");
  EXPECT_EQ(p.Find("none"), nullptr);
  // Asking for a field the type doesn't declare fails, naming both the type and the field.
  EXPECT_EQ(FailureOf([] { (void)FieldOf(MakeObject(ctItem), "nope"); }),
            "The type 'ctItem' has no field 'nope'");
}

}  // namespace
}  // namespace ovsetup::testing
