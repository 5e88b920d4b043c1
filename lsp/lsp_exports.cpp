#include "lsp/lsp_exports.h"

#include <string>

#include "installer/failure.h"
#include "installer/text.h"
#include "installer/uGetOSVer.h"
#include "lsp/uLSPPackage.h"
#include "lsp/uSevenZip.h"
#include "platform/message_box.h"

namespace ovsetup::lsp {

namespace {

// The caption of a plain box: the library's own title.
constexpr char kPlainBoxCaption[] = "ovsetup";
// Where the dry runs work.
constexpr char kTestDir[] = "c:\\ov";

std::string Describe(const std::exception& e) {
  return std::string(installer::ExceptionClassName(e)) + ":" + e.what();
}

// Whether a folder variable names no folder of its own: empty or blank (a
// variable the script never set), or a root without its drive (a lone
// backslash, what "%EMPTY%" and a backslash give). Windows would take the
// current folder or the current drive's root for it, places no script
// means: a provider registered from there, or files unpacked there, would
// be lost to the install and to its removal. Such a folder is refused
// before anything is written.
bool NamesNoFolder(std::string_view dir) {
  return dir.find_first_not_of(" \t\\/") == std::string_view::npos;
}

void RefuseNoFolder(const char* variable, const std::string& dir) {
  if (NamesNoFolder(dir)) {
    throw installer::Failure(std::string(variable) + " names no folder (\"" + dir +
                             "\"): nothing is written");
  }
}

enum class Job { kRegister, kRemove };

// The registration programs' command lines in folder `d` (with its
// trailing backslash).
std::string Command32(Job job, const std::string& d) {
  return job == Job::kRegister ? d + "RegisterLSP.exe -b -d " + d + "OVLSPProxy.dll"
                               : d + "RegisterLSP.exe -f";
}
std::string Command64(Job job, const std::string& d) {
  return job == Job::kRegister ? d + "RegisterLSP64.exe -b -d " + d + "OVLSPProxy64.dll"
                               : d + "RegisterLSP64.exe -f";
}

void DeleteTempFiles(installer::ExportContext& ctx, const std::string& d) {
  ctx.Debug("Deleting temp files");
  for (const char* name : {"RegisterLSP.exe", "RegisterLSP64.exe", kPackageFileName}) {
    ctx.Debug(d + name);
    // A file that is not there is passed over, as is one that cannot go.
    (void)ctx.os.Fs().Delete(d + name);
  }
}

// The package extracted into `fixed_dir` (null: the folder "SHORTMAINDIR"
// names), its programs run (or, for a dry run, only named), the programs and
// the archive deleted again.
std::int32_t RunPackage(installer::ExportContext& ctx, Job job, const char* fixed_dir,
                        bool dry_run) {
  const char* name = job == Job::kRegister ? "RegisterKLSP" : "RemoveKLSP";
  try {
    ctx.Debug(name);
    ctx.Debug("------------");
    const bool is64 = installer::GetOSVersion(ctx.os.Version()).Is64Bit;
    const std::string dir = fixed_dir != nullptr ? fixed_dir : ctx.Get("SHORTMAINDIR");
    RefuseNoFolder("SHORTMAINDIR", dir);
    const std::string d = installer::WithBackslash(dir);
    ExtractLSPPackage(ctx.os, dir);
    auto run = [&](const std::string& command) {
      ctx.Debug("Executing " + command);
      if (dry_run) return;
      std::uint32_t exit_code = 0;
      std::string error_text;
      // Whether it started and what it answered do not change the outcome.
      (void)RunHiddenAndWait(ctx.os, command, &exit_code, &error_text);
    };
    run(Command32(job, d));
    if (is64) run(Command64(job, d));
    DeleteTempFiles(ctx, d);
    return -1;
  } catch (const std::exception& e) {
    ctx.Debug(std::string("Error in ") + name + " - " + Describe(e));
    return 0;
  }
}

}  // namespace

std::int32_t ExtractSetupFilesBody(installer::ExportContext& ctx) {
  try {
    const std::string dir = ctx.Get("FILEEXTRACTDIR");
    RefuseNoFolder("FILEEXTRACTDIR", dir);
    Un7zip(ctx.os, ctx.Get("ZIPFILENAME"), dir, u"");
    return -1;
  } catch (const std::exception& e) {
    // Shown on every call, whatever "UNATTENDED" says.
    try {
      (void)ctx.os.Boxes().Show(Describe(e), kPlainBoxCaption, platform::kMbOk);
    } catch (...) {
    }
    return 0;
  }
}

std::int32_t RegisterKLSPBody(installer::ExportContext& ctx) {
  return RunPackage(ctx, Job::kRegister, nullptr, false);
}

std::int32_t RemoveKLSPBody(installer::ExportContext& ctx) {
  // Only the installer's uninstaller may take the provider away.
  if (!IsProcessRunning(ctx.os, "unwise.exe")) {
    ctx.Debug("error: condition not met");
    return 0;
  }
  return RunPackage(ctx, Job::kRemove, nullptr, false);
}

std::int32_t TestRegisterKLSPBody(installer::ExportContext& ctx) {
  (void)RunPackage(ctx, Job::kRegister, kTestDir, true);
  return 0;
}

std::int32_t TestRemoveKLSPBody(installer::ExportContext& ctx) {
  (void)RunPackage(ctx, Job::kRemove, kTestDir, true);
  return 0;
}

}  // namespace ovsetup::lsp
