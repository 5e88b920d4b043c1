// The providers check: the provider list as the service routines read it,
// the two dialogs' models and rules, the catalogue element, and the three
// exports on the simulated machine against the substitute web service over
// loopback, with a scripted catalogue and dialogs that answer as a user.
#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lsp/fLSPs.h"
#include "lsp/fmBrowser.h"
#include "lsp/lsp_catalogue_xml.h"
#include "lsp/lsp_check_exports.h"
#include "lsp/lsp_provider_list.h"
#include "lsp/uLSPChecker.h"
#include "platform/registry.h"
#include "service/service_hosts.h"
#include "service/uDaruZaziruProcs.h"
#include "tests/support/forwarding_platform.h"
#include "tests/support/record_builder.h"
#include "tests/support/scratch_drive.h"
#include "tests/support/scripted_internet.h"
#include "tests/support/service_process.h"
#include "tests/support/test_machine.h"

namespace ovsetup::testing {
namespace {

using namespace platform;
using nlohmann::json;
namespace fs = std::filesystem;

// ---- The provider list ------------------------------------------------------

TEST(ProviderList, ItemsPathsAndNamesAsTheServiceRoutinesReadThem) {
  // Each case pairs a raw list text with the (path, name) pairs the parser must give for it, in
  // order.
  struct Case {
    std::string list;
    std::vector<std::pair<std::string, std::string>> items;  // path, name
  };
  // The last case passes its length, 20, to the string constructor so the embedded NUL and the
  // item after it are really in the text; built from the literal alone, the string would stop at
  // the NUL and the case would prove nothing.
  const std::vector<Case> cases = {
      {"", {}},
      {"\"c:\\windows\\system32\\x.dll=X\"", {{"c:\\windows\\system32\\x.dll", "X"}}},
      // The name may hold blanks, "=" and ";" inside its quotes.
      {"\"c:\\a b\\x.dll= Alpha; =2 \";\"y.dll (PossiblePath)=Beta\"",
       {{"c:\\a b\\x.dll", " Alpha; =2 "}, {"y.dll (PossiblePath)", "Beta"}}},
      // Blank items go, a ";" at the end too; blanks between items are skipped.
      {" \"a.dll=A\" ; \"  \" ;; \"b.dll=B\";", {{"a.dll", "A"}, {"b.dll", "B"}}},
      // Two items with one path (letter case aside) both get the first name.
      {"\"C:\\X.DLL=First\";\"c:\\x.dll=Second\"", {{"C:\\X.DLL", "First"}, {"c:\\x.dll", "First"}}},
      // Unquoted text ends at a blank; an item without "=" is all path, nameless.
      {"a.dll=A b.dll", {{"a.dll", "A"}, {"b.dll", ""}}},
      // A doubled quote is one quote; an unclosed quote runs to the end.
      {"\"a\"\"q.dll=N\";\"open.dll=O", {{"a\"q.dll", "N"}, {"open.dll", "O"}}},
      // A NUL ends the text.
      {std::string("\"a.dll=A\"\0;\"b.dll=B\"", 20), {{"a.dll", "A"}}},
  };
  // Parsed items are turned into plain pairs so one EXPECT_EQ compares the whole list, and a
  // failure prints the raw list text that produced it.
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> got;
    for (const lsp::ProviderItem& item : lsp::ParseProviderItems(c.list)) {
      got.emplace_back(item.path, item.name);
    }
    EXPECT_EQ(got, c.items) << c.list;
  }
}

// FileNamePart keeps what follows the last backslash or colon, so a path ending in a separator
// gives an empty name and a path with neither separator comes back whole.
TEST(ProviderList, TheFileNameFollowsTheLastBackslashOrColon) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"c:\\windows\\system32\\x.dll", "x.dll"},
      {"c:y.dll", "y.dll"},
      {"c:\\a\\y.dll (PossiblePath)", "y.dll (PossiblePath)"},
      {"%SystemRoot%\\system32\\OVLSPProxy.dll", "OVLSPProxy.dll"},
      {"plain.dll", "plain.dll"},
      {"c:\\dir\\", ""},
      {"", ""},
  };
  // For example, "c:y.dll" holds no backslash, so its colon is the last separator and "y.dll" is
  // the name; in "c:\dir\" nothing follows the final backslash, so the name is empty.
  for (const auto& [path, name] : cases) EXPECT_EQ(lsp::FileNamePart(path), name) << path;
}

// ---- The dialogs' rules -------------------------------------------------------

TEST(VerdictDialog, RowsAreRedForConflictsOrMalwareAndSelectedCaptionsHighlighted) {
  // AddLSP takes path, status, description, conflicts and workaround in that order, as the
  // expected second row shows.
  lsp::TfrmLSPs form;
  form.AddLSP("a.dll", "Valid", "fine", "No", "");
  form.AddLSP("b.dll", "Valid", "conflicts", "Yes", "turn it off");
  form.AddLSP("c.dll", "Malware", "bad", "No", "remove it");
  // This row differs from the red ones only by letter case ("malware", "yes"), so it checks that
  // the colour rule compares the exact words.
  form.AddLSP("d.dll", "malware", "not the exact word", "yes", "");
  // The model is read once and the list found by its control name; the colour calls take both the
  // model and the list control.
  const Form& model = form.Model();
  const Control& list = *model.Find("lvLSPs");
  ASSERT_EQ(list.rows.size(), 4u);
  EXPECT_EQ(list.rows[1], (std::vector<std::string>{"b.dll", "Valid", "conflicts", "Yes",
                                                    "turn it off"}));
  // Rows 1 and 2 are red: one reports a conflict ("Yes"), the other the status "Malware"; rows 0
  // and 3 stay black.
  const Colour expected[] = {kClBlack, kClRed, kClRed, kClBlack};
  for (int row = 0; row < 4; ++row) {
    EXPECT_EQ(form.ItemTextColour(model, list, row, false), expected[row]) << row;
    // A selected caption is drawn in the highlight text colour whatever the row holds.
    EXPECT_EQ(form.ItemTextColour(model, list, row, true), kClHighlightText) << row;
    for (int column = 1; column <= 4; ++column) {
      // Each of the four sub-item columns takes the same colour as its row's unselected caption.
      EXPECT_EQ(form.SubItemTextColour(model, list, row, column), expected[row]) << row;
    }
  }
  // A row the list does not hold is drawn as an ordinary one.
  EXPECT_EQ(form.ItemTextColour(model, list, 4, false), kClBlack);
  EXPECT_EQ(form.SubItemTextColour(model, list, -1, 1), kClBlack);

  // Clearing is checked through a fresh Model() call, so the emptied rows are seen in the form's
  // model itself.
  form.ClearLSPs();
  EXPECT_TRUE(form.Model().Find("lvLSPs")->rows.empty());
}

// Checks that the form's model carries the resource values: size, centring, no icon, the two
// buttons' texts, roles, modal results and anchors, the list's five column captions and its
// read-only flag.
TEST(VerdictDialog, TheModelIsTheFormsResource) {
  lsp::TfrmLSPs form;
  const Form& f = form.Model();
  EXPECT_EQ(f.width, 826);
  EXPECT_EQ(f.height, 615);
  EXPECT_EQ(f.position, FormPosition::kScreenCenter);
  EXPECT_FALSE(f.show_icon);
  const Control& ok = *f.Find("Button1");
  EXPECT_EQ(ok.text, "Continue");
  EXPECT_TRUE(ok.is_default);
  EXPECT_EQ(ok.modal_result, kMrOk);
  EXPECT_EQ(ok.anchors, kAnchorRight | kAnchorBottom);
  const Control& cancel = *f.Find("Button2");
  EXPECT_EQ(cancel.text, "Cancel");
  EXPECT_TRUE(cancel.is_cancel);
  EXPECT_EQ(cancel.modal_result, kMrCancel);
  const Control& list = *f.Find("lvLSPs");
  std::vector<std::string> captions;
  for (const ListColumn& c : list.columns) captions.push_back(c.caption);
  EXPECT_EQ(captions, (std::vector<std::string>{"LSP", "Last Known Status", "Description",
                                                "Conflicts", "Known Workaround"}));
  EXPECT_TRUE(list.read_only);
  // Every control's parent comes before it.
  for (std::size_t i = 0; i < f.controls.size(); ++i) {
    if (f.controls[i].parent.empty()) continue;
    // The search covers only the controls before index i, so reaching begin()+i means the parent
    // is missing or declared later.
    const auto parent = std::find_if(f.controls.begin(), f.controls.begin() + i,
                                     [&](const Control& c) { return c.name == f.controls[i].parent; });
    EXPECT_NE(parent, f.controls.begin() + i) << f.controls[i].name;
  }
}

// OnBeforeNavigate returns false, stopping the navigation, only for the two exact addresses, and
// sets the form's modal result to OK or Cancel; every other address goes ahead and leaves kMrNone.
// Scheme, letter case and the trailing slash all count, and addresses shorter than the links are
// checked too.
TEST(PageDialog, OnlyTheTwoExactLinksCloseItWhateverTheAddressLength) {
  struct Case {
    std::string url;
    bool proceeds;
    int modal_result;
  };
  const std::vector<Case> cases = {
      {"http://continue/", false, kMrOk},
      {"http://cancel/", false, kMrCancel},
      {"https://cancel/", true, kMrNone},
      {"http://Cancel/", true, kMrNone},
      {"http://cancel", true, kMrNone},
      {"http://service.example/lspAttention.html", true, kMrNone},
      {"", true, kMrNone},
      {"h", true, kMrNone},
      {"http://", true, kMrNone},
      {"http://x", true, kMrNone},
  };
  for (const Case& c : cases) {
    // A fresh form for each case, so a modal result set by one case cannot carry into the next.
    lsp::TfrmBrowser form;
    Form& model = form.Model();
    EXPECT_EQ(form.OnBeforeNavigate(model, model.At("WebBrowser1"), c.url), c.proceeds) << c.url;
    EXPECT_EQ(model.modal_result, c.modal_result) << c.url;
  }
  lsp::TfrmBrowser form;
  EXPECT_EQ(form.Model().caption, "Orvalis");
  EXPECT_EQ(form.Model().state, FormState::kMaximised);
  // Navigate is expected to set the browser control's location to the address given.
  form.Navigate("https://service.example/page");
  EXPECT_EQ(form.Model().At("WebBrowser1").location, "https://service.example/page");
}

// ---- The catalogue element ----------------------------------------------------

struct XmlDocDeleter {
  // Frees the parsed document on every exit from a test, including the early return of a failed
  // ASSERT.
  void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};

// Copies the attribute's value into a std::string, giving "" when the attribute is absent, then
// frees the library's buffer with xmlFree.
std::string Attr(xmlNode* node, const char* name) {
  xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  std::string text = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return text;
}
// xmlNodeGetContent joins the text of the node and all its descendants; the copy is returned and
// the library's buffer freed.
std::string Content(xmlNode* node) {
  xmlChar* v = xmlNodeGetContent(node);
  std::string text = v ? reinterpret_cast<const char*>(v) : "";
  xmlFree(v);
  return text;
}
// Only direct children that are elements are kept, in document order; text, comment and other
// nodes between them are skipped.
std::vector<xmlNode*> Elements(xmlNode* parent) {
  std::vector<xmlNode*> found;
  for (xmlNode* c = parent->children; c; c = c->next) {
    if (c->type == XML_ELEMENT_NODE) found.push_back(c);
  }
  return found;
}

// Builds the catalogue element against a recording machine's os() and returns everything it
// appended; the tests expect exactly one string.
class CatalogueElement : public ::testing::Test {
 protected:
  CatalogueElement() : host_(MakeMachine(kVerPlatformWin32Nt, 10, 0)) {}
  std::vector<std::string> Build(const std::string& catalogue, const std::string& layer_over,
                                 const std::string& others) {
    std::vector<std::string> out;
    lsp::BuildLSPCatalogueXML(host_.os(), out, catalogue, layer_over, others);
    return out;
  }
  RecordingPlatform host_;
};

TEST_F(CatalogueElement, ReadsBackAsTheCatalogueTheLayerListAndOneDataPerProvider) {
  // The catalogue text holds the markup characters <, &, > and a double quote, plus CR LF line
  // ends, to check that escaping and line ends both survive a parse.
  const std::string catalogue = "MSAFD Tcpip [TCP/IP] (1001)\r\nA<&>\"B (1010)\r\n";
  const std::string others =
      "\"c:\\a&b\\x.dll=X <one> & \"\"two\"\"\";\"c:\\y.dll (PossiblePath)=Y\"";
  const std::vector<std::string> out = Build(catalogue, "1001\r\n", others);
  ASSERT_EQ(out.size(), 1u);
  // The element is a fragment embedded elsewhere, so it must not begin with an XML declaration.
  EXPECT_FALSE(out[0].starts_with("<?xml")) << out[0];
  // XML_PARSE_NONET keeps the parser from fetching anything over the network while it reads the
  // fragment.
  std::unique_ptr<xmlDoc, XmlDocDeleter> doc(
      xmlReadMemory(out[0].data(), static_cast<int>(out[0].size()), nullptr, nullptr, XML_PARSE_NONET));
  ASSERT_TRUE(doc) << out[0];
  xmlNode* root = xmlDocGetRootElement(doc.get());
  EXPECT_STREQ(reinterpret_cast<const char*>(root->name), "LSPs");
  EXPECT_EQ(Attr(root, "classname"), "TLSPs");
  const std::vector<xmlNode*> parts = Elements(root);
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(Attr(parts[0], "name"), "WinsockCatalog");
  EXPECT_EQ(Content(parts[0]), catalogue);  // CR LF kept
  EXPECT_EQ(Attr(parts[1], "name"), "InstallOver");
  EXPECT_EQ(Content(parts[1]), "1001\r\n");
  EXPECT_STREQ(reinterpret_cast<const char*>(parts[2]->name), "section");
  EXPECT_EQ(Attr(parts[2], "name"), "InstalledLSPs");
  const std::vector<xmlNode*> providers = Elements(parts[2]);
  ASSERT_EQ(providers.size(), 2u);
  // In the list text each doubled quote inside the quoted item stands for one quote, so the name
  // reads back with single quotes and with its < > & unescaped.
  EXPECT_EQ(Attr(providers[0], "name"), "X <one> & \"two\"");
  // The provider's path is the element's text; its & must be escaped on output and come back as
  // one character.
  EXPECT_EQ(Content(providers[0]), "c:\\a&b\\x.dll");
  EXPECT_EQ(Attr(providers[1], "name"), "Y");
  EXPECT_EQ(Content(providers[1]), "c:\\y.dll (PossiblePath)");
}

TEST_F(CatalogueElement, NoOtherProviderLeavesAnEmptySectionAndTheTexts) {
  const std::vector<std::string> out = Build("Base (1001)\r\n", "1001\r\n", "");
  ASSERT_EQ(out.size(), 1u);
  std::unique_ptr<xmlDoc, XmlDocDeleter> doc(
      xmlReadMemory(out[0].data(), static_cast<int>(out[0].size()), nullptr, nullptr, XML_PARSE_NONET));
  ASSERT_TRUE(doc);
  const std::vector<xmlNode*> parts = Elements(xmlDocGetRootElement(doc.get()));
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_EQ(Content(parts[0]), "Base (1001)\r\n");
  EXPECT_EQ(Content(parts[1]), "1001\r\n");
  // With an empty provider list the InstalledLSPs section is still written, holding no elements.
  EXPECT_TRUE(Elements(parts[2]).empty());
}

TEST_F(CatalogueElement, AnsiTextStaysAnsiAndWhatXmlCannotHoldBecomesAQuestionMark) {
  // "\xE9" is e acute in the machine's ANSI code page (1252).
  const std::vector<std::string> out =
      Build("Caf\xE9 (1)\r\n", "", "\"c:\\\xE9.dll=Bell\x07Name\"");
  ASSERT_EQ(out.size(), 1u);
  // The e acute byte is looked for raw, so the text must be written in the ANSI code page and not
  // converted to UTF-8.
  EXPECT_NE(out[0].find("Caf\xE9 (1)"), std::string::npos) << out[0];
  // The bell character (0x07) is not allowed in XML 1.0 text, so it must come out as "?" while the
  // ANSI byte in the path stays.
  EXPECT_NE(out[0].find("name=\"Bell?Name\">c:\\\xE9.dll<"), std::string::npos) << out[0];
  EXPECT_EQ(out[0].find('\x07'), std::string::npos);
}

// ---- The exports --------------------------------------------------------------

const fs::path kCerts = OVSETUP_TEST_CERTS_DIR;

// Provider id of the catalogue's base entry; each layered entry added by AddLayered gets an id of
// its own.
constexpr Guid kTcpGuid{0xE70F1AA0, 0xAB8B, 0x11CF, {0x8C, 0xA3, 0x00, 0x80, 0x5F, 0x48, 0xA1, 0x92}};

// A chain length of 1 with the entry's own id marks a base entry, while layered entries are given
// length 0 and no chain entries. The name is widened one char at a time, so only ASCII names come
// through unchanged.
WsaProtocolInfoW Record(std::uint32_t id, std::string_view name, int chain_len, const Guid& provider) {
  WsaProtocolInfoW r;
  r.ProviderId = provider;
  r.dwCatalogEntryId = id;
  r.ProtocolChain.ChainLen = chain_len;
  if (chain_len == 1) r.ProtocolChain.ChainEntries[0] = id;
  for (std::size_t i = 0; i < name.size(); ++i) r.szProtocol[i] = static_cast<char16_t>(name[i]);
  return r;
}

// A catalogue of one base entry and the layered providers given, each a
// provider of its own with the path given (none: the path cannot be read).
class ScriptedWinsock final : public Winsock {
 public:
  // The catalogue starts with one base entry, catalogue id 1001.
  std::vector<WsaProtocolInfoW> records{Record(1001, "MSAFD Tcpip [TCP/IP]", 1, kTcpGuid)};
  // Provider paths keyed by GuidText of the provider id; a provider without a key makes
  // WSCGetProviderPath fail.
  std::map<std::string, std::u16string> paths;
  // Each WSAStartup call appends the version asked for, and cleanups counts WSACleanup calls, so
  // tests can check that every start is paired with a cleanup.
  std::vector<std::uint16_t> startups;
  int cleanups = 0;

  void AddLayered(std::string_view name, std::optional<std::string_view> path) {
    // The id is derived from the current record count so each layered provider differs: with only
    // the base record, the first gets 0xA0000001 and catalogue id 1011. After a record pushed by
    // hand, the next gets catalogue id 1012.
    Guid g{static_cast<std::uint32_t>(0xA0000000u + records.size()), 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
    records.push_back(Record(static_cast<std::uint32_t>(1010 + records.size()), name, 0, g));
    // With no path given, nothing is stored, so reading this provider's path fails.
    if (path) paths[GuidText(g)] = std::u16string(path->begin(), path->end());
  }

  // Follows the two-call pattern: with no buffer or one too small it stores the bytes needed and
  // fails with the no-buffers error, so the caller can size a buffer and call again; otherwise it
  // copies all records and returns how many.
  int WSCEnumProtocols(const std::int32_t*, WsaProtocolInfoW* buffer, std::uint32_t* length,
                       int* error) override {
    const auto needed = static_cast<std::uint32_t>(records.size() * sizeof(WsaProtocolInfoW));
    if (buffer == nullptr || *length < needed) {
      *length = needed;
      *error = kWsaENoBufs;
      return kSocketError;
    }
    std::copy(records.begin(), records.end(), buffer);
    return static_cast<int>(records.size());
  }
  // The length must leave room for the terminator, so a 5-character path needs *length of at least
  // 6. On failure the caller's buffer is left untouched, which the verdict test relies on for its
  // unread path.
  int WSCGetProviderPath(const Guid& provider, char16_t* path, int* length, int* error) override {
    auto it = paths.find(GuidText(provider));
    if (it == paths.end() || *length < static_cast<int>(it->second.size() + 1)) {
      *error = kWsaEInval;
      return kSocketError;
    }
    std::copy(it->second.begin(), it->second.end(), path);
    path[it->second.size()] = u'\0';
    return 0;
  }
  // Installing and removing providers always fail here; none of these checks are expected to
  // change the catalogue.
  int WSCInstallProvider(const Guid&, std::u16string_view, const WsaProtocolInfoW*, std::uint32_t,
                         int* error) override {
    *error = kWsaEInval;
    return kSocketError;
  }
  int WSCDeinstallProvider(const Guid&, int* error) override {
    *error = kWsaEInval;
    return kSocketError;
  }
  // Always succeeds and reports back exactly the version asked for.
  int WSAStartup(std::uint16_t requested, std::uint16_t* version) override {
    startups.push_back(requested);
    *version = requested;
    return 0;
  }
  int WSACleanup(int*) override {
    ++cleanups;
    return 0;
  }
};

// One thing the user does in a dialog.
struct UserAction {
  // Press names a button; Enter and Escape press the default and cancel buttons; Close shuts the
  // window; Follow goes to an address in the form's browser.
  enum Kind { kPress, kEnter, kEscape, kClose, kFollow } kind;
  std::string what;  // the button's name, or the address followed
};

// Dialogs that run a form's events as the platform does and do what the
// script says, recording what each form showed.
class ScriptedDialogs final : public Dialogs {
 public:
  // Actions are taken from the front; once the script is empty, each further step closes the
  // window.
  std::deque<UserAction> script;
  // A snapshot of one dialog: its class and caption, the browser's first address, the list rows
  // and their unselected caption colours, and the addresses actually gone to.
  struct Shown {
    std::string class_name, caption, location;
    std::vector<std::vector<std::string>> rows;
    std::vector<Colour> row_colours;  // the caption's, unselected
    std::vector<std::string> navigations;  // addresses the browser went to
  };
  std::vector<Shown> shown;
  int processed_messages = 0;

  // Clears the modal result, runs OnShow so the form can fill itself, takes the list views' rows
  // and colours, sends the browser to its first address, and then plays the script until some step
  // sets a modal result. OnClose runs last, before the result is handed back.
  WinError ShowModal(Form& form, FormEvents& events, int* modal_result) override {
    // Class name and caption are taken before OnShow runs, so the snapshot shows them as they
    // stood when the form was handed in.
    Shown s{form.class_name, form.caption, {}, {}, {}, {}};
    // Starting from kMrNone means a result left in the form by earlier use cannot end the loop
    // before any action.
    form.modal_result = kMrNone;
    events.OnShow(form);
    Control* browser = nullptr;
    for (Control& c : form.controls) {
      if (c.kind == ControlKind::kListView) {
        s.rows = c.rows;
        for (int r = 0; r < static_cast<int>(c.rows.size()); ++r) {
          s.row_colours.push_back(events.ItemTextColour(form, c, r, false));
        }
      }
      if (c.kind == ControlKind::kBrowser) browser = &c;
    }
    auto go = [&](const std::string& url) {
      if (events.OnBeforeNavigate(form, *browser, url)) {
        browser->location = url;
        s.navigations.push_back(url);
      }
    };
    if (browser != nullptr) {
      s.location = browser->location;
      // The first address also passes through OnBeforeNavigate, as a real navigation would, and is
      // recorded only if the form lets it go ahead.
      go(browser->location);
    }
    // A missing or disabled button does nothing. OnClick may set the result itself; otherwise the
    // button's own modal result applies, so a button whose modal result is kMrNone leaves the
    // dialog open.
    auto press = [&](Control* button) {
      if (button == nullptr || !button->enabled) return;
      events.OnClick(form, *button);
      if (form.modal_result == kMrNone) form.modal_result = button->modal_result;
    };
    while (form.modal_result == kMrNone) {
      // Out of script: the user closes the window.
      const UserAction a = script.empty() ? UserAction{UserAction::kClose, ""} : script.front();
      if (!script.empty()) script.pop_front();
      // Returns the first button in the form's control order that matches, or null when none does.
      auto find_button = [&](auto pred) -> Control* {
        for (Control& c : form.controls) {
          if (c.kind == ControlKind::kButton && pred(c)) return &c;
        }
        return nullptr;
      };
      switch (a.kind) {
        case UserAction::kPress:
          press(form.Find(a.what));
          break;
        case UserAction::kEnter:
          press(find_button([](const Control& c) { return c.is_default; }));
          break;
        case UserAction::kEscape:
          press(find_button([](const Control& c) { return c.is_cancel; }));
          break;
        case UserAction::kClose:
          // Closing the window counts as Cancel, whatever buttons the form has.
          form.modal_result = kMrCancel;
          break;
        case UserAction::kFollow:
          // On a form without a browser the action is dropped and the loop moves on to the next
          // one.
          if (browser != nullptr) go(a.what);
          break;
      }
    }
    // The result is read after OnClose, so anything OnClose sets is what the caller gets.
    events.OnClose(form);
    *modal_result = form.modal_result;
    shown.push_back(std::move(s));
    return kErrorSuccess;
  }
  // Only counted, so tests can check how many times the code pumped messages.
  void ProcessMessages() override { ++processed_messages; }
};

// Wraps another platform, forwarding everything through Inner() except the Winsock catalogue and
// the dialogs, which are the scripted ones above.
class ScriptedPlatform final : public ForwardingPlatform {
 public:
  explicit ScriptedPlatform(Platform& inner) : inner_(inner) {}
  ScriptedWinsock winsock;
  ScriptedDialogs dialogs;
  Winsock& Sock() override { return winsock; }
  Dialogs& Dlg() override { return dialogs; }

 protected:
  Platform& Inner() override { return inner_; }

 private:
  Platform& inner_;
};

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Starts the substitute service, routes all three service hosts on ports 443 and 80 to its
// loopback ports, trusts the test CA, and then builds the machine and the scripted platform over
// it. The service must start first, since its ports are known only afterwards.
class ChecksAgainstService : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceOptions options;
    options.cert = kCerts / "good.pem";
    options.key = kCerts / "good.key";
    // The service's state directory must exist before Start is called.
    fs::create_directories(drive_.outside() / "state");
    std::string error;
    ASSERT_TRUE(service_.Start(OVSETUP_SERVICE_EXE, drive_.outside() / "state", options, &error))
        << error;
    auto m = drive_.Machine();
    json routes = json::array();
    // Every host is routed, so whichever host the code picks, production, data or test, the
    // request reaches the substitute and shows in its log.
    for (std::string_view host : {service::ProductionServiceHost(), service::DataServiceHost(),
                                  service::TestServiceHost()}) {
      routes.push_back({{"host", host}, {"port", 443},
                        {"to", "127.0.0.1:" + std::to_string(service_.https_port())}});
      routes.push_back({{"host", host}, {"port", 80},
                        {"to", "127.0.0.1:" + std::to_string(service_.http_port())}});
    }
    m.document["network"] = {{"offline", false}, {"routes", routes}};
    // The test CA's PEM text is placed among the machine's trusted roots.
    m.document["trusted_roots"] = json::array({ReadText(kCerts / "ca.pem")});
    // os_ holds a reference to machine_'s os(), so it is built after machine_; declared after it,
    // it is also destroyed first.
    machine_.emplace(std::move(m));
    os_.emplace(machine_->os());
  }

  // Every export in a test shares module_, as does the RegisterClientMachine call in the register
  // test.
  std::int32_t Run(const installer::ExportShape& shape,
                   std::int32_t (*body)(installer::ExportContext&), RecordBuilder& b) {
    return installer::RunExport(*os_, module_, b.record(), shape, body);
  }
  // CheckForInstalled returns -1 to go on and 0 to stop; Check uses the opposite values, as the
  // cases below show.
  std::int32_t CheckForInstalled(bool unattended = false) {
    RecordBuilder b;
    b.Var("APPTITLE", "Orvalis Setup").Var("UNATTENDED", unattended ? "1" : "0");
    return Run(lsp::kCheckForInstalledLSPsShape, lsp::CheckForInstalledLSPsBody, b);
  }
  std::int32_t Check(bool unattended = false) {
    RecordBuilder b;
    b.Var("APPTITLE", "Orvalis Setup").Var("UNATTENDED", unattended ? "1" : "0");
    return Run(lsp::kCheckLSPsShape, lsp::CheckLSPsBody, b);
  }
  // The client id is passed as raw text, so non-numeric values reach the export unchanged.
  std::int32_t Register(const std::string& client_id) {
    RecordBuilder b;
    b.Var("CLIENTID", client_id);
    return Run(lsp::kRegisterLSPsShape, lsp::RegisterLSPsBody, b);
  }

  json State() const { return json::parse(service_.RequestLog()); }
  // Each request the service logged becomes "scheme host+path", for example "https
  // <host>/checkLSPs.php".
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    // Kept whole while it is walked: a range over a member of a temporary
    // outlives the temporary.
    const json state = State();
    for (const json& r : state.at("requests")) {
      calls.push_back(r.at("scheme").get<std::string>() + " " + r.at("host").get<std::string>() +
                      r.at("path").get<std::string>());
    }
    return calls;
  }
  // Only whole debug lines match; a line that merely contains the text does not count.
  bool Logged(std::string_view line) const {
    return std::find(machine_->debug.begin(), machine_->debug.end(), line) != machine_->debug.end();
  }
  ScriptedWinsock& winsock() { return os_->winsock; }
  ScriptedDialogs& dialogs() { return os_->dialogs; }

  ScratchDrive drive_;
  ServiceProcess service_;
  std::optional<RecordingPlatform> machine_;
  std::optional<ScriptedPlatform> os_;
  installer::ModuleState module_;
};

TEST_F(ChecksAgainstService, NoOtherProviderAsksNothingAndShowsNothing) {
  // The client's own provider is no other provider.
  winsock().records.push_back(Record(1010, "Orvalis LSP", 0, lsp::kOurLSPProviderId));
  EXPECT_EQ(CheckForInstalled(), -1);
  EXPECT_EQ(Check(), 0);
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(dialogs().shown.empty());
  EXPECT_TRUE(machine_->boxes.empty());
}

TEST_F(ChecksAgainstService, VerdictsAreShownAndTheUsersChoiceIsTheResult) {
  // Four layered providers; the last one's path cannot be read.
  winsock().AddLayered("Bluefin Web Guard", "c:\\program files\\bluefin\\BFWebGuard.dll");
  winsock().AddLayered("WebSpeed", "c:\\windows\\system32\\wspeedlsp.dll");
  winsock().AddLayered("Northwind", "c:\\windows\\system32\\nwpfilter.dll");
  winsock().AddLayered("Something", std::nullopt);  // its path could not be read

  struct Case {
    std::vector<UserAction> script;
    std::int32_t result;
  };
  // Continue by button or Enter gives -1, meaning go on; Cancel, Escape or closing the window
  // gives 0.
  const std::vector<Case> cases = {
      {{{UserAction::kPress, "Button1"}}, -1},
      {{{UserAction::kEnter, ""}}, -1},
      {{{UserAction::kPress, "Button2"}}, 0},
      {{{UserAction::kEscape, ""}}, 0},
      {{{UserAction::kClose, ""}}, 0},
  };
  for (const Case& c : cases) {
    dialogs().script.assign(c.script.begin(), c.script.end());
    dialogs().shown.clear();
    EXPECT_EQ(CheckForInstalled(), c.result);
    ASSERT_EQ(dialogs().shown.size(), 1u);
    const ScriptedDialogs::Shown& s = dialogs().shown[0];
    EXPECT_EQ(s.class_name, "TfrmLSPs");
    EXPECT_EQ(s.caption, "Orvalis Setup");
    // One row per layered provider, in catalogue order.
    ASSERT_EQ(s.rows.size(), 4u);
    EXPECT_EQ(s.rows[0][0], "BFWebGuard.dll");
    EXPECT_EQ(s.rows[0][1], "Valid");
    EXPECT_EQ(s.rows[0][3], "Yes");
    EXPECT_EQ(s.rows[1][0], "wspeedlsp.dll");
    EXPECT_EQ(s.rows[1][1], "Malware");
    EXPECT_EQ(s.rows[1][3], "No");
    EXPECT_EQ(s.rows[2][1], "Valid");
    EXPECT_EQ(s.rows[2][3], "No");
    // The unread path is sent as the buffer held it (the previous one's),
    // with its tail.
    EXPECT_EQ(s.rows[3][0], "nwpfilter.dll (PossiblePath)");
    EXPECT_EQ(s.rows[3][1], "Unknown");
    // Row 0 reports a conflict and row 1 the Malware status, so those two are red.
    EXPECT_EQ(s.row_colours, (std::vector<Colour>{kClRed, kClRed, kClBlack, kClBlack}));
  }
  // The check runs five times in the loop, so these only show that each line was logged at least
  // once.
  EXPECT_TRUE(Logged("Checking 4 lsps"));
  EXPECT_TRUE(Logged("Adding BFWebGuard.dll to checking list"));
  EXPECT_TRUE(Logged("LSPs Checked. Processing"));
  EXPECT_TRUE(Logged("Processing 3"));
  // Over HTTPS to the production host: the test switch is off.
  EXPECT_EQ(Calls().front(),
            "https " + std::string(service::ProductionServiceHost()) + "/checkLSPs.php");
  // Nothing here goes wrong, so no message box may appear.
  EXPECT_TRUE(machine_->boxes.empty());
}

TEST_F(ChecksAgainstService, UnattendedTheVerdictsAreAskedButNotShown) {
  winsock().AddLayered("Bluefin Web Guard", "c:\\BFWebGuard.dll");
  // Unattended, the service is still asked once, but no dialog is shown and the result is -1,
  // going on.
  EXPECT_EQ(CheckForInstalled(true), -1);
  EXPECT_EQ(Calls().size(), 1u);
  EXPECT_TRUE(dialogs().shown.empty());
}

TEST_F(ChecksAgainstService, TheTestSwitchSendsTheVerdictsQuestionToTheTestHost) {
  // A DWORD value SoapTestURL = 1 under the product's key in HKLM is what sends the question to
  // the test host.
  platform::UniqueRegKey key;
  ASSERT_EQ(platform::CreateKey(machine_->os().Reg(), platform::kHkeyLocalMachine,
                                "Software\\brevik ltd\\Orvalis Dive", platform::kKeyAllAccess, &key),
            platform::kErrorSuccess);
  ASSERT_EQ(platform::WriteDwordValue(machine_->os().Reg(), key.get(), "SoapTestURL", 1),
            platform::kErrorSuccess);
  winsock().AddLayered("Northwind", "c:\\nwpfilter.dll");
  dialogs().script = {{UserAction::kPress, "Button1"}};
  EXPECT_EQ(CheckForInstalled(), -1);
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "https " + std::string(service::TestServiceHost()) + "/checkLSPs.php"}));
}

TEST_F(ChecksAgainstService, AFailedCheckIsReportedAndTheInstallationGoesOn) {
  winsock().AddLayered("Bluefin Web Guard", "c:\\BFWebGuard.dll");
  // With the service stopped the request cannot succeed; the check still returns -1 so the
  // installation goes on.
  service_.Stop();
  EXPECT_EQ(CheckForInstalled(), -1);
  ASSERT_EQ(machine_->boxes.size(), 1u);
  EXPECT_TRUE(machine_->boxes[0].text.starts_with("Failed to Check Installed LSPs. Error: "))
      << machine_->boxes[0].text;
  // The box must carry some error text after the fixed prefix, not the prefix alone.
  EXPECT_GT(machine_->boxes[0].text.size(), std::string("Failed to Check Installed LSPs. Error: ").size());
  EXPECT_TRUE(dialogs().shown.empty());

  // The page check fails without a word.
  EXPECT_EQ(Check(), 0);
  // The count stays at one, so the second check added no box.
  EXPECT_EQ(machine_->boxes.size(), 1u);
  EXPECT_TRUE(dialogs().shown.empty());
}

// On the page check, the continue link gives 0 and the cancel link or closing the window gives -1.
// In the last case the look-alike address is gone to and then the script runs out, which closes
// the window, so the result is -1.
TEST_F(ChecksAgainstService, ThePageClosesOnItsLinksOrTheWindow) {
  winsock().AddLayered("WebSpeed", "c:\\windows\\system32\\wspeedlsp.dll");
  struct Case {
    std::vector<UserAction> script;
    std::int32_t result;
  };
  const std::vector<Case> cases = {
      {{{UserAction::kFollow, "http://continue/"}}, 0},
      {{{UserAction::kFollow, "http://cancel/"}}, -1},
      {{{UserAction::kClose, ""}}, -1},
      // Another page, and a link that only looks like the cancel one, are
      // gone to like any page; then the window is closed.
      {{{UserAction::kFollow, "https://cancel/"}, {UserAction::kFollow, "http://continue/"}}, 0},
      {{{UserAction::kFollow, "https://cancel/"}}, -1},
  };
  for (const Case& c : cases) {
    dialogs().script.assign(c.script.begin(), c.script.end());
    dialogs().shown.clear();
    // Counters are taken before each run, so each case checks only what its own run added.
    const int messages = dialogs().processed_messages;
    const std::size_t startups = winsock().startups.size();
    EXPECT_EQ(Check(), c.result);
    ASSERT_EQ(dialogs().shown.size(), 1u);
    const ScriptedDialogs::Shown& s = dialogs().shown[0];
    EXPECT_EQ(s.class_name, "TfrmBrowser");
    EXPECT_EQ(s.caption, "Orvalis Setup");
    EXPECT_TRUE(s.location.ends_with("/lspAttention.html")) << s.location;
    EXPECT_EQ(s.navigations.front(), s.location);
    if (c.script.front().what == "https://cancel/") {
      EXPECT_EQ(s.navigations.back(), "https://cancel/");
    }
    // Each run pumps messages exactly once and starts sockets exactly once, asking for 0x0202, and
    // the total cleanups equal the total startups.
    EXPECT_EQ(dialogs().processed_messages, messages + 1);
    ASSERT_EQ(winsock().startups.size(), startups + 1);
    EXPECT_EQ(winsock().startups.back(), 0x0202);
    EXPECT_EQ(winsock().cleanups, static_cast<int>(winsock().startups.size()));
  }
  // The page question goes to the production host's page over plain HTTP.
  EXPECT_EQ(Calls().front(),
            "http " + std::string(service::ProductionServiceHost()) + "/checkLSPs.php");
}

TEST_F(ChecksAgainstService, NoPageWhenTheServiceSaysOKOrUnattended) {
  winsock().AddLayered("Northwind", "c:\\nwpfilter.dll");
  // The service is expected to answer OK for this provider alone, so no page is shown and the
  // result is 0.
  EXPECT_EQ(Check(), 0);
  winsock().AddLayered("WebSpeed", "c:\\wspeedlsp.dll");
  // Unattended, no page is shown even with the second provider added, but the service is still
  // asked.
  EXPECT_EQ(Check(true), 0);
  EXPECT_EQ(Calls().size(), 2u);
  EXPECT_TRUE(dialogs().shown.empty());
  // Each of the two checks cleaned up its sockets although neither showed a page.
  EXPECT_EQ(winsock().cleanups, 2);
}

// Registering sends every layered provider, the client's own included, with the catalogue texts,
// and always returns 0.
TEST_F(ChecksAgainstService, RegisterSendsEveryProviderWithTheCatalogueAndReturnsZero) {
  winsock().records.push_back(Record(1010, "Orvalis LSP", 0, lsp::kOurLSPProviderId));
  winsock().paths[GuidText(lsp::kOurLSPProviderId)] = u"%SystemRoot%\\system32\\OVLSPProxy.dll";
  winsock().AddLayered("X", "c:\\windows\\system32\\x.dll");
  // Y's path cannot be read, so its row takes the x.dll path left in the buffer plus the "
  // (PossiblePath)" tail.
  winsock().AddLayered("Y", std::nullopt);

  // An identifier that is no number sends nothing and says nothing.
  for (const char* bad : {"", "12a", "abc", "99999999999"}) EXPECT_EQ(Register(bad), 0) << bad;
  EXPECT_TRUE(Calls().empty());
  EXPECT_TRUE(machine_->boxes.empty());

  // The service knows no client 7: its answer is not the installer's concern.
  EXPECT_EQ(Register("7"), 0);
  // The service keeps no report for an unknown client.
  EXPECT_TRUE(State().at("lsp_reports").empty());

  // A registered client's report is kept; still 0 though the service said OK.
  std::int32_t client = -1;
  {
    std::string error;
    // Registers a client through the service routine, sharing module_ with the exports, and gets
    // back the id the service assigned.
    ASSERT_TRUE(service::RegisterClientMachine(*os_, module_, "CUST", "PC", client, error)) << error;
  }
  EXPECT_EQ(Register(std::to_string(client)), 0);
  const json reports = State().at("lsp_reports");
  ASSERT_EQ(reports.size(), 1u);
  const json& r = reports[0];
  EXPECT_EQ(r.at("client"), client);
  // Three providers: the client's own, X and Y.
  EXPECT_EQ(r.at("count"), 3);
  EXPECT_EQ(r.at("lsps"), json::parse(R"j([
      {"name": "OVLSPProxy.dll", "description": "Orvalis LSP"},
      {"name": "x.dll", "description": "X"},
      {"name": "x.dll (PossiblePath)", "description": "Y"}])j"));
  EXPECT_NE(r.at("all_entries").get<std::string>().find("MSAFD Tcpip [TCP/IP]"), std::string::npos);
  EXPECT_NE(r.at("layered_over").get<std::string>(), "");
  EXPECT_TRUE(Logged("Adding x.dll (X) to checking list"));
  EXPECT_EQ(Calls().back(),
            "http " + std::string(service::ProductionServiceHost()) + "/checkLSPs.php");
  EXPECT_TRUE(machine_->boxes.empty());
}

// A verdicts answer without items, or without its array at all, is no
// verdict: logged as such, no dialog, no box, and the installation goes on.
// (The substitute service always answers one verdict per provider, so the
// answers come from a script here.)
TEST(CheckForInstalledLSPs, AnAnswerWithoutVerdictsOrWithoutItsArrayShowsNothing) {
  // A SOAP envelope wrapped around each scripted response body.
  const std::string envelope =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
      " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\""
      " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:ns1=\"urn:lsps\">"
      "<SOAP-ENV:Body>";
  const std::string end = "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
  const struct {
    const char* name;
    std::string response;
  } cases[] = {
      {"no return element", "<ns1:checkLSPsResponse/>"},
      {"an empty array",
       "<ns1:checkLSPsResponse><return xsi:type=\"SOAP-ENC:Array\""
       " SOAP-ENC:arrayType=\"ns1:ctCheckedLSP[0]\"/></ns1:checkLSPsResponse>"},
      {"a nil array", "<ns1:checkLSPsResponse><return xsi:nil=\"true\"/></ns1:checkLSPsResponse>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingPlatform machine(MakeMachine(2, 10, 0));
    ScriptedInternet net;
    net.chunk = 4096;
    net.answers["/checkLSPs.php"] = {200, "OK", envelope + c.response + end};
    // Scripted internet is layered over the machine's os and the scripted platform over that, so
    // network calls go to net while Winsock and dialogs stay scripted.
    WithInternet online(machine.os(), net);
    ScriptedPlatform os(online);
    os.winsock.AddLayered("Bluefin Web Guard", "c:\\BFWebGuard.dll");
    installer::ModuleState module;
    RecordBuilder b;
    b.Var("APPTITLE", "Orvalis Setup").Var("UNATTENDED", "0");
    EXPECT_EQ(installer::RunExport(os, module, b.record(), lsp::kCheckForInstalledLSPsShape,
                                   lsp::CheckForInstalledLSPsBody),
              -1);
    // "secure" shows the verdicts question went over HTTPS.
    EXPECT_TRUE(net.Called("Request POST /checkLSPs.php secure"));
    // All three answers must produce the same "Array is nil" debug line.
    EXPECT_NE(std::find(machine.debug.begin(), machine.debug.end(), "LSPs Checked. Array is nil"),
              machine.debug.end());
    // The streamed message is evaluated only when the expectation fails, so front() is called only
    // when a box exists.
    EXPECT_TRUE(machine.boxes.empty()) << machine.boxes.front().text;
    EXPECT_TRUE(os.dialogs.shown.empty());
  }
}

}  // namespace
}  // namespace ovsetup::testing
