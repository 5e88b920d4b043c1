#include "service/ServiceLogin.h"

#include <string>
#include <utility>

#include "installer/failure.h"

namespace ovsetup::service {

namespace {

using platform::Control;
using platform::ControlKind;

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

Control Label(std::string name, platform::Bounds bounds, std::string text, bool word_wrap) {
  Control c = Make(ControlKind::kLabel, std::move(name), bounds, std::move(text));
  c.word_wrap = word_wrap;
  return c;
}

}  // namespace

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
  Control password = Make(ControlKind::kEdit, kPasswordEdit, {66, 156, 188, 21});
  password.password_char = '*';
  cs.push_back(std::move(password));
  cs.push_back(Make(ControlKind::kButton, kValidateButton, {260, 154, 75, 25}, "Validate User"));
  cs.push_back(Make(ControlKind::kCheckBox, kLocalSystemBox, {8, 184, 209, 17},
                    "Login using Local System Account"));
  Control ok = Make(ControlKind::kButton, kOkButton, {180, 260, 75, 25}, "OK");
  ok.is_default = true;
  ok.modal_result = platform::kMrOk;
  cs.push_back(std::move(ok));
  Control cancel = Make(ControlKind::kButton, kCancelButton, {260, 260, 75, 25}, "Cancel");
  cancel.is_cancel = true;
  cancel.modal_result = platform::kMrCancel;
  cs.push_back(std::move(cancel));
}

TfrmServiceLogin::~TfrmServiceLogin() = default;

void TfrmServiceLogin::SetAppTitle(std::string_view title) { app_title_ = title; }

std::string TfrmServiceLogin::GetServiceUserName() const { return {}; }

std::string TfrmServiceLogin::GetServicePassword() const { return {}; }

bool TfrmServiceLogin::UseLocalSystemAccount() const { return false; }

int TfrmServiceLogin::ShowModal() { return platform::kMrCancel; }

void TfrmServiceLogin::FormShow() {}
void TfrmServiceLogin::FormClose() {}
void TfrmServiceLogin::cbDomainChange() {}
void TfrmServiceLogin::cbUserChange() {}
void TfrmServiceLogin::edPasswordChange() {}
void TfrmServiceLogin::btnValidateUserClick() {}
void TfrmServiceLogin::cbLocalSystemAccountClick() {}
void TfrmServiceLogin::PopulateUsers() {}
void TfrmServiceLogin::GetUsers() {}
bool TfrmServiceLogin::IsDomainAdministrator(const std::string&, const std::string&) {
  return false;
}

void TfrmServiceLogin::OnShow(platform::Form&) { FormShow(); }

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
