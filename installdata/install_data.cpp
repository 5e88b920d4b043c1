#include "installdata/install_data.h"

#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <cstring>
#include <memory>

#include "installdata/file_stream.h"
#include "installdata/stream.h"
#include "installdata/uEncryption.h"
#include "installer/failure.h"
#include "installer/xml_reader.h"

namespace ovsetup::installdata {
namespace {

using installer::Failure;
using installer::UniqueXmlDoc;

const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }

// Whether every byte is printable ASCII, tab, CR or LF: text that is the
// same in ISO-8859-1 and UTF-8 and that XML carries as it is. Logs are
// mostly such text, so the conversions below first look for this case.
bool IsPlainAscii(std::string_view text) {
  auto plain = [](unsigned char c) {
    return c < 0x80 && (c >= 0x20 || c == '\t' || c == '\r' || c == '\n');
  };
  // Eight bytes at a time. With every byte's top bit set first, subtracting
  // cannot borrow across bytes, so the tests below are exact per byte for
  // words without a byte at or above 0x80: a top bit cleared by subtracting
  // 0x20 marks a control, one cleared by subtracting 1 from (byte ^ c) marks
  // a byte equal to c. Lines end in CR LF, so a word holding a control is
  // common and costs only the three comparisons.
  constexpr std::uint64_t kHigh = 0x8080808080808080ull, kOnes = 0x0101010101010101ull;
  auto equal = [](std::uint64_t word, unsigned char c) {
    return ~(((word ^ (kOnes * c)) | kHigh) - kOnes) & kHigh;
  };
  std::size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    if ((word & kHigh) != 0) return false;
    const std::uint64_t control = ~((word | kHigh) - kOnes * 0x20) & kHigh;
    if (control == 0) continue;
    if ((control & ~(equal(word, '\t') | equal(word, '\r') | equal(word, '\n'))) != 0) return false;
  }
  for (; i < text.size(); ++i) {
    if (!plain(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

// Whether no byte is at or above 0x80: UTF-8 that means the same bytes in
// ISO-8859-1 (control characters aside, which the writer never leaves as
// they are).
bool IsAscii(std::string_view text) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  std::size_t i = 0;
  std::uint64_t any = 0;
  for (; i + 32 <= text.size(); i += 32) {
    std::uint64_t words[4];
    std::memcpy(words, text.data() + i, 32);
    any |= words[0] | words[1] | words[2] | words[3];
  }
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    any |= word;
  }
  for (; i < text.size(); ++i) any |= static_cast<unsigned char>(text[i]);
  return (any & kHigh) == 0;
}

// XML 1.0 cannot hold the control characters other than tab, CR and LF, not
// even as character references. They are carried as the private-use
// characters U+F000 + byte, which no ISO-8859-1 text can hold otherwise, and
// mapped back when read: our own reader gives every byte back, and another
// reader sees a character it cannot show where the byte was.
constexpr unsigned kControlBase = 0xF000;

bool IsControlXmlCannotHold(unsigned c) { return c < 0x20 && c != '\t' && c != '\r' && c != '\n'; }

// ISO-8859-1 (one byte per character) to the UTF-8 the XML library holds.
std::string Latin1ToUtf8(std::string_view text) {
  if (IsPlainAscii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (unsigned char c : text) {
    if (IsControlXmlCannotHold(c)) {
      const unsigned code = kControlBase + c;
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// UTF-8 from the XML library back to one byte per character; a character
// beyond ISO-8859-1 (other than a carried control character) becomes '?'.
std::string Utf8ToLatin1(std::string_view text) {
  if (IsPlainAscii(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + length > text.size()) length = 1;
    if (length == 1) {
      out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    } else if (length == 2) {
      const unsigned code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      out.push_back(code <= 0xFF ? static_cast<char>(code) : '?');
    } else {
      unsigned code = 0;
      if (length == 3) {
        code = ((c & 0x0Fu) << 12) | ((static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6) |
               (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
      }
      const bool control = code >= kControlBase && IsControlXmlCannotHold(code - kControlBase);
      out.push_back(control ? static_cast<char>(code - kControlBase) : '?');
    }
    i += length;
  }
  return out;
}

xmlNode* AddElement(xmlDoc* doc, xmlNode* parent, const char* name) {
  xmlNode* node = xmlNewDocNode(doc, nullptr, X(name), nullptr);
  if (node == nullptr) throw Failure("Out of memory building the install data");
  xmlAddChild(parent, node);
  return node;
}

// Text the reader could not take back whole is refused here, so that a file
// once written always reads. It is counted as written: a character-data
// section reads each CR LF as one LF, so a log errs on the safe side.
void CheckReadable(const char* name, const std::string& utf8) {
  if (utf8.size() > installer::kXmlMaxLargeTextBytes) {
    throw Failure(std::string("The install data's ") + name + " is too long to be kept (" +
                  std::to_string(utf8.size()) + " bytes of text, at most " +
                  std::to_string(installer::kXmlMaxLargeTextBytes) + ")");
  }
}

void AddText(xmlDoc* doc, xmlNode* parent, const char* name, std::string_view value) {
  xmlNode* element = AddElement(doc, parent, name);
  const std::string utf8 = Latin1ToUtf8(value);
  CheckReadable(name, utf8);
  xmlAddChild(element, xmlNewDocTextLen(doc, X(utf8.c_str()), static_cast<int>(utf8.size())));
}

const xmlNode* FirstChild(const xmlNode* parent, const char* name) {
  if (parent == nullptr) return nullptr;
  for (const xmlNode* n = parent->children; n != nullptr; n = n->next) {
    if (n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, X(name))) return n;
  }
  return nullptr;
}

std::string TextOf(const xmlNode* element) {
  if (element == nullptr) return {};
  xmlChar* content = xmlNodeGetContent(element);
  if (content == nullptr) return {};
  std::string text = Utf8ToLatin1(reinterpret_cast<const char*>(content));
  xmlFree(content);
  return text;
}

std::string PathIn(std::string_view main_dir, const char* file) {
  return WithTrailingBackslash(main_dir) + file;
}

}  // namespace

std::string WithTrailingBackslash(std::string_view folder) {
  std::string result(folder);
  if (result.empty() || result.back() != '\\') result.push_back('\\');
  return result;
}

std::vector<std::string> SplitLines(std::string_view text) {
  std::vector<std::string> lines;
  const char* at = text.data();
  const char* const end = at + text.size();
  // Counted first, so that the lines are not moved as the vector grows.
  std::size_t count = 0;
  for (const char* p = at; p < end; ++count) {
    const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (lf == nullptr) break;
    p = lf + 1;
  }
  lines.reserve(count + 1);
  // Logs run to megabytes: line ends are found with memchr, and CR looked
  // for within a line only when the text holds one at all.
  const bool any_cr = !text.empty() && std::memchr(at, '\r', text.size()) != nullptr;
  while (at < end) {
    const auto* lf = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
    const char* stop = lf != nullptr ? lf : end;
    if (any_cr) {
      if (const auto* cr = static_cast<const char*>(std::memchr(at, '\r', static_cast<std::size_t>(stop - at)))) {
        stop = cr;
      }
    }
    lines.emplace_back(at, stop);
    if (stop == end) break;
    at = stop + 1;
    if (*stop == '\r' && at < end && *at == '\n') ++at;
  }
  return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::size_t size = 0;
  for (const auto& line : lines) size += line.size() + 2;
  std::string text;
  text.reserve(size);
  for (const auto& line : lines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

std::string BuildInstallDocument(std::string_view main_dir, const TInstallVars& vars,
                                 const std::vector<std::string>& lines) {
  UniqueXmlDoc doc(xmlNewDoc(X("1.0")));
  if (!doc) throw Failure("Out of memory building the install data");
  xmlNode* root = xmlNewDocNode(doc.get(), nullptr, X("uninstalldata"), nullptr);
  xmlDocSetRootElement(doc.get(), root);
  xmlNode* params = AddElement(doc.get(), root, "installparams");
  AddText(doc.get(), params, "MAINDIR", main_dir);
  AddText(doc.get(), params, "APPTITLE", vars.AppTitle);
  AddText(doc.get(), params, "GENERICURL", vars.GenericURL);
  AddText(doc.get(), params, "SUPPORTURL", vars.SupportURL);
  AddText(doc.get(), params, "UNINSTALLPASSWORDURL", vars.UninstallPasswordURL);
  xmlNode* log = AddElement(doc.get(), root, "installlog");
  // Logs run to megabytes: a plain one is not copied again to be converted.
  const std::string joined = JoinLines(lines);
  const bool plain_log = IsPlainAscii(joined);
  const std::string converted = plain_log ? std::string() : Latin1ToUtf8(joined);
  const std::string& text = plain_log ? joined : converted;
  CheckReadable("installlog", text);
  // A character-data section holds only what it shows: no references, so
  // no text outside ASCII, and never its own end "]]>".
  // Such a section is put into the serialised document afterwards, in the
  // empty element's place, as the XML library would write it: copied into
  // the tree it would be copied again and scanned once more for that end.
  const bool section = plain_log && text.find("]]>") == std::string::npos;
  if (!section) {
    xmlAddChild(log, xmlNewDocTextLen(doc.get(), X(text.c_str()), static_cast<int>(text.size())));
  }
  // A log in a section and parameters of plain ASCII without CR (which the
  // converter's escaping writes as &#13;, the plain one as &#xD;) come out
  // the same bytes with no converter at all, and the converter would cost
  // more than the rest of the serialisation.
  auto plain_line = [](std::string_view value) {
    return IsPlainAscii(value) && value.find('\r') == std::string_view::npos;
  };
  const bool no_converter = section && plain_line(main_dir) && plain_line(vars.AppTitle) &&
                            plain_line(vars.GenericURL) && plain_line(vars.SupportURL) &&
                            plain_line(vars.UninstallPasswordURL);

  // Sized for the log at once, not grown by copies as it is written.
  xmlBuffer* buffer = xmlBufferCreateSize((section ? 0 : text.size()) + 4096);
  if (buffer == nullptr) throw Failure("Out of memory building the install data");
  std::unique_ptr<xmlBuffer, void (*)(xmlBuffer*)> owned(buffer, xmlBufferFree);
  // Serialised as ASCII (a converter built into the XML library): every
  // character outside it becomes a character reference, which a reader
  // taking the bytes as ISO-8859-1 or as UTF-8 resolves alike, so the text
  // reads back as written whatever the reader's guess. Plain ASCII is
  // written as it is, the same bytes as ever.
  xmlSaveCtxt* save = xmlSaveToBuffer(buffer, no_converter ? nullptr : "ASCII",
                                      XML_SAVE_NO_DECL | XML_SAVE_NO_EMPTY);
  if (save == nullptr) throw Failure("Cannot serialise the install data");
  const long written = xmlSaveTree(save, root);
  if (xmlSaveClose(save) < 0 || written < 0) throw Failure("Cannot serialise the install data");
  const std::string_view saved(reinterpret_cast<const char*>(xmlBufferContent(buffer)),
                               static_cast<std::size_t>(xmlBufferLength(buffer)));
  if (!section) return std::string(saved);
  // The log is the root's last child; no text before it holds a '<'.
  constexpr std::string_view kEmptyLog = "<installlog></installlog>";
  const std::size_t at = saved.rfind(kEmptyLog);
  if (at == std::string_view::npos) throw Failure("Cannot serialise the install data");
  const std::size_t open = at + std::string_view("<installlog>").size();
  std::string document;
  document.reserve(saved.size() + text.size() + 12);
  document.append(saved.substr(0, open));
  document.append("<![CDATA[");
  document.append(text);
  document.append("]]>");
  document.append(saved.substr(open));
  return document;
}

void ParseInstallDocument(std::string_view document, TInstallVars* vars,
                          std::vector<std::string>* lines) {
  // Older builds wrote text outside ASCII as raw ISO-8859-1 bytes, which
  // read as such unless they happen to be valid UTF-8; ours is ASCII.
  UniqueXmlDoc doc;
  try {
    doc = installer::ReadXmlDocument(document, installer::XmlEncodingRule::kUtf8ElseLatin1,
                                     installer::XmlTextLimit::kLarge);
  } catch (const installer::XmlReadFailure& e) {
    throw Failure(std::string("The install data cannot be read: ") + e.what());
  }
  const xmlNode* root = xmlDocGetRootElement(doc.get());
  const xmlNode* params = FirstChild(root, "installparams");
  const xmlNode* log = FirstChild(root, "installlog");
  if (log == nullptr) throw Failure("The install data has no installlog");

  TInstallVars read;
  read.AppTitle = TextOf(FirstChild(params, "APPTITLE"));
  read.GenericURL = TextOf(FirstChild(params, "GENERICURL"));
  read.SupportURL = TextOf(FirstChild(params, "SUPPORTURL"));
  read.UninstallPasswordURL = TextOf(FirstChild(params, "UNINSTALLPASSWORDURL"));

  // The log's text and sections joined as they stand, nothing between them:
  // a parser may hand one text over in several nodes. Ours come as one,
  // which is split where it lies, without a copy.
  std::string joined;
  std::string_view text;
  int pieces = 0;
  for (const xmlNode* n = log->children; n != nullptr; n = n->next) {
    if (n->type != XML_TEXT_NODE && n->type != XML_CDATA_SECTION_NODE) continue;
    if (n->content == nullptr) continue;
    const std::string_view piece(reinterpret_cast<const char*>(n->content));
    if (++pieces == 1) {
      text = piece;
      continue;
    }
    if (pieces == 2) joined.assign(text);
    joined.append(piece);
    text = joined;
  }
  std::vector<std::string> split = SplitLines(text);
  // Converted a line at a time, and only lines outside ASCII, when the text
  // holds any (ours is ASCII but for old files and hand-made ones).
  if (!IsAscii(text)) {
    for (std::string& line : split) {
      if (!IsAscii(line)) line = Utf8ToLatin1(line);
    }
  }
  *vars = std::move(read);
  *lines = std::move(split);
}

void ReadInstallData(platform::Files& files, std::string_view main_dir, TInstallVars* vars,
                     std::vector<std::string>* lines) {
  FileStream in(files, PathIn(main_dir, "install.dat"), FileStream::Mode::kRead);
  MemoryStream plain;
  DecryptInstallStream(in, plain, kInstallKey1, kInstallKey2);
  ParseInstallDocument(plain.Bytes(), vars, lines);
}

bool WriteInstallData(platform::Files& files, std::string_view main_dir, const TInstallVars& vars,
                      const std::vector<std::string>& lines) {
  try {
    // Encrypted in memory, then written as any replaced file is: the old
    // file stays whole until the new one is complete.
    MemoryStream plain(BuildInstallDocument(main_dir, vars, lines));
    MemoryStream cipher;
    EncryptInstallStream(plain, cipher, kInstallKey1, kInstallKey2);
    return platform::ReplaceWholeFile(files, PathIn(main_dir, "install.dat"), cipher.Bytes()) ==
           platform::kErrorSuccess;
  } catch (...) {
    return false;
  }
}

std::vector<std::string> LoadLogLines(platform::Files& files, std::string_view main_dir) {
  const std::string path = PathIn(main_dir, "install.log");
  std::string content;
  if (auto e = platform::ReadWholeFile(files, path, &content)) {
    throw Failure("Cannot read " + path + ": " + platform::DescribeError(e));
  }
  return SplitLines(content);
}

void SaveLogLines(platform::Files& files, std::string_view main_dir,
                  const std::vector<std::string>& lines) {
  const std::string path = PathIn(main_dir, "install.log");
  if (auto e = platform::ReplaceWholeFile(files, path, JoinLines(lines))) {
    throw Failure("Cannot write " + path + ": " + platform::DescribeError(e));
  }
}

}  // namespace ovsetup::installdata
