#include "service/ServiceLogin.h"

namespace ovsetup::service {

TfrmServiceLogin::TfrmServiceLogin(platform::Platform& os, const installer::ModuleState& module)
    : os_(os), module_(module), server_(os), account_(server_) {}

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
void TfrmServiceLogin::OnClick(platform::Form&, platform::Control&) {}
void TfrmServiceLogin::OnChange(platform::Form&, platform::Control&) {}
void TfrmServiceLogin::OnClose(platform::Form&) { FormClose(); }

}  // namespace ovsetup::service
