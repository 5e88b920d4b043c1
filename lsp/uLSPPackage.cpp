/*
 * Unpacks the LSP package: a resource embedded in the program is written to a file, and that
 * password-protected 7-Zip archive is then extracted into a directory through TSevenZip. Each step
 * logs the exception's class and text before raising it again. ExtractLSPPackage runs the two
 * steps in that order. Two process helpers go with them: one starts a command line with its window
 * hidden and waits for it to end, and the other reports whether a process with a given executable
 * name is running.
 */
#include "lsp/uLSPPackage.h"

#include <string>

#include "installer/failure.h"
#include "installer/text.h"
#include "lsp/uSevenZip.h"
#include "platform/win_error.h"

namespace ovsetup::lsp {

namespace {

// Raised when the named resource is absent or cannot be loaded; ClassName supplies the name that
// ExceptionClassName puts in the log.
class EResNotFound : public installer::Failure {
 public:
  using installer::Failure::Failure;
  [[nodiscard]] const char* ClassName() const noexcept override { return "EResNotFound"; }
};

// Raised when the extracted file cannot be written, with the system's message for the error.
class EFCreateError : public installer::Failure {
 public:
  using installer::Failure::Failure;
  [[nodiscard]] const char* ClassName() const noexcept override { return "EFCreateError"; }
};

// In upper case by the system's code page, as the names are compared.
std::string Upper(platform::Platform& os, std::string_view text) {
  std::string out(text);
  // An empty text skips the locale call.
  if (!out.empty()) (void)os.Loc().ToUpper(out.data(), static_cast<std::uint32_t>(out.size()));
  return out;
}

std::string Plural(std::uint32_t n, const char* what) {
  // E.g. 1 gives "1 item", while 0 and 2 give "0 items" and "2 items".
  return std::to_string(n) + " " + what + (n == 1 ? "" : "s");
}

}  // namespace

void ExtractResourceToFile(platform::Platform& os, std::string_view name, std::string_view file,
                           std::string_view type, bool delete_first) {
  try {
    // With delete_first, an existing file is removed before the resource is even looked up.
    if (delete_first && platform::FileExists(os.Fs(), file)) (void)os.Fs().Delete(file);
    platform::ResourceHandle resource = 0;
    if (os.Res().Find(name, type, &resource) != platform::kErrorSuccess) {
      throw EResNotFound("Resource " + std::string(name) + " not found");
    }
    const void* bytes = os.Res().Load(resource);
    const std::uint32_t size = os.Res().Size(resource);
    // Null data is accepted only for an empty resource, which then writes an empty file.
    if (bytes == nullptr && size != 0) {
      throw EResNotFound("Resource " + std::string(name) + " not found");
    }
    // Through a new file and a rename: a file that was there stays whole
    // until the new one is complete.
    const std::string_view content(static_cast<const char*>(bytes), bytes == nullptr ? 0 : size);
    if (platform::WinError e = platform::ReplaceWholeFile(os.Fs(), file, content)) {
      throw EFCreateError("Cannot create file \"" + std::string(file) + "\". " +
                          platform::SystemMessage(e));
    }
  } catch (const std::exception& e) {
    os.Debug().Write(std::string("Exception in ExtractResourceToFile - ") +
                     installer::ExceptionClassName(e) + ":" + e.what());
    throw;
  }
}

void Un7zip(platform::Platform& os, std::string_view archive, std::string_view dir,
            std::u16string_view password) {
  try {
    TSevenZip component(os);
    component.SetSZFileName(std::string(archive));
    component.SetExtrBaseDir(std::string(dir));
    component.AddExtractOptions(kSevenZipOverwriteFiles);
    component.ClearFiles();
    component.SetPassword(std::u16string(password));
    const SevenZipResult result = component.Extract(false);
    // An archive that did not come out whole is a failure of the
    // extraction, not a silent success: each item's reason is in the
    // debug output already.
    if (result.failed != 0 || result.refused != 0) {
      std::string what;
      // E.g. 2 failed and 1 refused give "2 items failed, 1 item refused".
      if (result.failed != 0) what = Plural(result.failed, "item") + " failed";
      if (result.refused != 0) {
        if (!what.empty()) what += ", ";
        what += Plural(result.refused, "item") + " refused";
      }
      throw ESevenZipFailure("Extracting " + std::string(archive) + " into " + std::string(dir) +
                             ": " + what);
    }
  } catch (const std::exception& e) {
    os.Debug().Write(std::string("Exception in Un7zip - ") + installer::ExceptionClassName(e) +
                     ":" + e.what());
    throw;
  }
}

void ExtractLSPPackage(platform::Platform& os, std::string_view dir) {
  // d ends in a backslash so the package file name can be appended; the archive is extracted into
  // dir itself.
  const std::string d = installer::WithBackslash(dir);
  os.Debug().Write("Extracting LSP zip to " + d + kPackageFileName);
  ExtractResourceToFile(os, kPackageResourceName, d + kPackageFileName, kPackageResourceType,
                        true);
  os.Debug().Write("Unzipping LSP files to " + d);
  // Runs only after the resource file was written, because a failure there raises and ends the
  // call.
  Un7zip(os, d + kPackageFileName, dir, PackagePassword());
}

bool RunHiddenAndWait(platform::Platform& os, std::string_view command_line,
                      std::uint32_t* exit_code, std::string* error_text) {
  platform::Processes& proc = os.Proc();
  platform::StartupInfo startup;
  startup.dwFlags = platform::kStartfUseShowWindow | platform::kStartfForceOnFeedback;
  startup.wShowWindow = static_cast<std::uint16_t>(platform::kSwHide);
  platform::ProcessInformation info;
  // If the process cannot start, exit_code gets 7 and error_text gets the system message, and no
  // handles are open.
  if (platform::WinError e = proc.Create("", command_line, true, platform::kNormalPriorityClass,
                                         startup, &info)) {
    *exit_code = 7;
    *error_text = platform::SystemMessage(e);
    return false;
  }
  // Closes both handles on every return after the process started.
  struct Handles {
    platform::Processes& proc;
    platform::ProcessInformation& info;
    ~Handles() {
      (void)proc.CloseHandle(info.hThread);
      (void)proc.CloseHandle(info.hProcess);
    }
  } handles{proc, info};
  platform::WinError wait_error = platform::kErrorSuccess;
  (void)proc.WaitForInputIdle(info.hProcess, platform::kInfinite, &wait_error);
  (void)proc.WaitForSingleObject(info.hProcess, platform::kInfinite, &wait_error);
  std::uint32_t code = 0;
  if (proc.GetExitCodeProcess(info.hProcess, &code) == platform::kErrorSuccess) *exit_code = code;
  proc.ProcessPendingMessages();
  return true;
}

bool IsProcessRunning(platform::Platform& os, std::string_view name) {
  platform::Processes& proc = os.Proc();
  platform::ProcessHandle snapshot = 0;
  // A snapshot that cannot be taken counts as not running.
  if (proc.CreateProcessSnapshot(&snapshot) != platform::kErrorSuccess) return false;
  const std::string wanted = Upper(os, name);
  bool found = false;
  platform::ProcessEntry entry;
  // Scans every entry without stopping at a match, then closes the snapshot.
  for (platform::WinError e = proc.SnapshotFirst(snapshot, &entry); e == platform::kErrorSuccess;
       e = proc.SnapshotNext(snapshot, &entry)) {
    const std::string exe = Upper(os, entry.szExeFile);
    // E.g. "C:\APPS\TOOL.EXE" gives file "TOOL.EXE", so name may be a bare file name or the full
    // path, in any letter case.
    const std::size_t slash = exe.find_last_of("\\/:");
    const std::string file = slash == std::string::npos ? exe : exe.substr(slash + 1);
    if (file == wanted || exe == wanted) found = true;
  }
  (void)proc.CloseHandle(snapshot);
  return found;
}

}  // namespace ovsetup::lsp
