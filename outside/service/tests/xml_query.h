// A response document as a test reads it: XPath over the parsed text.
#pragma once

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ovsetup::service::testing {

struct DocFree {
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct XPathContextFree {
  void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};
struct XPathObjectFree {
  void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
};

// A written document, asked with XPath under fixed prefixes.
class Written {
 public:
  // env, enc and xsi are the SOAP prefixes; `more` adds (prefix, namespace)
  // pairs.
  explicit Written(const std::string& text,
                   const std::vector<std::pair<std::string, std::string>>& more = {})
      : doc_(xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                           XML_PARSE_NONET)),
        ctx_(doc_ ? xmlXPathNewContext(doc_.get()) : nullptr) {
    if (!ctx_) return;
    std::vector<std::pair<std::string, std::string>> prefixes = {
        {"env", "http://schemas.xmlsoap.org/soap/envelope/"},
        {"enc", "http://schemas.xmlsoap.org/soap/encoding/"},
        {"xsi", "http://www.w3.org/2001/XMLSchema-instance"}};
    prefixes.insert(prefixes.end(), more.begin(), more.end());
    for (const auto& [prefix, uri] : prefixes) {
      xmlXPathRegisterNs(ctx_.get(), BAD_CAST prefix.c_str(), BAD_CAST uri.c_str());
    }
  }
  bool ok() const { return ctx_ != nullptr; }

  // The string value of `expr` (XPath's string()).
  std::string Text(const std::string& expr) const {
    std::unique_ptr<xmlXPathObject, XPathObjectFree> o(
        xmlXPathEvalExpression(BAD_CAST("string(" + expr + ")").c_str(), ctx_.get()));
    return o && o->stringval ? reinterpret_cast<const char*>(o->stringval) : "<none>";
  }
  int Count(const std::string& expr) const {
    std::unique_ptr<xmlXPathObject, XPathObjectFree> o(
        xmlXPathEvalExpression(BAD_CAST("count(" + expr + ")").c_str(), ctx_.get()));
    return o ? static_cast<int>(o->floatval) : -1;
  }
  // The namespace and local name a QName attribute value names, looked up
  // at the node `expr` selects.
  std::string Resolved(const std::string& node_expr, const std::string& qname) const {
    std::unique_ptr<xmlXPathObject, XPathObjectFree> o(
        xmlXPathEvalExpression(BAD_CAST node_expr.c_str(), ctx_.get()));
    if (!o || !o->nodesetval || o->nodesetval->nodeNr != 1) return "<no node>";
    xmlNode* node = o->nodesetval->nodeTab[0];
    const std::size_t colon = qname.find(':');
    const std::string prefix = qname.substr(0, colon);
    const xmlNs* ns = xmlSearchNs(doc_.get(), node, BAD_CAST prefix.c_str());
    return ns ? "{" + std::string(reinterpret_cast<const char*>(ns->href)) + "}" +
                    qname.substr(colon + 1)
              : "<undeclared " + prefix + ">";
  }

 private:
  std::unique_ptr<xmlDoc, DocFree> doc_;
  std::unique_ptr<xmlXPathContext, XPathContextFree> ctx_;
};

}  // namespace ovsetup::service::testing
