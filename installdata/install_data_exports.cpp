#include "installdata/install_data_exports.h"

#include "installdata/install_data.h"
#include "platform/message_box.h"

namespace ovsetup::installdata {

const installer::ExportShape kInstallDataShape{"", 0, installer::FailureReport::kSilent, false};

std::int32_t CreateUninstallDataBody(installer::ExportContext& context) {
  // Shown on every call, unattended or not, and never written to the debug
  // output: the installer script relies on this box as it is.
  try {
    (void)context.os.Boxes().Show("CreateUninstallData", "Information",
                                  platform::kMbOk | platform::kMbIconInformation);
  } catch (...) {
    // A box that cannot be shown does not stop the install data being kept.
  }
  const std::string main_dir = context.Get("MAINDIR");
  const std::string generic_url = context.Get("GENERIC_URL");
  TInstallVars vars;
  vars.AppTitle = context.Get("APPTITLE");
  vars.GenericURL = generic_url;
  vars.SupportURL = generic_url + "support";
  vars.UninstallPasswordURL = generic_url + "installpassword";
  const std::vector<std::string> lines = LoadLogLines(context.os.Fs(), main_dir);
  (void)WriteInstallData(context.os.Fs(), main_dir, vars, lines);
  return 0;
}

std::int32_t DecodeInstallDatBody(installer::ExportContext& context) {
  const std::string main_dir = context.Get("MAINDIR");
  TInstallVars vars;
  std::vector<std::string> lines;
  ReadInstallData(context.os.Fs(), main_dir, &vars, &lines);
  SaveLogLines(context.os.Fs(), main_dir, lines);
  return -1;
}

std::int32_t ReencodeInstallDatBody(installer::ExportContext& context) {
  const std::string main_dir = context.Get("MAINDIR");
  TInstallVars vars;
  std::vector<std::string> old_lines;
  ReadInstallData(context.os.Fs(), main_dir, &vars, &old_lines);
  const std::vector<std::string> lines = LoadLogLines(context.os.Fs(), main_dir);
  // The new file replaces the old one whole; the old one is never deleted
  // first, so a failure leaves it as it was.
  if (!WriteInstallData(context.os.Fs(), main_dir, vars, lines)) return 0;
  (void)context.os.Fs().Delete(WithTrailingBackslash(main_dir) + "install.log");
  return -1;
}

}  // namespace ovsetup::installdata
