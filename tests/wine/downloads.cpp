// GetFile on the real Windows (the Win32 backend, run under Wine) against
// the substitute web service over HTTPS: a file not there locally fetched,
// a local copy as new as the server's kept on 304, an older one replaced,
// and the certificate failures, each leaving the target as it was.
//
//   ovsetup_downloads https=P untrusted=P wrong-name=P expired=P files=FOLDER
//
// Each port is a service on 127.0.0.1 as http_requests.cpp describes them;
// FOLDER is the `https` service's download folder (a Z: path under Wine),
// where this program puts the server's files and sets their times. What
// each request carried (its If-Modified-Since) is in the service's request
// log, which the test's driver checks against the dates printed here.
//
// The service is reached by the name localhost: Wine's WinINet matches a
// certificate's names only, not its address entries.
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "installer/uSetupCommon.h"
#include "platform/win32/win32_platform.h"
#include "service/uOVFileDownloader.h"
#include "tests/wine/checks.h"

#include <windows.h>

namespace {

using ovsetup::testing::Checks;
namespace platform = ovsetup::platform;

constexpr const char* kFileName = "ovcompat.dll";

// Wine's ntdll has an export of its own.
bool UnderWine() {
  HMODULE ntdll = ::GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The Win32 platform with its debug lines kept, to be read back.
class RecordingDebug final : public platform::DebugOutput {
 public:
  void Write(std::string_view line) override {
    lines.emplace_back(line);
    real_.Write(line);
  }
  std::string Last() const { return lines.empty() ? std::string() : lines.back(); }
  bool Has(const std::string& line) const {
    for (const std::string& l : lines) {
      if (l == line) return true;
    }
    return false;
  }
  std::vector<std::string> lines;

 private:
  platform::win32::Win32DebugOutput real_;
};

class RecordingPlatform final : public platform::Platform {
 public:
  platform::DebugOutput& Debug() override { return debug; }
  platform::MessageBoxes& Boxes() override { return os_.Boxes(); }
  platform::VersionInfo& Version() override { return os_.Version(); }
  platform::Registry& Reg() override { return os_.Reg(); }
  platform::ComRuntime& Com() override { return os_.Com(); }
  platform::Files& Fs() override { return os_.Fs(); }
  platform::Locale& Loc() override { return os_.Loc(); }
  platform::Profiles& Ini() override { return os_.Ini(); }
  platform::Shell& Sh() override { return os_.Sh(); }
  platform::Internet& Net() override { return os_.Net(); }
  platform::Threads& Thr() override { return os_.Thr(); }
  platform::Clock& Time() override { return os_.Time(); }
  platform::Accounts& Acct() override { return os_.Acct(); }
  platform::Winsock& Sock() override { return os_.Sock(); }
  platform::Memory& Mem() override { return os_.Mem(); }
  platform::Resources& Res() override { return os_.Res(); }
  platform::Modules& Mod() override { return os_.Mod(); }
  platform::Processes& Proc() override { return os_.Proc(); }
  platform::Services& Svc() override { return os_.Svc(); }
  platform::Windowing& Wnd() override { return os_.Wnd(); }
  platform::Privileges& Priv() override { return os_.Priv(); }
  platform::System& Sys() override { return os_.Sys(); }
  platform::CommandLine& Cmd() override { return os_.Cmd(); }
  platform::ResourceFiles& ResFiles() override { return os_.ResFiles(); }
  platform::FileVersions& FileVer() override { return os_.FileVer(); }
  platform::Trust& Wintrust() override { return os_.Wintrust(); }
  platform::Dialogs& Dlg() override { return os_.Dlg(); }
  platform::Inventory& Inv() override { return os_.Inv(); }
  platform::NetworkManagement& NetApi() override { return os_.NetApi(); }
  platform::AccountRights& Lsa() override { return os_.Lsa(); }
  platform::SecuritySupport& Sspi() override { return os_.Sspi(); }
  bool BeginCall(std::string* error) override { return os_.BeginCall(error); }
  bool EndCall(std::string* error) override { return os_.EndCall(error); }

  RecordingDebug debug;

 private:
  platform::win32::Win32Platform os_;
};

// A file's whole content; nothing when it cannot be opened.
bool ReadWhole(const std::string& path, std::string* content) {
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  content->clear();
  char buffer[4096];
  DWORD read = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read != 0) {
    content->append(buffer, read);
  }
  ::CloseHandle(file);
  return true;
}

std::string Content(const std::string& path) {
  std::string content;
  return ReadWhole(path, &content) ? content : std::string("(no file)");
}

bool Exists(const std::string& path) {
  return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Writes `content` to `path` and, when `seconds` is not 0, sets its last
// write time to that Unix time with SetFileTime.
bool Put(const std::string& path, const std::string& content, long long seconds = 0) {
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = ::WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written,
                        nullptr) != 0 &&
            written == content.size();
  if (ok && seconds != 0) {
    // 100-ns ticks from 1601, the Unix epoch 11644473600 s after it.
    const ULONGLONG ticks = (static_cast<ULONGLONG>(seconds) + 11644473600ULL) * 10000000ULL;
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(ticks);
    time.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    ok = ::SetFileTime(file, nullptr, nullptr, &time) != 0;
  }
  ::CloseHandle(file);
  return ok;
}

struct Options {
  std::map<std::string, std::uint16_t> ports;
  std::string files;
};

class Downloads {
 public:
  Downloads(const Options& options, Checks& checks) : options_(options), checks_(checks) {
    char temp[MAX_PATH];
    const DWORD n = ::GetTempPathA(sizeof temp, temp);
    folder_ = std::string(temp, n) + "ovsetup-downloads";
    ::CreateDirectoryA(folder_.c_str(), nullptr);
    target_ = folder_ + "\\" + kFileName;
  }

  // A base address ending in "/" (GetFile adds none), or not.
  std::string Base(const char* port, bool slash = true) const {
    return "https://localhost:" + std::to_string(options_.ports.at(port)) + (slash ? "/" : "");
  }
  // Each case its own server file, so that the log shows each one's request
  // apart; the local copy is always "ovcompat.dll".
  bool Fetch(const std::string& base, const std::string& server_name,
             const std::string& last_modified = "") {
    platform_.debug.lines.clear();
    return ovsetup::service::GetFile(platform_, module_, base, server_name, folder_, kFileName,
                                     true, last_modified);
  }
  void Clean() {
    ::DeleteFileA(target_.c_str());
    ::DeleteFileA((target_ + ".new").c_str());
  }

  void NotThereLocally() {
    std::printf("-- a file not there locally\n");
    Clean();
    checks_.ExpectTrue("server file written", Put(options_.files + "\\fresh.dll", "MZ new module"));
    // A modification time given does not count without a local copy.
    checks_.ExpectTrue("fetched",
                       Fetch(Base("https"), "fresh.dll", "Sat, 01 Jan 2000 00:00:00 GMT"));
    checks_.ExpectTrue("the server's module (got '" + Content(target_) + "')",
                       Content(target_) == "MZ new module");
    checks_.ExpectTrue("no .new left", !Exists(target_ + ".new"));
    checks_.ExpectTrue("no modification time used",
                       !platform_.debug.Has("Using set modification time of Sat, 01 Jan 2000 "
                                            "00:00:00 GMT"));
  }

  void AsNewAndOlder() {
    std::printf("-- a local copy as new as the server's, then an older one\n");
    Clean();
    const long long server_time = 1781427600;  // Sun, 14 Jun 2026 09:00:00 GMT
    checks_.ExpectTrue("server files written",
                       Put(options_.files + "\\kept.dll", "MZ server module", server_time) &&
                           Put(options_.files + "\\replaced.dll", "MZ server module", server_time));
    checks_.ExpectTrue("local copy written", Put(target_, "MZ local module", server_time));

    checks_.ExpectTrue("not newer: true", Fetch(Base("https"), "kept.dll"));
    checks_.ExpectTrue("304 keeps the old file (got '" + Content(target_) + "')",
                       Content(target_) == "MZ local module");
    checks_.ExpectTrue("304 leaves an empty .new (got '" + Content(target_ + ".new") + "')",
                       Content(target_ + ".new").empty());
    ExpectDateLine("Sun, 14 Jun 2026 09:00:00 GMT");
    checks_.ExpectTrue("304: 'File on server not newer' (got '" + platform_.debug.Last() + "')",
                       platform_.debug.Last() == "File on server not newer");

    // An hour older than the server's: fetched, the .new moved over it.
    checks_.ExpectTrue("older local copy written",
                       Put(target_, "MZ local module", server_time - 3600));
    checks_.ExpectTrue("older: fetched", Fetch(Base("https", false), "replaced.dll"));
    checks_.ExpectTrue("older: replaced (got '" + Content(target_) + "')",
                       Content(target_) == "MZ server module");
    checks_.ExpectTrue("older: no .new left", !Exists(target_ + ".new"));
    ExpectDateLine("Sun, 14 Jun 2026 08:00:00 GMT");
  }

  // The certificate checks fail the request before anything is sent: the
  // local copy stays, the .new is left empty, and the failure is the
  // debug line with WinINet's text and the address.
  void Certificates() {
    std::printf("-- certificates that fail the checks\n");
    struct Case {
      const char* port;
      std::string text;  // the failure's text before " - URL:"
    };
    // Wine's wininet.dll words its texts otherwise, and has none for an
    // untrusted issuer (the message then opens with " - URL:").
    const Case cases[] = {
        {"untrusted", UnderWine() ? "" : "The certificate authority is invalid or incorrect"},
        {"wrong-name",
         UnderWine() ? "SSL certificate common name (host name field) is incorrect."
                     : "The host name in the certificate is invalid or does not match"},
        {"expired", UnderWine() ? "SSL certificate date that was received from the server is "
                                  "bad. The certificate is expired."
                                : "The date in the certificate is invalid or has expired"},
    };
    for (const Case& c : cases) {
      Clean();
      checks_.ExpectTrue(std::string(c.port) + ": local copy written", Put(target_, "old"));
      const std::string base = Base(c.port);
      checks_.ExpectTrue(std::string(c.port) + ": fails", !Fetch(base, kFileName, "x"));
      checks_.ExpectTrue(std::string(c.port) + ": the target as it was (got '" +
                             Content(target_) + "')",
                         Content(target_) == "old");
      checks_.ExpectTrue(std::string(c.port) + ": the .new left empty",
                         Exists(target_ + ".new") && Content(target_ + ".new").empty());
      std::printf("%s: %s\n", c.port, platform_.debug.Last().c_str());
      const std::string want = "Error during GetFile: " + c.text + " - URL:" + base + kFileName;
      checks_.ExpectTrue(std::string(c.port) + ": '" + want + "' (got '" +
                             platform_.debug.Last() + "')",
                         platform_.debug.Last() == want);
    }
    Clean();
  }

 private:
  // The If-Modified-Since text GetFile took from the local copy, printed
  // for the driver to find in the request log.
  void ExpectDateLine(const std::string& date) {
    const std::string line = "Local file " + target_ + " last modified " + date;
    checks_.ExpectTrue("debug line '" + line + "'", platform_.debug.Has(line));
    std::printf("if-modified-since: %s\n", date.c_str());
  }

  const Options& options_;
  Checks& checks_;
  RecordingPlatform platform_;
  ovsetup::installer::ModuleState module_;
  std::string folder_, target_;
};

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto equals = arg.find('=');
    if (equals == std::string::npos) return false;
    const std::string name = arg.substr(0, equals), value = arg.substr(equals + 1);
    if (name == "files") {
      options->files = value;
      continue;
    }
    if (name != "https" && name != "untrusted" && name != "wrong-name" && name != "expired") {
      return false;
    }
    const long port = std::strtol(value.c_str(), nullptr, 10);
    if (port <= 0 || port > 65535) return false;
    options->ports[name] = static_cast<std::uint16_t>(port);
  }
  return options->ports.size() == 4 && !options->files.empty();
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    std::fprintf(stderr,
                 "usage: %s https=PORT untrusted=PORT wrong-name=PORT expired=PORT files=FOLDER\n",
                 argv[0]);
    return 2;
  }
  Checks checks;
  Downloads downloads(options, checks);
  downloads.NotThereLocally();
  downloads.AsNewAndOlder();
  downloads.Certificates();
  return checks.Finish();
}
