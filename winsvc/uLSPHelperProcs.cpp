/*
 * Helpers that reach Windows only through a platform::Platform: they read a switch and the
 * computer name from the registry, build folder and long-form paths, adjust the process token's
 * privileges and look for a running process by its executable's file name. FindProcess chooses the
 * walk by platform id. On 9x it walks a ToolHelp snapshot. On NT it enables the debug privilege,
 * runs the EnumProcesses walk under a quiet error mode, and then disables the privilege again.
 * Both walks pass each process's name through NormaliseProcessPath and compare only its file-name
 * part. Most failures come back as text or are logged; only FindProcess turns a std::exception
 * into text.
 */
#include "winsvc/uLSPHelperProcs.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <vector>

#include "installer/text.h"
#include "service/service_hosts.h"

namespace ovsetup::winsvc {
namespace {

// Registry paths are written from the root, as the registry classes take
// them; the platform call wants them relative to the root key.
constexpr std::string_view kSettingsKey = "\\Software\\brevik ltd\\Orvalis Dive";
constexpr std::string_view kSoapTestValue = "SoapTestURL";
constexpr std::string_view kComputerNameKey =
    "\\SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName";
constexpr std::string_view kComputerNameValue = "ComputerName";

// Strips every leading backslash, so "\\Software\\x" becomes "Software\\x"; a path of only
// backslashes becomes empty.
std::string_view FromRoot(std::string_view path) {
  while (!path.empty() && path.front() == '\\') path.remove_prefix(1);
  return path;
}

std::string InvalidDataType(std::string_view value) {
  return "Invalid data type for '" + std::string(value) + "'";
}

std::string FailedToGetData(std::string_view value) {
  return "Failed to get data for '" + std::string(value) + "'";
}

constexpr std::string_view kDebugPrivilege = "SeDebugPrivilege";
// The platform's MAX_PATH; Folder's buffer holds one byte more, so its text always ends in a NUL.
constexpr std::uint32_t kMaxPath = 260;
// EnumProcesses is asked for this many ids at most.
constexpr std::uint32_t kMaxProcessIds = 1025;
constexpr std::uint32_t kQuietErrorMode =
    platform::kSemFailCriticalErrors | platform::kSemNoOpenFileErrorBox;

// The defaults are what KindOf returns when the version cannot be read: Win32s matches neither the
// 9x nor the NT branch, and a major of 0 matches neither of ProcessRunning's system-process ids.
struct WindowsKind {
  std::uint32_t platform_id = platform::kVerPlatformWin32s;
  std::uint32_t major = 0;
};

// A system whose version cannot be read is taken for neither 9x nor NT, so
// nothing that needs one of them is tried.
WindowsKind KindOf(platform::Platform& os) {
  platform::OsVersionInfoEx info;
  platform::WinError error = platform::kErrorSuccess;
  if (!os.Version().GetVersionEx(&info, &error)) return {};
  return {info.platform_id, info.major_version};
}

// Reads the version again on each call.
bool IsNT(platform::Platform& os) {
  return KindOf(os).platform_id == platform::kVerPlatformWin32Nt;
}

// What follows the last backslash or drive colon.
std::string_view FileNamePart(std::string_view path) {
  // "C:\\dir\\a.exe" and "C:a.exe" both give "a.exe"; a name with neither separator comes back
  // whole.
  const std::size_t cut = path.find_last_of("\\:");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

bool HasFolderPart(std::string_view path) {
  return path.find_last_of("\\:") != std::string_view::npos;
}

std::string WithTrailingBackslash(std::string folder) {
  // An empty folder stays empty, so a failed lookup does not turn into a lone "\\".
  if (!folder.empty() && folder.back() != '\\') folder += '\\';
  return folder;
}

using FolderCall = std::uint32_t (platform::System::*)(char*, std::uint32_t, platform::WinError*);

// Calls the given System member into a zeroed buffer and returns "" on failure; "C:\\WINDOWS"
// comes back as "C:\\WINDOWS\\".
std::string Folder(platform::Platform& os, FolderCall call) {
  char buffer[kMaxPath + 1] = {};
  platform::WinError error = platform::kErrorSuccess;
  const std::uint32_t length = (os.Sys().*call)(buffer, kMaxPath, &error);
  // A length as large as the room is the room needed: nothing was written.
  if (length == 0 || length >= kMaxPath) return {};
  return WithTrailingBackslash(std::string(buffer, length));
}

// Sets the error mode and puts the previous one back when it goes.
class QuietErrorMode {
 public:
  // The mode in place before is kept as SetErrorMode returns it, and the destructor puts it back
  // on every way out of the scope, exceptions included.
  explicit QuietErrorMode(platform::Platform& os)
      : os_(os), previous_(os.Sys().SetErrorMode(kQuietErrorMode)) {}
  ~QuietErrorMode() { os_.Sys().SetErrorMode(previous_); }
  QuietErrorMode(const QuietErrorMode&) = delete;
  QuietErrorMode& operator=(const QuietErrorMode&) = delete;

 private:
  platform::Platform& os_;
  std::uint32_t previous_;
};

// Closes the token when the scope ends, so each early return after OpenProcessToken in
// SetPrivilege and EnableProcessPrivilege still closes it.
class TokenCloser {
 public:
  TokenCloser(platform::Privileges& privileges, platform::TokenHandle token)
      : privileges_(privileges), token_(token) {}
  ~TokenCloser() { privileges_.CloseToken(token_); }
  TokenCloser(const TokenCloser&) = delete;
  TokenCloser& operator=(const TokenCloser&) = delete;

 private:
  platform::Privileges& privileges_;
  platform::TokenHandle token_;
};

// The root a full path starts from: "C:" for a drive, "\\server\share" for
// a share; *rest is what follows it, without its leading backslash. False
// for a path with neither.
bool SplitRoot(std::string_view full, std::string* root, std::string_view* rest) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  if (full.size() >= 2 && letter(full[0]) && full[1] == ':') {
    *root = std::string(full.substr(0, 2));
    *rest = full.substr(2);
  } else if (full.size() > 2 && full[0] == '\\' && full[1] == '\\') {
    const std::size_t server_end = full.find('\\', 2);
    // npos means the server has no share after it; 2 means the server name is empty, as in
    // "\\\\\\x".
    if (server_end == std::string_view::npos || server_end == 2) return false;
    const std::size_t share_end = full.find('\\', server_end + 1);
    // A share with nothing after it runs to the end of the string.
    const std::size_t end = share_end == std::string_view::npos ? full.size() : share_end;
    if (end == server_end + 1) return false;
    *root = std::string(full.substr(0, end));
    *rest = full.substr(end);
  } else {
    return false;
  }
  if (!rest->empty() && rest->front() == '\\') rest->remove_prefix(1);
  return true;
}

// The long form of a full path, or false when a component is missing.
bool LongForm(platform::Files& files, std::string_view full, std::string* out) {
  std::string path;
  std::string_view rest;
  if (!SplitRoot(full, &path, &rest)) return false;
  while (true) {
    const std::size_t cut = rest.find('\\');
    const std::string_view component = rest.substr(0, cut);
    const bool last = cut == std::string_view::npos;
    // An empty component comes from a doubled backslash, which is skipped, or from a path ending
    // in one; "C:" with an empty rest thus becomes "C:\\".
    if (component.empty()) {
      // A path that ends in a backslash names the folder before it.
      if (last) path += '\\';
    } else {
      // Wildcards are refused because the find call would match them against other names.
      if (component.find_first_of("*?") != std::string_view::npos) return false;
      const std::string wanted = path + "\\" + std::string(component);
      platform::FindHandle find = 0;
      platform::FindData data;
      if (files.FindFirstFileA(wanted, &find, &data) != platform::kErrorSuccess) return false;
      // Only the first match's name is needed, so the handle is closed at once.
      files.FindClose(find);
      if (data.cFileName.empty()) return false;
      path += "\\" + data.cFileName;
    }
    if (last) break;
    rest.remove_prefix(cut + 1);
  }
  *out = std::move(path);
  return true;
}

bool IsPseudoName(std::string_view name) {
  return installer::SameTextAscii(name, kSystemProcessName) ||
         installer::SameTextAscii(name, kSystemIdleProcessName);
}

// Whether the name a walk gave a process is that of `executable`.
bool NamesExecutable(platform::Platform& os, std::string_view name, std::string_view executable) {
  // The name is first normalised, so a bare name, a native-form path and a short path all compare
  // by the same file-name part.
  const std::string path = NormaliseProcessPath(os, name);
  return installer::SameTextAscii(FileNamePart(path), executable);
}

}  // namespace

// URL is set to the test host before the registry is read, over https when asked, so the caller
// has it whatever the result. The result is true only for a four-byte DWORD value that is not
// zero. An open, read, type or size failure sets ErrorText; a missing value leaves it empty.
bool GetSoapTestURL(platform::Platform& os, bool UseHTTPS, std::string& URL,
                    std::string& ErrorText) {
  ErrorText.clear();
  URL = "http://" + std::string(service::TestServiceHost()) + "/";
  if (UseHTTPS) URL = installer::ReplaceFirstIgnoringCase(URL, "http://", "https://");

  platform::Registry& reg = os.Reg();
  platform::UniqueRegKey key;
  if (platform::OpenKey(reg, platform::kHkeyLocalMachine, FromRoot(kSettingsKey),
                        platform::kKeyRead, &key) != platform::kErrorSuccess) {
    ErrorText = "Unable to GetSoapTestURL from registry. Couldn't open Registry Key";
    return false;
  }
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  const platform::WinError read = platform::ReadValue(reg, key.get(), kSoapTestValue, &type, &data);
  // No value is the switch off, not a failure.
  if (read == platform::kErrorFileNotFound) return false;
  std::string failure;
  if (read != platform::kErrorSuccess) {
    failure = FailedToGetData(kSoapTestValue);
  } else if (type != platform::kRegDword) {
    failure = InvalidDataType(kSoapTestValue);
  } else if (data.size() != 4) {
    failure = FailedToGetData(kSoapTestValue);
  }
  if (!failure.empty()) {
    ErrorText = "GetSoapTestURL. Error: " + failure;
    return false;
  }
  // The test for zero does not depend on byte order, so the four bytes are ORed without being
  // assembled.
  return (data[0] | data[1] | data[2] | data[3]) != 0;
}

// GetComputerName is tried first; the registry is read only when that fails or gives a blank name.
// If the key cannot be opened, both outputs stay empty. A missing value gives an empty name and no
// error.
void ReadComputerName(platform::Platform& os, std::string& error, std::string& name) {
  error.clear();
  // Room for the 15 characters of a NetBIOS name, its NUL included: a name
  // of the full 15 does not fit and is taken from the registry below.
  char buffer[platform::kMaxComputerNameLength] = {};
  std::uint32_t size = platform::kMaxComputerNameLength;
  if (os.Acct().GetComputerName(buffer, &size) == platform::kErrorSuccess &&
      size < sizeof buffer) {
    name.assign(buffer, size);
  } else {
    name.clear();
  }
  // A name with anything other than blanks is kept, and the registry is left unread.
  if (!installer::IsBlankAfterTrim(name)) return;

  error.clear();
  name.clear();
  platform::Registry& reg = os.Reg();
  platform::UniqueRegKey key;
  if (platform::OpenKey(reg, platform::kHkeyLocalMachine, FromRoot(kComputerNameKey),
                        platform::kKeyRead, &key) != platform::kErrorSuccess) {
    return;
  }
  std::string text;
  switch (platform::ReadStringValue(reg, key.get(), kComputerNameValue, &text)) {
    case platform::kErrorSuccess:
      name = std::move(text);
      break;
    case platform::kErrorFileNotFound:
      break;
    case platform::kErrorInvalidData:
      error = InvalidDataType(kComputerNameValue);
      break;
    default:
      error = FailedToGetData(kComputerNameValue);
      break;
  }
}

// Writes "uLSPHelperProcs.<routine> <text>" to the debug output, e.g.
// "uLSPHelperProcs.SetPrivilege OpenProcessToken Error: …".
void HelperLog(platform::Platform& os, std::string_view routine, std::string_view text) {
  std::string line = "uLSPHelperProcs.";
  line += routine;
  line += ' ';
  line += text;
  os.Debug().Write(line);
}

std::string SystemFolder(platform::Platform& os) {
  return Folder(os, &platform::System::GetSystemDirectoryA);
}

std::string WindowsFolder(platform::Platform& os) {
  return Folder(os, &platform::System::GetWindowsDirectoryA);
}

// The quiet error mode keeps a drive that is not ready from showing a system dialog while paths
// are resolved. Any failure returns the path as given, not the full path.
std::string LongPathName(platform::Platform& os, std::string_view path) {
  const QuietErrorMode quiet(os);
  try {
    std::string full;
    if (os.Fs().GetFullPathNameA(path, &full) != platform::kErrorSuccess) {
      return std::string(path);
    }
    std::string long_form;
    if (LongForm(os.Fs(), full, &long_form)) return long_form;
  } catch (const std::exception&) {
    // Any failure leaves the path as it was given.
  }
  return std::string(path);
}

std::string NormaliseProcessPath(platform::Platform& os, std::string_view name, bool* is_pseudo) {
  std::string path(name);
  const bool pseudo = IsPseudoName(name);
  if (is_pseudo != nullptr) *is_pseudo = pseudo;
  // Paths of the NT native form, as the system reports some processes'.
  if (path.find("\\SystemRoot\\") != std::string::npos) {
    // Drops the 12 characters of "\\SystemRoot\\" and puts the Windows folder, which ends in a
    // backslash, in their place: "\\SystemRoot\\System32\\x.exe" becomes "<Windows
    // folder>System32\\x.exe".
    path = WindowsFolder(os) + path.substr(12);
  }
  if (path.find("\\??\\") != std::string::npos) path.erase(0, 4);
  // The idle and system names are handed back without a folder or a long-form lookup.
  if (pseudo) return path;
  // A bare file name is taken to be in the system folder.
  if (!HasFolderPart(path)) path = SystemFolder(os) + path;
  return LongPathName(os, path);
}

// Gives "" when the process cannot be opened or its module name cannot be read; the handle is
// closed either way.
std::string ProcessImageFileName(platform::Platform& os, std::uint32_t process_id) {
  platform::Processes& processes = os.Proc();
  platform::ProcessHandle process = 0;
  if (processes.OpenProcess(platform::kProcessQueryInformation | platform::kProcessVmRead, false,
                            process_id, &process) != platform::kErrorSuccess) {
    return {};
  }
  std::string path;
  if (processes.GetModuleFileNameExA(process, kMaxPath, &path) != platform::kErrorSuccess) {
    path.clear();
  }
  processes.CloseHandle(process);
  return path;
}

// False on any system that is not NT. Each failing step is logged and gives false. The empty
// system name asks for the local machine's privilege value.
bool SetPrivilege(platform::Platform& os, std::string_view name, bool enable) {
  if (!IsNT(os)) return false;
  platform::Privileges& privileges = os.Priv();
  platform::TokenHandle token = 0;
  platform::WinError error = privileges.OpenProcessToken(
      platform::kTokenAdjustPrivileges | platform::kTokenQuery, &token);
  if (error != platform::kErrorSuccess) {
    HelperLog(os, "SetPrivilege", "OpenProcessToken Error: " + platform::SystemMessage(error));
    return false;
  }
  const TokenCloser closer(privileges, token);
  platform::Luid luid;
  error = privileges.LookupPrivilegeValueA("", name, &luid);
  if (error != platform::kErrorSuccess) {
    HelperLog(os, "SetPrivilege", "LookupPrivilegeValue Error: " + platform::SystemMessage(error));
    return false;
  }
  platform::WinError last_error = platform::kErrorSuccess;
  // enable false passes an attribute of 0, which leaves the privilege disabled.
  error = privileges.AdjustTokenPrivilege(token, luid, enable ? platform::kSePrivilegeEnabled : 0,
                                          &last_error);
  if (error != platform::kErrorSuccess) {
    HelperLog(os, "SetPrivilege", "AdjustTokenPrivileges Error: " + platform::SystemMessage(error));
    return false;
  }
  return true;
}

// Unlike SetPrivilege, this gives true on a system that is not NT, logs nothing and reports the
// failing step's error through last_error. last_error is set to success first, so it holds a value
// on every path.
bool EnableProcessPrivilege(platform::Platform& os, std::string_view name,
                            platform::WinError* last_error) {
  *last_error = platform::kErrorSuccess;
  // Windows 9x has no tokens and no privileges to want.
  if (!IsNT(os)) return true;
  platform::Privileges& privileges = os.Priv();
  platform::TokenHandle token = 0;
  platform::WinError error = privileges.OpenProcessToken(
      platform::kTokenAdjustPrivileges | platform::kTokenQuery, &token);
  if (error != platform::kErrorSuccess) {
    *last_error = error;
    return false;
  }
  const TokenCloser closer(privileges, token);
  platform::Luid luid;
  error = privileges.LookupPrivilegeValueA("", name, &luid);
  if (error == platform::kErrorSuccess) {
    platform::WinError adjusted = platform::kErrorSuccess;
    error = privileges.AdjustTokenPrivilege(token, luid, platform::kSePrivilegeEnabled, &adjusted);
  }
  *last_error = error;
  return error == platform::kErrorSuccess;
}

bool ProcessRunning(platform::Platform& os, std::string_view executable,
                    std::uint32_t& process_id, std::string& error) {
  // Room for kMaxProcessIds ids; processes past that many are not seen.
  std::vector<std::uint32_t> ids(kMaxProcessIds);
  std::uint32_t bytes = 0;
  const platform::WinError failed = os.Proc().EnumProcesses(
      ids.data(), static_cast<std::uint32_t>(ids.size() * sizeof(std::uint32_t)), &bytes);
  if (failed != platform::kErrorSuccess) {
    error = "ProcessRunning Error (EnumProcesses): " + platform::SystemMessage(failed);
    return false;
  }
  // The count is clamped to the buffer in case the reported byte count exceeds it.
  const std::size_t count = std::min<std::size_t>(bytes / sizeof(std::uint32_t), ids.size());
  const std::uint32_t major = KindOf(os).major;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint32_t id = ids[i];
    std::string name;
    // The idle process and the system itself have no image to read; their
    // ids moved between NT 4.0 and Windows 2000.
    if (id == 0) {
      name = kSystemIdleProcessName;
    } else if ((id == 2 && major == 4) || (id == 8 && major >= 5)) {
      name = kSystemProcessName;
    } else {
      name = ProcessImageFileName(os, id);
    }
    // The first match wins; process_id is left as it was when nothing matches.
    if (NamesExecutable(os, name, executable)) {
      process_id = id;
      return true;
    }
  }
  return false;
}

// On NT, the full image path is preferred, falling back to the snapshot's szExeFile when the
// process cannot be read. On 9x, szExeFile is used as it stands. The snapshot is closed both when
// the walk ends and when it throws.
bool FindProcessToolHelp(platform::Platform& os, std::string_view executable,
                         std::uint32_t& process_id) {
  platform::Processes& processes = os.Proc();
  platform::ProcessHandle snapshot = 0;
  if (processes.CreateProcessSnapshot(&snapshot) != platform::kErrorSuccess) return false;
  const bool nt = IsNT(os);
  bool found = false;
  try {
    platform::ProcessEntry entry;
    for (platform::WinError step = processes.SnapshotFirst(snapshot, &entry);
         step == platform::kErrorSuccess; step = processes.SnapshotNext(snapshot, &entry)) {
      std::string name;
      if (entry.th32ProcessID == 0) {
        name = kSystemIdleProcessName;
      } else if (nt) {
        name = ProcessImageFileName(os, entry.th32ProcessID);
        if (name.empty()) name = entry.szExeFile;
      } else {
        name = entry.szExeFile;
      }
      if (NamesExecutable(os, name, executable)) {
        process_id = entry.th32ProcessID;
        found = true;
        break;
      }
    }
  } catch (...) {
    processes.CloseHandle(snapshot);
    throw;
  }
  processes.CloseHandle(snapshot);
  return found;
}

// Both outputs are cleared first. A version that cannot be read, or any platform other than 9x and
// NT, gives false with no error text.
bool FindProcess(platform::Platform& os, std::string_view executable,
                 std::uint32_t& process_id, std::string& error) {
  error.clear();
  process_id = 0;
  // Every process whose image cannot be read would match an empty name.
  if (executable.empty()) return false;
  try {
    switch (KindOf(os).platform_id) {
      case platform::kVerPlatformWin32Windows:
        return FindProcessToolHelp(os, executable, process_id);
      case platform::kVerPlatformWin32Nt: {
        // The result is ignored: without the privilege, fewer images can be read, and those
        // processes simply do not match.
        SetPrivilege(os, kDebugPrivilege, true);
        bool found = false;
        try {
          const QuietErrorMode quiet(os);
          found = ProcessRunning(os, executable, process_id, error);
        } catch (...) {
          // The privilege is turned off again before the exception goes on to the outer handler.
          SetPrivilege(os, kDebugPrivilege, false);
          throw;
        }
        SetPrivilege(os, kDebugPrivilege, false);
        return found;
      }
      default:
        return false;
    }
  } catch (const std::exception& e) {
    // A std::exception from either walk becomes text here rather than leaving the function.
    error = std::string("FindProcess Error: ") + e.what();
    return false;
  }
}

}  // namespace ovsetup::winsvc
