#include "installer/command_line_exports.h"

#include "installer/text.h"

namespace ovsetup::installer {

std::vector<std::string> InstallerArguments(platform::Platform& os) {
  std::vector<std::string> items = platform::SplitParameters(os.Cmd().GetCommandLineA());
  if (!items.empty()) items.erase(items.begin());
  return items;
}

std::int32_t IsUnattendedBody(ExportContext& ctx) {
  bool silent = false;
  bool expect_key = false;
  std::string key;
  // Switches are whole arguments, in any letter case.
  for (const std::string& argument : InstallerArguments(ctx.os)) {
    // "/S" is looked for before a pending key, so "/CN /S KEY" is silent
    // with the key that follows.
    if (SameTextAscii(argument, "/S")) {
      silent = true;
    } else if (SameTextAscii(argument, "/CN")) {
      expect_key = true;
    } else if (expect_key) {
      key = argument;
      expect_key = false;
    } else if (SameTextAscii(argument, "/V1")) {
      ctx.Set("V1COMMANDLINE", "1");
      ctx.Debug("v1.2 install selected on command line");
    }
  }
  ctx.module.Unattended = silent;
  // A silent install always names its customer: an empty key replaces an
  // earlier one.
  if (silent) ctx.Set("LICENCEKEY", key);
  return silent ? -1 : 0;
}

std::int32_t DisplayCommandLineParametersBody(ExportContext& ctx) {
  std::string text;
  int number = 0;
  for (const std::string& argument : InstallerArguments(ctx.os)) {
    text += std::to_string(++number) + ": " + argument + " ";
  }
  ReportInformation(ctx.os, ctx.module, "Parameters: " + text);
  return 0;
}

std::int32_t TestBody(ExportContext& ctx) {
  ReportInformation(ctx.os, ctx.module, "Test");
  return 0;
}

}  // namespace ovsetup::installer
