/*
 * These tests check the SOAP 1.1 reader and writer against one fixed port description.
 * ReadSoapCall turns a request body into either a SoapCall, holding the operation and its
 * arguments in declared order, or a SoapFault. WriteSoapResponse and WriteSoapFault build
 * envelopes that the tests query by XPath through Written. TestPort builds the complex and array
 * type descriptions that its operations point to. One static instance, reached through Port(),
 * keeps those pointers valid for every test. The read tests cover the usual form, looser
 * encodings, multi-ref href/id values, and faults that name the problem.
 */
#include "outside/service/soap_message.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "outside/service/tests/xml_query.h"

namespace ovsetup::service {
namespace {

using soap::Kind;
using testing::Written;

// A port of the shapes the service's contract uses: scalars of every kind,
// an array of complex items with its count, a complex and an array result.
struct TestPort {
  // Item fields are a string `name` and an int `n`, in that order. Values read into it keep the
  // same order in Object::fields.
  soap::ComplexType item{"ctItem", "urn:types", {{"name", {Kind::kString}}, {"n", {Kind::kInt}}}};
  // With an empty namespace, the type is accepted under any xsi:type name, as the loose test
  // shows.
  soap::ComplexType loose{"ctLoose", "", {{"text", {Kind::kString}}}};
  // The array type points at `item` by address. This is why TestPort cannot be copied: a copy's
  // arrays would still point into the original.
  soap::ArrayType items{"ctItems", "urn:types", {Kind::kComplex, &item, nullptr}};
  soap::ArrayType names{"ctNames", "", {Kind::kString}};
  soap::PortType port;

  TestPort() {
    port.name = "testPortType";
    port.interface_namespace = "urn:port";
    // Each operation is {name, parameters, result}. Together they cover scalars of every kind, a
    // complex array with a count, a string array both ways, a complex parameter, and an array
    // result with no parameters.
    port.operations = {
        {"scalars",
         {{"i", {Kind::kInt}},
          {"l", {Kind::kLong}},
          {"s", {Kind::kString}},
          {"b", {Kind::kBoolean}},
          {"t", {Kind::kDateTime}}},
         {Kind::kString}},
        {"lists",
         {{"items", {Kind::kArray, nullptr, &items}}, {"count", {Kind::kInt}}},
         {Kind::kComplex, &item, nullptr}},
        {"names", {{"names", {Kind::kArray, nullptr, &names}}}, {Kind::kArray, nullptr, &names}},
        {"loose", {{"value", {Kind::kComplex, &loose, nullptr}}}, {Kind::kString}},
        {"itemsBack", {}, {Kind::kArray, nullptr, &items}},
    };
  }
  TestPort(const TestPort&) = delete;
  TestPort& operator=(const TestPort&) = delete;
};

// A function-local static is built once on first use and lives until the program ends, so &item
// and the other addresses stay valid in every test.
const TestPort& Port() {
  static const TestPort port;
  return port;
}

// Wraps `body` in a SOAP 1.1 Envelope. NS1 is bound to the port's namespace urn:port, NS2 to
// urn:types, and the encoding style is set on the Body.
std::string Envelope(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n"
         "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
         " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
         " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
         " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\""
         " xmlns:NS1=\"urn:port\" xmlns:NS2=\"urn:types\">"
         "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">" +
         body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Builds a scalars call in full typed form. `i` replaces only the first parameter, so fault cases
// can vary it alone. The string mixes an entity with CDATA, and both must read back as "a & <b>".
std::string Scalars(const std::string& i = "<i xsi:type=\"xsd:int\">-7</i>") {
  return Envelope("<NS1:scalars>" + i +
                  "<l xsi:type=\"xsd:long\">9000000000</l><s xsi:type=\"xsd:string\">a &amp; "
                  "<![CDATA[<b>]]></s><b xsi:type=\"xsd:boolean\">true</b>"
                  "<t xsi:type=\"xsd:dateTime\">2024-05-01T10:00:00.000+05:30</t></NS1:scalars>");
}

// A lists call whose array holds two hrefs to multi-ref ctItem values placed after the operation.
// The second item has no `n`.
const std::string kItems =
    "<NS1:lists><items xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"NS2:ctItem[2]\">"
    "<item href=\"#1\"/><item href=\"#2\"/></items><count xsi:type=\"xsd:int\">2</count>"
    "</NS1:lists>"
    "<NS2:ctItem id=\"1\" xsi:type=\"NS2:ctItem\"><name xsi:type=\"xsd:string\">a.dll</name>"
    "<n xsi:type=\"xsd:int\">1</n></NS2:ctItem>"
    "<NS2:ctItem id=\"2\" xsi:type=\"NS2:ctItem\"><name xsi:type=\"xsd:string\">b.dll</name>"
    "</NS2:ctItem>";

// On a fault, Call records a failure and returns an empty SoapCall, so the test can go on and
// report more.
SoapCall Call(const std::string& body) {
  auto r = ReadSoapCall(body, Port().port);
  if (const auto* f = std::get_if<SoapFault>(&r)) {
    ADD_FAILURE() << "fault: " << f->text;
    return {};
  }
  return std::get<SoapCall>(r);
}

// For a value of the wrong kind, As records a failure and returns a static default-built T instead
// of a dangling reference.
template <typename T>
const T& As(const soap::Value& v) {
  static const T empty{};
  const T* p = std::get_if<T>(&v.v);
  EXPECT_TRUE(p) << "value of another kind";
  return p ? *p : empty;
}

TEST(ReadSoapCall, ScalarsOfEveryKind) {
  const SoapCall c = Call(Scalars());
  ASSERT_TRUE(c.operation);
  EXPECT_EQ(c.operation->name, "scalars");
  ASSERT_EQ(c.arguments.size(), 5u);
  EXPECT_EQ(As<std::int32_t>(c.arguments[0]), -7);
  EXPECT_EQ(As<std::int64_t>(c.arguments[1]), 9000000000);
  EXPECT_EQ(As<std::string>(c.arguments[2]), "a & <b>");
  EXPECT_EQ(As<bool>(c.arguments[3]), true);
  // A date-time is kept as the text the client wrote.
  EXPECT_EQ(As<std::string>(c.arguments[4]), "2024-05-01T10:00:00.000+05:30");
}

TEST(ReadSoapCall, WhatTheEncodingAllowsBesideTheLibrarysOwnForm) {
  // Parameters in another order, untyped, a blank-padded int, "1" for true,
  // an empty string, a Header passed over.
  const std::string body =
      "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<e:Header><x/></e:Header><e:Body><p:scalars xmlns:p=\"urn:port\">"
      "<t>2024-05-01T10:00:00</t><b>1</b><s/><l>+5</l><i> 42 </i></p:scalars></e:Body>"
      "</e:Envelope>";
  const SoapCall c = Call(body);
  ASSERT_EQ(c.arguments.size(), 5u);
  // " 42 " is read as 42 despite the blanks, and "+5" is read as 5.
  EXPECT_EQ(As<std::int32_t>(c.arguments[0]), 42);
  EXPECT_EQ(As<std::int64_t>(c.arguments[1]), 5);
  EXPECT_EQ(As<std::string>(c.arguments[2]), "");
  EXPECT_EQ(As<bool>(c.arguments[3]), true);
  EXPECT_EQ(As<std::string>(c.arguments[4]), "2024-05-01T10:00:00");
}

TEST(ReadSoapCall, ComplexItemsThroughMultiRefsAndInline) {
  const SoapCall c = Call(Envelope(kItems));
  ASSERT_EQ(c.arguments.size(), 2u);
  // The two hrefs "#1" and "#2" resolve to the items with ids 1 and 2, in that order.
  const auto& items = As<soap::Array>(c.arguments[0]);
  ASSERT_EQ(items.items.size(), 2u);
  const auto& a = As<soap::Object>(items.items[0]);
  const auto& b = As<soap::Object>(items.items[1]);
  ASSERT_EQ(a.fields.size(), 2u);
  ASSERT_EQ(b.fields.size(), 2u);
  EXPECT_EQ(As<std::string>(a.fields[0]), "a.dll");
  EXPECT_EQ(As<std::int32_t>(a.fields[1]), 1);
  EXPECT_EQ(As<std::string>(b.fields[0]), "b.dll");
  EXPECT_EQ(As<std::int32_t>(b.fields[1]), 0);  // a missing field keeps its default
  EXPECT_EQ(As<std::int32_t>(c.arguments[1]), 2);

  // The same items inline, without arrayType, and nil.
  const SoapCall inline_items =
      Call(Envelope("<NS1:lists><items><item><name>x</name></item><item xsi:nil=\"true\"/></items>"
                    "<count>2</count></NS1:lists>"));
  const auto& two = As<soap::Array>(inline_items.arguments[0]);
  ASSERT_EQ(two.items.size(), 2u);
  EXPECT_EQ(As<std::string>(As<soap::Object>(two.items[0]).fields[0]), "x");
  // The nil item becomes an Object whose fields keep their defaults, so its name is empty.
  EXPECT_EQ(As<std::string>(As<soap::Object>(two.items[1]).fields[0]), "");

  // Typed by the array type's own name, as WSDL-driven clients send it.
  const SoapCall named = Call(
      Envelope("<NS1:lists><items xsi:type=\"NS2:ctItems\" SOAP-ENC:arrayType=\"NS2:ctItem[1]\">"
               "<item xsi:type=\"NS2:ctItem\"><name>y</name></item></items><count>1</count>"
               "</NS1:lists>"));
  EXPECT_EQ(As<std::string>(As<soap::Object>(As<soap::Array>(named.arguments[0]).items[0]).fields[0]),
            "y");

  // A type declared without an XML name is taken under any name.
  const SoapCall loose = Call(
      Envelope("<NS1:loose><value xmlns:q=\"urn:q\" xsi:type=\"q:whatever\"><text>t</text></value>"
               "</NS1:loose>"));
  EXPECT_EQ(As<std::string>(As<soap::Object>(loose.arguments[0]).fields[0]), "t");
}

TEST(ReadSoapCall, AnythingElseIsAClientFaultSayingWhat) {
  std::string deep;
  // 300 unclosed levels of nesting, appended after an open operation. The expected fault is only
  // "not well-formed".
  for (int i = 0; i < 300; ++i) deep += "<d>";
  const struct {
    std::string body, says;
  } cases[] = {
      {"", "not a well-formed XML document"},
      {"not xml at all", "not a well-formed XML document"},
      {"<e:Envelope xmlns:e=\"http://schemas.\x9fsoap/envelope/\"/>",
       "not a well-formed XML document"},  // the reader's message is of two lines
      {Scalars().substr(0, Scalars().size() / 2), "not a well-formed XML document"},
      {"<!DOCTYPE e [<!ENTITY a \"aaaa\">]><e>&a;</e>", "not a well-formed XML document"},
      {"<Envelope xmlns=\"http://www.w3.org/2003/05/soap-envelope\"><Body/></Envelope>",
       "not a SOAP 1.1 Envelope: {http://www.w3.org/2003/05/soap-envelope}Envelope found"},
      {"<x/>", "not a SOAP 1.1 Envelope: x found"},
      {"<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"/>",
       "The Envelope has no Body"},
      {"<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\">text<e:Body/>"
       "</e:Envelope>",
       "Unexpected text in the Envelope"},
      {"<e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body/><e:Body/>"
       "</e:Envelope>",
       "after its Body"},
      {Envelope(""), "The Body holds no operation"},
      {Envelope("<scalars/>"), "The operation scalars is not in the namespace of testPortType"},
      {Envelope("<NS2:scalars/>"), "not in the namespace"},
      {Envelope("<NS1:nosuch/>"), "testPortType has no operation nosuch"},
      {Envelope("<NS1:names/>"), "The parameter names of names is missing"},
      {Scalars("<i>1</i><i>2</i>"), "The parameter i is given twice"},
      {Scalars("<i>1</i><extra/>"), "scalars has no parameter extra"},
      {Scalars("<NS1:i>1</NS1:i>"), "scalars has no parameter {urn:port}i"},
      {Scalars("<i>abc</i>"), "The parameter i is not an xsd:int"},
      {Scalars("<i>2147483648</i>"), "The parameter i is not an xsd:int"},
      {Scalars("<i>1.5</i>"), "The parameter i is not an xsd:int"},
      {Scalars("<i></i>"), "The parameter i is not an xsd:int"},
      {Scalars("<i xsi:type=\"xsd:string\">1</i>"),
       "The parameter i is of type xsd:string, xsd:int expected"},
      {Scalars("<i xsi:type=\"NS1:int\">1</i>"), "xsd:int expected"},
      {Scalars("<i xsi:type=\"foo:int\">1</i>"), "of an undeclared prefix"},
      {Scalars("<i><x>1</x></i>"), "holds an element where a value is expected"},
      {Scalars("<i href=\"#9\"/>"), "refers to a missing id '#9'"},
      {Scalars("<i href=\"http://x/\"/>"), "which is no '#id' of this message"},
      {Envelope("<NS1:names><names><item>x</item></names></NS1:names><stray/>"),
       "which is no multi-ref value"},
      {Envelope(kItems + "<NS2:ctItem id=\"1\"/>"), "The Body holds the id '1' twice"},
      {Envelope("<NS1:lists><items href=\"#1\"/><count>0</count></NS1:lists>"
                "<x id=\"1\" href=\"#1\"/>"),
       "refers to a reference"},
      {Envelope("<NS1:lists><items href=\"#1\">x</items><count>0</count></NS1:lists>"
                "<x id=\"1\"/>"),
       "has both an href and a value"},
      {Envelope("<NS1:names><names SOAP-ENC:arrayType=\"xsd:string[3]\"><item>a</item>"
                "<item>b</item></names></NS1:names>"),
       "declares 3 items and holds 2"},
      {Envelope("<NS1:names><names SOAP-ENC:arrayType=\"xsd:int[1]\"><item>1</item></names>"
                "</NS1:names>"),
       "items of xsd:string expected"},
      {Envelope("<NS1:names><names SOAP-ENC:arrayType=\"xsd:string[99999999]\"/></NS1:names>"),
       "more than 4096 items"},
      {Envelope("<NS1:names><names SOAP-ENC:arrayType=\"xsd:string\"/></NS1:names>"),
       "not TYPE[COUNT]"},
      {Envelope("<NS1:names><names SOAP-ENC:arrayType=\"xsd:string[x]\"/></NS1:names>"),
       "not TYPE[COUNT]"},
      {Envelope("<NS1:names><names xsi:type=\"xsd:string\"/></NS1:names>"),
       "is of type xsd:string, ctNames expected"},
      {Envelope("<NS1:names><names><name>a</name></names></NS1:names>"),
       "holds name where an item is expected"},
      {Envelope("<NS1:lists><items><item><colour>x</colour></item></items><count>1</count>"
                "</NS1:lists>"),
       "(ctItem) has no field colour"},
      {Envelope("<NS1:lists><items><item><n>1</n><n>2</n></item></items><count>1</count>"
                "</NS1:lists>"),
       "has the field n twice"},
      {Envelope("<NS1:lists><items><item xsi:type=\"NS1:ctItem\"/></items><count>1</count>"
                "</NS1:lists>"),
       "is of type NS1:ctItem, ctItem expected"},
      {Envelope("<NS1:scalars><i>1</i><l>1</l><s/><b>0</b><t>2024-02-30T10:00:00</t>"
                "</NS1:scalars>"),
       "The parameter t is not an xsd:dateTime"},
      {Envelope("<NS1:scalars><i>1</i><l>1</l><s/><b>yes</b><t>2024-02-03T10:00:00</t>"
                "</NS1:scalars>"),
       "The parameter b is not an xsd:boolean"},
      {Envelope("<NS1:scalars>" + deep), "not a well-formed XML document"},
  };
  // Every case must be a Client fault whose one-line text contains the expected words. The fault
  // is never a crash and never a server fault.
  for (const auto& c : cases) {
    const auto r = ReadSoapCall(c.body, Port().port);
    const auto* f = std::get_if<SoapFault>(&r);
    ASSERT_TRUE(f) << c.body;
    EXPECT_EQ(f->code, "SOAP-ENV:Client") << c.body;
    EXPECT_NE(f->text.find(c.says), std::string::npos) << f->text << "\n  for " << c.body;
    // The fault text must never span lines, even when the XML reader's own message does.
    EXPECT_EQ(f->text.find('\n'), std::string::npos) << f->text;
  }
}

TEST(ReadSoapCall, EveryCutOfARequestIsAnAnswerNeverACrash) {
  const std::string whole = Envelope(kItems);
  // Each proper prefix of a valid request, from empty up to one byte short, must give a fault.
  // Only the whole request gives a call.
  for (std::size_t n = 0; n < whole.size(); ++n) {
    const auto r = ReadSoapCall(std::string_view(whole).substr(0, n), Port().port);
    EXPECT_TRUE(std::holds_alternative<SoapFault>(r)) << n;
  }
  EXPECT_TRUE(std::holds_alternative<SoapCall>(ReadSoapCall(whole, Port().port)));
}

TEST(IsSoapDateTime, TheLibrarysFormAndWhatTheSchemaAllows) {
  // These must pass: leap days in 2024 and 2000, a fraction of one or three digits, and a zone of
  // Z or ±hh:mm.
  for (const char* good :
       {"2024-05-01T10:00:00.000+05:30", "2024-05-01T10:00:00.000", "2024-05-01T10:00:00",
        "2024-05-01T10:00:00.5Z", "2024-05-01T23:59:59.999-03:30", "2024-02-29T00:00:00",
        "2000-02-29T00:00:00"}) {
    EXPECT_TRUE(IsSoapDateTime(good)) << good;
  }
  // These must fail: a bad month, a bad day or leap day (2023, 1900), 24 or 60 in a time field, an
  // empty fraction or a four-digit one, a short or too-large offset, trailing text, and a
  // two-digit year.
  for (const char* bad :
       {"", "2024-05-01", "2024-05-01 10:00:00", "2024-13-01T10:00:00", "2024-00-01T10:00:00",
        "2024-04-31T10:00:00", "2023-02-29T10:00:00", "1900-02-29T10:00:00", "2024-05-01T24:00:00",
        "2024-05-01T10:60:00", "2024-05-01T10:00:60", "2024-05-01T10:00:00.",
        "2024-05-01T10:00:00.1234", "2024-05-01T10:00:00+5:30", "2024-05-01T10:00:00+05:30x",
        "2024-05-01T10:00:00Zx", "2024-05-01T10:00:00+15:00", "24-05-01T10:00:00",
        "2024-05-01T10:00:00 "}) {
    EXPECT_FALSE(IsSoapDateTime(bad)) << bad;
  }
}

// ---- Writing ---------------------------------------------------------------

const std::vector<std::pair<std::string, std::string>> kPrefixes = {{"p", "urn:port"},
                                                                    {"t", "urn:types"}};

// Finds an operation of the test port by name, and throws logic_error naming it if there is none.
const soap::Operation& Op(const std::string& name) {
  for (const auto& op : Port().port.operations) {
    if (op.name == name) return op;
  }
  throw std::logic_error(name);
}

TEST(WriteSoapResponse, AScalarAsTheLibraryReadsIt) {
  // The text mixes markup characters, quotes and a non-ASCII letter, and must read back unchanged.
  const Written w(WriteSoapResponse(Port().port, Op("scalars"), soap::Value("OK <&> \"ü\"")),
                  kPrefixes);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w.Text("/env:Envelope/@env:encodingStyle"),
            "http://schemas.xmlsoap.org/soap/encoding/");
  // The Envelope holds only a Body, and the Body holds only the response element.
  EXPECT_EQ(w.Count("/env:Envelope/*"), 1);
  EXPECT_EQ(w.Count("/env:Envelope/env:Body/*"), 1);
  // The return element unqualified, typed xsd:string, its text as given.
  EXPECT_EQ(w.Text("/env:Envelope/env:Body/p:scalarsResponse/return"), "OK <&> \"ü\"");
  // Resolved compares the type as {namespace}local, so any prefix the writer picks passes.
  EXPECT_EQ(w.Resolved("//return", w.Text("//return/@xsi:type")),
            "{http://www.w3.org/2001/XMLSchema}string");
}

TEST(WriteSoapResponse, AComplexResultAsAMultiRefAfterTheResponse) {
  soap::Object item{&Port().item, {soap::Value("a.dll"), soap::Value(std::int32_t{3})}};
  // A complex result is written as an empty `return` that points by href="#1" to the value written
  // after the response element.
  const Written w(WriteSoapResponse(Port().port, Op("lists"), soap::Value(item)), kPrefixes);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w.Text("/env:Envelope/env:Body/*[1]/return/@href"), "#1");
  EXPECT_EQ(w.Count("//return/@xsi:type"), 0);
  EXPECT_EQ(w.Count("//return/*"), 0);
  // The value: second in the Body, the type's own element in its namespace.
  EXPECT_EQ(w.Text("/env:Envelope/env:Body/*[2][self::t:ctItem]/@id"), "1");
  EXPECT_EQ(w.Resolved("//t:ctItem", w.Text("//t:ctItem/@xsi:type")), "{urn:types}ctItem");
  EXPECT_EQ(w.Text("//t:ctItem/name"), "a.dll");
  EXPECT_EQ(w.Text("//t:ctItem/n"), "3");
  EXPECT_EQ(w.Resolved("//t:ctItem/n", w.Text("//t:ctItem/n/@xsi:type")),
            "{http://www.w3.org/2001/XMLSchema}int");
  // Fields are written unqualified and in declared order, so the first child is `name`.
  EXPECT_EQ(w.Text("name(//t:ctItem/*[1])"), "name");  // fields unqualified, in order
}

TEST(WriteSoapResponse, ArraysWithTheirTypeAndCount) {
  // A string array is written inline: xsi:type is SOAP-ENC:Array and arrayType is xsd:string[2].
  soap::Array names{&Port().names, {soap::Value("a"), soap::Value("b")}};
  const Written w(WriteSoapResponse(Port().port, Op("names"), soap::Value(names)), kPrefixes);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w.Resolved("//return", w.Text("//return/@xsi:type")),
            "{http://schemas.xmlsoap.org/soap/encoding/}Array");
  EXPECT_EQ(w.Resolved("//return", w.Text("//return/@enc:arrayType")),
            "{http://www.w3.org/2001/XMLSchema}string[2]");
  EXPECT_EQ(w.Count("//return/item"), 2);
  EXPECT_EQ(w.Text("//return/item[2]"), "b");
}

TEST(WriteSoapResponse, ComplexItemsEachAnHrefToItsOwnMultiRef) {
  soap::Array items{&Port().items, {}};
  for (const char* name : {"a.dll", "b.dll", "c.dll"}) {
    items.items.push_back(
        soap::Object{&Port().item, {soap::Value(name), soap::Value(std::int32_t{1})}});
  }
  // Each of the three items becomes an empty href element. The values follow as multi-refs
  // numbered 1 to 3 in item order.
  const Written w(WriteSoapResponse(Port().port, Op("itemsBack"), soap::Value(items)), kPrefixes);
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w.Resolved("//return", w.Text("//return/@enc:arrayType")), "{urn:types}ctItem[3]");
  EXPECT_EQ(w.Count("//return/item"), 3);
  EXPECT_EQ(w.Count("//return/item/*"), 0);
  EXPECT_EQ(w.Count("/env:Envelope/env:Body/t:ctItem"), 3);
  for (int i = 1; i <= 3; ++i) {
    const std::string id = std::to_string(i);
    EXPECT_EQ(w.Text("//return/item[" + id + "]/@href"), "#" + id);
    EXPECT_EQ(w.Text("//t:ctItem[@id='" + id + "']/name"), std::string(1, 'a' + i - 1) + ".dll");
  }
  // An empty array is still one, with a count of 0.
  const Written none(
      WriteSoapResponse(Port().port, Op("itemsBack"), soap::Value(soap::Array{&Port().items, {}})));
  EXPECT_EQ(none.Resolved("//return", none.Text("//return/@enc:arrayType")),
            "{urn:types}ctItem[0]");
}

TEST(WriteSoapResponse, TextThatIsNotUtf8StillMakesADocument) {
  // The literal is split after \x01 so that "b" is not read as part of the hex escape. The four
  // bytes are a, 0xff, 0x01 and b, and the two middle bytes each become '?'.
  const Written w(WriteSoapResponse(Port().port, Op("scalars"),
                                    soap::Value(std::string("a\xff\x01"
                                                            "b",
                                                            4))));
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w.Text("//return"), "a??b");
  // A stray continuation byte, an overlong form, a surrogate, a cut
  // character: each byte a '?', the characters around them kept.
  const Written odd(WriteSoapResponse(Port().port, Op("scalars"),
                                      soap::Value(std::string("\x91\x9e|\xc0\xaf|\xed\xa0\x80|"
                                                              "\xc3\xa9|\xe2\x82"))));
  ASSERT_TRUE(odd.ok());
  // Each invalid byte becomes '?'. The valid two-byte é and the '|' separators are kept.
  EXPECT_EQ(odd.Text("//return"), "??|??|???|\xc3\xa9|??");
}

TEST(WriteSoapFault, CodeAndStringUnqualifiedInTheFault) {
  // The text contains '<' and must come back unchanged once read as XML.
  const Written w(WriteSoapFault({"SOAP-ENV:Client", "The parameter i is missing <here>"}));
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(w.Text("/env:Envelope/env:Body/env:Fault/faultcode"), "SOAP-ENV:Client");
  // faultcode holds a qualified name that resolves to Client in the SOAP envelope namespace.
  EXPECT_EQ(w.Resolved("//faultcode", w.Text("//faultcode")),
            "{http://schemas.xmlsoap.org/soap/envelope/}Client");
  EXPECT_EQ(w.Text("/env:Envelope/env:Body/env:Fault/faultstring"),
            "The parameter i is missing <here>");
}

}  // namespace
}  // namespace ovsetup::service
