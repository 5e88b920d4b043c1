// Forms on the simulated machine: the session that runs a form's events,
// takes the port's actions and answers the form's state, and the browser
// control over pages served on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/host/dialogs.h"
#include "platform/host/form_action.h"
#include "platform/host/host_platform.h"
#include "platform/host/html_page.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/test_machine.h"

namespace ovsetup::platform::host {
namespace {

using nlohmann::json;

// ---------------------------------------------------------------- fixtures

// A small login form: the kinds the library's dialogs use, with rules run
// on their events as the real forms' are.
Form LoginForm() {
  // Each reference that add returns points into f.controls, and a later push_back may reallocate
  // that vector. Every caller below therefore finishes with its reference before it calls add
  // again.
  Form f;
  f.name = "frmLogin";
  f.class_name = "TfrmLogin";
  f.caption = "Log in";
  f.width = 348;
  f.height = 298;
  f.border = FormBorder::kDialog;
  // add appends a control of the given kind, name and text, then hands back the stored copy so the
  // caller can set further fields on it.
  auto add = [&f](ControlKind kind, std::string name, std::string text) -> Control& {
    Control c;
    c.kind = kind;
    c.name = std::move(name);
    c.text = std::move(text);
    f.controls.push_back(std::move(c));
    return f.controls.back();
  };
  // The label is set to wrap; its reference is used once and then dropped.
  add(ControlKind::kLabel, "Label1", "Choose the account").word_wrap = true;
  Control& domain = add(ControlKind::kComboBox, "cbDomain", "");
  // The second member of each entry is its tag, which the state reports as "tag". The entry whose
  // text is "7" lets a test show that a pick matches an entry's text before its number: there are
  // only three entries, so index 7 could not match.
  domain.items = {{"CORP", 0}, {"LAB", 0}, {"7", 0}};
  add(ControlKind::kComboBox, "cbUser", "");
  // Setting a password character makes the session mask this edit's text in every state it sends
  // and in the typed action it echoes.
  add(ControlKind::kEdit, "edPassword", "").password_char = '*';
  // The '&' marks the accelerator. Actions may name this control by its caption in any letter case
  // and without the '&'.
  add(ControlKind::kCheckBox, "cbLocal", "Use the &local account");
  Control& ok = add(ControlKind::kButton, "btnOK", "OK");
  ok.is_default = true;
  ok.modal_result = kMrOk;
  // OK starts disabled, and only LoginEvents::OnClick on cbLocal enables it. Because of this,
  // "press btnOK" or "enter" is refused unless the tick comes first.
  ok.enabled = false;
  Control& cancel = add(ControlKind::kButton, "btnCancel", "Cancel");
  cancel.is_cancel = true;
  cancel.modal_result = kMrCancel;
  // The button has no modal result of its own, so only the handler setting form.modal_result can
  // end the form through it.
  add(ControlKind::kButton, "btnRetry", "Try again");  // closes through its handler
  // The panel is hidden, so btnInside, whose parent it is, counts as hidden and cannot be pressed,
  // even though its own visible flag is left unchanged.
  add(ControlKind::kPanel, "pnlHidden", "").visible = false;
  add(ControlKind::kButton, "btnInside", "Inside").parent = "pnlHidden";
  Control& list = add(ControlKind::kListView, "lvItems", "");
  // The list has two columns. The second column of each row, "Yes" or "No", is what the colour
  // callbacks test.
  list.columns = {{"Name", true, 0}, {"Conflicts", true, 0}};
  // Row 0 has "Yes" in its second cell and is drawn red; row 1 has "No" and is drawn black.
  list.rows = {{"a.dll", "Yes"}, {"b.dll", "No"}};
  return f;
}

// Records each event and runs the login form's rules.
class LoginEvents : public FormEvents {
 public:
  // The password is cleared on every show. As a result, a form shown again never starts with the
  // text typed last time.
  void OnShow(Form& form) override {
    seen.push_back("show");
    form.At("edPassword").text.clear();
  }
  // Each click is recorded as "click NAME". The OK button's enabled state follows cbLocal's
  // checked state, so an untick disables it again.
  void OnClick(Form& form, Control& control) override {
    seen.push_back("click " + control.name);
    if (control.name == "cbLocal") form.At("btnOK").enabled = control.checked;
    if (control.name == "btnRetry") form.modal_result = kMrRetry;
    // When cancel_sets_ignore is set, the cancel click replaces the button's kMrCancel with
    // kMrIgnore. The test below shows that the handler's value is the one ShowModal returns.
    if (control.name == "btnCancel" && cancel_sets_ignore) form.modal_result = kMrIgnore;
  }
  // Any change to cbDomain, whether picked or typed, replaces cbUser's entries with a single entry
  // tagged 1 and asks for its list to open. The session reports the open once, as list_opened, and
  // clears drop_down in the model afterwards.
  void OnChange(Form& form, Control& control) override {
    seen.push_back("change " + control.name + "=" + control.text);
    if (control.name == "cbDomain") {
      Control& user = form.At("cbUser");
      user.items = {{"<populate from domain>", 1}};
      user.drop_down = true;
    }
  }
  // A selected row takes the highlight text colour. Otherwise a row is red when its second cell is
  // "Yes" and black when it is not, so row 0 ("a.dll", "Yes") is red.
  Colour ItemTextColour(const Form&, const Control& list, int row, bool selected) override {
    if (selected) return kClHighlightText;
    return list.rows[static_cast<std::size_t>(row)][1] == "Yes" ? kClRed : kClBlack;
  }
  // The selection is ignored here, so a selected row's sub-items keep the red or black that their
  // second cell gives.
  Colour SubItemTextColour(const Form&, const Control& list, int row, int) override {
    return list.rows[static_cast<std::size_t>(row)][1] == "Yes" ? kClRed : kClBlack;
  }
  // The result is recorded as a number: kMrCancel gives "close 2" and kMrIgnore gives "close 5",
  // as the tests expect.
  void OnClose(Form& form) override {
    seen.push_back("close " + std::to_string(form.modal_result));
  }
  std::vector<std::string> seen;
  // This field is read only by OnClick on btnCancel, and it is false unless a test sets it.
  bool cancel_sets_ignore = false;
};

// A platform whose form port answers from a queue and keeps every state.
class DialogTest : public ::testing::Test {
 protected:
  // Every test starts on a simulated NT-platform machine with version 10.0.
  DialogTest() : os_(testing::MakeMachine(kVerPlatformWin32Nt, 10, 0)) {}

  // Answer fills the queue with the actions to give. The port records each state it receives, both
  // parsed and raw. It gives no answer to a "closed" state or when the queue is empty, and the
  // session then takes the cancel action. A closed state therefore never uses up a queued action.
  void Answer(std::vector<std::string> actions) {
    queue_.assign(actions.begin(), actions.end());
    // The machine's current ports are copied and only the form port is replaced, so every other
    // port stays as the machine had it.
    HostPorts ports = os_.os().Ports();
    ports.form = [this](const std::string& state) -> std::optional<std::string> {
      states.push_back(json::parse(state));
      raw.push_back(state);
      if (states.back()["state"] == "closed" || queue_.empty()) return std::nullopt;
      std::string next = queue_.front();
      queue_.pop_front();
      return next;
    };
    os_.os().SetPorts(ports);
  }

  // The result starts at -1, so a ShowModal that never writes it shows up in the test. The
  // session's return code is checked here so that each caller gets only the modal result.
  int Show(Form& form, FormEvents& events) {
    int result = -1;
    EXPECT_EQ(os_.os().Dlg().ShowModal(form, events, &result), kErrorSuccess);
    return result;
  }

  // Control searches one state's form.controls for a control by name and returns a pointer into
  // that state, or nullptr if no control has the name.
  const json* Control(const json& state, const std::string& name) {
    for (const json& c : state["form"]["controls"]) {
      if (c["name"] == name) return &c;
    }
    return nullptr;
  }

  testing::RecordingPlatform os_;
  // queue_ holds the actions still to give; a test can check its size afterwards to see how many
  // answers were used.
  std::deque<std::string> queue_;
  std::vector<json> states;
  // raw keeps each state exactly as the session wrote it, so tests can search the text itself for
  // secrets.
  std::vector<std::string> raw;
};

// ---------------------------------------------------------------- actions

TEST_F(DialogTest, WithoutAPortTheCancelButtonIsPressed) {
  // No Answer call installs a form port here, so the session takes the cancel action itself: it
  // clicks the cancel button, which raises that click, and the button's kMrCancel closes the form.
  // As LoginEvents records it, that result prints as 2.
  Form form = LoginForm();
  LoginEvents events;
  EXPECT_EQ(Show(form, events), kMrCancel);
  EXPECT_EQ(events.seen, (std::vector<std::string>{"show", "click btnCancel", "close 2"}));

  // Without a cancel button the window is closed: no click at all.
  Form bare = LoginForm();
  // With no button marked as cancel, the cancel action closes the window directly, so no click
  // event appears between show and close.
  bare.At("btnCancel").is_cancel = false;
  LoginEvents bare_events;
  EXPECT_EQ(Show(bare, bare_events), kMrCancel);
  EXPECT_EQ(bare_events.seen, (std::vector<std::string>{"show", "close 2"}));
}

TEST_F(DialogTest, APortWithNoMoreAnswersTakesTheCancelAction) {
  // One action is queued and then the queue runs dry. That gives three states: "shown", which
  // offers the cancel action, "changed" after the typing, and "closed" once the empty queue makes
  // the session take that cancel action.
  Answer({"type cbUser alex"});
  Form form = LoginForm();
  LoginEvents events;
  EXPECT_EQ(Show(form, events), kMrCancel);
  ASSERT_EQ(states.size(), 3u);
  EXPECT_EQ(states[0]["state"], "shown");
  EXPECT_EQ(states[0]["cancel_action"], "press btnCancel");
  EXPECT_EQ(states[1]["state"], "changed");
  EXPECT_EQ(states[2]["state"], "closed");
  EXPECT_EQ(states[2]["action"], "press btnCancel");
  EXPECT_EQ(states[2]["modal_result"], kMrCancel);
  // The model keeps what the user left.
  EXPECT_EQ(form.At("cbUser").text, "alex");
}

TEST_F(DialogTest, EachActionRaisesItsEventAndTheButtonsResultCloses) {
  struct Case {
    std::vector<std::string> actions;
    std::vector<std::string> events;  // after "show", before "close N"
    int result;
  };
  // The cases show the following. "enter" presses the default button, which works only after the
  // tick enables it. "escape" presses the cancel button. "close" ends the form with kMrCancel and
  // no click. A pick by number uses the position, so 0 gives CORP, unless an entry's text is that
  // number. Selecting a list row raises no event.
  const Case cases[] = {
      {{"tick cbLocal", "press btnOK"}, {"click cbLocal", "click btnOK"}, kMrOk},
      // By caption, without letter case or the accelerator's '&'.
      {{"tick \"use the local account\"", "press ok"}, {"click cbLocal", "click btnOK"}, kMrOk},
      {{"tick cbLocal", "enter"}, {"click cbLocal", "click btnOK"}, kMrOk},
      {{"tick cbLocal", "untick cbLocal", "escape"},
       {"click cbLocal", "click cbLocal", "click btnCancel"}, kMrCancel},
      {{"close"}, {}, kMrCancel},
      {{"press \"Try again\""}, {"click btnRetry"}, kMrRetry},
      {{"pick cbDomain LAB", "type cbUser bob", "type edPassword x", "press Cancel"},
       {"change cbDomain=LAB", "change cbUser=bob", "change edPassword=x", "click btnCancel"},
       kMrCancel},
      // An entry by number; an entry whose text is the number is found first.
      {{"pick cbDomain 0", "pick cbDomain 7", "close"},
       {"change cbDomain=CORP", "change cbDomain=7"}, kMrCancel},
      {{"select lvItems b.dll", "select lvItems 0", "close"}, {}, kMrCancel},
  };
  for (const Case& c : cases) {
    // The first action names the case in any failure message.
    SCOPED_TRACE(c.actions.front());
    // Answer resets the queue for each case, but states keeps growing, which is why it is cleared
    // at the end of every pass.
    Answer(c.actions);
    Form form = LoginForm();
    LoginEvents events;
    EXPECT_EQ(Show(form, events), c.result);
    std::vector<std::string> want{"show"};
    want.insert(want.end(), c.events.begin(), c.events.end());
    want.push_back("close " + std::to_string(c.result));
    EXPECT_EQ(events.seen, want);
    // Every action in these cases must be accepted, so no state may be "refused".
    for (const json& s : states) EXPECT_NE(s["state"], "refused") << s.dump();
    states.clear();
  }
}

TEST_F(DialogTest, PickAndTypeSetTheEntryAndAHandlerCanOpenAList) {
  // The queue holds a pick, a typed text and a close. The states are shown, changed, changed and
  // closed, four in all.
  Answer({"pick cbDomain LAB", "type cbDomain ELSE", "close"});
  Form form = LoginForm();
  LoginEvents events;
  Show(form, events);
  ASSERT_EQ(states.size(), 4u);
  // After the pick, cbDomain holds index 1 because LAB is its second entry. The handler's change
  // to cbUser appears in the same state as an opened list whose first entry carries tag 1.
  const json* domain = Control(states[1], "cbDomain");
  EXPECT_EQ((*domain)["item_index"], 1);
  EXPECT_EQ((*domain)["text"], "LAB");
  const json* user = Control(states[1], "cbUser");
  EXPECT_EQ((*user)["list_opened"], true);
  EXPECT_EQ((*user)["items"][0]["tag"], 1);
  EXPECT_FALSE(form.At("cbUser").drop_down);
  // Typed, not picked: no entry is chosen; the list is not opened again.
  EXPECT_EQ((*Control(states[2], "cbDomain"))["item_index"], -1);
  // Typed text that matches no chosen entry leaves item_index at -1, but the model keeps the text.
  EXPECT_EQ(form.At("cbDomain").text, "ELSE");
}

TEST_F(DialogTest, RefusedActionsSayWhyAndChangeNothing) {
  struct Case {
    const char* action;
    const char* message;  // a part of it
  };
  // "pick cbDomain 3" fails because no entry has the text "3" and there is no position 3 (indexes
  // run from 0 to 2). "untick" on an unticked box is refused. "follow" is refused because the form
  // has no browser. The last three fail to parse.
  const Case cases[] = {
      {"press btnOK", "btnOK is disabled"},
      {"press btnInside", "hidden"},
      {"press btnMissing", "no control 'btnMissing'"},
      {"type btnCancel x", "is a button, not an edit"},
      {"press edPassword", "not a button"},
      {"pick cbDomain NOWHERE", "no entry 'NOWHERE'"},
      {"pick cbDomain 3", "no entry '3'"},
      {"untick cbLocal", "is not ticked"},
      {"select lvItems 9", "no row '9'"},
      {"follow http://x/", "no browser"},
      {"jump", "not an action"},
      {"type cbUser", "expected type CONTROL TEXT"},
      {"type cbUser \"open", "quote is left open"},
  };
  // Each case has one action, which is refused, and then the queue runs dry. This always gives
  // three states: shown, refused and closed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    Answer({c.action});
    Form form = LoginForm();
    LoginEvents events;
    EXPECT_EQ(Show(form, events), kMrCancel);
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[1]["state"], "refused");
    // Only part of each message is checked, so its wording around that part may vary.
    EXPECT_NE(states[1]["message"].get<std::string>().find(c.message), std::string::npos)
        << states[1]["message"];
    // A refused action changes nothing: the refused state carries the same form as the shown
    // state.
    EXPECT_EQ(states[1]["form"], states[0]["form"]);
    // The refusal raises no event. Only the cancel action that follows the dry queue clicks
    // btnCancel.
    EXPECT_EQ(events.seen, (std::vector<std::string>{"show", "click btnCancel", "close 2"}));
    states.clear();
  }
}

TEST_F(DialogTest, EnterWithoutADefaultButtonIsRefusedAndEscapeWithoutACancelButtonCloses) {
  // With both flags cleared, "enter" has no button to press and is refused. "escape" then closes
  // the window without any click.
  Answer({"enter", "escape"});
  Form form = LoginForm();
  form.At("btnOK").is_default = false;
  form.At("btnCancel").is_cancel = false;
  LoginEvents events;
  EXPECT_EQ(Show(form, events), kMrCancel);
  EXPECT_EQ(states[1]["state"], "refused");
  EXPECT_EQ(states[1]["message"], "the form has no default button");
  EXPECT_EQ(events.seen, (std::vector<std::string>{"show", "close 2"}));
}

TEST_F(DialogTest, AHandlersModalResultStandsOverTheButtons) {
  // "escape" clicks btnCancel, and the handler then replaces kMrCancel with kMrIgnore.
  Answer({"escape"});
  Form form = LoginForm();
  LoginEvents events;
  events.cancel_sets_ignore = true;
  EXPECT_EQ(Show(form, events), kMrIgnore);
  EXPECT_EQ(events.seen, (std::vector<std::string>{"show", "click btnCancel", "close 5"}));
}

TEST_F(DialogTest, AFormClosedByItsShowHandlerIsNeverAskedAbout) {
  // OnShow here runs the usual rules and then sets a result, so the form is closed before any
  // action is asked for.
  struct ClosesAtOnce : LoginEvents {
    void OnShow(Form& form) override {
      LoginEvents::OnShow(form);
      form.modal_result = kMrAbort;
    }
  } events;
  Answer({"press btnCancel"});
  Form form = LoginForm();
  form.modal_result = kMrOk;  // left from an earlier showing: reset
  EXPECT_EQ(Show(form, events), kMrAbort);
  // The port sees only the closed state, so the one queued answer is never used.
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0]["state"], "closed");
  EXPECT_EQ(queue_.size(), 1u);
}

TEST_F(DialogTest, APortThatNeverLetsGoIsCutOff) {
  HostPorts ports = os_.os().Ports();
  int asked = 0;
  // Selecting row 0 is always accepted but raises no event and never closes the form. Only the
  // session's limit of kMaxFormActions actions ends it, and the form then takes the cancel result.
  ports.form = [&asked](const std::string&) -> std::optional<std::string> {
    ++asked;
    return std::string("select lvItems 0");
  };
  os_.os().SetPorts(ports);
  Form form = LoginForm();
  LoginEvents events;
  EXPECT_EQ(Show(form, events), kMrCancel);
  EXPECT_EQ(asked, kMaxFormActions + 2);  // shown, each action, closed
}

TEST_F(DialogTest, ATypedPasswordIsNeverInTheState) {
  const std::string secret = "s3cr\xC3\xA9t hunter";  // UTF-8, a blank inside
  // Both actions carry the secret in quotes; the second has a word after the quoted text. The
  // check over raw covers every state the port received, including the one that answers that
  // second action.
  Answer({"type edPassword \"" + secret + "\"", "type edPassword \"" + secret + "\" extra",
          "close"});
  Form form = LoginForm();
  LoginEvents events;
  Show(form, events);
  ASSERT_EQ(states.size(), 4u);
  for (const std::string& s : raw) {
    EXPECT_EQ(s.find("s3cr"), std::string::npos) << s;
    EXPECT_EQ(s.find("hunter"), std::string::npos) << s;
  }
  // One mask character for each character typed, as the screen shows it.
  EXPECT_EQ(states[1]["action"], "type edPassword *************");
  // Masking counts characters, not bytes. The secret is 15 bytes, but its two-byte UTF-8 sequence
  // counts as one character, which gives 13 mask characters.
  EXPECT_EQ((*Control(states[1], "edPassword"))["text"], "*************");
  EXPECT_EQ((*Control(states[1], "edPassword"))["masked"], true);
  // The model holds it in the machine's code page, for the form's code.
  EXPECT_EQ(form.At("edPassword").text, "s3cr\xE9t hunter");
}

TEST_F(DialogTest, ListRowsCarryTheColoursTheEventsDraw) {
  // Only row 0 is selected, so states[0] shows the colours without a selection and states[1] shows
  // them with one.
  Answer({"select lvItems a.dll", "close"});
  Form form = LoginForm();
  LoginEvents events;
  Show(form, events);
  // This helper collects the colour name of each cell in one row of lvItems in the given state.
  auto colours = [&](const json& state, int row) {
    std::vector<std::string> out;
    for (const json& cell : (*Control(state, "lvItems"))["rows"][row]["cells"]) {
      out.push_back(cell["colour"]);
    }
    return out;
  };
  // Row 0's second cell is "Yes", so both its item and its sub-item are red. Row 1's is "No", so
  // both are black.
  EXPECT_EQ(colours(states[0], 0), (std::vector<std::string>{"red", "red"}));
  EXPECT_EQ(colours(states[0], 1), (std::vector<std::string>{"black", "black"}));
  // Selected: the caption in the highlight text colour, the sub-item red still.
  EXPECT_EQ(colours(states[1], 0), (std::vector<std::string>{"highlight text", "red"}));
  EXPECT_EQ((*Control(states[1], "lvItems"))["rows"][0]["selected"], true);
  EXPECT_EQ((*Control(states[1], "lvItems"))["selected_row"], 0);
}

TEST_F(DialogTest, AFailingHandlerEndsTheFormAndThePortIsTold) {
  struct Faulty : LoginEvents {
    // The type is qualified with its namespace because, inside this test body, the plain name
    // Control would find DialogTest::Control first. At throws std::logic_error for a name that no
    // control has.
    void OnClick(Form& form, platform::Control&) override { (void)form.At("nothing"); }
  } events;
  Answer({"press btnCancel"});
  Form form = LoginForm();
  int result = 0;
  // The handler's exception passes out through ShowModal. Before that happens, the port is sent a
  // closed state whose message names the missing control.
  EXPECT_THROW((void)os_.os().Dlg().ShowModal(form, events, &result), std::logic_error);
  // Only two states occur: shown, then closed from the failure. The queued press is answered once
  // and never runs to its end.
  ASSERT_EQ(states.size(), 2u);
  EXPECT_EQ(states[1]["state"], "closed");
  EXPECT_NE(states[1]["message"].get<std::string>().find("nothing"), std::string::npos);
}

TEST(ColourName, NamesTheColoursAndWritesTheRestAsRgb) {
  EXPECT_EQ(ColourName(kClRed), "red");
  EXPECT_EQ(ColourName(kClBlack), "black");
  EXPECT_EQ(ColourName(kClHighlightText), "highlight text");
  EXPECT_EQ(ColourName(kClDefault), "default");
  // A colour with no name is written as #RRGGBB. The low byte is red, so 0x00336699 gives #996633.
  EXPECT_EQ(ColourName(0x00336699u), "#996633");
  // A value that carries the kSystemColour flag is named by its index: flag | 2 gives "system
  // colour 2".
  EXPECT_EQ(ColourName(kSystemColour | 2), "system colour 2");
}

// ---------------------------------------------------------------- actions as words

TEST(FormActionText, ReadsBackWhatItWrites) {
  // The round trip covers the following: a typed value holding quotes and a backslash, an empty
  // typed value, a tick by a caption that contains blanks, and follow given either a URL alone or
  // a control with a link's text.
  const FormAction actions[] = {
      {FormActionKind::kPress, "btnOK", ""},
      {FormActionKind::kEnter, "", ""},
      {FormActionKind::kEscape, "", ""},
      {FormActionKind::kClose, "", ""},
      {FormActionKind::kType, "edUser", "J \"Q\" Smith\\"},
      {FormActionKind::kType, "edUser", ""},
      {FormActionKind::kPick, "cbDomain", "3"},
      {FormActionKind::kTick, "Use the local account", ""},
      {FormActionKind::kUntick, "cbLocal", ""},
      {FormActionKind::kSelect, "lvLSPs", "x.dll"},
      {FormActionKind::kFollow, "", "http://continue/"},
      {FormActionKind::kFollow, "WebBrowser1", "Go on"},
  };
  // Each action is formatted and parsed back, and then kind, control and value must all match.
  for (const FormAction& a : actions) {
    const std::string text = FormatFormAction(a);
    SCOPED_TRACE(text);
    FormAction back;
    std::string error;
    ASSERT_TRUE(ParseFormAction(text, &back, &error)) << error;
    EXPECT_EQ(back.kind, a.kind);
    EXPECT_EQ(back.control, a.control);
    EXPECT_EQ(back.value, a.value);
  }
}

TEST(FormActionText, RefusesWhatIsNoActionWithoutQuotingTheText) {
  // The refused texts are: empty or blank text, a verb in the wrong letter case, too few or too
  // many words, and an unclosed quote. Each must give an error.
  const char* bad[] = {"", "   ", "Press btnOK", "press", "press a b", "enter now",
                       "type edPassword", "type edPassword \"hunter2", "pick cb", "follow",
                       "follow a b c", "select lv"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    // The action starts filled in, so the test can show that a failed parse leaves the caller's
    // action untouched.
    FormAction action{FormActionKind::kTick, "kept", "kept"};
    std::string error;
    EXPECT_FALSE(ParseFormAction(text, &action, &error));
    EXPECT_FALSE(error.empty());
    // Errors must not quote the input, so the unclosed password text "hunter2" must not show up in
    // them.
    EXPECT_EQ(error.find("hunter2"), std::string::npos);
    EXPECT_EQ(action.control, "kept");
  }
  std::string error;
  FormAction action;
  // The explicit length of 9 keeps the NUL in the text. Without it, the string would end after
  // "press a".
  EXPECT_FALSE(ParseFormAction(std::string("press a\0b", 9), &action, &error));
  // The text is one byte too long: "type e " plus kMaxFormActionLength characters.
  EXPECT_FALSE(ParseFormAction("type e " + std::string(kMaxFormActionLength, 'x'), &action,
                               &error));
  EXPECT_TRUE(IsFormActionVerb("follow"));
  // Verbs are matched in lower case only, so "YES" is not one.
  EXPECT_FALSE(IsFormActionVerb("YES"));
}

// ---------------------------------------------------------------- pages

TEST(HtmlPageReader, TitleTextAndLinksResolvedAgainstThePage) {
  // The page contains: a title with extra blanks, a style and a script whose anchor text must not
  // become a link, block elements that end lines, links that are absolute, relative, root-relative
  // and image-only, an href with surrounding blanks, non-ASCII bytes and a space in an href, and
  // an anchor with no href.
  const std::string html =
      "<html><head><title> The  check </title><style>p{}</style>"
      "<script>var a = '<a href=x>';</script></head><body>"
      "<h1>Providers</h1><p>Some  providers\n are   <b>unknown</b>.</p>"
      "<a href=\"http://continue/\">Continue</a> "
      "<a href='next.html?x=1#top'>Next  page</a>"
      "<a href=\"/root\"><img src=i.png></a>"
      "<a href=\"  https://cancel/  \">Cancel</a>"
      "<a href=\"d\xC3\xA9j\xC3\xA0 vu\">accents</a>"
      "<a name=anchor>no href</a></body></html>";
  // Relative links resolve against this page's folder, /dir/, and root-relative links against its
  // origin.
  const HtmlPage page = ReadHtmlPage(html, "http://127.0.0.1:8080/dir/page.html");
  EXPECT_EQ(page.title, "The check");
  EXPECT_EQ(page.text,
            "Providers\nSome providers are unknown.\nContinue Next pageCancelaccentsno href");
  // Five links remain. The anchor in the script and the anchor without an href are dropped,
  // although the second one's text still appears in the page text.
  ASSERT_EQ(page.links.size(), 5u);
  EXPECT_EQ(page.links[0].url, "http://continue/");
  EXPECT_EQ(page.links[0].text, "Continue");
  EXPECT_EQ(page.links[1].url, "http://127.0.0.1:8080/dir/next.html?x=1#top");
  EXPECT_EQ(page.links[1].text, "Next page");
  EXPECT_EQ(page.links[2].url, "http://127.0.0.1:8080/root");
  // A link with no text of its own takes its resolved URL as its text.
  EXPECT_EQ(page.links[2].text, "http://127.0.0.1:8080/root");
  EXPECT_EQ(page.links[3].url, "https://cancel/");
  // The non-ASCII bytes and the space are percent-encoded with upper-case hex, byte by byte.
  EXPECT_EQ(page.links[4].url, "http://127.0.0.1:8080/dir/d%C3%A9j%C3%A0%20vu");
  EXPECT_FALSE(page.cut);
}

TEST(HtmlPageReader, GarbageAndHostilePagesAreReadWithinBounds) {
  // 2000 links is more than kMaxHtmlLinks, so the link list must be cut and marked as cut.
  std::string many;
  for (int i = 0; i < 2000; ++i) many += "<a href=\"/l" + std::to_string(i) + "\">link</a>";
  std::string deep;
  for (int i = 0; i < 100000; ++i) deep += "<div>";
  deep += "<a href=deep>deep</a>";
  const std::string cases[] = {
      std::string("\0\xFF\xFE<a href=\0>x</a>", 16),
      "<a href=\"" + std::string(10000, 'a') + "\">long</a>",
      "<a href=\"http://[::1\">broken</a><a href=%%%>pct</a>",
      "<<<>>><a<a<a href=x",
      many,
      deep,
      std::string(3 << 20, 'x'),
  };
  for (const std::string& html : cases) {
    const HtmlPage page = ReadHtmlPage(html, "http://127.0.0.1/");
    // Every case must stay within the limits on link count, text length and URL length, whatever
    // bytes it holds.
    EXPECT_LE(page.links.size(), kMaxHtmlLinks);
    EXPECT_LE(page.text.size(), kMaxHtmlText + 4);
    for (const HtmlLink& link : page.links) EXPECT_LE(link.url.size(), kMaxHtmlUrl);
  }
  EXPECT_TRUE(ReadHtmlPage(many, "http://h/").cut);
  // Three mebibytes of plain text, 3 << 20 bytes, is more than the text limit, so the page is
  // marked cut.
  EXPECT_TRUE(ReadHtmlPage(std::string(3 << 20, 'x'), "http://h/").cut);
}

// ---------------------------------------------------------------- the browser

// Serves fixed pages on 127.0.0.1 until it goes, counting the requests.
class PageServer {
 public:
  // The thread starts only after the listener is open, so Serve never polls an unset socket.
  explicit PageServer(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {
    listener_ = testing::ListenOnLoopback(8, &port_);
    thread_ = std::thread([this] { Serve(); });
  }
  // Serve polls with a 50 ms timeout, so it sees stop_ within about that long. The listener is
  // closed only after join, when no thread is using it.
  ~PageServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }
  std::string Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // The list is copied out under the lock because Serve appends to it from its own thread.
  std::vector<std::string> requested() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requested_;
  }

 private:
  // Serve handles one request per connection. It reads until the blank line that ends the headers,
  // or until the peer stops sending. It then records the path and sends a complete reply before
  // closing the connection.
  void Serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      // A timeout or a poll error goes round the loop again, so that stop_ is checked.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      const std::size_t start = request.find(' ') + 1;
      // The path is the text between the first two spaces of the request line, so "GET /next
      // HTTP/1.1" gives "/next".
      const std::string path = request.substr(start, request.find(' ', start) - start);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requested_.push_back(path);
      }
      auto it = pages_.find(path);
      // A path with no page gets a 404 whose body still has a title, so the browser still has a
      // page to read.
      const std::string body = it != pages_.end() ? it->second : "<title>Not here</title>";
      // Content-Length and Connection: close together tell the client where the reply ends.
      const std::string reply = std::string("HTTP/1.1 ") +
                                (it != pages_.end() ? "200 OK" : "404 Not Found") +
                                "\r\nContent-Type: text/html\r\nContent-Length: " +
                                std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" +
                                body;
      std::size_t sent = 0;
      // write may send only part of the reply, so the loop continues from where the previous write
      // stopped.
      while (sent < reply.size()) {
        const ssize_t n = ::write(client, reply.data() + sent, reply.size() - sent);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::close(client);
    }
  }

  // pages_ is fixed once the constructor finishes, so Serve reads it without the lock.
  std::map<std::string, std::string> pages_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  // requested_ is guarded by mutex_: it is written by Serve and read through requested().
  std::vector<std::string> requested_;
};

// BrowserForm builds a maximised form whose single browser control fills it and starts at the
// given location.
Form BrowserForm(const std::string& location) {
  Form f;
  f.name = "frmPage";
  f.class_name = "TfrmPage";
  f.caption = "Page";
  f.state = FormState::kMaximised;
  Control browser;
  browser.kind = ControlKind::kBrowser;
  browser.name = "WebBrowser1";
  browser.align = Align::kClient;
  browser.location = location;
  f.controls.push_back(browser);
  return f;
}

// The link protocol of a page that ends the dialog: http://continue/ and
// http://cancel/ close it instead of being fetched.
class PageEvents : public FormEvents {
 public:
  bool OnBeforeNavigate(Form& form, Control&, const std::string& url) override {
    asked.push_back(url);
    if (url == "http://continue/") form.modal_result = kMrOk;
    if (url == "http://cancel/") form.modal_result = kMrCancel;
    return form.modal_result == kMrNone;
  }
  std::vector<std::string> asked;
};

TEST_F(DialogTest, TheBrowserFetchesThePageOffersItsLinksAndFollowsThem) {
  PageServer server({{"/start", "<title>Start</title><p>Go on?</p>"
                                "<a href=next>Next</a><a href=\"http://continue/\">Yes</a>"
                                "<a href=\"https://cancel/\">Secure no</a>"},
                     {"/next", "<title>Second</title><a href=\"/start\">Back</a>"}});
  // "follow Next" picks the link by its text and loads /next. "follow 0" takes that page's first
  // link back to /start. "follow missing" is refused. The last action names a URL, and the handler
  // ends the form with it instead of loading it.
  Answer({"follow Next", "follow 0", "follow missing", "follow http://continue/"});
  Form form = BrowserForm(server.Url("/start"));
  PageEvents events;
  EXPECT_EQ(Show(form, events), kMrOk);
  // Asked before every navigation, the first included.
  EXPECT_EQ(events.asked, (std::vector<std::string>{server.Url("/start"), server.Url("/next"),
                                                    server.Url("/start"), "http://continue/"}));
  // Only three fetches reach the server, because the handler's URL is never requested.
  EXPECT_EQ(server.requested(), (std::vector<std::string>{"/start", "/next", "/start"}));
  const json& page = (*Control(states[0], "WebBrowser1"))["page"];
  EXPECT_EQ(page["title"], "Start");
  EXPECT_EQ(page["status"], 200);
  // The title is left out of the page text, and the three link texts run together with no
  // separator.
  EXPECT_EQ(page["text"], "Go on?\nNextYesSecure no");
  ASSERT_EQ(page["links"].size(), 3u);
  EXPECT_EQ(page["links"][0]["url"], server.Url("/next"));
  EXPECT_EQ(page["links"][2]["url"], "https://cancel/");
  EXPECT_EQ((*Control(states[1], "WebBrowser1"))["location"], server.Url("/next"));
  EXPECT_EQ((*Control(states[1], "WebBrowser1"))["page"]["title"], "Second");
  // states[3] answers "follow missing", since states 1 and 2 are the two pages loaded.
  EXPECT_EQ(states[3]["state"], "refused");
  // The navigation that closed the form was stopped, so the location stays on the last page
  // loaded.
  EXPECT_EQ(form.At("WebBrowser1").location, server.Url("/start"));
}

TEST_F(DialogTest, APageThatCannotBeHadIsAnErrorPageNotAFailure) {
  int closed_port = 0;
  {
    // The server is made and destroyed inside this block. Its port then has no listener, and a
    // connection to it fails.
    PageServer gone({});
    closed_port = gone.port();
  }
  // The cases are: a refused connection, a scheme the browser does not fetch, and a name under the
  // reserved .test domain, which does not resolve.
  for (const std::string& url :
       {"http://127.0.0.1:" + std::to_string(closed_port) + "/", std::string("ftp://h/x"),
        std::string("http://unrouted.example.test/")}) {
    SCOPED_TRACE(url);
    // No answers are queued, so each form is cancelled right after its shown state has been
    // checked.
    Answer({});
    Form form = BrowserForm(url);
    PageEvents events;
    EXPECT_EQ(Show(form, events), kMrCancel);
    const json& page = (*Control(states[0], "WebBrowser1"))["page"];
    EXPECT_EQ(page["title"], "The page cannot be displayed");
    EXPECT_FALSE(page["error"].get<std::string>().empty());
    EXPECT_EQ(page["links"].size(), 0u);
    states.clear();
  }
}

TEST_F(DialogTest, AHostilePageIsShownWithinItsBounds) {
  // The page has a 5000-character title, 3000 links, and a final quote that is never closed before
  // 2 MiB of bytes.
  std::string hostile = "<title>" + std::string(5000, 'T') + "</title>";
  for (int i = 0; i < 3000; ++i) hostile += "<a href=\"/x" + std::to_string(i) + "\">x</a><br>";
  hostile += "<div>\x01\xFF<<a href='";
  hostile += std::string(2 << 20, 'z');
  PageServer server({{"/", hostile}});
  // Link 499 lies within the kept links, so following it loads /x499 and produces a changed state.
  Answer({"follow 499", "close"});
  Form form = BrowserForm(server.Url("/"));
  PageEvents events;
  Show(form, events);
  const json& page = (*Control(states[0], "WebBrowser1"))["page"];
  EXPECT_EQ(page["links"].size(), kMaxHtmlLinks);
  EXPECT_EQ(page["cut"], true);
  // The title is cut to its limit, with a few bytes allowed beyond kMaxHtmlTitle.
  EXPECT_LE(page["title"].get<std::string>().size(), kMaxHtmlTitle + 4);
  EXPECT_EQ(states[1]["state"], "changed");
  EXPECT_EQ(events.asked.back(), server.Url("/x499"));
}

}  // namespace
}  // namespace ovsetup::platform::host
