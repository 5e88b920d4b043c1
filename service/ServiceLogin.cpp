/*
 * Builds the deployer login dialog as a form model and handles its events, which the platform
 * delivers through OnShow, OnClick, OnChange and OnClose. On show the domain list is filled from
 * the domain browser. Picking a domain leaves one placeholder user entry, and choosing that entry
 * lists the domain's administrators through the shared server_ and account_ components. Validation
 * checks the password, then administrator rights, then grants the service logon right on this
 * computer, and only then enables OK. Any edit to domain, user or password disables OK again, so
 * OK is enabled only after a validation that got through to the end.
 */
#include "service/ServiceLogin.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <utility>

#include "installer/failure.h"
#include "installer/text.h"
#include "service/domain_privilege.h"
#include "service/secret_text.h"
#include "service/uSSPI.h"
#include "winsvc/uLSPHelperProcs.h"

namespace ovsetup::service {

namespace {

using platform::Control;
using platform::ControlKind;

// Controls are looked up by these names: event dispatch compares them with the control's name, and
// At/Find resolve them, so each must match the name given to its control in the constructor.
constexpr const char* kFirstLabel = "Label1";
constexpr const char* kDomainList = "cbDomain";
constexpr const char* kUserList = "cbUser";
constexpr const char* kPasswordEdit = "edPassword";
constexpr const char* kValidateButton = "btnValidateUser";
constexpr const char* kLocalSystemBox = "cbLocalSystemAccount";
constexpr const char* kOkButton = "btnOK";
constexpr const char* kCancelButton = "btnCancel";

Control Make(ControlKind kind, std::string name, platform::Bounds bounds, std::string text = {}) {
  Control c;
  c.kind = kind;
  c.name = std::move(name);
  c.bounds = bounds;
  c.text = std::move(text);
  return c;
}

// word_wrap is set only for the long explanatory labels; the short field captions stay on one
// line.
Control Label(std::string name, platform::Bounds bounds, std::string text, bool word_wrap) {
  Control c = Make(ControlKind::kLabel, std::move(name), bounds, std::move(text));
  c.word_wrap = word_wrap;
  return c;
}

}  // namespace

// account_ is built on server_, which is declared before it, so server_ is ready when account_ is
// constructed.
TfrmServiceLogin::TfrmServiceLogin(platform::Platform& os, const installer::ModuleState& module)
    : os_(os), module_(module), server_(os), account_(server_) {
  form_.name = "frmServiceLogin";
  form_.class_name = "TfrmServiceLogin";
  form_.caption = "Deployer Login";
  form_.width = 348;
  form_.height = 298;
  form_.client_size = true;
  form_.border = platform::FormBorder::kDialog;
  form_.position = platform::FormPosition::kScreenCenter;
  form_.colour = platform::kClBtnFace;
  // Tahoma 8 pt at the usual 96 pixels an inch.
  form_.font_name = "Tahoma";
  form_.font_height = 11;

  // Controls are pushed in this order, and later code reaches them by name, not by position.
  auto& cs = form_.controls;
  cs.push_back(Label(kFirstLabel, {8, 9, 328, 32},
                     "The Orvalis Deployer Service requires a Domain Administrator Account in "
                     "order to Deploy Remote Components.",
                     true));
  cs.push_back(Label("Label2", {8, 52, 323, 26},
                     "Please enter a Domain, Username and Password that the Deployer service "
                     "will login as.",
                     true));
  cs.push_back(Label("Label3", {8, 94, 42, 13}, "Domain :", false));
  cs.push_back(Label("Label4", {8, 127, 29, 13}, "User :", false));
  cs.push_back(Label("Label5", {8, 160, 53, 13}, "Password :", false));
  cs.push_back(Label("Label6", {6, 210, 273, 26},
                     "(Selecting this option means that Deployment of Remote Components may fail "
                     "due to lack of Access Rights)",
                     true));
  cs.push_back(Make(ControlKind::kComboBox, kDomainList, {66, 90, 188, 21}));
  cs.push_back(Make(ControlKind::kComboBox, kUserList, {66, 123, 188, 21}));
  // The password edit shows '*' for each typed character.
  Control password = Make(ControlKind::kEdit, kPasswordEdit, {66, 156, 188, 21});
  password.password_char = '*';
  cs.push_back(std::move(password));
  cs.push_back(Make(ControlKind::kButton, kValidateButton, {260, 154, 75, 25}, "Validate User"));
  cs.push_back(Make(ControlKind::kCheckBox, kLocalSystemBox, {8, 184, 209, 17},
                    "Login using Local System Account"));
  // OK is the default button and closes the dialog with kMrOk; Cancel answers to the cancel key
  // with kMrCancel. Neither has a click handler here.
  Control ok = Make(ControlKind::kButton, kOkButton, {180, 260, 75, 25}, "OK");
  ok.is_default = true;
  ok.modal_result = platform::kMrOk;
  cs.push_back(std::move(ok));
  Control cancel = Make(ControlKind::kButton, kCancelButton, {260, 260, 75, 25}, "Cancel");
  cancel.is_cancel = true;
  cancel.modal_result = platform::kMrCancel;
  cs.push_back(std::move(cancel));
}

namespace {

constexpr const char* kDesignedProductName = "The Orvalis Deployer Service";
constexpr const char* kPopulateEntry = "<populate from domain>";
// The tag marks the placeholder entry, so a real user entry (tag 0) can never start population,
// whatever its text.
constexpr std::int32_t kPopulateTag = 1;
constexpr const char* kServiceLogonRight = "SeServiceLogonRight";

// The lists' entries go, and with them the text shown in the edit part.
void EmptyList(Control& list) {
  list.items.clear();
  list.item_index = -1;
  list.text.clear();
}

// Puts back the form's hourglass as it was, on every way out.
class BusyCursor {
 public:
  // Saves the earlier busy state rather than assuming false, so an inner BusyCursor leaves an
  // outer hourglass in place when it ends.
  explicit BusyCursor(platform::Form& form) : form_(form), was_(form.busy) { form_.busy = true; }
  ~BusyCursor() { form_.busy = was_; }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;

 private:
  platform::Form& form_;
  bool was_;
};

}  // namespace

TfrmServiceLogin::~TfrmServiceLogin() {
  // Find, not At, is used here; a form without the edit simply skips the wipe.
  if (Control* password = form_.Find(kPasswordEdit)) WipeText(password->text);
}

void TfrmServiceLogin::SetAppTitle(std::string_view title) {
  app_title_ = title;
  // The title is kept even when it is blank, but a blank or all-space title leaves the label's
  // designed text as it is.
  if (installer::IsBlankAfterTrim(title)) return;
  Control& label = form_.At(kFirstLabel);
  // Only the first match is replaced, ignoring case; for example the title "Setup X" turns "The
  // Orvalis Deployer Service requires..." into "Setup X requires...".
  label.text =
      installer::ReplaceFirstIgnoringCase(std::move(label.text), kDesignedProductName, title);
}

std::string TfrmServiceLogin::GetServiceUserName() const {
  // Composed from the two texts whatever the check box says; for example domain "CORP" and user
  // "jo" give "CORP\jo".
  return form_.Find(kDomainList)->text + "\\" + form_.Find(kUserList)->text;
}

std::string TfrmServiceLogin::GetServicePassword() const { return form_.Find(kPasswordEdit)->text; }

bool TfrmServiceLogin::UseLocalSystemAccount() const {
  return form_.Find(kLocalSystemBox)->checked;
}

int TfrmServiceLogin::ShowModal() {
  int result = platform::kMrNone;
  // result stays kMrNone unless the dialog sets it; a dialog that cannot be shown throws instead
  // of returning.
  const platform::WinError error = os_.Dlg().ShowModal(form_, *this, &result);
  if (error != platform::kErrorSuccess) throw installer::OSFailure(error);
  return result;
}

void TfrmServiceLogin::FormShow() {
  // Every showing starts from empty lists and a wiped password, so nothing from an earlier showing
  // survives.
  EmptyList(form_.At(kDomainList));
  EmptyList(form_.At(kUserList));
  WipeText(form_.At(kPasswordEdit).text);
  // Applies the check box's current state to the fields; the next line then disables OK whatever
  // that state is.
  cbLocalSystemAccountClick();
  form_.At(kOkButton).enabled = false;

  try {
    // Drops the controller left in ServerName by an earlier GetUsers or validation before the
    // domains are listed.
    server_.ServerName.clear();
    Control& domains = form_.At(kDomainList);
    for (std::string& name : server_.Domains(platform::kSvTypeDomainEnum)) {
      domains.items.push_back({std::move(name), 0});
    }
  } catch (const std::exception& failure) {
    // A failed domain listing is reported and the dialog still opens, with an empty domain list.
    installer::ReportError(os_, module_,
                           std::string("TfrmServiceLogin.FormShow - GetDomains failed : ") +
                               installer::ExceptionClassName(failure) + " - " + failure.what());
  }
}

void TfrmServiceLogin::FormClose() {}

// Checked: the domain, user, password and Validate controls are disabled and OK is enabled at
// once. Unchecked: they are enabled and OK waits for a validation.
void TfrmServiceLogin::cbLocalSystemAccountClick() {
  const bool local_system = form_.At(kLocalSystemBox).checked;
  for (const char* name : {kDomainList, kUserList, kPasswordEdit, kValidateButton}) {
    form_.At(name).enabled = !local_system;
  }
  form_.At(kOkButton).enabled = local_system;
}

void TfrmServiceLogin::cbDomainChange() {
  form_.At(kOkButton).enabled = false;
  Control& users = form_.At(kUserList);
  EmptyList(users);
  // The user list is reduced to the single placeholder, whose choice in cbUserChange fills it with
  // the domain's administrators.
  users.items.push_back({kPopulateEntry, kPopulateTag});
}

void TfrmServiceLogin::cbUserChange() {
  form_.At(kOkButton).enabled = false;
  Control& users = form_.At(kUserList);
  const int chosen = users.item_index;
  // Returns for typed text (item_index -1), an out-of-range index, or any real user; only the
  // placeholder entry goes on.
  if (chosen < 0 || static_cast<std::size_t>(chosen) >= users.items.size() ||
      users.items[static_cast<std::size_t>(chosen)].tag != kPopulateTag) {
    return;
  }
  PopulateUsers();
  // At is called again rather than reusing users; the list has just been emptied and refilled by
  // GetUsers, and is dropped open to show the result.
  form_.At(kUserList).drop_down = true;
}

void TfrmServiceLogin::PopulateUsers() {
  // The hourglass is restored when this scope ends, also after a caught failure.
  BusyCursor hourglass(form_);
  try {
    GetUsers();
  } catch (const std::exception& failure) {
    // Failures here go only to the debug output; the user sees an empty or partly filled list,
    // with no message box.
    os_.Debug().Write(std::string("TfrmServiceLogin.cbDomainChange - GetUsers failed : ") +
                      installer::ExceptionClassName(failure) + " - " + failure.what());
  }
}

void TfrmServiceLogin::GetUsers() {
  Control& users = form_.At(kUserList);
  // The placeholder is removed first, so it is gone even when no accounts can be read.
  EmptyList(users);
  const Control& domain = form_.At(kDomainList);
  // A typed domain may be no domain the browser knows: only a picked one
  // is asked for its accounts.
  if (domain.item_index < 0 || domain.text.empty()) return;
  try {
    // Sets the shared server_ to the domain's controller; account_ reads through it for each name
    // below.
    server_.ServerName = server_.DomainController(domain.text);
    for (const std::string& name : server_.Users()) {
      account_.UserName = name;
      // Each user is checked on its own, so a domain of n users costs n privilege reads; only
      // those answering kUserPrivAdmin are listed.
      if (account_.PrivilegeLevel() == platform::kUserPrivAdmin) users.items.push_back({name, 0});
    }
  } catch (const std::exception&) {
    // A controller that cannot be reached, or an account that went away
    // meanwhile, leaves the administrators found so far to choose from.
  }
}

void TfrmServiceLogin::edPasswordChange() { form_.At(kOkButton).enabled = false; }

// Leaves server_.ServerName and account_.UserName set to this domain and user; failures of either
// lookup are thrown to the caller.
bool TfrmServiceLogin::IsDomainAdministrator(const std::string& domain, const std::string& user) {
  server_.ServerName = server_.DomainController(domain);
  account_.UserName = user;
  return account_.PrivilegeLevel() == platform::kUserPrivAdmin;
}

// Domain and user are read from the edit texts, so typed names are validated as well as picked
// ones.
void TfrmServiceLogin::btnValidateUserClick() {
  const std::string domain = form_.At(kDomainList).text;
  const std::string user = form_.At(kUserList).text;
  Control& ok = form_.At(kOkButton);
  // The password is read where it is typed, not copied.
  if (!ValidateCredentials(os_, domain, user, form_.At(kPasswordEdit).text)) {
    ok.enabled = false;
    installer::ReportError(os_, module_, "Username or Password is Invalid");
    return;
  }

  // An error during the rights check is reported and leaves OK as it was, without a second
  // message.
  bool administrator = false;
  try {
    administrator = IsDomainAdministrator(domain, user);
  } catch (const std::exception& failure) {
    installer::ReportError(
        os_, module_,
        std::string("An error occured while trying to validate user.\r\n\r\n") + failure.what());
    return;
  }
  if (!administrator) {
    ok.enabled = false;
    // Shown also in an unattended install: the dialog itself is, and the
    // user has to choose again.
    (void)os_.Boxes().Show(
        "The user you have entered does not have administrator rights.\n\r\n\r"
        "Please choose another user.",
        "Error", platform::kMbOk | platform::kMbIconError);
    return;
  }

  // name_error is not looked at; computer_name is passed to the grant as it was read, empty too.
  std::string name_error, computer_name;
  winsvc::ReadComputerName(os_, name_error, computer_name);
  try {
    // A right not granted has been reported; the account may still be used.
    (void)DomainGrantPrivilege(os_, module_, domain, computer_name, user, kServiceLogonRight);
  } catch (const std::exception& failure) {
    os_.Debug().Write(std::string("Error in DomainGrantPrivilege : ") + failure.what());
  }
  // OK is enabled even when the right could not be granted or the grant threw.
  ok.enabled = true;
}

void TfrmServiceLogin::OnShow(platform::Form&) { FormShow(); }

// Clicks on other controls, OK and Cancel included, are ignored here; those two close the dialog
// through their modal results.
void TfrmServiceLogin::OnClick(platform::Form&, platform::Control& control) {
  if (control.name == kValidateButton) {
    btnValidateUserClick();
  } else if (control.name == kLocalSystemBox) {
    cbLocalSystemAccountClick();
  }
}

void TfrmServiceLogin::OnChange(platform::Form&, platform::Control& control) {
  if (control.name == kDomainList) {
    cbDomainChange();
  } else if (control.name == kUserList) {
    cbUserChange();
  } else if (control.name == kPasswordEdit) {
    edPasswordChange();
  }
}

void TfrmServiceLogin::OnClose(platform::Form&) { FormClose(); }

}  // namespace ovsetup::service
