// The deployer login: the dialog's model and its enabling rules, the user
// list filled with the domain's administrators, the password proof and the
// right to log on as a service, and GetDeployerLoginDetails with what it
// writes back. The network, the account rights and the security package are
// fakes that answer as a small domain would; the dialogs do what a script of
// user actions says, as the platform's do.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "installer/failure.h"
#include "installer/text.h"
#include "installer/uWise.h"
#include "service/ServiceLogin.h"
#include "service/deployer_exports.h"
#include "service/domain_privilege.h"
#include "tests/support/default_machine.h"
#include "tests/support/forwarding_platform.h"
#include "tests/support/record_builder.h"
#include "tests/support/test_machine.h"

namespace ovsetup::testing {
namespace {

using namespace platform;
using service::TfrmServiceLogin;

// ---- The fakes ---------------------------------------------------------------

std::string WithoutBackslashes(std::string_view server) {
  while (!server.empty() && server.front() == '\\') server.remove_prefix(1);
  // The loop above strips every leading backslash, so a server passed as \\NAME matches a
  // controller stored as NAME.
  return std::string(server);
}

// A network of domains, their controllers and accounts.
class FakeNetApi final : public NetworkManagement {
 public:
  // One account of a fake domain; privilege and kind default to an ordinary user with a normal
  // account. An empty password is one no logon can prove, since AcceptSecurityContext refuses it.
  struct Account {
    std::string name;
    std::uint32_t privilege = kUserPrivUser;
    std::uint32_t kind = kFilterNormalAccount;
    std::string password;
  };
  // A domain with an empty controller is still listed by ServerEnum. GetDCName fails for it with
  // kNerrDCNotFound, and no UserEnum or UserGetPrivilege call can reach its accounts.
  struct Domain {
    std::string name, controller;
    std::vector<Account> accounts;
  };
  std::vector<Domain> domains;
  // When set to anything but success, ServerEnum returns it before touching the names.
  WinError server_enum_error = kNerrSuccess;
  // The privilege of this account cannot be read.
  std::string unreadable_account;
  // Each call is kept as one text line in the formats built below, which the tests search whole or
  // by prefix.
  std::vector<std::string> calls;
  // Called on every call, to look at the form meanwhile.
  std::function<void()> on_call;

  // Names are compared without regard to ASCII case; the first domain that matches wins.
  const Domain* FindDomain(std::string_view name) const {
    for (const Domain& d : domains) {
      if (installer::SameTextAscii(d.name, name)) return &d;
    }
    return nullptr;
  }
  // Maps a server name back to its domain by comparing it, backslashes stripped, with each
  // non-empty controller name. This is how UserEnum and UserGetPrivilege choose whose accounts to
  // answer from.
  const Domain* FindController(std::string_view server) const {
    for (const Domain& d : domains) {
      if (!d.controller.empty() &&
          installer::SameTextAscii(d.controller, WithoutBackslashes(server))) {
        return &d;
      }
    }
    return nullptr;
  }

  // Lists every domain whatever the server, type and domain arguments are; those are only
  // recorded.
  WinError ServerEnum(std::string_view server, std::uint32_t type, std::string_view domain,
                      std::vector<std::string>* names) override {
    Seen("ServerEnum '" + std::string(server) + "' " + std::to_string(type) + " '" +
         std::string(domain) + "'");
    if (server_enum_error != kNerrSuccess) return server_enum_error;
    names->clear();
    for (const Domain& d : domains) names->push_back(d.name);
    return kNerrSuccess;
  }
  // Answers with the controller name prefixed by two backslashes. That is the form the tests then
  // expect UserEnum to be called with.
  WinError GetDCName(std::string_view server, std::string_view domain,
                     std::string* controller) override {
    Seen("GetDCName '" + std::string(server) + "' " + std::string(domain));
    const Domain* d = FindDomain(domain);
    if (d == nullptr || d->controller.empty()) return kNerrDCNotFound;
    *controller = "\\\\" + d->controller;
    return kNerrSuccess;
  }
  // An account is listed when its kind shares a bit with the filter, so a workstation trust
  // account is left out of a normal-account listing.
  WinError UserEnum(std::string_view server, std::uint32_t filter,
                    std::vector<std::string>* names) override {
    Seen("UserEnum " + std::string(server) + " " + std::to_string(filter));
    const Domain* d = FindController(server);
    if (d == nullptr) return 53;  // ERROR_BAD_NETPATH
    names->clear();
    for (const Account& a : d->accounts) {
      if ((a.kind & filter) != 0) names->push_back(a.name);
    }
    return kNerrSuccess;
  }
  // The access failure is returned only for the account named in unreadable_account, compared
  // exactly. Every other name is compared without case.
  WinError UserGetPrivilege(std::string_view server, std::string_view user,
                            std::uint32_t* privilege) override {
    Seen("UserGetPrivilege " + std::string(server) + " " + std::string(user));
    const Domain* d = FindController(server);
    if (d == nullptr) return 53;
    if (user == unreadable_account) return 5;  // ERROR_ACCESS_DENIED
    for (const Account& a : d->accounts) {
      if (installer::SameTextAscii(a.name, user)) {
        *privilege = a.privilege;
        return kNerrSuccess;
      }
    }
    return kNerrUserNotFound;
  }

 private:
  // Records the call first, then runs on_call, so a hook that looks at the form sees the call
  // already listed.
  void Seen(std::string call) {
    calls.push_back(std::move(call));
    if (on_call) on_call();
  }
};

// The rights of this computer and of no other.
class FakeLsa final : public AccountRights {
 public:
  // Holders of each right, keyed by the right's name. Only this one map exists, whatever machine a
  // call names.
  std::map<std::string, std::vector<std::string>> rights;
  WinError enumerate_error = kErrorSuccess;
  WinError add_error = kErrorSuccess;
  std::vector<std::string> added;  // "machine|account|right"

  // The machine argument is ignored. A right nobody holds reads as an empty list, and operator[]
  // adds that empty entry to the map.
  WinError EnumerateAccountsWithUserRight(std::string_view, std::string_view right,
                                          std::vector<std::string>* accounts) override {
    if (enumerate_error != kErrorSuccess) return enumerate_error;
    *accounts = rights[std::string(right)];
    return kErrorSuccess;
  }
  // Every attempt is recorded before add_error is checked, so a refused grant still shows in
  // added. Only a successful one makes the account a holder.
  WinError AddAccountRights(std::string_view machine, std::string_view account,
                            std::string_view right) override {
    added.push_back(std::string(machine) + "|" + std::string(account) + "|" + std::string(right));
    if (add_error != kErrorSuccess) return add_error;
    rights[std::string(right)].emplace_back(account);
    return kErrorSuccess;
  }
};

// A security package of three messages that checks the client's password
// against the network's accounts: the form is what is tested here, not NTLM.
class FakeSecurity final : public SecuritySupport, public SecurityFunctionTable {
 public:
  // Keeps a reference to the network whose accounts decide each logon. LoginPlatform declares net
  // before security, so the referenced object is built first and outlives this one.
  explicit FakeSecurity(const FakeNetApi& net) : net_(net) {}
  std::vector<std::string> passwords_seen;

  // Accepts only the two library names. The module handle is a fixed nonzero value that no other
  // method of the fake checks.
  WinError LoadSecurityLibrary(std::string_view name, ModuleHandle* module) override {
    if (name != "security.dll" && name != "Secur32.dll") return kErrorModNotFound;
    *module = 0x5EC0;
    return kErrorSuccess;
  }
  SecurityFunctionTable* InitSecurityInterface(ModuleHandle, WinError* error) override {
    *error = kErrorSuccess;
    return this;
  }
  WinError FreeSecurityLibrary(ModuleHandle) override { return kErrorSuccess; }

  // Only the package named NTLM is known. Its info is a static object, and FreeContextBuffer
  // answers success without releasing anything.
  SecurityStatus QuerySecurityPackageInfo(const char* package, SecPkgInfo** info) override {
    if (std::strcmp(package, "NTLM") != 0) return kSecESecpkgNotFound;
    static SecPkgInfo ntlm{0, 1, 10, 2888, "NTLM", "fake"};
    *info = &ntlm;
    return kSecEOk;
  }
  SecurityStatus FreeContextBuffer(void*) override { return kSecEOk; }
  // For outbound credentials with an identity, keeps domain, user and password joined by newlines
  // under a fresh handle number. Credentials without one keep an empty identity.
  SecurityStatus AcquireCredentialsHandle(const char*, const char*, std::uint32_t use, void*,
                                          void* auth_data, SecHandle* credential,
                                          std::int64_t*) override {
    std::string who;
    if (use == kSecpkgCredOutbound && auth_data != nullptr) {
      const auto* id = static_cast<const SecWinntAuthIdentity*>(auth_data);
      who = std::string(id->domain, id->domain_length) + "\n" +
            std::string(id->user, id->user_length) + "\n" +
            std::string(id->password, id->password_length);
    }
    credential->lower = ++next_;
    identities_[credential->lower] = who;
    return kSecEOk;
  }
  // The client's two steps. Without a context it emits NEGOTIATE and asks to continue. With one it
  // expects CHALLENGE and answers AUTH followed by the stored identity, so the password reaches
  // AcceptSecurityContext inside the token.
  SecurityStatus InitializeSecurityContext(SecHandle* credential, SecHandle* context, const char*,
                                           std::uint32_t, std::uint32_t, std::uint32_t,
                                           SecBufferDesc* input, std::uint32_t,
                                           SecHandle* new_context, SecBufferDesc* output,
                                           std::uint32_t*, std::int64_t*) override {
    if (context == nullptr) {
      new_context->lower = ++next_;
      return Put(output, "NEGOTIATE") ? kSecIContinueNeeded : kSecEBufferTooSmall;
    }
    if (Token(input) != "CHALLENGE") return kSecEInvalidToken;
    return Put(output, "AUTH\n" + identities_[credential->lower]) ? kSecEOk : kSecEBufferTooSmall;
  }
  // The server's two steps: a NEGOTIATE token gets CHALLENGE back. The final token must split on
  // newlines into exactly four parts: AUTH, domain, user and password, e.g. "AUTH\nD\nu\npw".
  SecurityStatus AcceptSecurityContext(SecHandle*, SecHandle* context, SecBufferDesc* input,
                                       std::uint32_t, std::uint32_t, SecHandle* new_context,
                                       SecBufferDesc* output, std::uint32_t*,
                                       std::int64_t*) override {
    const std::string token = Token(input);
    if (context == nullptr) {
      if (token != "NEGOTIATE") return kSecEInvalidToken;
      new_context->lower = ++next_;
      return Put(output, "CHALLENGE") ? kSecIContinueNeeded : kSecEBufferTooSmall;
    }
    // "AUTH\nDOMAIN\nuser\npassword"
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t at; (at = token.find('\n', from)) != std::string::npos; from = at + 1) {
      parts.push_back(token.substr(from, at - from));
    }
    parts.push_back(token.substr(from));
    if (parts.size() != 4 || parts[0] != "AUTH") return kSecEInvalidToken;
    // Each password offered is recorded before it is judged, which lets a test count how many
    // proofs were attempted and with what.
    passwords_seen.push_back(parts[3]);
    (void)Put(output, "");
    // Domain and user are matched without case. An unknown domain, an unknown user, an empty
    // stored password or a differing password all give kSecELogonDenied.
    const FakeNetApi::Domain* d = net_.FindDomain(parts[1]);
    if (d == nullptr) return kSecELogonDenied;
    for (const FakeNetApi::Account& a : d->accounts) {
      if (installer::SameTextAscii(a.name, parts[2])) {
        return !a.password.empty() && a.password == parts[3] ? kSecEOk : kSecELogonDenied;
      }
    }
    return kSecELogonDenied;
  }
  // No separate completion step is offered, and CompleteAuthToken reports itself unsupported to
  // match.
  bool OffersCompleteAuthToken() const override { return false; }
  SecurityStatus CompleteAuthToken(SecHandle*, SecBufferDesc*) override {
    return kSecEUnsupportedFunction;
  }
  SecurityStatus DeleteSecurityContext(SecHandle*) override { return kSecEOk; }
  // Drops the identity kept under the handle, so a released credential no longer holds a password.
  SecurityStatus FreeCredentialsHandle(SecHandle* credential) override {
    identities_.erase(credential->lower);
    return kSecEOk;
  }

 private:
  // Reads only the first buffer. A missing descriptor, or one with no buffers, reads as the empty
  // token.
  static std::string Token(const SecBufferDesc* desc) {
    if (desc == nullptr || desc->count == 0) return {};
    const SecBuffer& b = desc->buffers[0];
    return std::string(static_cast<const char*>(b.data), b.size);
  }
  // Writes into the caller's first buffer and shrinks its size to the token's. A token longer than
  // the buffer is not written, and the callers then return kSecEBufferTooSmall.
  static bool Put(SecBufferDesc* desc, const std::string& token) {
    SecBuffer& b = desc->buffers[0];
    if (token.size() > b.size) return false;
    std::memcpy(b.data, token.data(), token.size());
    b.size = static_cast<std::uint32_t>(token.size());
    return true;
  }
  const FakeNetApi& net_;
  // Credentials and contexts draw from one counter starting at 1, so no two handles share a number
  // and an identity cannot be overwritten.
  std::uintptr_t next_ = 0;
  std::map<std::uintptr_t, std::string> identities_;
};

// One thing the user does, as the platform's form actions name them.
struct Act {
  std::string action;  // type, pick, tick, untick, press, enter, escape, close; run
  std::string control;
  std::string value;
  std::function<void()> run = {};  // "run": the world changes while the form is up
};

// Dialogs that run a form's events and apply a script of user actions as
// the platform does: a disabled control takes no action; out of script the
// user closes the window. The form is kept as it was after the show and
// after each action.
class ScriptedDialogs final : public Dialogs {
 public:
  // Actions are taken from the front. Once the queue is empty, ShowModal acts as though the user
  // closed the window.
  std::deque<Act> script;
  std::vector<Form> states;          // after OnShow, then after each action taken
  std::vector<std::string> refused;  // actions a disabled control did not take
  std::vector<std::string> opened;   // drop-down lists a handler opened
  // One entry per recorded state: the form's busy flag at that moment.
  std::vector<bool> busy_seen;
  // Any error makes ShowModal return it at once, before OnShow and without counting a show.
  WinError show_error = kErrorSuccess;
  int shown = 0;

  // The order is: reset the modal result, run OnShow, record. Then each loop turn takes one action
  // and records, until an action sets a modal result; OnClose runs last, unrecorded. Show plus
  // four actions thus give five states, the last being the state after the closing action.
  WinError ShowModal(Form& form, FormEvents& events, int* modal_result) override {
    if (show_error != kErrorSuccess) return show_error;
    ++shown;
    form.modal_result = kMrNone;
    events.OnShow(form);
    After(form);
    while (form.modal_result == kMrNone) {
      const Act a = script.empty() ? Act{"close", "", ""} : script.front();
      if (!script.empty()) script.pop_front();
      Apply(form, events, a);
      After(form);
    }
    events.OnClose(form);
    *modal_result = form.modal_result;
    return kErrorSuccess;
  }
  void ProcessMessages() override {}

 private:
  void Apply(Form& form, FormEvents& events, const Act& a) {
    // A button takes a click only if it exists and is enabled; a refusal is logged as "action
    // control". If the click handler left the modal result unset, the button's own result is
    // taken, so btnOK ends the run with kMrOk.
    auto press = [&](Control* button) {
      if (button == nullptr || !button->enabled) {
        refused.push_back(a.action + " " + a.control);
        return;
      }
      events.OnClick(form, *button);
      if (form.modal_result == kMrNone) form.modal_result = button->modal_result;
    };
    // Finds the first button carrying the flag: is_default for Enter, is_cancel for Esc.
    auto button_where = [&](bool Control::*flag) -> Control* {
      for (Control& c : form.controls) {
        if (c.kind == ControlKind::kButton && c.*flag) return &c;
      }
      return nullptr;
    };
    if (a.action == "run") {
      a.run();
    } else if (a.action == "close") {
      // Closing the window sets kMrCancel without running any click handler.
      form.modal_result = kMrCancel;
    } else if (a.action == "press") {
      press(form.Find(a.control));
    } else if (a.action == "enter") {
      press(button_where(&Control::is_default));
    } else if (a.action == "escape") {
      press(button_where(&Control::is_cancel));
    } else {
      // The remaining actions name a control. A disabled one logs a refusal and its text, pick and
      // check state stay as they were.
      Control& c = form.At(a.control);
      if (!c.enabled) {
        refused.push_back(a.action + " " + a.control);
        return;
      }
      if (a.action == "type") {
        // Typing into a combo box clears its selection to -1, so typed text is never a pick. The
        // "a typed domain" case shows the form then asks nobody for users.
        c.text = a.value;
        if (c.kind == ControlKind::kComboBox) c.item_index = -1;
        events.OnChange(form, c);
      } else if (a.action == "pick") {
        auto it = std::find_if(c.items.begin(), c.items.end(),
                               [&](const ListItem& item) { return item.text == a.value; });
        // A failed assertion here returns from Apply only; the test is marked failed, and the loop
        // goes on with the next action.
        ASSERT_NE(it, c.items.end()) << c.name << " has no entry " << a.value;
        c.item_index = static_cast<int>(it - c.items.begin());
        c.text = it->text;
        events.OnChange(form, c);
      } else if (a.action == "tick" || a.action == "untick") {
        // The check state is set before OnClick fires, so the handler reads the new state.
        c.checked = a.action == "tick";
        events.OnClick(form, c);
      } else {
        FAIL() << "no action " << a.action;
      }
    }
  }
  // Each record first takes the busy flag. It then clears every drop_down request and logs the
  // list's name, so a handler's request to open a list is counted once, and only then copies the
  // form.
  void After(Form& form) {
    busy_seen.push_back(form.busy);
    for (Control& c : form.controls) {
      if (c.drop_down) {
        c.drop_down = false;
        opened.push_back(c.name);
      }
    }
    states.push_back(form);
  }
};

class LoginPlatform final : public ForwardingPlatform {
 public:
  // security is handed net by reference; net is declared first, so it is already built.
  explicit LoginPlatform(Platform& inner) : security(net), inner_(inner) {}
  FakeNetApi net;
  FakeLsa lsa;
  FakeSecurity security;
  ScriptedDialogs dialogs;
  // Dialogs, network, rights and security are answered by the fakes. Every other service goes to
  // the inner platform through Inner.
  Dialogs& Dlg() override { return dialogs; }
  NetworkManagement& NetApi() override { return net; }
  AccountRights& Lsa() override { return lsa; }
  SecuritySupport& Sspi() override { return security; }

 protected:
  Platform& Inner() override { return inner_; }

 private:
  Platform& inner_;
};

// ---- The fixture: the default machine (DESKTOP-OV10) in a small domain -------

constexpr const char* kAdminPassword = "D3ploy-Adm1n";
constexpr const char* kUserPassword = "Jsm1th-pass";
// The one entry the user list offers once a domain is picked; choosing it fills the list from that
// domain.
constexpr const char* kPopulate = "<populate from domain>";

class Login : public ::testing::Test {
 protected:
  // The first domain has a controller and five accounts. Two are administrators, one has no
  // password, and one is a workstation trust account. The second domain has neither controller nor
  // accounts. At the start, only the network service account holds the service logon right.
  Login() : machine_(DefaultMachine()), os_(machine_.os()) {
    os_.net.domains = {
        {"ORVALIS",
         "ORV-DC01",
         {{"Administrator", kUserPrivAdmin, kFilterNormalAccount, "Orv-Admin-2026"},
          {"jsmith", kUserPrivUser, kFilterNormalAccount, kUserPassword},
          {"deployadmin", kUserPrivAdmin, kFilterNormalAccount, kAdminPassword},
          {"Guest", kUserPrivGuest, kFilterNormalAccount, ""},
          {"ORV-WS01$", kUserPrivUser, kFilterWorkstationTrustAccount, ""}}},
        {"WORKGROUP", "", {}},
    };
    os_.lsa.rights["SeServiceLogonRight"] = {"NT AUTHORITY\\NETWORK SERVICE"};
  }

  // Runs the form with `script`; its modal result.
  int Run(TfrmServiceLogin& form, std::vector<Act> script) {
    os_.dialogs.script.assign(script.begin(), script.end());
    return form.ShowModal();
  }
  // The state after the last action, which is the closing one.
  const Form& Last() const { return os_.dialogs.states.back(); }
  bool Logged(std::string_view line) const {
    return std::find(machine_.debug.begin(), machine_.debug.end(), line) != machine_.debug.end();
  }
  std::vector<std::string> BoxTexts() const {
    std::vector<std::string> texts;
    for (const auto& b : machine_.boxes) texts.push_back(b.text);
    return texts;
  }
  std::vector<std::string> Entries(const Form& form, const char* list) const {
    std::vector<std::string> texts;
    for (const ListItem& item : form.Find(list)->items) texts.push_back(item.text);
    return texts;
  }

  // The actions that prove deployadmin's password.
  static std::vector<Act> ChooseAdmin() {
    // The password is typed empty here; WithPassword fills it in, so one script serves both the
    // right and the wrong password.
    return {{"pick", "cbDomain", "ORVALIS"},
            {"type", "cbUser", "deployadmin"},
            {
                "type",
                "edPassword",
                "",
            },
            {"press", "btnValidateUser", ""}};
  }

  RecordingPlatform machine_;
  LoginPlatform os_;
  installer::ModuleState module_;
};

// Sets the value of every action aimed at the password edit and leaves the rest as they are.
std::vector<Act> WithPassword(std::vector<Act> acts, const std::string& password) {
  for (Act& a : acts) {
    if (a.control == "edPassword") a.value = password;
  }
  return acts;
}

// ---- The form ------------------------------------------------------------------

TEST_F(Login, TheFormIsAsDesigned) {
  // Model() gives the form as designed, before any show has run its handlers.
  TfrmServiceLogin form(os_, module_);
  const Form& f = form.Model();
  EXPECT_EQ(f.name, "frmServiceLogin");
  EXPECT_EQ(f.class_name, "TfrmServiceLogin");
  EXPECT_EQ(f.caption, "Deployer Login");
  EXPECT_TRUE(f.client_size);
  EXPECT_EQ(f.width, 348);
  EXPECT_EQ(f.height, 298);
  EXPECT_EQ(f.border, FormBorder::kDialog);
  EXPECT_EQ(f.position, FormPosition::kScreenCenter);
  EXPECT_EQ(f.font_name, "Tahoma");
  EXPECT_EQ(f.font_height, 11);

  struct Expected {
    const char* name;
    ControlKind kind;
    Bounds bounds;
    const char* text;
    bool word_wrap;
  };
  const Expected expected[] = {
      {"Label1",
       ControlKind::kLabel,
       {8, 9, 328, 32},
       "The Orvalis Deployer Service requires a Domain Administrator Account in order to Deploy "
       "Remote Components.",
       true},
      {"Label2",
       ControlKind::kLabel,
       {8, 52, 323, 26},
       "Please enter a Domain, Username and Password that the Deployer service will login as.",
       true},
      {"Label3", ControlKind::kLabel, {8, 94, 42, 13}, "Domain :", false},
      {"Label4", ControlKind::kLabel, {8, 127, 29, 13}, "User :", false},
      {"Label5", ControlKind::kLabel, {8, 160, 53, 13}, "Password :", false},
      {"Label6",
       ControlKind::kLabel,
       {6, 210, 273, 26},
       "(Selecting this option means that Deployment of Remote Components may fail due to lack "
       "of Access Rights)",
       true},
      {"cbDomain", ControlKind::kComboBox, {66, 90, 188, 21}, "", false},
      {"cbUser", ControlKind::kComboBox, {66, 123, 188, 21}, "", false},
      {"edPassword", ControlKind::kEdit, {66, 156, 188, 21}, "", false},
      {"btnValidateUser", ControlKind::kButton, {260, 154, 75, 25}, "Validate User", false},
      {"cbLocalSystemAccount",
       ControlKind::kCheckBox,
       {8, 184, 209, 17},
       "Login using Local System Account",
       false},
      {"btnOK", ControlKind::kButton, {180, 260, 75, 25}, "OK", false},
      {"btnCancel", ControlKind::kButton, {260, 260, 75, 25}, "Cancel", false},
  };
  // Controls are compared in declaration order, so adding or moving one changes what every later
  // index is checked against.
  ASSERT_EQ(f.controls.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const Expected& e = expected[i];
    const Control& c = f.controls[i];
    SCOPED_TRACE(e.name);
    EXPECT_EQ(c.name, e.name);
    EXPECT_EQ(c.kind, e.kind);
    EXPECT_EQ(c.bounds.left, e.bounds.left);
    EXPECT_EQ(c.bounds.top, e.bounds.top);
    EXPECT_EQ(c.bounds.width, e.bounds.width);
    EXPECT_EQ(c.bounds.height, e.bounds.height);
    EXPECT_EQ(c.text, e.text);
    EXPECT_EQ(c.word_wrap, e.word_wrap);
    // Only the password edit masks input. Only OK is the default button and only Cancel the cancel
    // button, and these two alone carry a modal result.
    EXPECT_EQ(c.password_char, c.name == "edPassword" ? '*' : 0);
    EXPECT_EQ(c.is_default, c.name == "btnOK");
    EXPECT_EQ(c.is_cancel, c.name == "btnCancel");
    EXPECT_EQ(c.modal_result, c.name == "btnOK"       ? kMrOk
                              : c.name == "btnCancel" ? kMrCancel
                                                      : kMrNone);
  }
}

// SetAppTitle replaces the first case-blind occurrence of the designed phrase in Label1, and a
// blank title leaves the label alone. A second call searches the text the first left. In the
// fourth row the capitalised title puts the phrase back, and "X" still finds and replaces it.
TEST_F(Login, TheTitleTakesTheProductsPlaceInTheFirstLabel) {
  const std::string rest =
      " requires a Domain Administrator Account in order to Deploy Remote Components.";
  struct Case {
    std::vector<std::string> titles;  // set in turn
    std::string label;
  };
  const std::vector<Case> cases = {
      {{"Orvalis Enterprise"}, "Orvalis Enterprise" + rest},
      // Nothing but blanks leaves the text as designed.
      {{""}, "The Orvalis Deployer Service" + rest},
      {{" \t "}, "The Orvalis Deployer Service" + rest},
      // The name is found without regard to case; only its first occurrence.
      {{"THE ORVALIS DEPLOYER SERVICE", "X"}, "X" + rest},
      {{"The Orvalis Deployer Service and The Orvalis Deployer Service", "Y"},
       "Y and The Orvalis Deployer Service" + rest},
  };
  // A fresh form per row, so each starts from the designed label.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.titles.back());
    TfrmServiceLogin form(os_, module_);
    for (const std::string& t : c.titles) form.SetAppTitle(t);
    EXPECT_EQ(form.AppTitle(), c.titles.back());
    EXPECT_EQ(form.Model().Find("Label1")->text, c.label);
  }
}

// What is enabled after each script: domain, user, password, validate, OK.
TEST_F(Login, EnablingRules) {
  struct Case {
    const char* what;
    std::vector<Act> script;
    std::vector<bool> enabled;
  };
  const std::vector<Act> validated = WithPassword(ChooseAdmin(), kAdminPassword);
  auto then = [&](std::vector<Act> more) {
    std::vector<Act> all = validated;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // Ticking the system account box disables the four login controls and enables OK. After a
  // successful validation, any change to domain, user or password disables OK again.
  const std::vector<Case> cases = {
      {"shown", {}, {true, true, true, true, false}},
      {"local system ticked",
       {{"tick", "cbLocalSystemAccount", ""}},
       {false, false, false, false, true}},
      {"ticked and cleared",
       {{"tick", "cbLocalSystemAccount", ""}, {"untick", "cbLocalSystemAccount", ""}},
       {true, true, true, true, false}},
      {"an administrator validated", validated, {true, true, true, true, true}},
      {"then the password changed",
       then({{"type", "edPassword", "x"}}),
       {true, true, true, true, false}},
      {"then the user typed",
       then({{"type", "cbUser", "deployadmin2"}}),
       {true, true, true, true, false}},
      {"then the domain picked",
       then({{"pick", "cbDomain", "WORKGROUP"}}),
       {true, true, true, true, false}},
      {"then the domain typed",
       then({{"type", "cbDomain", "ORVALIS"}}),
       {true, true, true, true, false}},
      {"a wrong password", WithPassword(ChooseAdmin(), "nope"), {true, true, true, true, false}},
      {"a user without administrator rights",
       {{"pick", "cbDomain", "ORVALIS"},
        {"type", "cbUser", "jsmith"},
        {"type", "edPassword", kUserPassword},
        {"press", "btnValidateUser", ""}},
       {true, true, true, true, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    os_.dialogs.states.clear();
    TfrmServiceLogin form(os_, module_);
    std::vector<Act> script = c.script;
    // Every script ends with Esc so the run ends with kMrCancel; the state checked is the one
    // before it.
    script.push_back({"escape", "", ""});
    EXPECT_EQ(Run(form, script), kMrCancel);
    // The state before the closing Esc.
    const Form& f = os_.dialogs.states[os_.dialogs.states.size() - 2];
    std::vector<bool> enabled;
    for (const char* name : {"cbDomain", "cbUser", "edPassword", "btnValidateUser", "btnOK"}) {
      enabled.push_back(f.Find(name)->enabled);
    }
    EXPECT_EQ(enabled, c.enabled);
    EXPECT_TRUE(f.Find("btnCancel")->enabled);
  }
}

TEST_F(Login, OKCanOnlyBePressedOnceEnabled) {
  TfrmServiceLogin form(os_, module_);
  // With OK disabled, Enter (which presses the default button) and a direct press are both
  // refused, and only Esc closes.
  EXPECT_EQ(Run(form, {{"enter", "", ""}, {"press", "btnOK", ""}, {"escape", "", ""}}), kMrCancel);
  // Enter names no control, hence the trailing blank in its refusal line.
  EXPECT_EQ(os_.dialogs.refused, (std::vector<std::string>{"enter ", "press btnOK"}));
}

TEST_F(Login, ShowingListsTheDomainsAndStartsEmpty) {
  TfrmServiceLogin form(os_, module_);
  // What the designer might have left in the lists goes.
  form.Model().At("cbDomain").items.push_back({"STALE", 0});
  form.Model().At("cbUser").text = "someone";
  form.Model().At("edPassword").text = "left";
  EXPECT_EQ(Run(form, {}), kMrCancel);
  // front() is the state right after OnShow, before any action.
  const Form& shown = os_.dialogs.states.front();
  EXPECT_EQ(Entries(shown, "cbDomain"), (std::vector<std::string>{"ORVALIS", "WORKGROUP"}));
  EXPECT_EQ(shown.Find("cbDomain")->item_index, -1);
  EXPECT_TRUE(shown.Find("cbUser")->items.empty());
  EXPECT_EQ(shown.Find("cbUser")->text, "");
  EXPECT_EQ(shown.Find("edPassword")->text, "");
  ASSERT_FALSE(os_.net.calls.empty());
  // The first network call lists domain names with an empty server and an empty domain.
  EXPECT_EQ(os_.net.calls[0], "ServerEnum '' " + std::to_string(kSvTypeDomainEnum) + " ''");
  EXPECT_TRUE(machine_.boxes.empty());
}

// The failure is reported with the handler, the call and the OS message, both in a box and in the
// debug log. The form still shows with an empty domain list and accepts typing.
TEST_F(Login, DomainsThatCannotBeListedAreReportedAndTheFormStillShows) {
  os_.net.server_enum_error = kErrorNoBrowserServersFound;
  TfrmServiceLogin form(os_, module_);
  EXPECT_EQ(Run(form, {{"type", "cbDomain", "ORVALIS"}, {"escape", "", ""}}), kMrCancel);
  ASSERT_EQ(machine_.boxes.size(), 1u);
  const std::string expected =
      "TfrmServiceLogin.FormShow - GetDomains failed : EOSError - " +
      std::string(installer::OSFailure(kErrorNoBrowserServersFound).what());
  EXPECT_EQ(machine_.boxes[0].text, expected);
  EXPECT_TRUE(Logged(expected));
  EXPECT_TRUE(Entries(os_.dialogs.states.front(), "cbDomain").empty());
}

TEST_F(Login, ThePopulateEntryListsTheDomainsAdministrators) {
  bool busy_while_asking = false;
  TfrmServiceLogin form(os_, module_);
  // Latches true once any network call happens while the form is marked busy.
  os_.net.on_call = [&] { busy_while_asking = busy_while_asking || form.Model().busy; };
  EXPECT_EQ(Run(form, {{"pick", "cbDomain", "ORVALIS"},
                       {"pick", "cbUser", kPopulate},
                       {"pick", "cbUser", "deployadmin"},
                       {"escape", "", ""}}),
            kMrCancel);
  const auto& states = os_.dialogs.states;
  // The show, three picks and the Esc give five states.
  ASSERT_EQ(states.size(), 5u);
  // Picking the domain offers the one entry, tagged.
  const Control& offered = *states[1].Find("cbUser");
  ASSERT_EQ(offered.items.size(), 1u);
  EXPECT_EQ(offered.items[0].text, kPopulate);
  // Tag 1 marks the populate entry; the listed accounts carry tag 0.
  EXPECT_EQ(offered.items[0].tag, 1);
  // Picking it lists the administrators, in the server's order, and opens
  // the list; the entry is gone.
  EXPECT_EQ(Entries(states[2], "cbUser"),
            (std::vector<std::string>{"Administrator", "deployadmin"}));
  for (const ListItem& item : states[2].Find("cbUser")->items) EXPECT_EQ(item.tag, 0);
  EXPECT_EQ(os_.dialogs.opened, std::vector<std::string>{"cbUser"});
  EXPECT_TRUE(busy_while_asking);
  // Busy is set only during the listing, and it is cleared by the time the next state is recorded.
  EXPECT_FALSE(states[2].busy);
  // Only normal accounts are asked for, on the domain's controller.
  EXPECT_TRUE(std::find(os_.net.calls.begin(), os_.net.calls.end(),
                        "UserEnum \\\\ORV-DC01 " + std::to_string(kFilterNormalAccount)) !=
              os_.net.calls.end());
  // A name picked from the list is just chosen: the list stays, nobody is
  // asked again.
  EXPECT_EQ(Entries(states[3], "cbUser"),
            (std::vector<std::string>{"Administrator", "deployadmin"}));
  EXPECT_EQ(states[3].Find("cbUser")->text, "deployadmin");
  // A single UserEnum over the whole run: picking a listed name does not fill the list again.
  EXPECT_EQ(std::count_if(os_.net.calls.begin(), os_.net.calls.end(),
                          [](const std::string& call) { return call.rfind("UserEnum", 0) == 0; }),
            1);
  EXPECT_TRUE(machine_.boxes.empty());
}

TEST_F(Login, UserListsThatStayEmptyOrStopShort) {
  struct Case {
    const char* what;
    std::vector<Act> script;
    // Compared exactly by the fake; an empty string makes every account readable.
    std::string unreadable;
    std::vector<std::string> users;
  };
  const std::vector<Case> cases = {
      // Typed, not picked: nobody is asked.
      {"a typed domain", {{"type", "cbDomain", "ORVALIS"}, {"pick", "cbUser", kPopulate}}, "", {}},
      {"a domain without a controller",
       {{"pick", "cbDomain", "WORKGROUP"}, {"pick", "cbUser", kPopulate}},
       "",
       {}},
      // An account that cannot be read ends the list with what was found.
      {"an unreadable account",
       {{"pick", "cbDomain", "ORVALIS"}, {"pick", "cbUser", kPopulate}},
       "jsmith",
       {"Administrator"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    os_.dialogs.states.clear();
    os_.net.calls.clear();
    os_.net.unreadable_account = c.unreadable;
    machine_.debug.clear();
    TfrmServiceLogin form(os_, module_);
    std::vector<Act> script = c.script;
    script.push_back({"escape", "", ""});
    EXPECT_EQ(Run(form, script), kMrCancel);
    const Form& f = os_.dialogs.states[os_.dialogs.states.size() - 2];
    EXPECT_EQ(Entries(f, "cbUser"), c.users);
    EXPECT_FALSE(f.busy);
    EXPECT_TRUE(machine_.boxes.empty());
    for (const std::string& line : machine_.debug)
      EXPECT_EQ(line.find("GetUsers failed"), std::string::npos);
    // A typed domain leads only to the ServerEnum made at show time.
    if (std::string(c.what) == "a typed domain") {
      for (const std::string& call : os_.net.calls)
        EXPECT_EQ(call.rfind("ServerEnum", 0), 0u) << call;
    }
  }
}

// Every combination, including all fields empty, gives the same single error box and no rights
// grant.
TEST_F(Login, CredentialsThatDoNotLogOnAreAllInvalid) {
  struct Case {
    const char* domain;
    const char* user;
    const char* password;
  };
  const Case cases[] = {
      {"ORVALIS", "deployadmin", "wrong"},
      {"ORVALIS", "nobody", kAdminPassword},
      {"NOWHERE", "deployadmin", kAdminPassword},
      {"ORVALIS", "Guest", ""},  // no password can prove it
      {"", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.domain) + "\\" + c.user);
    machine_.boxes.clear();
    os_.lsa.added.clear();
    TfrmServiceLogin form(os_, module_);
    EXPECT_EQ(Run(form, {{"type", "cbDomain", c.domain},
                         {"type", "cbUser", c.user},
                         {"type", "edPassword", c.password},
                         {"press", "btnValidateUser", ""},
                         {"escape", "", ""}}),
              kMrCancel);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Username or Password is Invalid"});
    EXPECT_EQ(machine_.boxes[0].caption, "Error");
    EXPECT_TRUE(os_.lsa.added.empty());
  }
}

TEST_F(Login, AValidUserWithoutAdministratorRightsIsToldSoEvenUnattended) {
  // The box appears even with Unattended set. The Enter that follows is refused, since OK stays
  // disabled.
  for (bool unattended : {false, true}) {
    SCOPED_TRACE(unattended);
    module_.Unattended = unattended;
    machine_.boxes.clear();
    TfrmServiceLogin form(os_, module_);
    EXPECT_EQ(Run(form, {{"pick", "cbDomain", "ORVALIS"},
                         {"type", "cbUser", "jsmith"},
                         {"type", "edPassword", kUserPassword},
                         {"press", "btnValidateUser", ""},
                         {"enter", "", ""},
                         {"escape", "", ""}}),
              kMrCancel);
    ASSERT_EQ(machine_.boxes.size(), 1u);
    EXPECT_EQ(machine_.boxes[0].text,
              "The user you have entered does not have administrator rights.\n\r\n\r"
              "Please choose another user.");
    EXPECT_EQ(machine_.boxes[0].style, kMbOk | kMbIconError);
    EXPECT_TRUE(os_.lsa.added.empty());
  }
}

TEST_F(Login, AnAdministratorIsGrantedTheServiceLogonRightHere) {
  TfrmServiceLogin form(os_, module_);
  std::vector<Act> script = WithPassword(ChooseAdmin(), kAdminPassword);
  script.push_back({"press", "btnOK", ""});
  EXPECT_EQ(Run(form, script), kMrOk);
  EXPECT_EQ(os_.lsa.added,
            std::vector<std::string>{"DESKTOP-OV10|ORVALIS\\deployadmin|SeServiceLogonRight"});
  EXPECT_TRUE(
      Logged("ORVALIS\\deployadmin does not have SeServiceLogonRight right. Granting right."));
  EXPECT_TRUE(machine_.boxes.empty());
  EXPECT_EQ(form.GetServiceUserName(), "ORVALIS\\deployadmin");
  EXPECT_EQ(form.GetServicePassword(), kAdminPassword);
  EXPECT_FALSE(form.UseLocalSystemAccount());
  // The password was proven, and written nowhere.
  EXPECT_EQ(os_.security.passwords_seen, std::vector<std::string>{kAdminPassword});
  for (const std::string& line : machine_.debug) {
    EXPECT_EQ(line.find(kAdminPassword), std::string::npos) << line;
  }
}

// However the right could not be given, the account can still be confirmed.
TEST_F(Login, TheRightsOutcomes) {
  struct Case {
    const char* what;
    std::vector<std::string> holders;
    WinError enumerate_error, add_error;
    std::vector<std::string> added;
    std::vector<std::string> boxes;
    std::string debug;
  };
  const std::string grant = "DESKTOP-OV10|ORVALIS\\deployadmin|SeServiceLogonRight";
  const std::string failed =
      "Orvalis configuration wizard has failed to grant the priveledge SeLogonAsService right. "
      "Please enable this priveledge manually before continuing.";
  const std::string unreadable = installer::OSFailure(kRpcServerUnavailable).what();
  // In the first row holders are compared without case, so nothing is granted. In the second the
  // grant is attempted and a failure box is shown. In the third no grant is attempted, and box and
  // log carry the OS message. In all three OK still closes with kMrOk.
  const std::vector<Case> cases = {
      {"held already, another letter case",
       {"orvalis\\DEPLOYADMIN"},
       0,
       0,
       {},
       {},
       "ORVALIS\\deployadmin already has SeServiceLogonRight right."},
      {"adding refused",
       {},
       0,
       kErrorNoneMapped,
       {grant},
       {failed},
       "ORVALIS\\deployadmin does not have SeServiceLogonRight right. Granting right."},
      {"holders unreadable",
       {},
       kRpcServerUnavailable,
       0,
       {},
       {"DomainGrantPrivilege : EOSError - " + unreadable},
       "Error in DomainGrantPrivilege : " + unreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    machine_.boxes.clear();
    machine_.debug.clear();
    os_.lsa.rights["SeServiceLogonRight"] = c.holders;
    os_.lsa.enumerate_error = c.enumerate_error;
    os_.lsa.add_error = c.add_error;
    os_.lsa.added.clear();
    TfrmServiceLogin form(os_, module_);
    std::vector<Act> script = WithPassword(ChooseAdmin(), kAdminPassword);
    script.push_back({"press", "btnOK", ""});
    EXPECT_EQ(Run(form, script), kMrOk);
    EXPECT_EQ(os_.lsa.added, c.added);
    EXPECT_EQ(BoxTexts(), c.boxes);
    EXPECT_TRUE(Logged(c.debug));
  }
}

// Validating again without a change: what the domain answers now decides.
TEST_F(Login, ASecondValidationThatFailsDisablesOKAgain) {
  // A reference into the fixture's domain data, so a change made through it is what the fakes
  // answer on their next call.
  FakeNetApi::Account& admin = os_.net.domains[0].accounts[2];
  ASSERT_EQ(admin.name, "deployadmin");
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"the password changed on the domain", [&] { admin.password = "changed"; }},
      {"the account no longer an administrator", [&] { admin.privilege = kUserPrivUser; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Restored for each row, since the previous row's change is left in the fixture.
    admin.password = kAdminPassword;
    admin.privilege = kUserPrivAdmin;
    machine_.boxes.clear();
    os_.dialogs.states.clear();
    TfrmServiceLogin form(os_, module_);
    std::vector<Act> script = WithPassword(ChooseAdmin(), kAdminPassword);
    // The domain changes while the form is up, after a first validation that succeeded.
    script.push_back({"run", "", "", c.change});
    script.push_back({"press", "btnValidateUser", ""});
    script.push_back({"escape", "", ""});
    EXPECT_EQ(Run(form, script), kMrCancel);
    const auto& states = os_.dialogs.states;
    ASSERT_GE(states.size(), 4u);
    // size-3 is the state after the run action, when OK still stands from the first validation;
    // size-2 is after the second validation.
    EXPECT_TRUE(states[states.size() - 3].Find("btnOK")->enabled);
    EXPECT_FALSE(states[states.size() - 2].Find("btnOK")->enabled);
    EXPECT_EQ(machine_.boxes.size(), 1u);
  }
}

// The typed domain proves the password, but with no controller the administrator check fails. The
// box carries the OS message, and OK stays disabled.
TEST_F(Login, AnAdministratorCheckThatFailsKeepsOKAsItWas) {
  // The typed domain proves the password but has no controller to ask.
  os_.net.domains.push_back(
      {"LOOSE", "", {{"deployadmin", kUserPrivAdmin, kFilterNormalAccount, kAdminPassword}}});
  TfrmServiceLogin form(os_, module_);
  EXPECT_EQ(Run(form, {{"type", "cbDomain", "LOOSE"},
                       {"type", "cbUser", "deployadmin"},
                       {"type", "edPassword", kAdminPassword},
                       {"press", "btnValidateUser", ""},
                       {"escape", "", ""}}),
            kMrCancel);
  EXPECT_EQ(BoxTexts(),
            std::vector<std::string>{"An error occured while trying to validate user.\r\n\r\n" +
                                     std::string(installer::OSFailure(kNerrDCNotFound).what())});
  EXPECT_FALSE(os_.dialogs.states[os_.dialogs.states.size() - 2].Find("btnOK")->enabled);
  EXPECT_TRUE(os_.lsa.added.empty());
}

// When the holders cannot be read, DomainGrantPrivilege throws OSFailure and logs one line. With
// Unattended set, as here, it shows no box.
TEST(DomainGrantPrivilege, ReadingTheHoldersFailsToTheCaller) {
  RecordingPlatform machine(DefaultMachine());
  LoginPlatform os(machine.os());
  os.lsa.enumerate_error = kErrorNoSuchPrivilege;
  installer::ModuleState module;
  module.Unattended = true;
  EXPECT_THROW((void)service::DomainGrantPrivilege(os, module, "D", "PC", "u", "SeNoSuchRight"),
               installer::OSFailure);
  EXPECT_TRUE(machine.boxes.empty());
  ASSERT_EQ(machine.debug.size(), 1u);
  EXPECT_EQ(machine.debug[0].rfind("DomainGrantPrivilege : EOSError - ", 0), 0u);
  // Given once, then held.
  os.lsa.enumerate_error = kErrorSuccess;
  // The first call adds the right; the second finds the account already holding it and adds
  // nothing.
  EXPECT_TRUE(service::DomainGrantPrivilege(os, module, "D", "PC", "u", "SeServiceLogonRight"));
  EXPECT_TRUE(service::DomainGrantPrivilege(os, module, "D", "PC", "u", "SeServiceLogonRight"));
  EXPECT_EQ(os.lsa.added, std::vector<std::string>{"PC|D\\u|SeServiceLogonRight"});
}

// ---- GetDeployerLoginDetails -----------------------------------------------------

class LoginExport : public Login {
 protected:
  // Each call builds a fresh record holding APPTITLE and UNATTENDED and runs the export's body
  // through RunExport, the dialogs answering from the script.
  std::int32_t Call(std::vector<Act> script, bool unattended = false,
                    std::string title = "Orvalis Enterprise") {
    os_.dialogs.script.assign(script.begin(), script.end());
    record_.emplace();
    record_->Var("APPTITLE", title).Var("UNATTENDED", unattended ? "1" : "0");
    return installer::RunExport(os_, module_, record_->record(),
                                service::kGetDeployerLoginDetailsShape,
                                service::GetDeployerLoginDetailsBody);
  }
  std::string Var(const char* name) {
    return installer::GetInstallerVariable(record_->record(), name);
  }
  // Looks through name slots 0 to 15 for the "%NAME%" key, so a variable set to an empty value
  // still counts as present, which Var cannot tell from absent.
  bool HasVar(const char* name) {
    for (std::size_t i = 0; i < 16; ++i) {
      if (record_->NameSlot(i) == std::string("%") + name + "%") return true;
    }
    return false;
  }
  std::optional<RecordBuilder> record_;
};

// Cancel, window close, Esc and a script run out all end with -1 and set none of the three
// variables. They also leave the same debug trail from creation to return.
TEST_F(LoginExport, CancelCloseAndEscGiveMinusOneAndSetNothing) {
  const std::vector<std::vector<Act>> scripts = {
      {{"press", "btnCancel", ""}}, {{"close", "", ""}}, {{"escape", "", ""}}, {}};
  for (const auto& script : scripts) {
    SCOPED_TRACE(script.empty() ? "out of script" : script[0].action);
    machine_.debug.clear();
    EXPECT_EQ(Call(script), -1);
    for (const char* name : {"USERNAME", "PASSWORD", "LOCALSYSACC"})
      EXPECT_FALSE(HasVar(name)) << name;
    EXPECT_EQ(machine_.debug,
              (std::vector<std::string>{"GetDeployerLoginDetails", "Creating Form",
                                        "Getting AppTitle", "Setting AppTitle", "Showing Form",
                                        "Freeing Form", "Returning to Setup"}));
  }
}

TEST_F(LoginExport, TheLocalSystemAccountWithEmptyTexts) {
  // The dialog is shown also in an unattended install.
  EXPECT_EQ(Call({{"tick", "cbLocalSystemAccount", ""}, {"press", "btnOK", ""}}, true), 0);
  EXPECT_EQ(os_.dialogs.shown, 1);
  // With the system account, USERNAME is just the backslash between an empty domain and an empty
  // user. LOCALSYSACC is "-1" when ticked and "0" otherwise.
  EXPECT_EQ(Var("USERNAME"), "\\");
  EXPECT_EQ(Var("PASSWORD"), "");
  EXPECT_EQ(Var("LOCALSYSACC"), "-1");
  EXPECT_TRUE(Logged("Setting Variables"));
  EXPECT_TRUE(Logged("Returning to Setup"));
}

TEST_F(LoginExport, AProvenAdministratorIsWrittenBack) {
  std::vector<Act> script = WithPassword(ChooseAdmin(), kAdminPassword);
  script.push_back({"enter", "", ""});
  EXPECT_EQ(Call(script, false, ""), 0);
  EXPECT_EQ(Var("USERNAME"), "ORVALIS\\deployadmin");
  EXPECT_EQ(Var("PASSWORD"), kAdminPassword);
  EXPECT_EQ(Var("LOCALSYSACC"), "0");
  // An empty title left the first label as designed.
  EXPECT_EQ(
      os_.dialogs.states.front().Find("Label1")->text.rfind("The Orvalis Deployer Service", 0), 0u);
  for (const std::string& line : machine_.debug) {
    EXPECT_EQ(line.find(kAdminPassword), std::string::npos) << line;
  }
}

// The failure to show is caught within the body. The export still returns 0, boxes the message and
// frees the form, but logs no return to setup and sets no variable.
TEST_F(LoginExport, ADialogThatCannotBeShownIsReported) {
  os_.dialogs.show_error = 1400;  // ERROR_INVALID_WINDOW_HANDLE
  EXPECT_EQ(Call({}), 0);
  const std::string expected = "An Error Occurred while Getting Login Details: " +
                               std::string(installer::OSFailure(1400).what());
  EXPECT_EQ(BoxTexts(), std::vector<std::string>{expected});
  EXPECT_TRUE(Logged("Freeing Form"));
  EXPECT_FALSE(Logged("Returning to Setup"));
  EXPECT_FALSE(HasVar("USERNAME"));
}

// ---- On the simulated machine: its network, its rights, its NTLM package --------

// The default machine as it is, its form port answering from a queue: the
// ORVALIS domain's controller and accounts, this computer's rights kept in
// the machine, and real NTLM exchanges checked against the accounts' hashes.
class OnTheMachine : public ::testing::Test {
 protected:
  // The machine's form port is given each form state as JSON and returns the next queued answer.
  // It returns nothing once the state is closed or the queue is empty.
  OnTheMachine() : machine_(DefaultMachine()) {
    platform::host::HostPorts ports = machine_.os().Ports();
    ports.form = [this](const std::string& state) -> std::optional<std::string> {
      states_.push_back(nlohmann::json::parse(state));
      if (states_.back()["state"] == "closed" || answers_.empty()) return std::nullopt;
      std::string next = answers_.front();
      answers_.pop_front();
      return next;
    };
    machine_.os().SetPorts(ports);
  }

  std::int32_t Call(std::vector<std::string> answers) {
    answers_.assign(answers.begin(), answers.end());
    states_.clear();
    record_.emplace();
    record_->Var("APPTITLE", "Orvalis Enterprise").Var("UNATTENDED", "0");
    return installer::RunExport(machine_.os(), module_, record_->record(),
                                service::kGetDeployerLoginDetailsShape,
                                service::GetDeployerLoginDetailsBody);
  }
  std::string Var(const char* name) {
    return installer::GetInstallerVariable(record_->record(), name);
  }
  // Reads this computer's holders through the machine's own rights service, whose grants persist
  // across calls of Call.
  std::vector<std::string> Holders() {
    std::vector<std::string> holders;
    EXPECT_EQ(
        machine_.os().Lsa().EnumerateAccountsWithUserRight("", "SeServiceLogonRight", &holders),
        kErrorSuccess);
    return holders;
  }
  // The entries of a drop-down list in the last state that showed it.
  std::vector<std::string> Listed(const std::string& list) const {
    // Walks the states newest first and returns the items of the first state holding the named
    // control.
    std::vector<std::string> texts;
    for (auto s = states_.rbegin(); s != states_.rend(); ++s) {
      for (const nlohmann::json& c : (*s)["form"]["controls"]) {
        if (c["name"] != list) continue;
        for (const nlohmann::json& item : c["items"]) texts.push_back(item["text"]);
        return texts;
      }
    }
    return texts;
  }
  bool Logged(std::string_view line) const {
    return std::find(machine_.debug.begin(), machine_.debug.end(), line) != machine_.debug.end();
  }

  RecordingPlatform machine_;
  installer::ModuleState module_;
  std::deque<std::string> answers_;
  std::vector<nlohmann::json> states_;
  std::optional<RecordBuilder> record_;
};

TEST_F(OnTheMachine, AnAdministratorChosenFromTheListIsProvenAndGrantedTheRight) {
  // Answers are text commands; an item with blanks or angle brackets is quoted.
  const std::vector<std::string> answers = {
      "pick cbDomain ORVALIS",   "pick cbUser \"<populate from domain>\"",
      "pick cbUser deployadmin", "type edPassword D3ploy-Adm1n",
      "press btnValidateUser",   "press btnOK"};
  EXPECT_EQ(Call(answers), 0);
  EXPECT_TRUE(machine_.boxes.empty()) << machine_.boxes[0].text;
  EXPECT_EQ(Listed("cbDomain"), (std::vector<std::string>{"ORVALIS", "WORKGROUP"}));
  EXPECT_EQ(Listed("cbUser"), (std::vector<std::string>{"Administrator", "deployadmin"}));
  EXPECT_EQ(Var("USERNAME"), "ORVALIS\\deployadmin");
  EXPECT_EQ(Var("PASSWORD"), "D3ploy-Adm1n");
  EXPECT_EQ(Var("LOCALSYSACC"), "0");
  const std::vector<std::string> holders = Holders();
  EXPECT_TRUE(std::find(holders.begin(), holders.end(), "ORVALIS\\deployadmin") != holders.end());
  EXPECT_TRUE(
      Logged("ORVALIS\\deployadmin does not have SeServiceLogonRight right. Granting right."));

  // Chosen again, it holds the right already.
  EXPECT_EQ(Call(answers), 0);
  EXPECT_TRUE(Logged("ORVALIS\\deployadmin already has SeServiceLogonRight right."));
  EXPECT_EQ(Holders().size(), holders.size());
  for (const std::string& line : machine_.debug) {
    EXPECT_EQ(line.find("D3ploy-Adm1n"), std::string::npos) << line;
  }
}

// Each row ends with Esc, so the export returns -1. The rights on this computer stay as they were
// before the first row.
TEST_F(OnTheMachine, WhatTheDomainRefusesIsTold) {
  const std::string not_admin =
      "The user you have entered does not have administrator rights.\n\r\n\r"
      "Please choose another user.";
  struct Case {
    const char* domain;
    const char* user;
    const char* password;
    std::string box;
  };
  const Case cases[] = {
      {"ORVALIS", "deployadmin", "D3ploy-Adm1n-not", "Username or Password is Invalid"},
      {"ORVALIS", "nobody", "D3ploy-Adm1n", "Username or Password is Invalid"},
      {"ELSEWHERE", "deployadmin", "D3ploy-Adm1n", "Username or Password is Invalid"},
      {"ORVALIS", "Guest", "", "Username or Password is Invalid"},
      {"ORVALIS", "jsmith", "Jsm1th-pass", not_admin},
  };
  const std::vector<std::string> before = Holders();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.domain) + "\\" + c.user);
    machine_.boxes.clear();
    // The password is quoted, so even the empty one stays an argument of the type command.
    EXPECT_EQ(Call({std::string("type cbDomain ") + c.domain, std::string("type cbUser ") + c.user,
                    std::string("type edPassword \"") + c.password + "\"", "press btnValidateUser",
                    "escape"}),
              -1);
    ASSERT_EQ(machine_.boxes.size(), 1u);
    EXPECT_EQ(machine_.boxes[0].text, c.box);
    EXPECT_EQ(Holders(), before);
  }
}

}  // namespace
}  // namespace ovsetup::testing
