/*
 * Builds the report's "LSPs" element with libxml2 from ANSI texts and returns it as one ANSI
 * string. BuildLSPCatalogueXML makes a document and its root, adds the catalogue and layer-over
 * texts through AddData, then a "section" holding one "data" element per provider from
 * ParseProviderItems. Every text passes through TreeText on its way into the tree, and Serialise
 * writes the root alone. Any exception thrown while building is caught at the end, so `output`
 * gets only a finished element.
 */
#include "lsp/lsp_catalogue_xml.h"

#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <exception>
#include <memory>
#include <string_view>

#include "installer/failure.h"
#include "installer/xml_reader.h"
#include "lsp/lsp_provider_list.h"

namespace ovsetup::lsp {

namespace {

// A cast only, with no recoding, so every text handed to libxml must already be UTF-8 or plain
// ASCII.
const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// ANSI text as UTF-8 for the tree, with what XML 1.0 cannot carry at all
// made "?": the reader of the report would refuse the whole element.
std::string TreeText(platform::Platform& os, std::string_view ansi) {
  std::string text(ansi);
  for (char& c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Single bytes below 0x20 mean the same control characters in an ANSI code page and in UTF-8,
    // so replacing them before recoding is enough: "a\x01b" becomes "a?b", while "a\tb" stays as
    // it is.
    if (byte < 0x20 && c != '\t' && c != '\r' && c != '\n') c = '?';
  }
  std::string utf8;
  // A nonzero WinError means the recoding failed; the OSFailure it becomes is caught in
  // BuildLSPCatalogueXML.
  if (const platform::WinError e =
          platform::RecodeText(os.Loc(), platform::kCpAcp, platform::kCpUtf8, text, &utf8)) {
    throw installer::OSFailure(e);
  }
  return utf8;
}

xmlNode* AddData(platform::Platform& os, xmlDoc* doc, xmlNode* parent, std::string_view name,
                 std::string_view text) {
  xmlNode* data = xmlNewDocNode(doc, nullptr, X("data"), nullptr);
  if (data == nullptr) throw installer::Failure("Out of memory building the catalogue element");
  // The node is attached before anything else can throw, so from here on it belongs to the
  // document's tree.
  xmlAddChild(parent, data);
  if (xmlNewProp(data, X("name"), X(TreeText(os, name).c_str())) == nullptr) {
    throw installer::Failure("Out of memory building the catalogue element");
  }
  const std::string content = TreeText(os, text);
  // With empty text no text node is added, so the element is written as an empty "data" element
  // with only its name.
  if (!content.empty()) {
    xmlNode* node = xmlNewDocTextLen(doc, X(content.c_str()), static_cast<int>(content.size()));
    if (node == nullptr) throw installer::Failure("Out of memory building the catalogue element");
    xmlAddChild(data, node);
  }
  return data;
}

std::string Serialise(xmlNode* root) {
  std::unique_ptr<xmlBuffer, void (*)(xmlBuffer*)> buffer(xmlBufferCreate(), xmlBufferFree);
  if (buffer == nullptr) throw installer::Failure("Out of memory building the catalogue element");
  // XML_SAVE_NO_DECL leaves out the XML declaration, since the element goes inside a larger
  // report.
  xmlSaveCtxt* save = xmlSaveToBuffer(buffer.get(), "UTF-8", XML_SAVE_NO_DECL);
  if (save == nullptr) throw installer::Failure("Cannot serialise the catalogue element");
  const long written = xmlSaveTree(save, root);
  // The context is closed before either result is checked, so it is closed on every path; a
  // negative result from either call is a failure.
  if (xmlSaveClose(save) < 0 || written < 0) {
    throw installer::Failure("Cannot serialise the catalogue element");
  }
  // The buffer's recorded length is used rather than a search for a terminating NUL.
  return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                     static_cast<std::size_t>(xmlBufferLength(buffer.get())));
}

}  // namespace

void BuildLSPCatalogueXML(platform::Platform& os, std::vector<std::string>& output,
                          const std::string& catalogue, const std::string& layer_over,
                          const std::string& other_lsps) {
  try {
    installer::UniqueXmlDoc doc(xmlNewDoc(X("1.0")));
    if (doc == nullptr) throw installer::Failure("Out of memory building the catalogue element");
    xmlNode* root = xmlNewDocNode(doc.get(), nullptr, X("LSPs"), nullptr);
    if (root == nullptr) throw installer::Failure("Out of memory building the catalogue element");
    xmlDocSetRootElement(doc.get(), root);
    if (xmlNewProp(root, X("classname"), X("TLSPs")) == nullptr) {
      throw installer::Failure("Out of memory building the catalogue element");
    }
    AddData(os, doc.get(), root, "WinsockCatalog", catalogue);
    AddData(os, doc.get(), root, "InstallOver", layer_over);
    xmlNode* section = xmlNewDocNode(doc.get(), nullptr, X("section"), nullptr);
    if (section == nullptr) throw installer::Failure("Out of memory building the catalogue element");
    xmlAddChild(root, section);
    if (xmlNewProp(section, X("name"), X("InstalledLSPs")) == nullptr) {
      throw installer::Failure("Out of memory building the catalogue element");
    }
    // The provider's name becomes the attribute and its path the content: the item "C:\x.dll=Foo"
    // gives a "data" element named "Foo" holding "C:\x.dll".
    for (const ProviderItem& item : ParseProviderItems(other_lsps)) {
      AddData(os, doc.get(), section, item.name, item.path);
    }

    const std::string utf8 = Serialise(root);
    std::string ansi;
    if (const platform::WinError e =
            platform::RecodeText(os.Loc(), platform::kCpUtf8, platform::kCpAcp, utf8, &ansi)) {
      throw installer::OSFailure(e);
    }
    // Appended only after every step before it has succeeded.
    output.push_back(std::move(ansi));
  } catch (const std::exception&) {
    // The element is a part of the report it can go without.
  }
}

}  // namespace ovsetup::lsp
