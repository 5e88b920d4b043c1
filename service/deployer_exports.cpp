#include "service/deployer_exports.h"

#include <exception>
#include <string>

#include "service/ServiceLogin.h"
#include "service/secret_text.h"
#include "service/uDaruZaziruProcs.h"
#include "winsvc/uLSPHelperProcs.h"

namespace ovsetup::service {

namespace {

// Writes "Freeing Form" as the dialog goes, on every way out; declared
// after the form so that it runs first.
class FreeingFormLine {
 public:
  explicit FreeingFormLine(installer::ExportContext& ctx) : ctx_(ctx) {}
  ~FreeingFormLine() {
    try {
      ctx_.Debug("Freeing Form");
    } catch (...) {
      // A line that cannot be written must not replace the failure under way.
    }
  }
  FreeingFormLine(const FreeingFormLine&) = delete;
  FreeingFormLine& operator=(const FreeingFormLine&) = delete;

 private:
  installer::ExportContext& ctx_;
};

}  // namespace

std::int32_t RegisterDeployerInstallBody(installer::ExportContext& ctx) {
  installer::LoadUnattendedFlag(ctx.module, ctx.record);
  const std::string customer_key = ctx.Get("LICENCEKEY");

  // Without a name the service is still asked: it answers for itself.
  std::string name_error, computer_name;
  winsvc::ReadComputerName(ctx.os, name_error, computer_name);
  ctx.module.UseHTTPS = true;

  std::int32_t deployer_id = 0;
  std::string error;
  if (!RegisterDeployerMachine(ctx.os, ctx.module, customer_key, computer_name, deployer_id,
                               error)) {
    installer::ReportError(ctx.os, ctx.module, "Error Registering Deployer: " + error);
    return 0;
  }
  // The service's answer is kept as it is, 0 and negative numbers too.
  ctx.Set("DEPLOYERID", std::to_string(deployer_id));
  return 0;
}

std::int32_t GetDeployerLoginDetailsBody(installer::ExportContext& ctx) {
  ctx.Debug("GetDeployerLoginDetails");
  installer::LoadUnattendedFlag(ctx.module, ctx.record);
  std::int32_t result = 0;
  {
    ctx.Debug("Creating Form");
    TfrmServiceLogin form(ctx.os, ctx.module);
    FreeingFormLine freeing(ctx);
    ctx.Debug("Getting AppTitle");
    const std::string title = ctx.Get("APPTITLE");
    ctx.Debug("Setting AppTitle");
    form.SetAppTitle(title);
    // The account has to be chosen even when nobody watches the install.
    ctx.Debug("Showing Form");
    if (form.ShowModal() == platform::kMrOk) {
      ctx.Debug("Setting Variables");
      ctx.Set("USERNAME", form.GetServiceUserName());
      const SecretText password(form.GetServicePassword());
      ctx.Set("PASSWORD", password.text());
      ctx.Set("LOCALSYSACC", form.UseLocalSystemAccount() ? "-1" : "0");
    } else {
      result = -1;
    }
  }
  ctx.Debug("Returning to Setup");
  return result;
}

}  // namespace ovsetup::service
