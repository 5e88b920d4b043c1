// Files replaced whole, on the backend this program is built with: the
// simulated machine natively, the Win32 API under Wine. Whatever sits at
// the temporary name beside the replaced file - a stale file, a hard or
// symbolic link to a file elsewhere, a folder - the file elsewhere keeps
// its bytes and the replaced file is a file of its own.
//
// The cases work in a scratch folder below the temporary folder, removed
// before and after.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <system_error>

#include "platform/files.h"
#include "tests/wine/checks.h"

#if defined(OVSETUP_WIN32_BACKEND)
#include <windows.h>

#include "platform/win32/win32_platform.h"
#else
#include <unistd.h>

#include "platform/host/host_platform.h"
#endif

namespace {

namespace fs = std::filesystem;
using namespace ovsetup::platform;

using ovsetup::testing::Checks;

void Put(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string Get(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::set<std::string> Names(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// A symbolic link at `link` to the file `to`; false when this system cannot
// make one (Windows before Vista has no CreateSymbolicLink; Wine's may
// answer yes and make nothing).
bool MakeSymlink(const fs::path& to, const fs::path& link) {
#if defined(OVSETUP_WIN32_BACKEND)
  using CreateSymbolicLinkFunction = BOOLEAN(WINAPI*)(LPCSTR, LPCSTR, DWORD);
  const auto create = reinterpret_cast<CreateSymbolicLinkFunction>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "CreateSymbolicLinkA")));
  const std::string target = to.string(), name = link.string();
  if (create == nullptr || !create(name.c_str(), target.c_str(), 0)) return false;
  const DWORD attributes = ::GetFileAttributesA(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  std::error_code ec;
  fs::create_symlink(to, link, ec);
  return !ec;
#endif
}

// The folder the cases work in, as the operating system names it and as
// the platform's calls name it.
struct Place {
  fs::path folder;
  std::string windows;
};

enum class Plant { kNothing, kStaleFile, kHardLink, kSymlink, kFolder };

void ReplaceCases(Files& files, const Place& place, const fs::path& outside, Checks& checks) {
  struct Case {
    const char* what;
    Plant plant;
    bool old_file;  // whether the file to replace is there
    bool replaced;  // whether the replacement goes through
  } cases[] = {
      {"nothing at the temporary name", Plant::kNothing, true, true},
      {"no file yet", Plant::kNothing, false, true},
      {"a stale file at the temporary name", Plant::kStaleFile, true, true},
      {"a stale file, no file yet", Plant::kStaleFile, false, true},
      {"a hard link at the temporary name", Plant::kHardLink, true, true},
      {"a symbolic link at the temporary name", Plant::kSymlink, true, true},
      {"a folder at the temporary name", Plant::kFolder, true, false},
  };
  const fs::path file = place.folder / "shortcut.url";
  const fs::path temp = place.folder / "shortcut.url.new";
  const fs::path victim = outside / "victim.txt";
  for (const Case& c : cases) {
    const std::string what = c.what;
    std::error_code ec;
    fs::remove_all(place.folder, ec);
    fs::create_directories(place.folder);
    Put(victim, "elsewhere");
    if (c.old_file) Put(file, "old");
    switch (c.plant) {
      case Plant::kNothing: break;
      case Plant::kStaleFile: Put(temp, "stale and longer than the new"); break;
      case Plant::kHardLink:
        fs::create_hard_link(victim, temp, ec);
        if (ec) {
          checks.ExpectTrue(what + ": a hard link can be made (" + ec.message() + ")", false);
          continue;
        }
        break;
      case Plant::kSymlink:
        if (!MakeSymlink(victim, temp)) {
          checks.Skip(what + ": this system makes no symbolic links here");
          continue;
        }
        break;
      case Plant::kFolder: fs::create_directories(temp / "inner"); break;
    }
    const std::set<std::string> planted = Names(place.folder);

    const WinError e = ReplaceWholeFile(files, place.windows + "\\shortcut.url", "new");
    checks.ExpectTrue(what + ": replaced (error " + std::to_string(e) + ")",
                      (e == kErrorSuccess) == c.replaced);
    checks.ExpectTrue(what + ": the file elsewhere is untouched", Get(victim) == "elsewhere");
    if (c.replaced) {
      checks.ExpectTrue(what + ": the new bytes", Get(file) == "new");
      checks.ExpectTrue(what + ": a file, not a link", !fs::is_symlink(file));
      checks.ExpectTrue(what + ": the temporary name gone",
                        Names(place.folder) == std::set<std::string>{"shortcut.url"});
      // Written again, the file elsewhere still keeps its bytes: the
      // replaced file shares nothing with it.
      checks.ExpectTrue(what + ": replaced again",
                        ReplaceWholeFile(files, place.windows + "\\shortcut.url", "newer") ==
                            kErrorSuccess);
      checks.ExpectTrue(what + ": the file elsewhere still untouched", Get(victim) == "elsewhere");
    } else {
      checks.ExpectTrue(what + ": the old bytes", Get(file) == "old");
      checks.ExpectTrue(what + ": nothing added or taken", Names(place.folder) == planted);
    }
  }
}

int Run(Files& files, const Place& place, const fs::path& root) {
  Checks checks;
  std::error_code ec;
  fs::create_directories(root / "outside");
  std::printf("-- files: replacing whole\n");
  ReplaceCases(files, place, root / "outside", checks);
  fs::remove_all(root, ec);
  return checks.Finish();
}

}  // namespace

int main() {
  std::error_code ec;
#if defined(OVSETUP_WIN32_BACKEND)
  const fs::path root =
      fs::temp_directory_path() / ("ovsetup-replace-" + std::to_string(::GetCurrentProcessId()));
  fs::remove_all(root, ec);
  ovsetup::platform::win32::Win32Platform os;
  return Run(os.Fs(), Place{root / "work", (root / "work").string()}, root);
#else
  namespace host = ovsetup::platform::host;
  const fs::path root = fs::temp_directory_path() / ("ovsetup-replace-" + std::to_string(::getpid()));
  fs::remove_all(root, ec);
  host::Machine machine;
  machine.drives['C'] = root / "C";
  host::HostPlatform os(std::move(machine), host::HostPorts{});
  return Run(os.Fs(), Place{root / "C" / "work", "C:\\work"}, root);
#endif
}
