// The one XML reader: what it refuses, the limits it holds a parse to, and
// the encoding rules its callers choose between.
#include "installer/xml_reader.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

namespace ovsetup::installer {
namespace {

using Rule = XmlEncodingRule;

// ASCII text as UTF-16, with or without its byte-order mark.
std::string Utf16(std::string_view ascii, bool big_endian, bool bom = true) {
  // Little-endian puts each ASCII byte first and a zero second; big-endian the reverse. "ab" thus
  // becomes FF FE 'a' 00 'b' 00, two bytes per character plus two for the mark.
  std::string out = bom ? (big_endian ? "\xFE\xFF" : "\xFF\xFE") : "";
  for (char c : ascii) {
    out.push_back(big_endian ? '\0' : c);
    out.push_back(big_endian ? c : '\0');
  }
  return out;
}

// Nine levels of entities, each ten of the one below.
std::string BillionLaughs() {
  // l0 is "lol", and each level holds ten references to the one below, so &l9; expands to 10^9
  // copies, 3×10^9 bytes, from a document well under a kilobyte.
  std::string doc = "<!DOCTYPE r [<!ENTITY l0 \"lol\">";
  for (int i = 1; i <= 9; ++i) {
    doc += "<!ENTITY l" + std::to_string(i) + " \"";
    for (int k = 0; k < 10; ++k) doc += "&l" + std::to_string(i - 1) + ";";
    doc += "\">";
  }
  return doc + "]><r>&l9;</r>";
}

// Opens depth elements and then closes them: Nested(3) is "<a><a><a></a></a></a>", and Nested(0)
// is empty.
std::string Nested(std::size_t depth) {
  std::string doc;
  for (std::size_t i = 0; i < depth; ++i) doc += "<a>";
  for (std::size_t i = 0; i < depth; ++i) doc += "</a>";
  return doc;
}

// The refusal ReadXmlDocument raised, with its message; a document that was
// read gives no refusal.
struct Outcome {
  // Empty when the document was read.
  std::optional<XmlRefusal> reason;
  std::string message;
};
// Any exception other than XmlReadFailure leaves this and fails the test.
Outcome Read(std::string_view bytes, Rule rule, XmlTextLimit limit = XmlTextLimit::kStandard) {
  try {
    UniqueXmlDoc doc = ReadXmlDocument(bytes, rule, limit);
    // A document handed back must have a root, so a partial tree without one fails here even when
    // nothing is thrown.
    EXPECT_NE(xmlDocGetRootElement(doc.get()), nullptr);
    return {};
  } catch (const XmlReadFailure& e) {
    return {e.reason(), e.what()};
  }
}

// xmlNodeGetContent joins the text of the root and all its descendants into a new string that must
// be freed; a null result counts as empty.
std::string RootText(const xmlDoc* doc) {
  xmlChar* content = xmlNodeGetContent(xmlDocGetRootElement(doc));
  std::string text = content != nullptr ? reinterpret_cast<const char*>(content) : "";
  xmlFree(content);
  return text;
}

TEST(XmlReader, RefusesEveryDocumentTypeBeforeReadingIt) {
  // One entity of 20000 bytes, referenced once from the root.
  const std::string internal = "<!DOCTYPE r [<!ENTITY e \"" + std::string(20000, 'x') + "\">]><r>&e;</r>";
  // The same document in UTF-7: no '<' for a byte search to find.
  const std::string utf7 =
      "<?xml version=\"1.0\" encoding=\"UTF-7\"?>"
      "+ADwAIQBEAE8AQwBUAFkAUABFACAAcgAgAFsAPAAhAEUATgBUAEkAVABZACAAZQAgACIAeAAiAD4AXQA+ADwAcgA+"
      "ACYAZQA7ADwALwByAD4-";
  struct Case {
    const char* label;
    std::string bytes;
    Rule rule;
  } cases[] = {
      {"an internal subset", internal, Rule::kXml},
      {"an internal subset, ISO-8859-1 rule", internal, Rule::kUtf8ElseLatin1},
      {"an external subset", "<!DOCTYPE r SYSTEM \"http://127.0.0.1:9/r.dtd\"><r/>", Rule::kXml},
      {"a public identifier", "<!DOCTYPE r PUBLIC \"-//X//DTD R//EN\" \"r.dtd\"><r/>", Rule::kXml},
      {"a bare name", "<!DOCTYPE r><r/>", Rule::kUtf8ElseLatin1},
      {"after a declaration, a comment and an instruction",
       "<?xml version=\"1.0\"?><!-- c --><?pi x?><!DOCTYPE r><r/>", Rule::kXml},
      {"UTF-8 with its byte-order mark", "\xEF\xBB\xBF" + internal, Rule::kUtf8ElseLatin1},
      {"UTF-16LE with its byte-order mark", Utf16(internal, false), Rule::kUtf8ElseLatin1},
      {"UTF-16BE with its byte-order mark", Utf16(internal, true), Rule::kUtf8ElseLatin1},
      {"UTF-16LE as XML finds it", Utf16("<?xml version=\"1.0\"?>" + internal, false, false), Rule::kXml},
      {"UTF-16BE as XML finds it", Utf16("<?xml version=\"1.0\"?>" + internal, true, false), Rule::kXml},
      {"declared UTF-7", utf7, Rule::kXml},
      {"declared ISO-8859-1",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><!DOCTYPE r [<!ENTITY e \"\xE9\">]><r>&e;</r>",
       Rule::kXml},
      {"billion laughs", BillionLaughs(), Rule::kXml},
      {"billion laughs in UTF-16", Utf16(BillionLaughs(), false), Rule::kUtf8ElseLatin1},
  };
  // Every case, whatever its encoding or rule, must be refused as a document type, with a message
  // that says so.
  for (const Case& c : cases) {
    const Outcome o = Read(c.bytes, c.rule);
    EXPECT_EQ(o.reason, XmlRefusal::kDocumentType) << c.label << ": " << o.message;
    EXPECT_NE(o.message.find("document type"), std::string::npos) << c.label << ": " << o.message;
  }
}

TEST(XmlReader, RefusesWhatIsNotWellFormedOrBeyondItsLimits) {
  // The fixed seed gives the same 4096 bytes, the low byte of each draw, on every run.
  std::mt19937 random(11);
  std::string garbage(4096, '\0');
  for (char& c : garbage) c = static_cast<char>(random());
  // long_text is one byte past the limit. Two halves plus the one byte from &amp; make limit + 3
  // bytes of text, while each piece alone stays within the limit.
  const std::string long_text(kXmlMaxTextBytes + 1, 'x');
  const std::string half(kXmlMaxTextBytes / 2 + 1, 'x');
  struct Case {
    const char* label;
    std::string bytes;
    Rule rule;
  } cases[] = {
      {"empty", "", Rule::kXml},
      {"only blanks", " \r\n\t", Rule::kUtf8ElseLatin1},
      {"truncated", "<r><a>text", Rule::kXml},
      {"cut inside a tag", "<r><a x=\"1", Rule::kUtf8ElseLatin1},
      {"garbage", garbage, Rule::kUtf8ElseLatin1},
      {"garbage after a byte-order mark", "\xFF\xFE" + garbage, Rule::kUtf8ElseLatin1},
      {"two roots", "<r/><r/>", Rule::kXml},
      {"text after the root", "<r/>x", Rule::kXml},
      {"an undeclared entity", "<r>&e;</r>", Rule::kUtf8ElseLatin1},
      {"a reference to a control character", "<r>&#1;</r>", Rule::kUtf8ElseLatin1},
      {"a NUL byte", std::string("<r>a\0b</r>", 10), Rule::kUtf8ElseLatin1},
      {"a control byte", "<r>\x01</r>", Rule::kUtf8ElseLatin1},
      {"an undeclared namespace prefix", "<s:r/>", Rule::kXml},
      {"UTF-8 that is not", "<r>\xE9</r>", Rule::kXml},
      {"UTF-16 cut in a character", Utf16("<r/>", false) + "<", Rule::kUtf8ElseLatin1},
      {"an unknown declared encoding", "<?xml version=\"1.0\" encoding=\"X-NONE\"?><r/>", Rule::kXml},
      {"nesting deeper than the limit", Nested(1 + kXmlMaxDepth + 1), Rule::kXml},
      {"nesting far deeper", Nested(100000), Rule::kUtf8ElseLatin1},
      // The parser halts without a well-formedness error and has the tree
      // built so far, with the text cut after its first piece: it must not
      // be handed back.
      {"text longer than the limit, in pieces", "<r>" + half + "&amp;" + half + "</r>",
       Rule::kUtf8ElseLatin1},
      {"character data longer than the limit", "<r><![CDATA[" + long_text + "]]></r>",
       Rule::kUtf8ElseLatin1},
  };
  // rfind at position 0 checks that the message begins with the phrase.
  for (const Case& c : cases) {
    const Outcome o = Read(c.bytes, c.rule);
    EXPECT_EQ(o.reason, XmlRefusal::kNotWellFormed) << c.label << ": " << o.message;
    EXPECT_EQ(o.message.rfind("not a well-formed document", 0), 0u) << c.label << ": " << o.message;
  }
  // The large text limit lifts the parser's own limit on nesting: the
  // reader keeps it.
  for (std::size_t depth : {1 + kXmlMaxDepth + 1, std::size_t{100000}}) {
    const Outcome o = Read(Nested(depth), Rule::kUtf8ElseLatin1, XmlTextLimit::kLarge);
    EXPECT_EQ(o.reason, XmlRefusal::kNotWellFormed) << depth << ": " << o.message;
    EXPECT_NE(o.message.find("nest deeper than 256 levels"), std::string::npos) << o.message;
  }
  // The end tag that does not match is on the second line.
  EXPECT_NE(Read("<r>\n<a></b></r>", Rule::kXml).message.find("(line 2)"), std::string::npos)
      << "the message names the line";
}

// The limits refuse only what lies beyond them.
TEST(XmlReader, ReadsWholeUpToItsLimits) {
  // Exactly the limit, which must still be read.
  const std::string text(kXmlMaxTextBytes, 'x');
  struct Case {
    const char* label;
    std::string bytes;
    // The root text's expected size in bytes, as UTF-8.
    std::size_t text_size;
  } cases[] = {
      {"text as long as the limit", "<r>" + text + "</r>", text.size()},
      {"character data as long as the limit", "<r><![CDATA[" + text + "]]></r>", text.size()},
      {"text in references", "<r>" + std::string(100000, 'x') + "&#233;&amp;</r>", 100003},
      {"nesting as deep as the limit", Nested(1 + kXmlMaxDepth), 0},
  };
  for (const Case& c : cases) {
    // Each case must be read whole under both limits.
    for (XmlTextLimit limit : {XmlTextLimit::kStandard, XmlTextLimit::kLarge}) {
      try {
        UniqueXmlDoc doc = ReadXmlDocument(c.bytes, Rule::kUtf8ElseLatin1, limit);
        EXPECT_EQ(RootText(doc.get()).size(), c.text_size) << c.label;
      } catch (const XmlReadFailure& e) {
        ADD_FAILURE() << c.label << ": " << e.what();
      }
    }
  }
  // Beyond the standard limit, the large one reads text whole, in a section,
  // as text, and converted from ISO-8859-1.
  const std::string longer(kXmlMaxTextBytes + 1000, 'x');
  // The third document's lone \xE9 is not UTF-8, so the rule reads it as ISO-8859-1 and that byte
  // becomes two; hence at least, not equal.
  for (const std::string& bytes :
       {"<r>" + longer + "</r>", "<r><![CDATA[" + longer + "]]></r>", "<r>" + longer + "\xE9</r>"}) {
    try {
      UniqueXmlDoc doc = ReadXmlDocument(bytes, Rule::kUtf8ElseLatin1, XmlTextLimit::kLarge);
      EXPECT_GE(RootText(doc.get()).size(), longer.size());
    } catch (const XmlReadFailure& e) {
      ADD_FAILURE() << "large: " << e.what();
    }
  }
}

// The large limit takes another way through the parser for UTF-8: what
// either limit refuses, the other refuses for the same reason, and a
// section comes back whole, as one node.
TEST(XmlReader, TheLargeLimitRefusesAndReadsAlike) {
  // Each case is run under both limits and must give the same reason under each.
  struct Case {
    const char* label;
    std::string bytes;
    XmlRefusal reason;
  } cases[] = {
      {"empty", "", XmlRefusal::kNotWellFormed},
      {"truncated", "<r><a>text", XmlRefusal::kNotWellFormed},
      {"a section cut short", "<r><![CDATA[text]]</r>", XmlRefusal::kNotWellFormed},
      {"a section outside the root", "<![CDATA[x]]><r/>", XmlRefusal::kNotWellFormed},
      {"two roots", "<r/><r/>", XmlRefusal::kNotWellFormed},
      {"text after the root", "<r/>x", XmlRefusal::kNotWellFormed},
      {"a control byte in a section", "<r><![CDATA[\x01]]></r>", XmlRefusal::kNotWellFormed},
      {"a NUL byte", std::string("<r>a\0b</r>", 10), XmlRefusal::kNotWellFormed},
      {"an undeclared namespace prefix", "<s:r/>", XmlRefusal::kNotWellFormed},
      {"an undeclared entity", "<r>&e;</r>", XmlRefusal::kNotWellFormed},
      {"nesting deeper than the limit", Nested(1 + kXmlMaxDepth + 1), XmlRefusal::kNotWellFormed},
      {"a document type", "<!DOCTYPE r [<!ENTITY e \"x\">]><r>&e;</r>", XmlRefusal::kDocumentType},
      {"a document type after the mark", "\xEF\xBB\xBF<!DOCTYPE r><r/>", XmlRefusal::kDocumentType},
      {"billion laughs", BillionLaughs(), XmlRefusal::kDocumentType},
  };
  for (const Case& c : cases) {
    for (XmlTextLimit limit : {XmlTextLimit::kStandard, XmlTextLimit::kLarge}) {
      const Outcome o = Read(c.bytes, Rule::kUtf8ElseLatin1, limit);
      EXPECT_EQ(o.reason, c.reason) << c.label << ": " << o.message;
    }
  }
  EXPECT_NE(Read("<r>\n<a></b></r>", Rule::kUtf8ElseLatin1, XmlTextLimit::kLarge)
                .message.find("(line 2)"),
            std::string::npos)
      << "the message names the line";

  // The text holds "]]" without ">", a lone "]", a CR LF, 1 MiB of x and two UTF-8 bytes, after a
  // byte-order mark, all of which must survive the large limit's path.
  const std::string text = "a]]b]c\r\n" + std::string(1 << 20, 'x') + "\xC3\xA9";
  UniqueXmlDoc doc = ReadXmlDocument("\xEF\xBB\xBF<r><![CDATA[" + text + "]]></r>",
                                     Rule::kUtf8ElseLatin1, XmlTextLimit::kLarge);
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  ASSERT_NE(root->children, nullptr);
  // Children equal to last means exactly one child.
  EXPECT_EQ(root->children, root->last) << "one node";
  EXPECT_EQ(root->children->type, XML_CDATA_SECTION_NODE);
  // Handed over as it stands, line ends included.
  EXPECT_TRUE(RootText(doc.get()) == text) << "the section's text differs";
}

TEST(XmlReader, TakesTheEncodingFromTheCallersRule) {
  struct Case {
    const char* label;
    std::string bytes;
    Rule rule;
    std::string text;  // the root's text, as UTF-8
  } cases[] = {
      {"ISO-8859-1 when not UTF-8", "<r>\xE9\x80</r>", Rule::kUtf8ElseLatin1, "\xC3\xA9\xC2\x80"},
      {"UTF-8 when valid", "<r>\xC3\xA9</r>", Rule::kUtf8ElseLatin1, "\xC3\xA9"},
      {"UTF-8 byte-order mark", "\xEF\xBB\xBF<r>\xC3\xA9</r>", Rule::kUtf8ElseLatin1, "\xC3\xA9"},
      {"UTF-16LE byte-order mark", Utf16("<r>&#233;</r>", false), Rule::kUtf8ElseLatin1, "\xC3\xA9"},
      {"UTF-16BE byte-order mark", Utf16("<r>&#233;</r>", true), Rule::kUtf8ElseLatin1, "\xC3\xA9"},
      {"a UTF-16 declaration beside its mark",
       Utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><r>a</r>", false), Rule::kUtf8ElseLatin1, "a"},
      {"a declared encoding is not followed",
       "<?xml version=\"1.0\" encoding=\"UTF-7\"?><r>+AOk-</r>", Rule::kUtf8ElseLatin1, "+AOk-"},
      {"nor a declared ISO-8859-1 over UTF-8",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xC3\xA9</r>", Rule::kUtf8ElseLatin1,
       "\xC3\xA9"},
      {"nor a declared UTF-8 over other bytes",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r>\xE9</r>", Rule::kUtf8ElseLatin1, "\xC3\xA9"},
      {"XML: UTF-8 without a declaration", "<r>\xC3\xA9</r>", Rule::kXml, "\xC3\xA9"},
      {"XML: the declared ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>\xE9</r>",
       Rule::kXml, "\xC3\xA9"},
      {"XML: the declared UTF-7", "<?xml version=\"1.0\" encoding=\"UTF-7\"?><r>+AOk-</r>", Rule::kXml,
       "\xC3\xA9"},
      {"XML: UTF-16 without a mark", Utf16("<?xml version=\"1.0\"?><r>&#233;</r>", false, false),
       Rule::kXml, "\xC3\xA9"},
  };
  // Read under the standard limit; the root's text must come back as the UTF-8 in the case.
  for (const Case& c : cases) {
    try {
      UniqueXmlDoc doc = ReadXmlDocument(c.bytes, c.rule);
      EXPECT_EQ(RootText(doc.get()), c.text) << c.label;
    } catch (const XmlReadFailure& e) {
      ADD_FAILURE() << c.label << ": " << e.what();
    }
  }
}

// The prefix must resolve to its declared URI, and the section's "<2>" must stay text rather than
// be parsed as markup.
TEST(XmlReader, ResolvesNamespacesAndKeepsCharacterData) {
  UniqueXmlDoc doc = ReadXmlDocument(
      "<s:Envelope xmlns:s=\"urn:e\"><s:Body><a>1</a><![CDATA[<2>]]></s:Body></s:Envelope>", Rule::kXml);
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  ASSERT_NE(root->ns, nullptr);
  EXPECT_STREQ(reinterpret_cast<const char*>(root->ns->href), "urn:e");
  // Body is the root's only child.
  const xmlNode* body = root->children;
  ASSERT_NE(body, nullptr);
  ASSERT_NE(body->last, nullptr);
  EXPECT_EQ(body->last->type, XML_CDATA_SECTION_NODE);
  EXPECT_STREQ(reinterpret_cast<const char*>(body->last->content), "<2>");
}

}  // namespace
}  // namespace ovsetup::installer
