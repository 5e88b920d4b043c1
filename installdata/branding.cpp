#include "installdata/branding.h"

#include <libxml/tree.h>

#include <string>
#include <unordered_set>
#include <vector>

#include "installdata/uResourceEditor.h"
#include "installer/comma_text.h"
#include "installer/failure.h"
#include "installer/xml_reader.h"

namespace ovsetup::installdata {

const installer::ExportShape kBrandExeShape{"", 0, installer::FailureReport::kDebugOnly, false};
const installer::ExportShape kGetBrandingShape{"", 0, installer::FailureReport::kSilent, true};

namespace {

const std::string& ItemAt(const std::vector<std::string>& items, std::size_t index) {
  if (index >= items.size()) {
    throw installer::Failure("List index out of bounds (" + std::to_string(index) + ")");
  }
  return items[index];
}

// "Copyright © <year>" and the company, the sign as the ANSI code page
// writes it (a code page without it gives its default character).
std::string CopyrightText(platform::Platform& os, std::string_view company) {
  std::string sign;
  if (os.Loc().WideCharToMultiByte(platform::kCpAcp, u"\u00A9", &sign) != platform::kErrorSuccess) {
    sign = "(c)";
  }
  std::string text = "Copyright " + sign + " " + std::to_string(os.Time().LocalTime().year);
  if (!company.empty()) text += " " + std::string(company);
  return text;
}

std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string AsciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string NodeName(const xmlNode* node) {
  return node->name != nullptr ? reinterpret_cast<const char*>(node->name) : "";
}

std::string NodeText(const xmlNode* node) {
  return node->content != nullptr ? reinterpret_cast<const char*>(node->content) : "";
}

// Text between elements that is blanks alone is layout, not a node of the
// document: an indented branding document reads as its elements.
bool IsLayout(const xmlNode* node) {
  if (node->type != XML_TEXT_NODE) return false;
  for (char c : NodeText(node)) {
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

std::vector<const xmlNode*> ChildNodes(const xmlNode* parent) {
  std::vector<const xmlNode*> nodes;
  for (const xmlNode* n = parent->children; n != nullptr; n = n->next) {
    if (!IsLayout(n)) nodes.push_back(n);
  }
  return nodes;
}

std::string ToAnsi(platform::Platform& os, std::string_view utf8) {
  std::string out;
  if (platform::WinError e =
          platform::RecodeText(os.Loc(), platform::kCpUtf8, platform::kCpAcp, utf8, &out)) {
    throw installer::OSFailure(e);
  }
  return out;
}

// The executable's file name without its folder, lower-cased (ASCII
// letters alone), in UTF-8 as the document's names are.
std::string InstallerName(platform::Platform& os) {
  std::string path;
  if (platform::WinError e = os.Mod().GetExecutableFileName(260, &path)) {
    throw installer::OSFailure(e);
  }
  const std::size_t cut = path.find_last_of("\\/:");
  if (cut != std::string::npos) path.erase(0, cut + 1);
  std::string utf8;
  if (platform::WinError e = platform::RecodeText(os.Loc(), platform::kCpAcp, platform::kCpUtf8,
                                                  AsciiLower(path), &utf8)) {
    throw installer::OSFailure(e);
  }
  return utf8;
}

}  // namespace

std::int32_t BrandEXEBody(installer::ExportContext& ctx) {
  const std::string company = ctx.Get("COMPANY");
  const std::string title = ctx.Get("APPTITLE");
  const std::string copyright = CopyrightText(ctx.os, company);
  const char* text = ctx.record != nullptr ? ctx.record->ParameterText : nullptr;
  const std::vector<std::string> items = installer::SplitCommaText(text != nullptr ? text : "");
  const std::string& path = ItemAt(items, 0);
  const std::string description = title + " " + ItemAt(items, 1);
  ctx.Debug("Editing " + path + " to " + description);
  TOVResourceEditor::UpdateVerInfo(ctx.os, path, description, company, copyright, title);
  return 0;
}

namespace {

// The debug line naming the variables GetBranding had no room for.
std::string LeftOutLine(const std::vector<std::string>& names) {
  // The names that fit a line a debug viewer shows whole; the count says
  // how many more there were.
  constexpr std::size_t kNamesShown = 32;
  std::string line = "GetBranding: " + std::to_string(names.size()) +
                     (names.size() == 1 ? " variable" : " variables") +
                     " left out, as one call adds no more than " +
                     std::to_string(installer::kNewVariablesPerCall) + " new ones:";
  for (std::size_t i = 0; i < names.size() && i < kNamesShown; ++i) {
    line += (i == 0 ? " " : ", ") + names[i];
  }
  if (names.size() > kNamesShown) {
    line += " and " + std::to_string(names.size() - kNamesShown) + " more";
  }
  return line;
}

}  // namespace

std::int32_t GetBrandingBody(installer::ExportContext& ctx) {
  platform::Resources& res = ctx.os.Res();
  platform::ResourceHandle resource = 0;
  // "#10": the numbered type RT_RCDATA, as FindResourceA reads a type name.
  if (res.Find("branding", "#10", &resource) != platform::kErrorSuccess) return 0;
  const void* bytes = res.Load(resource);
  const std::uint32_t size = res.Size(resource);
  if (bytes == nullptr) return 0;
  const std::string document_bytes(static_cast<const char*>(bytes), size);

  installer::UniqueXmlDoc doc;
  try {
    doc = installer::ReadXmlDocument(document_bytes, installer::XmlEncodingRule::kUtf8ElseLatin1);
  } catch (const installer::XmlReadFailure& e) {
    // A well-formed document may have a document type, which we never read
    // (its entities could make a small resource expand without bound); a
    // document that is not well formed ends the export silently.
    if (e.reason() == installer::XmlRefusal::kDocumentType) {
      ctx.Debug(std::string("GetBranding: the branding document is not read: ") + e.what());
    }
    throw;
  }
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  if (root == nullptr) return 0;
  const std::vector<const xmlNode*> sections = ChildNodes(root);
  const std::string installer_name = InstallerName(ctx.os);
  const xmlNode* section = nullptr;
  for (const xmlNode* n : sections) {
    if (n->type == XML_ELEMENT_NODE && NodeName(n) == installer_name) {
      section = n;
      break;
    }
  }
  if (section == nullptr) {
    if (sections.empty() || sections.front()->type != XML_ELEMENT_NODE) return 0;
    section = sections.front();
  }
  // The new variables beyond what the installer's tables have room for;
  // those already there are still set in place.
  std::vector<std::string> left_out;
  std::unordered_set<std::string> left_out_names;
  const auto log_left_out = [&] {
    if (!left_out.empty()) ctx.Debug(LeftOutLine(left_out));
  };
  try {
    for (const xmlNode* value : ChildNodes(section)) {
      if (value->type != XML_ELEMENT_NODE) break;
      std::string joined;
      bool first = true;
      for (const xmlNode* part = value->children; part != nullptr; part = part->next) {
        if (part->type != XML_TEXT_NODE && part->type != XML_CDATA_SECTION_NODE) continue;
        if (!first) joined += ' ';
        joined += NodeText(part);
        first = false;
      }
      const std::string name = ToAnsi(ctx.os, AsciiUpper(NodeName(value)));
      if (ctx.Set(name, ToAnsi(ctx.os, joined)) == installer::SetOutcome::kNoRoom &&
          left_out_names.insert(name).second) {
        left_out.push_back(name);
      }
    }
  } catch (...) {
    log_left_out();
    throw;
  }
  log_left_out();
  return 0;
}

}  // namespace ovsetup::installdata
