// The deployer login dialog: the installing user chooses the account the
// deployer service will log on as, either a domain administrator whose
// password is proven by a local NTLM exchange and who is then granted the
// right to log on as a service here, or the local system account.
#pragma once

#include <string>
#include <string_view>

#include "installer/uSetupCommon.h"
#include "platform/platform.h"
#include "service/net_components.h"

namespace ovsetup::service {

class TfrmServiceLogin final : public platform::FormEvents {
 public:
  // The form as its resource defines it.
  TfrmServiceLogin(platform::Platform& os, const installer::ModuleState& module);
  // The typed password is wiped with the form.
  ~TfrmServiceLogin() override;
  TfrmServiceLogin(const TfrmServiceLogin&) = delete;
  TfrmServiceLogin& operator=(const TfrmServiceLogin&) = delete;

  [[nodiscard]] platform::Form& Model() { return form_; }
  [[nodiscard]] const platform::Form& Model() const { return form_; }

  // Keeps the product title and puts it into the first label in place of
  // the product's own name.
  void SetAppTitle(std::string_view title);
  [[nodiscard]] const std::string& AppTitle() const { return app_title_; }
  // Domain text + "\" + user text.
  [[nodiscard]] std::string GetServiceUserName() const;
  [[nodiscard]] std::string GetServicePassword() const;
  [[nodiscard]] bool UseLocalSystemAccount() const;

  // Runs the form on the platform's dialogs; its modal result. Throws
  // installer::OSFailure when it cannot be shown.
  int ShowModal();

  // The form's handlers; the platform calls them through FormEvents.
  void FormShow();
  void FormClose();
  void cbDomainChange();
  void cbUserChange();
  void edPasswordChange();
  void btnValidateUserClick();
  void cbLocalSystemAccountClick();

  void PopulateUsers();
  void GetUsers();
  [[nodiscard]] bool IsDomainAdministrator(const std::string& domain, const std::string& user);

  void OnShow(platform::Form& form) override;
  void OnClick(platform::Form& form, platform::Control& control) override;
  void OnChange(platform::Form& form, platform::Control& control) override;
  void OnClose(platform::Form& form) override;

 private:
  platform::Platform& os_;
  const installer::ModuleState& module_;
  platform::Form form_;
  std::string app_title_;
  TServerComponent server_;
  TAccountComponent account_;
};

}  // namespace ovsetup::service
