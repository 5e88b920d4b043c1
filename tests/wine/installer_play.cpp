// A stand-in for the installer under Wine: its own command line is the
// installer's (what IsUnattended reads), and it loads ovsetup.dll, hands one
// export a call record and prints what the export left.
//
//   set OVSETUP_PLAY_DLL=Z:\...\ovsetup.dll
//   set OVSETUP_PLAY_EXPORT=IsUnattended
//   set OVSETUP_PLAY_PARAM=text            (the call's ParameterText)
//   set OVSETUP_PLAY_VARS=NAME=VALUE|...   (the variables before the call)
//   set OVSETUP_PLAY_SHOW=NAME|...         (the variables printed after)
//   set OVSETUP_PLAY_VERSION_OF=path       (afterwards, that file's version
//                                           strings as version.dll reads them)
//   installer_play.exe /S /CN KEY
//
// Prints "result=N", then "NAME=VALUE" for each shown variable that the
// record holds and "NAME unset" for one it does not; then "version NAME=VALUE"
// for the strings of the file's first translation. The settings come from
// the environment so that the arguments are the installer's alone.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "installer/call_record.h"
#include "installer/uWise.h"
#include "tests/support/record_builder.h"

#include <windows.h>

namespace {

using RecordExport = std::int32_t(__stdcall*)(TInstallerCallRecord*);

std::string Setting(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::vector<std::string> SplitBars(const std::string& text) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (!text.empty() && start <= text.size()) {
    const std::size_t bar = text.find('|', start);
    items.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return items;
}

// Windows' own reading of a file's version strings, beside the library's.
void PrintVersionStrings(const std::string& path) {
  DWORD unused = 0;
  const DWORD size = ::GetFileVersionInfoSizeA(path.c_str(), &unused);
  std::vector<char> block(size + 1);
  const void* value = nullptr;
  UINT length = 0;
  if (size == 0 || !::GetFileVersionInfoA(path.c_str(), 0, size, block.data()) ||
      !::VerQueryValueA(block.data(), "\\VarFileInfo\\Translation",
                        const_cast<void**>(&value), &length) ||
      length < 4) {
    std::printf("version none (%lu)\n", ::GetLastError());
    return;
  }
  const auto* pair = static_cast<const WORD*>(value);
  for (const char* name : {"FileDescription", "CompanyName", "LegalCopyright", "ProductName",
                           "FileVersion"}) {
    char key[96];
    std::snprintf(key, sizeof key, "\\StringFileInfo\\%04X%04X\\%s", pair[0], pair[1], name);
    const char* text = nullptr;
    UINT text_length = 0;
    if (::VerQueryValueA(block.data(), key, reinterpret_cast<void**>(const_cast<char**>(&text)),
                         &text_length) &&
        text != nullptr) {
      std::printf("version %s=%s\n", name, text);
    } else {
      std::printf("version %s unset\n", name);
    }
  }
}

}  // namespace

int main() {
  const std::string dll = Setting("OVSETUP_PLAY_DLL");
  const std::string name = Setting("OVSETUP_PLAY_EXPORT");
  HMODULE library = ::LoadLibraryA(dll.c_str());
  if (library == nullptr) {
    std::printf("cannot load %s (%lu)\n", dll.c_str(), ::GetLastError());
    return 2;
  }
  auto entry = reinterpret_cast<RecordExport>(
      reinterpret_cast<void*>(::GetProcAddress(library, name.c_str())));
  if (entry == nullptr) {
    std::printf("%s has no export %s\n", dll.c_str(), name.c_str());
    return 2;
  }
  ovsetup::testing::RecordBuilder record(64, 1024, 32);
  std::vector<std::string> names;
  for (const std::string& item : SplitBars(Setting("OVSETUP_PLAY_VARS"))) {
    const std::size_t equals = item.find('=');
    if (equals == std::string::npos) continue;
    record.Var(item.substr(0, equals), item.substr(equals + 1));
  }
  const std::string parameter = Setting("OVSETUP_PLAY_PARAM");
  record.record()->ParameterText = parameter.c_str();
  const std::int32_t result = entry(record.record());
  std::printf("result=%ld\n", static_cast<long>(result));
  for (const std::string& shown : SplitBars(Setting("OVSETUP_PLAY_SHOW"))) {
    bool held = false;
    for (std::intptr_t i = 0; i < record.record()->VariableCount; ++i) {
      if (record.NameSlot(static_cast<std::size_t>(i)) == "%" + shown + "%") held = true;
    }
    if (held) {
      std::printf("%s=%s\n", shown.c_str(),
                  ovsetup::installer::GetInstallerVariable(record.record(), shown).c_str());
    } else {
      std::printf("%s unset\n", shown.c_str());
    }
  }
  const std::string version_of = Setting("OVSETUP_PLAY_VERSION_OF");
  if (!version_of.empty()) PrintVersionStrings(version_of);
  std::fflush(stdout);
  return 0;
}
