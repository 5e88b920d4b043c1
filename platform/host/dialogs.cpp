/*
 * Runs a modal form of the simulated machine through the host's "form" port, as a conversation in
 * JSON. FormSession renders the form, its controls and any browser pages as UTF-8 JSON from the
 * machine's ANSI code page, and sends that state to the port. It parses the port's answer as one
 * action, checks it against the controls and applies it through the form's event handlers. Run
 * repeats this until a modal result is set, the port stops answering or too many actions were
 * taken, and then takes the cancel action. Browser controls fetch their pages with plain GET
 * requests through the machine's Internet layer.
 */
#include "platform/host/dialogs.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/host/form_action.h"
#include "platform/host/host_platform.h"
#include "platform/host/html_page.h"
#include "platform/host/machine.h"
#include "platform/internet.h"

namespace ovsetup::platform::host {
namespace {

using nlohmann::json;

// What the browser control says it is when it fetches a page.
constexpr char kBrowserAgent[] = "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.1)";
// Each ReadFile in Fetch asks for at most this many bytes, and it is also the size of the read
// buffer.
constexpr std::uint32_t kReadChunk = 64 * 1024;
// Names in messages are the user's own words, kept short.
constexpr std::size_t kMaxQuotedName = 80;

// These names appear in the view and in refusals such as "x is a button, not a check box". The
// return after the switch covers a value outside the enumeration.
const char* KindName(ControlKind kind) {
  switch (kind) {
    case ControlKind::kPanel: return "panel";
    case ControlKind::kLabel: return "label";
    case ControlKind::kMemo: return "memo";
    case ControlKind::kButton: return "button";
    case ControlKind::kEdit: return "edit";
    case ControlKind::kComboBox: return "combo box";
    case ControlKind::kCheckBox: return "check box";
    case ControlKind::kListView: return "list view";
    case ControlKind::kBrowser: return "browser";
  }
  return "control";
}

const char* AlignName(Align align) {
  switch (align) {
    case Align::kNone: return "none";
    case Align::kTop: return "top";
    case Align::kBottom: return "bottom";
    case Align::kLeft: return "left";
    case Align::kRight: return "right";
    case Align::kClient: return "client";
  }
  return "none";
}

// Flags come out in a fixed order, left, top, right, bottom: kAnchorLeft|kAnchorBottom gives
// ["left","bottom"], and zero gives an empty array.
json Anchors(std::uint8_t anchors) {
  json out = json::array();
  if (anchors & kAnchorLeft) out.push_back("left");
  if (anchors & kAnchorTop) out.push_back("top");
  if (anchors & kAnchorRight) out.push_back("right");
  if (anchors & kAnchorBottom) out.push_back("bottom");
  return out;
}

// The cut counts bytes: a 100-byte name becomes its first 80 bytes plus "...", while an 80-byte
// name is quoted whole.
std::string Quoted(std::string_view name) {
  std::string cut(name.substr(0, kMaxQuotedName));
  if (cut.size() < name.size()) cut += "...";
  return "'" + cut + "'";
}

// Letters compared without case, the accelerator's '&' left out.
std::string CaptionKey(std::string_view caption) {
  // "&OK" and "ok" give the same key "ok", so a caption can be named as the user reads it.
  std::string key;
  for (char c : caption) {
    if (c == '&') continue;
    key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return key;
}

// The whole text must be decimal digits: "3" gives 3, while "", "3a", "-1" and a value too large
// for size_t give nothing.
std::optional<std::size_t> NumberOf(std::string_view text) {
  std::size_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// The page a browser control shows.
struct BrowserPage {
  // The address asked for, kept even when the fetch failed.
  std::string url;
  // Stays 0 when no request was sent or the status query failed.
  std::uint32_t status = 0;
  std::string error;  // why the page could not be had; the page then says it
  HtmlPage page;
  std::string stopped;  // the last address the form would not let it go to
};

// One session per ShowModal. It holds references to the platform, the form and its handlers, so
// all three must outlive it.
class FormSession {
 public:
  FormSession(HostPlatform& os, Form& form, FormEvents& events)
      : os_(os), form_(form), events_(events) {
    const Machine* m = os_.CurrentMachine();
    // Without a current machine, text is read as code page 1252.
    code_page_ = m != nullptr ? m->ansi_code_page : 1252;
  }

  // Returns the form's modal_result. An exception from a handler still ends with a "closed"
  // message to the port, and then propagates.
  int Run() {
    try {
      form_.modal_result = kMrNone;
      events_.OnShow(form_);
      AfterEvent();
      // The loop condition stops the initial navigation as soon as a handler has closed the form.
      for (std::size_t i = 0; i < form_.controls.size() && form_.modal_result == kMrNone; ++i) {
        if (form_.controls[i].kind == ControlKind::kBrowser &&
            !form_.controls[i].location.empty()) {
          Navigate(i, form_.controls[i].location);
        }
      }
      std::string last_action;
      if (form_.modal_result == kMrNone) {
        // The first question carries no action; each later one reports the last action and whether
        // it was applied.
        std::optional<std::string> answer = Ask("shown", {}, {});
        int taken = 0;
        while (form_.modal_result == kMrNone) {
          // The count goes up before an answer is applied, so the answer that takes it past
          // kMaxFormActions is not applied and the cancel action is taken instead. Having no
          // answer at all, because there is no port or the port gave none, also cancels.
          if (!answer || ++taken > kMaxFormActions) {
            last_action = TakeCancelAction();
            break;
          }
          std::string message;
          FormAction action;
          const bool applied = Take(*answer, &action, &last_action, &message);
          // An action that closed the form is not answered with "changed"; it is reported in the
          // "closed" message as last_action.
          if (form_.modal_result != kMrNone) break;
          answer = Ask(applied ? "changed" : "refused", last_action, message);
        }
      }
      // OnClose runs before the port hears "closed", so the final view shows whatever the handler
      // left.
      events_.OnClose(form_);
      Tell("closed", last_action, {});
      return form_.modal_result;
    } catch (const std::exception& e) {
      // The form's own code failed: the port hears that the form is gone.
      Tell("closed", {}, std::string("the form's code failed: ") + e.what());
      // The caller still sees the handler's exception.
      throw;
    }
  }

 private:
  // Form text is stored in the machine's ANSI code page; everything sent to the port goes through
  // this.
  std::string Utf8(std::string_view ansi) const { return AnsiToUtf8(ansi, code_page_); }

  // ---------------------------------------------------------------- the view

  json PageView(const BrowserPage& p) const {
    json page;
    page["url"] = p.url;
    page["status"] = p.status;
    // A failed fetch is shown as an error page with a fixed title, the reason as its text and no
    // links, so Follow finds nothing to follow on it.
    if (!p.error.empty()) {
      page["error"] = Utf8(p.error);
      page["title"] = "The page cannot be displayed";
      page["text"] = Utf8(p.error);
      page["links"] = json::array();
    } else {
      page["title"] = p.page.title;
      page["text"] = p.page.text;
      json links = json::array();
      for (std::size_t i = 0; i < p.page.links.size(); ++i) {
        links.push_back({{"index", i}, {"text", p.page.links[i].text},
                         {"url", p.page.links[i].url}});
      }
      page["links"] = std::move(links);
      // True when the body reached kMaxBrowserPage and the rest was not read.
      page["cut"] = p.page.cut;
    }
    // Reported alongside the page, which stays the one shown before the refused navigation.
    if (!p.stopped.empty()) page["stopped"] = Utf8(p.stopped);
    return page;
  }

  json ControlView(const Control& c) const {
    json v;
    v["kind"] = KindName(c.kind);
    v["name"] = Utf8(c.name);
    v["parent"] = Utf8(c.parent);
    // A password edit shows one password character per byte of its text: "abc" with '*' shows
    // "***". Only the mask is sent, never the text.
    const bool masked = c.kind == ControlKind::kEdit && c.password_char != 0;
    v["text"] = masked ? Utf8(std::string(c.text.size(), c.password_char)) : Utf8(c.text);
    v["bounds"] = {{"left", c.bounds.left}, {"top", c.bounds.top},
                   {"width", c.bounds.width}, {"height", c.bounds.height}};
    v["align"] = AlignName(c.align);
    v["anchors"] = Anchors(c.anchors);
    v["enabled"] = c.enabled;
    v["visible"] = c.visible;
    v["colour"] = ColourName(c.colour);
    v["font_colour"] = ColourName(c.font_colour);
    v["bold"] = c.bold;
    v["font_height"] = c.font_height;
    v["word_wrap"] = c.word_wrap;
    v["border"] = c.border;
    v["border_width"] = c.border_width;
    v["bevel"] = c.bevel;
    switch (c.kind) {
      case ControlKind::kButton:
        v["default"] = c.is_default;
        v["cancel"] = c.is_cancel;
        v["modal_result"] = c.modal_result;
        break;
      case ControlKind::kEdit:
        v["masked"] = masked;
        v["password_char"] = masked ? Utf8(std::string(1, c.password_char)) : "";
        break;
      case ControlKind::kComboBox: {
        json items = json::array();
        for (std::size_t i = 0; i < c.items.size(); ++i) {
          items.push_back({{"index", i}, {"text", Utf8(c.items[i].text)}, {"tag", c.items[i].tag}});
        }
        v["items"] = std::move(items);
        v["item_index"] = c.item_index;
        // dropped_ is cleared before each action is applied, so only lists opened by the handlers
        // of the latest action show as opened.
        v["list_opened"] = dropped_.count(c.name) != 0;
        break;
      }
      case ControlKind::kCheckBox:
        v["checked"] = c.checked;
        break;
      case ControlKind::kListView: {
        json columns = json::array();
        for (const ListColumn& col : c.columns) {
          columns.push_back(
              {{"caption", Utf8(col.caption)}, {"auto_size", col.auto_size}, {"width", col.width}});
        }
        v["columns"] = std::move(columns);
        json rows = json::array();
        for (std::size_t r = 0; r < c.rows.size(); ++r) {
          const int row = static_cast<int>(r);
          const bool selected = row == c.selected_row;
          json cells = json::array();
          for (std::size_t k = 0; k < c.rows[r].size(); ++k) {
            // The first cell takes its colour from ItemTextColour, which is told whether the row
            // is selected. Every other cell asks SubItemTextColour with its column number k.
            const Colour colour =
                k == 0 ? events_.ItemTextColour(form_, c, row, selected)
                       : events_.SubItemTextColour(form_, c, row, static_cast<int>(k));
            cells.push_back({{"text", Utf8(c.rows[r][k])}, {"colour", ColourName(colour)}});
          }
          rows.push_back({{"index", r}, {"selected", selected}, {"cells", std::move(cells)}});
        }
        v["rows"] = std::move(rows);
        v["selected_row"] = c.selected_row;
        v["read_only"] = c.read_only;
        break;
      }
      case ControlKind::kBrowser: {
        v["location"] = Utf8(c.location);
        auto it = pages_.find(c.name);
        // Null until Navigate has stored a page or a refused address for this control.
        v["page"] = it != pages_.end() ? PageView(it->second) : json(nullptr);
        break;
      }
      case ControlKind::kPanel:
      case ControlKind::kLabel:
      case ControlKind::kMemo:
        break;
    }
    return v;
  }

  json FormView() const {
    json f;
    f["name"] = Utf8(form_.name);
    f["class"] = Utf8(form_.class_name);
    f["caption"] = Utf8(form_.caption);
    f["width"] = form_.width;
    f["height"] = form_.height;
    f["client_size"] = form_.client_size;
    // Any position, border or state other than the one named shows as the default text.
    f["position"] = form_.position == FormPosition::kScreenCenter ? "screen center" : "default";
    f["border"] = form_.border == FormBorder::kDialog ? "dialog" : "sizeable";
    f["state"] = form_.state == FormState::kMaximised ? "maximised" : "normal";
    f["colour"] = ColourName(form_.colour);
    f["font"] = {{"name", Utf8(form_.font_name)}, {"height", form_.font_height}};
    f["show_icon"] = form_.show_icon;
    f["busy"] = form_.busy;
    f["modal_result"] = form_.modal_result;
    json controls = json::array();
    for (const Control& c : form_.controls) controls.push_back(ControlView(c));
    f["controls"] = std::move(controls);
    return f;
  }

  // The state is one of "shown", "changed", "refused" or "closed", and modal_result is included
  // only in "closed". cancel_action tells the port what giving no answer will do. The replace
  // handler makes dump substitute invalid UTF-8 instead of throwing.
  std::string State(const char* state, const std::string& action,
                    const std::string& message) const {
    json s;
    s["state"] = state;
    // Actions and messages are in UTF-8 already: they are the user's words.
    if (!action.empty()) s["action"] = action;
    if (!message.empty()) s["message"] = message;
    if (std::string_view(state) == "closed") s["modal_result"] = form_.modal_result;
    s["cancel_action"] = CancelAction();
    s["form"] = FormView();
    return s.dump(-1, ' ', false, json::error_handler_t::replace);
  }

  // Gives nothing when the machine has no form port, which Run treats as the user cancelling.
  std::optional<std::string> Ask(const char* state, const std::string& action,
                                 const std::string& message) {
    const HostPorts& ports = os_.Ports();
    if (!ports.form) return std::nullopt;
    return ports.form(State(state, action, message));
  }

  // Same message as Ask, but any reply is ignored.
  void Tell(const char* state, const std::string& action, const std::string& message) {
    const HostPorts& ports = os_.Ports();
    if (ports.form) (void)ports.form(State(state, action, message));
  }

  // ---------------------------------------------------------------- actions

  std::optional<std::size_t> IndexOf(const std::string& name) const {
    // Exact, case-sensitive match on the ANSI name; the first control with the name wins.
    for (std::size_t i = 0; i < form_.controls.size(); ++i) {
      if (form_.controls[i].name == name) return i;
    }
    return std::nullopt;
  }

  // Whether the user can reach the control: it and every panel it sits in
  // shown and enabled.
  bool Usable(std::size_t index, std::string* why) const {
    // Walks up the parent chain from the control itself. The walk ends at a control without a
    // parent or where Find gives null. The depth limit of controls.size()+1 steps ends a chain
    // whose parent names loop back, and such a chain counts as usable.
    const Control* c = &form_.controls[index];
    const std::string& name = c->name;
    for (std::size_t depth = 0; c != nullptr && depth <= form_.controls.size(); ++depth) {
      // Names the panel at fault, so a disabled parent gives "OK is disabled (it sits in Panel1)".
      const std::string where = c->name == name ? "" : " (it sits in " + c->name + ")";
      if (!c->visible) {
        *why = Utf8(name) + " is hidden" + Utf8(where);
        return false;
      }
      if (!c->enabled) {
        *why = Utf8(name) + " is disabled" + Utf8(where);
        return false;
      }
      if (c->parent.empty()) break;
      c = form_.Find(c->parent);
    }
    return true;
  }

  // A control by name, or (for buttons and check boxes) by caption.
  std::optional<std::size_t> Lookup(const std::string& utf8, bool by_caption,
                                    std::string* message) const {
    // The exact name is tried first. Then, for buttons and check boxes only, the caption is
    // compared without case and without '&', so "ok" finds "&OK". A name that cannot be written in
    // the code page falls through to "no control".
    std::string ansi;
    if (Utf8ToAnsi(utf8, code_page_, &ansi)) {
      if (auto i = IndexOf(ansi)) return i;
      if (by_caption) {
        const std::string key = CaptionKey(ansi);
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < form_.controls.size(); ++i) {
          const Control& c = form_.controls[i];
          if ((c.kind == ControlKind::kButton || c.kind == ControlKind::kCheckBox) &&
              CaptionKey(c.text) == key) {
            found.push_back(i);
          }
        }
        // One match is taken. Two or more are refused, because pressing an arbitrary one of them
        // would be a guess.
        if (found.size() == 1) return found[0];
        if (found.size() > 1) {
          *message = Quoted(utf8) + " is the caption of more than one control: name one";
          return std::nullopt;
        }
      }
    }
    *message = "the form has no control " + Quoted(utf8);
    return std::nullopt;
  }

  bool Want(std::size_t index, std::initializer_list<ControlKind> kinds, const char* what,
            std::string* message) const {
    // The kind is checked before reachability, so a wrong kind is reported even when the control
    // is also hidden.
    const Control& c = form_.controls[index];
    if (std::find(kinds.begin(), kinds.end(), c.kind) == kinds.end()) {
      *message = Utf8(c.name) + " is a " + KindName(c.kind) + ", not " + what;
      return false;
    }
    return Usable(index, message);
  }

  // The shown form of an action: a password typed is masked.
  std::string Shown(const FormAction& action) const {
    // A typed password is masked with the length it has in the code page. For example, "pässword"
    // is 9 UTF-8 bytes but 8 bytes in CP1252, so it shows as 8 mask characters. Text that cannot
    // be converted is counted in UTF-8 bytes instead.
    if (action.kind == FormActionKind::kType) {
      std::string ansi;
      if (Utf8ToAnsi(action.control, code_page_, &ansi)) {
        if (auto i = IndexOf(ansi); i && form_.controls[*i].kind == ControlKind::kEdit &&
                                    form_.controls[*i].password_char != 0) {
          std::string typed;
          const std::size_t length = Utf8ToAnsi(action.value, code_page_, &typed)
                                         ? typed.size()
                                         : action.value.size();
          return FormatFormAction(action,
                                  Utf8(std::string(length, form_.controls[*i].password_char)));
        }
      }
    }
    return FormatFormAction(action);
  }

  // Reads and applies one answer; false with a message when it is refused.
  bool Take(const std::string& answer, FormAction* action, std::string* shown,
            std::string* message) {
    // Cleared first, so an answer that does not parse is refused with no action shown.
    shown->clear();
    if (!ParseFormAction(answer, action, message)) return false;
    *shown = Shown(*action);
    // Cleared only after the answer parses, so a garbled answer keeps the previous list state.
    dropped_.clear();
    if (!Apply(*action, message)) return false;
    return true;
  }

  // Fills message when the text cannot be written in the machine's code page.
  bool ValueInAnsi(const std::string& utf8, std::string* ansi, std::string* message) const {
    if (Utf8ToAnsi(utf8, code_page_, ansi)) return true;
    *message = "the text cannot be written in the machine's code page " +
               std::to_string(code_page_);
    return false;
  }

  bool Apply(const FormAction& a, std::string* message) {
    switch (a.kind) {
      // "close" acts like the window's close box: the form ends with Cancel without calling any
      // handler.
      case FormActionKind::kClose:
        form_.modal_result = kMrCancel;
        return true;
      case FormActionKind::kPress: {
        auto i = Lookup(a.control, true, message);
        if (!i || !Want(*i, {ControlKind::kButton}, "a button", message)) return false;
        Press(*i);
        return true;
      }
      case FormActionKind::kEnter:
      case FormActionKind::kEscape: {
        // The first default button (for Enter) or cancel button (for Escape) in control order is
        // pressed. Escape without a cancel button closes with Cancel, while Enter without a
        // default button is refused.
        const bool enter = a.kind == FormActionKind::kEnter;
        std::optional<std::size_t> button;
        for (std::size_t i = 0; i < form_.controls.size() && !button; ++i) {
          const Control& c = form_.controls[i];
          if (c.kind == ControlKind::kButton && (enter ? c.is_default : c.is_cancel)) button = i;
        }
        if (!button) {
          if (enter) {
            *message = "the form has no default button";
            return false;
          }
          form_.modal_result = kMrCancel;
          return true;
        }
        // A button that exists but cannot be reached refuses Enter and Escape alike.
        if (!Usable(*button, message)) return false;
        Press(*button);
        // Escape ends the form even when the cancel button and its handler left no result.
        if (!enter && form_.modal_result == kMrNone) form_.modal_result = kMrCancel;
        return true;
      }
      case FormActionKind::kType: {
        auto i = Lookup(a.control, false, message);
        if (!i || !Want(*i, {ControlKind::kEdit, ControlKind::kComboBox}, "an edit or drop-down list",
                        message)) {
          return false;
        }
        std::string text;
        if (!ValueInAnsi(a.value, &text, message)) return false;
        Control& c = form_.controls[*i];
        // The whole text is replaced, not appended to.
        c.text = std::move(text);
        // Typed, not picked: no entry is chosen.
        if (c.kind == ControlKind::kComboBox) c.item_index = -1;
        events_.OnChange(form_, c);
        AfterEvent();
        return true;
      }
      case FormActionKind::kPick: {
        auto i = Lookup(a.control, false, message);
        if (!i || !Want(*i, {ControlKind::kComboBox}, "a drop-down list", message)) return false;
        Control& c = form_.controls[*i];
        std::string entry;
        std::optional<std::size_t> chosen;
        if (Utf8ToAnsi(a.value, code_page_, &entry)) {
          // Entry text is tried before an index, so with entries "2" and "5" the value "2" picks
          // entry 0, and "1" picks "5".
          for (std::size_t k = 0; k < c.items.size() && !chosen; ++k) {
            if (c.items[k].text == entry) chosen = k;
          }
        }
        if (!chosen) {
          if (auto n = NumberOf(a.value); n && *n < c.items.size()) chosen = n;
        }
        if (!chosen) {
          *message = Utf8(c.name) + " has no entry " + Quoted(a.value) + " (it has " +
                     std::to_string(c.items.size()) + ")";
          return false;
        }
        // Both the index and the text change before OnChange, so the handler sees the entry
        // chosen.
        c.item_index = static_cast<int>(*chosen);
        c.text = c.items[*chosen].text;
        events_.OnChange(form_, c);
        AfterEvent();
        return true;
      }
      case FormActionKind::kTick:
      case FormActionKind::kUntick: {
        const bool tick = a.kind == FormActionKind::kTick;
        auto i = Lookup(a.control, true, message);
        if (!i || !Want(*i, {ControlKind::kCheckBox}, "a check box", message)) return false;
        Control& c = form_.controls[*i];
        // A tick that would change nothing is refused and fires no handler.
        if (c.checked == tick) {
          *message = Utf8(c.name) + (tick ? " is ticked already" : " is not ticked");
          return false;
        }
        c.checked = tick;
        // The new state is set before OnClick, so the handler reads it.
        events_.OnClick(form_, c);
        AfterEvent();
        return true;
      }
      case FormActionKind::kSelect: {
        auto i = Lookup(a.control, false, message);
        if (!i || !Want(*i, {ControlKind::kListView}, "a list view", message)) return false;
        Control& c = form_.controls[*i];
        std::string caption;
        std::optional<std::size_t> row;
        if (Utf8ToAnsi(a.value, code_page_, &caption)) {
          // Rows are matched on their first cell, then by index. Selecting calls no handler.
          for (std::size_t r = 0; r < c.rows.size() && !row; ++r) {
            if (!c.rows[r].empty() && c.rows[r][0] == caption) row = r;
          }
        }
        if (!row) {
          if (auto n = NumberOf(a.value); n && *n < c.rows.size()) row = n;
        }
        if (!row) {
          *message = Utf8(c.name) + " has no row " + Quoted(a.value) + " (it has " +
                     std::to_string(c.rows.size()) + ")";
          return false;
        }
        c.selected_row = static_cast<int>(*row);
        return true;
      }
      case FormActionKind::kFollow:
        return Follow(a, message);
    }
    return false;
  }

  // Without a named control the form's only browser is used. A link is matched by address first,
  // then by text, then by index.
  bool Follow(const FormAction& a, std::string* message) {
    std::optional<std::size_t> browser;
    if (!a.control.empty()) {
      browser = Lookup(a.control, false, message);
      if (!browser) return false;
    } else {
      std::size_t count = 0;
      for (std::size_t i = 0; i < form_.controls.size(); ++i) {
        if (form_.controls[i].kind == ControlKind::kBrowser) {
          // The first browser is kept, but counting goes on so that a second one makes the action
          // refused.
          if (!browser) browser = i;
          ++count;
        }
      }
      if (count == 0) {
        *message = "the form has no browser";
        return false;
      }
      if (count > 1) {
        *message = "the form has " + std::to_string(count) + " browsers: name one";
        return false;
      }
    }
    // This also checks the kind of a browser named by the user, and the reachability of either.
    if (!Want(*browser, {ControlKind::kBrowser}, "a browser", message)) return false;
    const std::string& name = form_.controls[*browser].name;
    auto it = pages_.find(name);
    const std::vector<HtmlLink> none;
    const std::vector<HtmlLink>& links =
        it != pages_.end() && it->second.error.empty() ? it->second.page.links : none;
    std::optional<std::size_t> link;
    for (std::size_t k = 0; k < links.size() && !link; ++k) {
      if (links[k].url == a.value) link = k;
    }
    for (std::size_t k = 0; k < links.size() && !link; ++k) {
      if (links[k].text == a.value) link = k;
    }
    if (!link) {
      if (auto n = NumberOf(a.value); n && *n < links.size()) link = n;
    }
    if (!link) {
      *message = "the page has no link " + Quoted(a.value) + " (it has " +
                 std::to_string(links.size()) + ")";
      return false;
    }
    // Copied because Navigate replaces the page that owns `links`.
    const std::string url = links[*link].url;  // ASCII: the same in every code page
    Navigate(*browser, url);
    return true;
  }

  // OnClick runs first, and only when it left no result does the button's own modal_result apply.
  // The index is checked again because the handler has the form and may shrink its control list.
  void Press(std::size_t index) {
    events_.OnClick(form_, form_.controls[index]);
    AfterEvent();
    // The handler's own result stands; else the button's.
    if (form_.modal_result == kMrNone && index < form_.controls.size()) {
      form_.modal_result = form_.controls[index].modal_result;
    }
  }

  // The first cancel button that can be reached; one that is hidden or disabled, or sits in such a
  // panel, is passed over.
  std::optional<std::size_t> UsableCancelButton() const {
    for (std::size_t i = 0; i < form_.controls.size(); ++i) {
      const Control& c = form_.controls[i];
      if (c.kind == ControlKind::kButton && c.is_cancel) {
        std::string why;
        if (Usable(i, &why)) return i;
      }
    }
    return std::nullopt;
  }

  // Formats as a press of that button, or "close" when none can be reached.
  std::string CancelAction() const {
    if (auto i = UsableCancelButton()) {
      FormAction press{FormActionKind::kPress, Utf8(form_.controls[*i].name), {}};
      return FormatFormAction(press);
    }
    return "close";
  }

  // Presses the button through its handler, and Cancel stands if the handler set nothing.
  std::string TakeCancelAction() {
    const std::string action = CancelAction();
    dropped_.clear();
    if (auto i = UsableCancelButton()) Press(*i);
    if (form_.modal_result == kMrNone) form_.modal_result = kMrCancel;
    return action;
  }

  // Drop-down lists a handler asked to open: opened (shown as such) and the
  // request cleared.
  void AfterEvent() {
    // A handler opens a list by setting drop_down; here the request is cleared and the name
    // remembered for the view.
    for (Control& c : form_.controls) {
      if (c.drop_down) {
        c.drop_down = false;
        dropped_.insert(c.name);
      }
    }
  }

  // ---------------------------------------------------------------- the browser

  void Navigate(std::size_t index, const std::string& url) {
    // The name is copied and looked up again later because a handler may change the control list.
    const std::string name = form_.controls[index].name;
    const bool go = events_.OnBeforeNavigate(form_, form_.controls[index], url);
    AfterEvent();
    // A refusal only records the address; an entry is created if the control had no page, and any
    // page it had stays.
    if (!go) {
      pages_[name].stopped = url;
      return;
    }
    // A handler that closed the form stops the fetch.
    if (form_.modal_result != kMrNone) return;
    BrowserPage page;
    Fetch(url, &page);
    // The location changes only after the fetch, and only if the control still exists.
    if (auto i = IndexOf(name)) form_.controls[*i].location = url;
    pages_[name] = std::move(page);
  }

  // Takes the system's message for the code, else the Internet module's, trims trailing CR, LF and
  // spaces, and appends the code in parentheses. With neither message the text is "error (code)".
  std::string Describe(WinError code) {
    std::string text = SystemMessage(code);
    if (text.empty()) text = os_.Net().ModuleMessage(code);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
      text.pop_back();
    }
    if (text.empty()) text = "error";
    return text + " (" + std::to_string(code) + ")";
  }

  // Any failure is left in page->error rather than thrown, so the form is always shown with a
  // page.
  void Fetch(const std::string& url, BrowserPage* page) {
    page->url = url;
    Internet& net = os_.Net();
    CrackedUrl parts;
    if (net.CrackUrl(url, &parts) != kErrorSuccess ||
        (parts.scheme != kInternetSchemeHttp && parts.scheme != kInternetSchemeHttps)) {
      page->error = "The address " + url + " cannot be shown: only http and https pages can.";
      return;
    }
    // std::min keeps substr from throwing when an offset lies past the end; the text is then cut
    // or empty.
    const std::string host = url.substr(std::min(parts.host_offset, url.size()), parts.host_length);
    std::string path = url.substr(std::min(parts.path_offset, url.size()), parts.path_length);
    // The fragment is never sent, and an empty path becomes "/".
    if (const std::size_t hash = path.find('#'); hash != std::string::npos) path.resize(hash);
    if (path.empty()) path = "/";
    InternetHandle session = 0, connection = 0, request = 0;
    WinError e = net.Open(kBrowserAgent, kInternetOpenTypePreconfig, 0, &session);
    if (e == kErrorSuccess) {
      e = net.Connect(session, host, parts.port, "", "", kInternetServiceHttp, 0, 0, &connection);
    }
    if (e == kErrorSuccess) {
      // Every navigation fetches afresh and leaves nothing in the cache.
      std::uint32_t flags = kInternetFlagReload | kInternetFlagNoCacheWrite;
      if (parts.scheme == kInternetSchemeHttps) flags |= kInternetFlagSecure;
      e = net.OpenRequest(connection, "GET", path, {"*/*"}, flags, 0, &request);
    }
    if (e == kErrorSuccess) e = net.SendRequest(request, "", "");
    std::string body;
    if (e == kErrorSuccess) {
      // The status is asked for as a number in a 4-byte field.
      std::uint32_t status = 0, length = sizeof status;
      if (net.QueryInfo(request, kHttpQueryStatusCode | kHttpQueryFlagNumber, &status, &length,
                        nullptr) == kErrorSuccess) {
        page->status = status;
      }
      std::vector<char> buffer(kReadChunk);
      // Reading stops at kMaxBrowserPage bytes, a read error or a zero-length read. The last
      // request shrinks to the room left, so the body never exceeds the limit.
      while (body.size() < kMaxBrowserPage) {
        std::uint32_t read = 0;
        const auto want = static_cast<std::uint32_t>(
            std::min<std::size_t>(kReadChunk, kMaxBrowserPage - body.size()));
        e = net.ReadFile(request, buffer.data(), want, &read);
        if (e != kErrorSuccess || read == 0) break;
        body.append(buffer.data(), read);
      }
    }
    // Only the handles that were opened are closed, innermost first.
    if (request != 0) (void)net.CloseHandle(request);
    if (connection != 0) (void)net.CloseHandle(connection);
    if (session != 0) (void)net.CloseHandle(session);
    // A failure after some bytes arrived still shows what came.
    if (e != kErrorSuccess && body.empty()) {
      page->error = "The page at " + url + " cannot be displayed: " + Describe(e);
      return;
    }
    page->page = ReadHtmlPage(body, url);
    // A body of exactly the limit is marked cut too, since the reader cannot tell it apart.
    if (body.size() >= kMaxBrowserPage) page->page.cut = true;
  }

  HostPlatform& os_;
  Form& form_;
  FormEvents& events_;
  std::uint32_t code_page_ = 1252;
  // By control name, so a page outlives changes to the control list.
  std::map<std::string, BrowserPage> pages_;
  // Names of lists opened since the last action, shown as list_opened.
  std::set<std::string> dropped_;
};

}  // namespace

// Named colours first, then system colours by their low byte. Anything else is #RRGGBB with red in
// the low byte: 0x00FF8000 gives "#0080FF".
std::string ColourName(Colour colour) {
  switch (colour) {
    case kClDefault: return "default";
    case kClRed: return "red";
    case kClBlack: return "black";
    case kClWhite: return "white";
    case kClWindowText: return "window text";
    case kClWindow: return "window";
    case kClHighlightText: return "highlight text";
    case kClBtnFace: return "button face";
    case kSystemColour | 13: return "highlight";
    default: break;
  }
  // A high byte equal to kSystemColour marks an unnamed system colour, shown by its low byte.
  if ((colour & 0xFF000000u) == kSystemColour) {
    return "system colour " + std::to_string(colour & 0xFFu);
  }
  // Eight bytes hold "#", six hex digits and the terminating NUL.
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", colour & 0xFFu, (colour >> 8) & 0xFFu,
                (colour >> 16) & 0xFFu);
  return text;
}

// Always reports success; the form's result comes back through *modal_result, and a handler's
// exception passes through.
WinError HostDialogs::ShowModal(Form& form, FormEvents& events, int* modal_result) {
  FormSession session(owner_, form, events);
  *modal_result = session.Run();
  return kErrorSuccess;
}

}  // namespace ovsetup::platform::host
