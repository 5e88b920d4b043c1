// The platform as the library's code relies on it, checked on the backend
// this program is built with: the simulated machine natively, the Win32 API
// under Wine. The expected results are what Windows itself answers, so both
// backends are held to the same cases.
//
// The registry cases work below HKCU\Software\ovsetup-conformance, and
// the views' cases on HKLM\Software\ovsetup-conformance-view, removed before
// and after.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "tests/wine/checks.h"

#if defined(OVSETUP_WIN32_BACKEND)
#include "platform/win32/win32_platform.h"
#else
#include <filesystem>
#include <random>
#include <system_error>

#include "platform/host/host_platform.h"
#endif

namespace {

using namespace ovsetup::platform;

constexpr const char* kBaseName = "Software\\ovsetup-conformance";

using ovsetup::testing::Checks;

// Removes a key and everything below it (RegDeleteKey takes leaves only).
void DeleteTree(Registry& reg, RegKey parent, const std::string& name) {
  RegKey key = 0;
  if (reg.OpenKey(parent, name, kKeyAllAccess, &key) != kErrorSuccess) return;
  // Names first, then deletion: a key that will not go must not loop.
  std::vector<std::string> children;
  std::string child;
  for (std::uint32_t i = 0; reg.EnumKey(key, i, &child) == kErrorSuccess; ++i) {
    children.push_back(child);
  }
  for (const std::string& c : children) DeleteTree(reg, key, c);
  (void)reg.CloseKey(key);
  (void)reg.DeleteKey(parent, name);
}

// Creates `name` below `parent` and closes it.
WinError Make(Registry& reg, RegKey parent, const std::string& name) {
  UniqueRegKey key;
  return CreateKey(reg, parent, name, kKeyAllAccess, &key);
}

std::vector<std::string> Subkeys(Registry& reg, RegKey key) {
  std::vector<std::string> names;
  std::string name;
  for (std::uint32_t i = 0; reg.EnumKey(key, i, &name) == kErrorSuccess; ++i) names.push_back(name);
  return names;
}

// "{a, b}", for messages.
std::string Show(const std::vector<std::string>& names) {
  std::string text = "{";
  for (const std::string& name : names) text += (text.size() > 1 ? ", " : "") + name;
  return text + "}";
}

// How subkey paths are read: separators, letter case, length. Each case
// runs in a fresh key holding "a\b".
void PathSyntax(Registry& reg, RegKey base, Checks& checks) {
  const std::string longest(255, 'k');
  struct Case {
    const char* what;
    std::string subkey;
    WinError open;    // RegOpenKeyExA
    WinError create;  // RegCreateKeyExA
    std::vector<std::string> after;  // the subkeys of "a" after the create
  };
  const Case cases[] = {
      {"plain", "a", kErrorSuccess, kErrorSuccess, {"b"}},
      {"other letter case", "A\\B", kErrorSuccess, kErrorSuccess, {"b"}},
      {"empty: the key itself", "", kErrorSuccess, kErrorSuccess, {"b"}},
      {"leading backslash", "\\a\\c", kErrorBadPathname, kErrorBadPathname, {"b"}},
      {"trailing backslash", "a\\c\\", kErrorFileNotFound, kErrorSuccess, {"b", "c"}},
      {"empty component", "a\\\\c", kErrorFileNotFound, kErrorSuccess, {"b", "c"}},
      {"missing", "a\\c\\d", kErrorFileNotFound, kErrorSuccess, {"b", "c"}},
      {"255 characters", "a\\" + longest, kErrorFileNotFound, kErrorSuccess, {"b", longest}},
  };
  for (const Case& c : cases) {
    UniqueRegKey scratch;
    (void)CreateKey(reg, base, "paths", kKeyAllAccess, &scratch);
    (void)Make(reg, scratch.get(), "a\\b");
    RegKey key = 0;
    const WinError opened = reg.OpenKey(scratch.get(), c.subkey, kKeyRead, &key);
    checks.Expect(std::string("open, ") + c.what, opened, c.open);
    if (opened == kErrorSuccess) (void)reg.CloseKey(key);
    bool created = false;
    const WinError made = reg.CreateKey(scratch.get(), c.subkey, kRegOptionNonVolatile,
                                        kKeyAllAccess, &key, &created);
    checks.Expect(std::string("create, ") + c.what, made, c.create);
    if (made == kErrorSuccess) (void)reg.CloseKey(key);
    // Whether the key itself (an empty subkey) counts as new is left out:
    // Wine says new, and no Windows answer is at hand.
    if (!c.subkey.empty()) {
      checks.ExpectTrue(std::string("create, ") + c.what + ": reported " +
                            (created ? "new" : "existing"),
                        created == (c.after.size() > 1));
    }
    UniqueRegKey a;
    (void)OpenKey(reg, scratch.get(), "a", kKeyRead, &a);
    const std::vector<std::string> below_a = a ? Subkeys(reg, a.get()) : std::vector<std::string>{};
    checks.ExpectTrue(std::string("create, ") + c.what + ": the keys made " + Show(below_a),
                      below_a == c.after);
    a.reset();
    const std::vector<std::string> beside = Subkeys(reg, scratch.get());
    checks.ExpectTrue(std::string("create, ") + c.what + ": nothing beside a " + Show(beside),
                      beside == std::vector<std::string>{"a"});
    scratch.reset();
    DeleteTree(reg, base, "paths");
  }
}

// Creating keys: parents on the way, whether the key was new, letter case.
void Creation(Registry& reg, RegKey base, Checks& checks) {
  RegKey key = 0;
  bool created = false;
  checks.Expect("create with parents",
                reg.CreateKey(base, "One\\Two\\Three", kRegOptionNonVolatile, kKeyAllAccess, &key,
                              &created),
                kErrorSuccess);
  checks.ExpectTrue("reported new", created);
  (void)reg.CloseKey(key);
  checks.Expect("create again",
                reg.CreateKey(base, "one\\two\\three", kRegOptionNonVolatile, kKeyAllAccess, &key,
                              &created),
                kErrorSuccess);
  checks.ExpectTrue("reported existing", !created);
  (void)reg.CloseKey(key);
  const std::vector<std::string> names = Subkeys(reg, base);
  checks.ExpectTrue("names keep the case they were made with " + Show(names),
                    names == std::vector<std::string>{"One"});
  DeleteTree(reg, base, "One");
}

// Values: names without case, sizes, the buffer protocol.
void Values(Registry& reg, RegKey base, Checks& checks) {
  UniqueRegKey key;
  (void)CreateKey(reg, base, "values", kKeyAllAccess, &key);
  const RegKey k = key.get();
  checks.Expect("write string", WriteStringValue(reg, k, "Name", "abc"), kErrorSuccess);
  std::uint32_t type = 0, size = 0;
  checks.Expect("size query, other case", reg.QueryValue(k, "NAME", &type, nullptr, &size),
                kErrorSuccess);
  checks.ExpectTrue("type REG_SZ, size with the NUL", type == kRegSz && size == 4);
  std::uint8_t small[2] = {};
  size = sizeof small;
  checks.Expect("buffer too small", reg.QueryValue(k, "name", &type, small, &size), kErrorMoreData);
  checks.ExpectTrue("size needed reported", size == 4);
  std::string text;
  checks.Expect("read string", ReadStringValue(reg, k, "name", &text), kErrorSuccess);
  checks.ExpectTrue("string read back", text == "abc");
  std::uint32_t number = 0;
  checks.Expect("string read as number", ReadDwordValue(reg, k, "name", &number), kErrorInvalidData);
  checks.Expect("write number", WriteDwordValue(reg, k, "Count", 0x01020304u), kErrorSuccess);
  checks.Expect("read number", ReadDwordValue(reg, k, "count", &number), kErrorSuccess);
  checks.ExpectTrue("number read back", number == 0x01020304u);
  checks.Expect("missing value", reg.QueryValue(k, "none", &type, nullptr, &size),
                kErrorFileNotFound);
  checks.Expect("no default value", reg.QueryValue(k, "", &type, nullptr, &size),
                kErrorFileNotFound);
  checks.Expect("delete value, other case", reg.DeleteValue(k, "NAME"), kErrorSuccess);
  checks.Expect("delete it again", reg.DeleteValue(k, "name"), kErrorFileNotFound);
  key.reset();
  DeleteTree(reg, base, "values");
}

// What a handle may do is what it was opened for.
void Access(Registry& reg, RegKey base, Checks& checks) {
  (void)Make(reg, base, "locked\\inner");
  UniqueRegKey read;
  (void)OpenKey(reg, base, "locked", kKeyRead, &read);
  checks.Expect("set value on a read handle", WriteStringValue(reg, read.get(), "v", "x"),
                kErrorAccessDenied);
  checks.Expect("delete value on a read handle", reg.DeleteValue(read.get(), "v"),
                kErrorAccessDenied);
  RegKey key = 0;
  // Creating a subkey asks nothing of the parent's handle: Windows checks
  // the new key's own security only.
  checks.Expect("create a new key through a read handle",
                reg.CreateKey(read.get(), "new", kRegOptionNonVolatile, kKeyAllAccess, &key,
                              nullptr),
                kErrorSuccess);
  (void)reg.CloseKey(key);
  UniqueRegKey query_only;
  (void)OpenKey(reg, base, "locked", kKeyQueryValue, &query_only);
  std::string name;
  checks.Expect("enumerate on a query-only handle", reg.EnumKey(query_only.get(), 0, &name),
                kErrorAccessDenied);
  std::uint32_t type = 0, size = 0;
  UniqueRegKey enum_only;
  (void)OpenKey(reg, base, "locked", kKeyEnumerateSubKeys, &enum_only);
  checks.Expect("query on an enumerate-only handle",
                reg.QueryValue(enum_only.get(), "v", &type, nullptr, &size), kErrorAccessDenied);
  read.reset();
  query_only.reset();
  enum_only.reset();
  DeleteTree(reg, base, "locked");
}

// Deleting keys, and handles whose key is gone.
void Deletion(Registry& reg, RegKey base, Checks& checks) {
  (void)Make(reg, base, "parent\\child");
  checks.Expect("delete a key with subkeys", reg.DeleteKey(base, "parent"), kErrorAccessDenied);
  checks.Expect("delete a missing key", reg.DeleteKey(base, "parent\\nothing"), kErrorFileNotFound);
  checks.Expect("delete a leaf, other case", reg.DeleteKey(base, "PARENT\\CHILD"), kErrorSuccess);
  checks.Expect("delete the now empty parent", reg.DeleteKey(base, "parent"), kErrorSuccess);

  (void)Make(reg, base, "self");
  RegKey self = 0;
  (void)reg.OpenKey(base, "self", kKeyAllAccess, &self);
  checks.Expect("delete through the key's own handle", reg.DeleteKey(self, ""), kErrorSuccess);
  std::uint32_t type = 0, size = 0;
  checks.Expect("query on a deleted key", reg.QueryValue(self, "v", &type, nullptr, &size),
                kErrorKeyDeleted);
  checks.Expect("set value on a deleted key", WriteStringValue(reg, self, "v", "x"),
                kErrorKeyDeleted);
  std::string name;
  checks.Expect("enumerate a deleted key", reg.EnumKey(self, 0, &name), kErrorKeyDeleted);
  RegKey key = 0;
  checks.Expect("create below a deleted key",
                reg.CreateKey(self, "x", kRegOptionNonVolatile, kKeyAllAccess, &key, nullptr),
                kErrorKeyDeleted);
  checks.Expect("open below a deleted key", reg.OpenKey(self, "", kKeyRead, &key),
                kErrorKeyDeleted);
  checks.Expect("close a deleted key's handle", reg.CloseKey(self), kErrorSuccess);
}

// Handles: enumeration's end, closing.
void Handles(Registry& reg, RegKey base, Checks& checks) {
  (void)Make(reg, base, "only");
  std::string name;
  checks.Expect("enumerate the first", reg.EnumKey(base, 0, &name), kErrorSuccess);
  checks.Expect("enumerate past the end", reg.EnumKey(base, 1, &name), kErrorNoMoreItems);
  checks.Expect("close a root", reg.CloseKey(kHkeyCurrentUser), kErrorSuccess);
  RegKey key = 0;
  (void)reg.OpenKey(base, "only", kKeyRead, &key);
  checks.Expect("close", reg.CloseKey(key), kErrorSuccess);
  checks.Expect("close twice", reg.CloseKey(key), kErrorInvalidHandle);
  std::uint32_t type = 0, size = 0;
  checks.Expect("query on a closed handle", reg.QueryValue(key, "v", &type, nullptr, &size),
                kErrorInvalidHandle);
  DeleteTree(reg, base, "only");
}

// HKLM\Software as each view shows it. On 64-bit Windows a 32-bit process
// sees the 32-bit view (Software\WOW6432Node, as the 64-bit view names it)
// unless it asks for the 64-bit one; a 64-bit process sees its own unless it
// asks for the 32-bit one. On 32-bit Windows there is one view. The key is
// made in the 32-bit view only, so each open tells which view it reached.
// The simulated machine is the product: a 32-bit process.
void Views(Platform& os, Checks& checks) {
  Registry& reg = os.Reg();
#if defined(OVSETUP_WIN32_BACKEND)
  constexpr bool kProcess32 = sizeof(void*) == 4;
#else
  constexpr bool kProcess32 = true;
#endif
  bool wow64 = false;
  if (os.Version().HasIsWow64Process() && os.Version().IsWow64Process(&wow64) != kErrorSuccess) {
    checks.ExpectTrue("views: IsWow64Process answers", false);
    return;
  }
  const bool two_views = wow64 || !kProcess32;
  const std::string name = "Software\\ovsetup-conformance-view";
  const std::string physical32 =
      two_views ? "Software\\WOW6432Node\\ovsetup-conformance-view" : name;
  // The process's own view reaches the 32-bit key by the name it has there.
  const std::string own_name = kProcess32 ? name : physical32;
  (void)reg.DeleteKey(kHkeyLocalMachine, own_name);

  struct Case {
    const char* what;
    std::string subkey;
    std::uint32_t view;
    bool found;
  };
  const Case cases[] = {
      {"the 32-bit view", name, kKeyWow64_32Key, true},
      {"the process's own view", name, 0, kProcess32},
      {"the 64-bit view", name, kKeyWow64_64Key, !two_views},
      {"the 64-bit view, under WOW6432Node", physical32, kKeyWow64_64Key, true},
  };
  UniqueRegKey made;
  checks.Expect("views: create in the 32-bit view",
                CreateKey(reg, kHkeyLocalMachine, name, kKeyAllAccess | kKeyWow64_32Key, &made),
                kErrorSuccess);
  made.reset();
  for (const Case& c : cases) {
    UniqueRegKey key;
    checks.Expect(std::string("views: open in ") + c.what,
                  OpenKey(reg, kHkeyLocalMachine, c.subkey, kKeyRead | c.view, &key),
                  c.found ? kErrorSuccess : kErrorFileNotFound);
  }
  checks.Expect("views: delete in the process's own view",
                reg.DeleteKey(kHkeyLocalMachine, own_name), kErrorSuccess);
}

// Every error number the platform names has a text, trimmed as the
// reports put it ("%s (%d)"); a number Windows has no text for has none.
void SystemMessages(Checks& checks) {
  struct Named {
    const char* name;
    WinError code;
  };
  static constexpr Named kNamed[] = {
#include "win_error_list.inc"
  };
  for (const Named& n : kNamed) {
    const std::string text = SystemMessage(n.code);
    const bool trimmed = !text.empty() && text.back() != '\r' && text.back() != '\n' &&
                         text.back() != ' ' && text.front() != ' ';
    checks.ExpectTrue(std::string(n.name) + " has a text: \"" + text + "\"", trimmed);
  }
  checks.ExpectTrue("no text for 65535", SystemMessage(65535).empty());
  checks.ExpectTrue("the error as reports give it",
                    DescribeError(kErrorFileNotFound) ==
                        SystemMessage(kErrorFileNotFound) + " (2)");
}

// URLs split as InternetCrackUrlA splits them when asked for the scheme,
// the host and the path by position. Where Wine's wininet answers
// otherwise, its answer is accepted on the Win32 backend beside Windows'
// (`wine`), and the simulated machine is held to Windows'.
void CrackUrls(Internet& net, Checks& checks) {
  struct Case {
    const char* url;
    WinError error;
    std::int32_t scheme;
    std::uint16_t port;
    const char* host;
    const char* path;
    WinError wine = kErrorSuccess;  // Wine's error, where it differs
  };
  const Case cases[] = {
      {"http://service.ovsetup.test/installer_check.txt", kErrorSuccess, kInternetSchemeHttp, 80,
       "service.ovsetup.test", "/installer_check.txt"},
      // Without the extra information asked for, the path keeps it.
      {"https://h:8443/a/b?x=1#f", kErrorSuccess, kInternetSchemeHttps, 8443, "h", "/a/b?x=1#f"},
      {"HtTp://H/", kErrorSuccess, kInternetSchemeHttp, 80, "H", "/"},
      {"http://h", kErrorSuccess, kInternetSchemeHttp, 80, "h", ""},
      {"http://u:p@h:81/p", kErrorSuccess, kInternetSchemeHttp, 81, "h", "/p"},
      {"ftp://h/f", kErrorSuccess, 1, 21, "h", "/f"},
      // A scheme WinINet does not know is taken, with no port.
      {"foo://h/p", kErrorSuccess, kInternetSchemeUnknown, 0, "h", "/p"},
      {"gopher://h/", kErrorSuccess, 2, 0, "h", "/"},
      {"file.txt", kErrorInternetUnrecognizedScheme, 0, 0, "", ""},
      {"www.example.test", kErrorInternetUnrecognizedScheme, 0, 0, "", ""},
      // Windows reads an empty URL as one without a scheme; Wine refuses
      // it as a bad parameter.
      {"", kErrorInternetUnrecognizedScheme, 0, 0, "", "", kErrorInvalidParameter},
  };
  for (const Case& c : cases) {
    const std::string url = c.url;
    CrackedUrl parts;
    const WinError got = net.CrackUrl(url, &parts);
#if defined(OVSETUP_WIN32_BACKEND)
    const bool wine_answer = c.wine != kErrorSuccess && got == c.wine;
#else
    const bool wine_answer = false;
#endif
    checks.Expect("crack \"" + url + "\"", wine_answer ? c.error : got, c.error);
    if (got != kErrorSuccess || c.error != kErrorSuccess) continue;
    const std::string host = url.substr(parts.host_offset, parts.host_length);
    const std::string path = url.substr(parts.path_offset, parts.path_length);
    checks.ExpectTrue("crack \"" + url + "\": scheme " + std::to_string(parts.scheme) +
                          ", port " + std::to_string(parts.port) + ", host \"" + host +
                          "\", path \"" + path + "\"",
                      parts.scheme == c.scheme && parts.port == c.port && host == c.host &&
                          path == c.path);
  }
}

// The texts FormatMessageA gives from wininet.dll for the errors the
// library reports. Wine's message table has other words for some and none
// for others; its texts are accepted on the Win32 backend.
void InternetMessages(Internet& net, Checks& checks) {
  struct Case {
    WinError code;
    const char* windows;
    const char* wine;  // null: Wine has no text
  };
  const Case cases[] = {
      {kErrorInternetTimeout, "The operation timed out", "The request has timed out."},
      {kErrorInternetNameNotResolved, "The server name or address could not be resolved",
       "The server name could not be resolved."},
      {kErrorInternetCannotConnect, "A connection with the server could not be established",
       "The attempt to connect to the server failed."},
      {kErrorInternetConnectionAborted, "The connection with the server was terminated abnormally",
       "The connection with the server has been terminated."},
      {kErrorInternetConnectionReset, "The connection with the server was reset", nullptr},
      {kErrorInternetSecCertDateInvalid, "The date in the certificate is invalid or has expired",
       "SSL certificate date that was received from the server is bad. The certificate is "
       "expired."},
      {kErrorInternetSecCertCnInvalid,
       "The host name in the certificate is invalid or does not match",
       "SSL certificate common name (host name field) is incorrect."},
      {kErrorInternetInvalidCa, "The certificate authority is invalid or incorrect", nullptr},
      {kErrorInternetSecurityChannelError, "An error occurred in the secure channel support",
       nullptr},
      {kErrorHttpInvalidServerResponse, "The server returned an invalid or unrecognized response",
       nullptr},
      {kErrorInternetHttpsToHttpOnRedir,
       "A redirect request will change a secure to a non-secure connection", nullptr},
      {kErrorInternetInvalidUrl, "The URL is invalid", "The URL is invalid."},
      {kErrorInternetUnrecognizedScheme, "The URL does not use a recognized protocol",
       "The URL scheme could not be recognized or is not supported."},
  };
  for (const Case& c : cases) {
    const std::string text = net.ModuleMessage(c.code);
    const std::string windows = std::string(c.windows) + "\r\n";
#if defined(OVSETUP_WIN32_BACKEND)
    const bool wine_answer = c.wine == nullptr ? text.empty() : text == std::string(c.wine) + "\r\n";
#else
    const bool wine_answer = false;
#endif
    checks.ExpectTrue("wininet text of " + std::to_string(c.code) + ": \"" + text + "\"",
                      text == windows || wine_answer);
  }
  checks.ExpectTrue("no wininet text for a system error",
                    net.ModuleMessage(kErrorFileNotFound).empty());
}

// Programs, modules and resources that are not there, and handles that
// are none; what both backends can be asked alike (neither machine has a
// program or module the other has).
void ProcessesAndModules(Platform& os, Checks& checks) {
  Processes& proc = os.Proc();
  ProcessInformation info;
  const StartupInfo hidden{kStartfUseShowWindow | kStartfForceOnFeedback, kSwHide};
  // A program sought through the command line and found nowhere is a file
  // not found, even where its folder is missing; an application name is
  // opened as it is.
  checks.Expect("program of a command line, no folder",
                proc.Create("", "C:\\ovsetup-conformance-absent\\RegisterLSP.exe -f", true,
                            kNormalPriorityClass, hidden, &info),
                kErrorFileNotFound);
  checks.Expect("program of a command line, bare name",
                proc.Create("", "ovsetup-conformance-absent -f", true, kNormalPriorityClass,
                            hidden, &info),
                kErrorFileNotFound);
  checks.Expect("application name, no folder",
                proc.Create("C:\\ovsetup-conformance-absent\\RegisterLSP.exe", "RegisterLSP.exe",
                            true, kNormalPriorityClass, hidden, &info),
                kErrorPathNotFound);

  checks.Expect("command line of 32767 characters",
                proc.Create("", std::string(32767, 'x'), true, kNormalPriorityClass, hidden, &info),
                kErrorInvalidParameter);

  ProcessHandle snapshot = 0;
  checks.Expect("process snapshot", proc.CreateProcessSnapshot(&snapshot), kErrorSuccess);
  ProcessEntry entry;
  int listed = 0;
  WinError walked = proc.SnapshotFirst(snapshot, &entry);
  for (; walked == kErrorSuccess && listed < 100000; ++listed) {
    walked = proc.SnapshotNext(snapshot, &entry);
  }
  checks.Expect("snapshot walk's end", walked, kErrorNoMoreFiles);
  checks.ExpectTrue("snapshot lists processes", listed > 0);
  checks.Expect("snapshot closed", proc.CloseHandle(snapshot), kErrorSuccess);
  checks.Expect("snapshot closed again", proc.CloseHandle(snapshot), kErrorInvalidHandle);

  std::uint32_t code = 0;
  WinError error = 0;
  checks.Expect("exit code of no process", proc.GetExitCodeProcess(0, &code), kErrorInvalidHandle);
  checks.ExpectTrue("wait on no process fails",
                    proc.WaitForSingleObject(0, 0, &error) == kWaitFailed);
  checks.Expect("wait on no process", error, kErrorInvalidHandle);

  ModuleHandle module = 0;
  checks.Expect("absent module", os.Mod().Load("ovsetup-conformance-absent.dll", &module),
                kErrorModNotFound);
  checks.Expect("freeing no module", os.Mod().FreeLibrary(0x12340000), kErrorModNotFound);

  // This program carries no resources of its own.
  ResourceHandle resource = 0;
  checks.Expect("resource of a program without any",
                os.Res().Find("registerlsp", "EXE", &resource), kErrorResourceDataNotFound);
}

// Whether this is Wine (its ntdll has wine_get_version), where some calls
// answer otherwise than Windows; the cases say how.
bool UnderWine(Platform& os) {
#if defined(OVSETUP_WIN32_BACKEND)
  ModuleHandle ntdll = 0;
  if (os.Mod().Load("ntdll.dll", &ntdll) != kErrorSuccess) return false;
  WinError error = 0;
  const bool wine = os.Mod().GetProcAddress(ntdll, "wine_get_version", &error) != nullptr;
  (void)os.Mod().FreeLibrary(ntdll);
  return wine;
#else
  (void)os;
  return false;
#endif
}

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Whether this is the 32-bit build run by 32-bit Wine under qemu-user (the
// test sets OVSETUP_WINE32_EMULATED), where two of Wine's own answers are
// wrong for any 32-bit program, a plain C one as much as this: the first
// dependency list a service is created with is stored with a wrong length,
// and another process's module file (GetModuleFileNameExA on an opened
// handle, this process's own included) fails with ERROR_NOACCESS. Those two
// checks are reported as skipped there, with what was seen.
bool EmulatedWine32() {
  static const bool emulated = std::getenv("OVSETUP_WINE32_EMULATED") != nullptr;
  return emulated;
}

// A dependency list, shown with its NULs as "|".
std::string ShowList(std::string list) {
  for (char& c : list) {
    if (c == '\0') c = '|';
  }
  return "\"" + list + "\"";
}

// A kernel driver's service from its creation to its deletion: what the
// library's driver installs rely on. Wine's service manager gives no tags,
// sizes the ANSI query by its wide record (more than it needs), and its
// query reports no dependencies: there they are read from the service's key,
// where Windows keeps them too.
void ServiceManager(Platform& os, bool wine, Checks& checks) {
  using namespace std::string_view_literals;
  constexpr const char* kName = "ovsetup-conformance-driver";
  Services& svc = os.Svc();
  const auto dependencies = [&](const ServiceConfig& config) {
    if (!wine) return config.lpDependencies;
    UniqueRegKey key;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    if (OpenKey(os.Reg(), kHkeyLocalMachine,
                std::string("SYSTEM\\CurrentControlSet\\Services\\") + kName, kKeyRead,
                &key) != kErrorSuccess ||
        ReadValue(os.Reg(), key.get(), "DependOnService", &type, &data) != kErrorSuccess ||
        type != kRegMultiSz) {
      return std::string("(none in the registry)");
    }
    return std::string(data.begin(), data.end());
  };
  ScHandle manager = 0;
  const WinError opened = svc.OpenSCManagerA(kScManagerAllAccess, &manager);
  checks.Expect("services: open the manager", opened, kErrorSuccess);
  if (opened != kErrorSuccess) return;
  ScHandle service = 0;
  checks.Expect("services: open a service that does not exist",
                svc.OpenServiceA(manager, "ovsetup-conformance-absent", kServiceQueryStatus,
                                 &service),
                kErrorServiceDoesNotExist);
  // One left by a run that stopped half-way.
  if (svc.OpenServiceA(manager, kName, kDelete, &service) == kErrorSuccess) {
    (void)svc.DeleteService(service);
    (void)svc.CloseServiceHandle(service);
  }

  std::uint32_t tag = 0;
  const WinError created = svc.CreateServiceA(
      manager, kName, "ovsetup conformance driver", kServiceAllAccess, kServiceKernelDriver,
      kServiceSystemStart, kServiceErrorNormal, "System32\\DRIVERS\\ovsetupcf.sys", "PNP_TDI",
      &tag, "Tcpip\0\0"sv, "", "", &service);
  checks.Expect("services: create a kernel driver in a group, with a tag", created,
                kErrorSuccess);
  if (created != kErrorSuccess) {
    (void)svc.CloseServiceHandle(manager);
    return;
  }
  checks.ExpectTrue("services: a tag given, " + std::to_string(tag), wine ? tag == 0 : tag != 0);
  ScHandle twice = 0;
  checks.Expect("services: create it again",
                svc.CreateServiceA(manager, kName, "ovsetup conformance driver",
                                   kServiceAllAccess, kServiceKernelDriver, kServiceSystemStart,
                                   kServiceErrorNormal, "System32\\DRIVERS\\ovsetupcf.sys",
                                   "PNP_TDI", nullptr, "", "", "", &twice),
                kErrorServiceExists);

  // The size first, then a buffer of that size; a byte less is too little.
  std::uint32_t needed = 0;
  checks.Expect("services: probe the configuration's size",
                svc.QueryServiceConfigA(service, nullptr, 0, &needed), kErrorInsufficientBuffer);
  checks.ExpectTrue("services: the size covers the record",
                    needed > kQueryServiceConfigRecordSize);
  ServiceConfig config;
  std::uint32_t again = 0;
  if (!wine) {
    checks.Expect("services: query into a byte less",
                  svc.QueryServiceConfigA(service, &config, needed - 1, &again),
                  kErrorInsufficientBuffer);
  }
  checks.Expect("services: query", svc.QueryServiceConfigA(service, &config, needed, &again),
                kErrorSuccess);
  // The 32-bit layout is the one the library computes sizes by.
  if (!wine && sizeof(void*) == 4) {
    checks.ExpectTrue("services: the size is the record and its strings, " +
                          std::to_string(needed),
                      needed == QueryServiceConfigBytes(config));
  }
  checks.ExpectTrue("services: type, start, error control " + std::to_string(config.dwServiceType) +
                        " " + std::to_string(config.dwStartType) + " " +
                        std::to_string(config.dwErrorControl),
                    config.dwServiceType == kServiceKernelDriver &&
                        config.dwStartType == kServiceSystemStart &&
                        config.dwErrorControl == kServiceErrorNormal);
  checks.ExpectTrue("services: group \"" + config.lpLoadOrderGroup + "\", tag " +
                        std::to_string(config.dwTagId),
                    config.lpLoadOrderGroup == "PNP_TDI" && config.dwTagId == tag);
  if (EmulatedWine32() && dependencies(config) != "Tcpip\0\0"sv) {
    checks.Skip("services: the dependencies " + ShowList(dependencies(config)) +
                " (32-bit Wine under qemu-user stores the list with a wrong length)");
  } else {
    checks.ExpectTrue("services: the dependencies " + ShowList(dependencies(config)),
                      dependencies(config) == "Tcpip\0\0"sv);
  }
  checks.ExpectTrue("services: the driver's path \"" + config.lpBinaryPathName + "\"",
                    config.lpBinaryPathName.ends_with("ovsetupcf.sys"));
  checks.ExpectTrue("services: display name \"" + config.lpDisplayName + "\"",
                    config.lpDisplayName == "ovsetup conformance driver");

  // A list given replaces the one there; what is not given stays.
  checks.Expect("services: change the dependencies",
                svc.ChangeServiceConfigA(service, kServiceNoChange, kServiceNoChange,
                                         kServiceNoChange, std::nullopt, std::nullopt, nullptr,
                                         "Tcpip\0Afd\0\0"sv, std::nullopt, std::nullopt,
                                         std::nullopt),
                kErrorSuccess);
  ServiceConfig changed;
  needed = 0;
  (void)svc.QueryServiceConfigA(service, nullptr, 0, &needed);
  checks.Expect("services: query the changed one",
                svc.QueryServiceConfigA(service, &changed, needed, &again), kErrorSuccess);
  checks.ExpectTrue("services: the new list " + ShowList(dependencies(changed)),
                    dependencies(changed) == "Tcpip\0Afd\0\0"sv);
  checks.ExpectTrue("services: the rest as it was",
                    changed.dwStartType == kServiceSystemStart &&
                        changed.lpLoadOrderGroup == "PNP_TDI" && changed.dwTagId == tag &&
                        changed.lpBinaryPathName == config.lpBinaryPathName);

  ServiceStatus status;
  checks.Expect("services: status", svc.QueryServiceStatus(service, &status), kErrorSuccess);
  checks.ExpectTrue("services: a driver never started is stopped",
                    status.dwCurrentState == kServiceStopped &&
                        status.dwServiceType == kServiceKernelDriver);
  checks.Expect("services: stop one that is not running",
                svc.ControlService(service, kServiceControlStop, &status),
                kErrorServiceNotActive);

  checks.Expect("services: delete", svc.DeleteService(service), kErrorSuccess);
  checks.Expect("services: delete again", svc.DeleteService(service),
                kErrorServiceMarkedForDelete);
  checks.Expect("services: close", svc.CloseServiceHandle(service), kErrorSuccess);
  checks.Expect("services: gone once its handles are closed",
                svc.OpenServiceA(manager, kName, kServiceQueryStatus, &service),
                kErrorServiceDoesNotExist);
  checks.Expect("services: close the manager", svc.CloseServiceHandle(manager), kErrorSuccess);
}

// The service manager's errors as the reports put them. Wine's table has
// shorter words; its texts are accepted on the Win32 backend.
void ServiceMessages(Checks& checks) {
  struct Case {
    WinError code;
    const char* windows;
    const char* wine;
  };
  const Case cases[] = {
      {kErrorServiceDoesNotExist, "The specified service does not exist as an installed service.",
       "Service does not exist."},
      {kErrorServiceExists, "The specified service already exists.", "Service exists."},
      {kErrorServiceNotActive, "The service has not been started.", "Service not active."},
  };
  for (const Case& c : cases) {
    const std::string text = SystemMessage(c.code);
#if defined(OVSETUP_WIN32_BACKEND)
    const bool wine_answer = text == c.wine;
#else
    const bool wine_answer = false;
#endif
    checks.ExpectTrue("text of " + std::to_string(c.code) + ": \"" + text + "\"",
                      text == c.windows || wine_answer);
  }
}

// Processes by id: the list, opening one, and what cannot be opened.
void ProcessesById(Platform& os, Checks& checks) {
  Processes& proc = os.Proc();
  std::vector<std::uint32_t> ids(4096);
  std::uint32_t returned = 0;
  const WinError listed =
      proc.EnumProcesses(ids.data(), static_cast<std::uint32_t>(ids.size() * 4), &returned);
  checks.Expect("processes: list", listed, kErrorSuccess);
  checks.ExpectTrue("processes: some listed, in whole ids",
                    returned > 0 && returned % 4 == 0 && returned < ids.size() * 4);
  ids.resize(returned / 4);
  std::uint32_t one = 0;
  std::uint32_t one_returned = 0;
  checks.Expect("processes: list into room for one", proc.EnumProcesses(&one, 4, &one_returned),
                kErrorSuccess);
  checks.ExpectTrue("processes: the room for one filled", one_returned == 4);
  // Ids are multiples of 4: this one no process has.
  ProcessHandle process = 0;
  checks.Expect("processes: open an id no process has",
                proc.OpenProcess(kProcessQueryInformation, false, 0x7FFFFFF2u, &process),
                kErrorInvalidParameter);
#if defined(OVSETUP_WIN32_BACKEND)
  // This program is a process of the list, its file the module file of the
  // image the platform is linked into. (On the simulated machine that
  // module is the installer's library, not a program.)
  std::string own;
  checks.Expect("processes: this program's file", os.Mod().GetOwnModuleFileName(32768, &own),
                kErrorSuccess);
  bool found = false;
  ProcessHandle self = 0;
  for (const std::uint32_t id : ids) {
    ProcessHandle opened = 0;
    if (proc.OpenProcess(kProcessQueryInformation | kProcessVmRead | kProcessTerminate, false, id,
                         &opened) != kErrorSuccess) {
      continue;
    }
    std::string path;
    if (proc.GetModuleFileNameExA(opened, 32768, &path) == kErrorSuccess &&
        SameLetters(path, own) && !found) {
      found = true;
      self = opened;
      continue;
    }
    (void)proc.CloseHandle(opened);
  }
  if (EmulatedWine32() && !found) {
    checks.Skip("processes: this program listed, by its file \"" + own +
                "\" (32-bit Wine under qemu-user reads no other process's module file)");
  } else {
    checks.ExpectTrue("processes: this program listed, by its file \"" + own + "\"", found);
  }
  if (found) {
    std::string cut;
    checks.Expect("processes: a module name cut", proc.GetModuleFileNameExA(self, 8, &cut),
                  kErrorSuccess);
    checks.ExpectTrue("processes: cut to the room less its NUL \"" + cut + "\"",
                      SameLetters(cut, own.substr(0, 7)));
    (void)proc.CloseHandle(self);
  }
  // A module by its full path, as the library loads the ones beside it.
  char system[512] = {};
  WinError folder_error = 0;
  const std::uint32_t system_length = os.Sys().GetSystemDirectoryA(system, sizeof system,
                                                                   &folder_error);
  ModuleHandle psapi = 0;
  checks.Expect("modules: load by full path",
                os.Mod().Load(std::string(system, system_length) + "\\psapi.dll", &psapi),
                kErrorSuccess);
  if (psapi != 0) {
    WinError error = 0;
    checks.ExpectTrue("modules: an entry of the module loaded by path",
                      os.Mod().GetProcAddress(psapi, "EnumProcesses", &error) != nullptr);
    (void)os.Mod().FreeLibrary(psapi);
  }
  std::string own_cut;
  checks.Expect("modules: own file name cut", os.Mod().GetOwnModuleFileName(4, &own_cut),
                kErrorSuccess);
  checks.ExpectTrue("modules: cut to the room less its NUL \"" + own_cut + "\"",
                    own_cut == own.substr(0, 3));

  // A copy of this program that waits, ended from here.
  ProcessInformation child;
  const StartupInfo hidden{kStartfUseShowWindow, kSwHide};
  const WinError started =
      proc.Create(own, "\"" + own + "\" --wait", false, kNormalPriorityClass, hidden, &child);
  checks.Expect("processes: start a copy that waits", started, kErrorSuccess);
  if (started == kErrorSuccess) {
    ProcessHandle opened = 0;
    checks.Expect("processes: open it by id",
                  proc.OpenProcess(kProcessTerminate | kSynchronize, false, child.dwProcessId,
                                   &opened),
                  kErrorSuccess);
    checks.Expect("processes: end it", proc.TerminateProcess(opened, 7), kErrorSuccess);
    WinError error = 0;
    checks.ExpectTrue("processes: it ends",
                      proc.WaitForSingleObject(child.hProcess, 30000, &error) == kWaitObject0);
    std::uint32_t code = 0;
    checks.Expect("processes: its exit code", proc.GetExitCodeProcess(child.hProcess, &code),
                  kErrorSuccess);
    checks.ExpectTrue("processes: the code it was ended with, " + std::to_string(code),
                      code == 7);
    (void)proc.CloseHandle(opened);
    (void)proc.CloseHandle(child.hThread);
    (void)proc.CloseHandle(child.hProcess);
  }
#endif
}

// File searches: the name as the folder holds it, whatever case or form
// the pattern had, and the searches' ends.
void FileSearches(Files& fs, Checks& checks) {
  std::string temp;
  if (fs.TempPath(&temp) != kErrorSuccess) {
    checks.ExpectTrue("searches: a temporary folder", false);
    return;
  }
  // Windows has its temporary folder; the simulated machine's drive may
  // start empty.
  for (std::size_t at = temp.find('\\', 3); at != std::string::npos; at = temp.find('\\', at + 1)) {
    (void)fs.MakeDirectory(temp.substr(0, at));
  }
  const std::string folder = temp + "ovsetup-conformance-find";
  (void)fs.MakeDirectory(folder);
  const std::string long_name = "Long File Name.text";
  UniqueFile file;
  (void)OpenFile(fs, folder + "\\" + long_name, kGenericWrite, 0, kCreateAlways, &file);
  file.reset();

  FindHandle find = 0;
  FindData data;
  const WinError first = fs.FindFirstFileA(folder + "\\LONG FILE NAME.TEXT", &find, &data);
  checks.Expect("searches: a name typed in another case", first, kErrorSuccess);
  if (first == kErrorSuccess) {
    checks.ExpectTrue("searches: the name on disk \"" + data.cFileName + "\"",
                      data.cFileName == long_name);
    checks.ExpectTrue("searches: a file", (data.dwFileAttributes & kFileAttributeDirectory) == 0);
    const std::string short_name = data.cAlternateFileName;
    checks.ExpectTrue("searches: a short name \"" + short_name + "\"",
                      !short_name.empty() && short_name.size() <= 12 &&
                          short_name.find('~') != std::string::npos);
    checks.Expect("searches: one match", fs.FindNextFileA(find, &data), kErrorNoMoreFiles);
    checks.Expect("searches: close", fs.FindClose(find), kErrorSuccess);
    FindData by_short;
    const WinError found = fs.FindFirstFileA(folder + "\\" + short_name, &find, &by_short);
    checks.Expect("searches: by the short name", found, kErrorSuccess);
    if (found == kErrorSuccess) {
      checks.ExpectTrue("searches: the long name by the short \"" + by_short.cFileName + "\"",
                        by_short.cFileName == long_name);
      (void)fs.FindClose(find);
    }
  }
  std::vector<std::string> names;
  if (fs.FindFirstFileA(folder + "\\*", &find, &data) == kErrorSuccess) {
    do names.push_back(data.cFileName);
    while (fs.FindNextFileA(find, &data) == kErrorSuccess && names.size() < 100);
    (void)fs.FindClose(find);
  }
  std::sort(names.begin(), names.end());
  checks.ExpectTrue("searches: a folder's entries " + Show(names),
                    names == std::vector<std::string>{".", "..", long_name});
  checks.Expect("searches: no match", fs.FindFirstFileA(folder + "\\absent*", &find, &data),
                kErrorFileNotFound);
  checks.Expect("searches: no folder", fs.FindFirstFileA(folder + "\\absent\\*", &find, &data),
                kErrorPathNotFound);
  (void)fs.Delete(folder + "\\" + long_name);

  struct Case {
    const char* path;
    const char* full;
  };
  const Case cases[] = {
      {"C:\\a\\b\\..\\c\\.\\d", "C:\\a\\c\\d"},
      {"C:\\a\\b\\", "C:\\a\\b\\"},
      {"C:/a/b", "C:\\a\\b"},
      {"C:\\a\\..\\..\\b", "C:\\b"},
      {"c:\\A\\b.", "c:\\A\\b"},
      {"\\\\server\\share\\x\\..\\y", "\\\\server\\share\\y"},
  };
  for (const Case& c : cases) {
    std::string full;
    const WinError made = fs.GetFullPathNameA(c.path, &full);
    checks.ExpectTrue(std::string("full path of \"") + c.path + "\": \"" + full + "\"",
                      made == kErrorSuccess && full == c.full);
  }
  std::string relative;
  checks.Expect("full path of a bare name", fs.GetFullPathNameA("name.txt", &relative),
                kErrorSuccess);
  checks.ExpectTrue("full path of a bare name: in the current folder \"" + relative + "\"",
                    relative.size() > 12 && relative[1] == ':' && relative.ends_with("\\name.txt"));
}

// The Windows and system folders, their size rules, and the error mode.
void SystemFolders(System& sys, Checks& checks) {
  char buffer[512] = {};
  WinError error = 0;
  const std::uint32_t windows_length = sys.GetWindowsDirectoryA(buffer, sizeof buffer, &error);
  const std::string windows(buffer, windows_length);
  checks.ExpectTrue("system: the Windows folder \"" + windows + "\"",
                    windows.size() > 3 && windows[1] == ':' && windows.back() != '\\');
  const std::uint32_t length = sys.GetSystemDirectoryA(buffer, sizeof buffer, &error);
  const std::string system(buffer, length);
  checks.ExpectTrue("system: the system folder \"" + system + "\"",
                    SameLetters(system, windows + "\\system32"));
  checks.ExpectTrue("system: no room for the NUL asks for it",
                    sys.GetSystemDirectoryA(buffer, length, &error) == length + 1);
  checks.ExpectTrue("system: room for the NUL is enough",
                    sys.GetSystemDirectoryA(buffer, length + 1, &error) == length);
  checks.ExpectTrue("system: no buffer asks for the size",
                    sys.GetSystemDirectoryA(nullptr, 0, &error) == length + 1);
  checks.ExpectTrue("system: the Windows folder's size",
                    sys.GetWindowsDirectoryA(nullptr, 0, &error) == windows_length + 1);
  const std::uint32_t quiet = kSemFailCriticalErrors | kSemNoOpenFileErrorBox;
  const std::uint32_t before = sys.SetErrorMode(quiet);
  checks.ExpectTrue("system: the error mode set is the one replaced",
                    sys.SetErrorMode(before) == quiet);
}

// Privileges by name and in the process's token.
void TokenPrivileges(Privileges& priv, Checks& checks) {
  Luid luid;
  const WinError looked = priv.LookupPrivilegeValueA("", "SeDebugPrivilege", &luid);
  checks.Expect("privileges: look up SeDebugPrivilege", looked, kErrorSuccess);
  checks.ExpectTrue("privileges: SeDebugPrivilege is 20", luid == Luid{20, 0});
  Luid other;
  checks.Expect("privileges: a name in other letter case",
                priv.LookupPrivilegeValueA("", "seshutdownprivilege", &other), kErrorSuccess);
  checks.ExpectTrue("privileges: SeShutdownPrivilege is 19", other == Luid{19, 0});
  checks.Expect("privileges: a name no system has",
                priv.LookupPrivilegeValueA("", "SeOvsetupConformancePrivilege", &other),
                kErrorNoSuchPrivilege);
  TokenHandle token = 0;
  checks.Expect("privileges: open the process token",
                priv.OpenProcessToken(kTokenAdjustPrivileges | kTokenQuery, &token),
                kErrorSuccess);
  WinError last = 0xFFFFFFFFu;
  checks.Expect("privileges: enable SeDebugPrivilege",
                priv.AdjustTokenPrivilege(token, luid, kSePrivilegeEnabled, &last),
                kErrorSuccess);
  // Held by an administrator's token, not by others'.
  checks.ExpectTrue("privileges: the last error tells whether it was held, " +
                        std::to_string(last),
                    last == kErrorSuccess || last == kErrorNotAllAssigned);
  checks.Expect("privileges: close the token", priv.CloseToken(token), kErrorSuccess);
}

// Top-level windows: a walk that ends by itself or when the callback says
// so, and windows that are none.
void Windows(Windowing& wnd, Checks& checks) {
  static int seen = 0;
  seen = 0;
  checks.Expect("windows: a walk of them all",
                wnd.EnumWindows([](WindowHandle, std::intptr_t) { return ++seen < 100000; }, 0),
                kErrorSuccess);
  const int all = seen;
  seen = 0;
  checks.Expect("windows: a walk the callback ends",
                wnd.EnumWindows([](WindowHandle, std::intptr_t) { return ++seen < 1; }, 0),
                kErrorSuccess);
  checks.ExpectTrue("windows: ended at the first of " + std::to_string(all),
                    seen == (all > 0 ? 1 : 0));
  std::uint32_t process = 99;
  checks.ExpectTrue("windows: no thread of no window",
                    wnd.GetWindowThreadProcessId(0, &process) == 0 && process == 0);
  checks.Expect("windows: post to no window", wnd.PostMessageA(0x7FFF0000u, kWmClose, 0, 0),
                kErrorInvalidWindowHandle);
}

// Time as the waits read it: the tick count moves on while the thread sleeps.
void Ticks(Clock& clock, Checks& checks) {
  const std::uint32_t before = clock.GetTickCount();
  clock.Sleep(50);
  const std::uint32_t elapsed = clock.GetTickCount() - before;
  checks.ExpectTrue("clock: the tick count moves on over a sleep, " + std::to_string(elapsed),
                    elapsed > 0 && elapsed < 0x80000000u);
}

int Run(Platform& os) {
  Registry& reg = os.Reg();
  Checks checks;
  std::string error;
  if (!os.BeginCall(&error)) {
    std::printf("cannot start: %s\n", error.c_str());
    return 1;
  }
  DeleteTree(reg, kHkeyCurrentUser, kBaseName);
  UniqueRegKey base;
  if (CreateKey(reg, kHkeyCurrentUser, kBaseName, kKeyAllAccess, &base) != kErrorSuccess) {
    std::printf("cannot create HKCU\\%s\n", kBaseName);
    return 1;
  }
  const std::vector<std::pair<const char*, std::function<void(Registry&, RegKey, Checks&)>>> groups = {
      {"path syntax", PathSyntax}, {"creation", Creation}, {"values", Values},
      {"access", Access},          {"deletion", Deletion}, {"handles", Handles},
  };
  for (const auto& [name, group] : groups) {
    std::printf("-- registry: %s\n", name);
    group(reg, base.get(), checks);
  }
  std::printf("-- registry: views\n");
  Views(os, checks);
  std::printf("-- system messages\n");
  SystemMessages(checks);
  std::printf("-- internet: URLs\n");
  CrackUrls(os.Net(), checks);
  std::printf("-- internet: message texts\n");
  InternetMessages(os.Net(), checks);
  std::printf("-- processes, modules and resources\n");
  ProcessesAndModules(os, checks);
  std::printf("-- service manager\n");
  ServiceManager(os, UnderWine(os), checks);
  ServiceMessages(checks);
  std::printf("-- processes by id\n");
  ProcessesById(os, checks);
  std::printf("-- file searches and full paths\n");
  FileSearches(os.Fs(), checks);
  std::printf("-- system folders and error mode\n");
  SystemFolders(os.Sys(), checks);
  std::printf("-- privileges\n");
  TokenPrivileges(os.Priv(), checks);
  std::printf("-- windows\n");
  Windows(os.Wnd(), checks);
  std::printf("-- clock\n");
  Ticks(os.Time(), checks);
  base.reset();
  DeleteTree(reg, kHkeyCurrentUser, kBaseName);
  (void)os.EndCall(&error);
  return checks.Finish();
}

}  // namespace

int main(int argc, char** argv) {
#if defined(OVSETUP_WIN32_BACKEND)
  ovsetup::platform::win32::Win32Platform os;
  // The copy the process cases start and end: it only waits.
  if (argc > 1 && std::strcmp(argv[1], "--wait") == 0) {
    os.Time().Sleep(60000);
    return 0;
  }
  return Run(os);
#else
  (void)argc;
  (void)argv;
  namespace host = ovsetup::platform::host;
  // The machine's drive C: in a scratch folder of this run, for the cases
  // that make files.
  std::error_code ignored;
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() /
      ("ovsetup-conformance-" + std::to_string(std::random_device{}()));
  std::filesystem::create_directories(base / "drive_c", ignored);
  host::Machine machine;
  std::string error;
  if (!host::ParseMachine(host::DefaultMachineText(), base, &machine, &error)) {
    std::printf("cannot read the default machine: %s\n", error.c_str());
    std::filesystem::remove_all(base, ignored);
    return 1;
  }
  int status = 1;
  {
    host::HostPlatform os(std::move(machine), host::HostPorts{});
    status = Run(os);
  }
  std::filesystem::remove_all(base, ignored);
  return status;
#endif
}
