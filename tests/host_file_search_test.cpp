// File searches and full paths on the simulated machine.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/files.h"
#include "tests/support/scratch_drive.h"
#include "tests/support/test_machine.h"

namespace ovsetup::testing {
namespace {

using namespace platform;
namespace fs = std::filesystem;

// Drive C with two "Program Files" folders (one of them only reachable
// by its short name PROGRA~2) and a folder of files to match patterns on.
struct SearchMachine {
  // Declared before machine because members are built in declaration order, and machine's
  // initializer reads scratch.
  ScratchDrive scratch;
  // The machine description the tests hand to RecordingPlatform; tests edit its document before
  // building a platform from it.
  host::Machine machine = scratch.Machine();
  SearchMachine() {
    fs::create_directories(scratch.drive() / "Program Files");
    fs::create_directories(scratch.drive() / "Program Files (x86)" / "Client");
    // The names serve the pattern rules: "ab", "abc" and "abcd" test "?", "noext" and "a.b.c" test
    // dots, and two spellings of ".txt" test case-blind matching.
    for (const char* name : {"readme.txt", "Notes.TXT", "page.html", "archive.tar.gz", "noext",
                             "a.b.c", "ab", "abc", "abcd"}) {
      // Each file holds its own name as content, so its size is the name's length.
      ScratchDrive::Put(scratch.drive() / "Data" / name, name);
    }
    // The blank in the name gives this folder an 8.3 short name, SUBFOL~1, that patterns can hit.
    fs::create_directories(scratch.drive() / "Data" / "Sub Folder");
  }
};

// Lists the names a pattern finds, in the order found, and checks the handle's life on the way.
// The walk must end with no-more-files, the close must succeed, and the closed handle must then be
// refused. Only FindFirstFileA's result goes to `error`.
std::vector<std::string> Search(Files& files, const std::string& pattern, WinError* error) {
  std::vector<std::string> names;
  FindHandle find = 0;
  FindData data;
  *error = files.FindFirstFileA(pattern, &find, &data);
  // A failed first call hands out no handle, so there is nothing to walk or close.
  if (*error != kErrorSuccess) return names;
  WinError e = kErrorSuccess;
  while (e == kErrorSuccess) {
    // The first entry arrives with FindFirstFileA, so each entry is taken before the next call
    // fetches another.
    names.push_back(data.cFileName);
    e = files.FindNextFileA(find, &data);
  }
  // Any other error means the walk broke off rather than ran out.
  EXPECT_EQ(e, kErrorNoMoreFiles) << pattern;
  EXPECT_EQ(files.FindClose(find), kErrorSuccess);
  // A closed handle that still answered would count as a failure here.
  EXPECT_EQ(files.FindNextFileA(find, &data), kErrorInvalidHandle);
  return names;
}

using Names = std::vector<std::string>;

// The lists are compared whole, so they fix the order too: names come sorted without regard to
// case ("noext" before "Notes.TXT"), with "." and ".." first. "*." finds only names without a dot,
// and "*.htm" reaches page.html through its short name. A trailing separator or a bare drive root
// finds nothing, while a file used as a folder, or an unknown drive, is a missing path.
TEST(HostFileSearch, PatternsMatchAsOnWindows) {
  SearchMachine sm;
  RecordingPlatform p(sm.machine);
  Files& files = p.os().Fs();
  const struct {
    const char* pattern;
    WinError want;
    Names names;
  } cases[] = {
      {"C:\\data\\README.TXT", kErrorSuccess, {"readme.txt"}},  // the name as it is on disk
      {"c:/DATA/sub folder", kErrorSuccess, {"Sub Folder"}},
      {"C:\\PROGRA~2", kErrorSuccess, {"Program Files (x86)"}},
      {"C:\\PROGRA~2\\client", kErrorSuccess, {"Client"}},
      {"C:\\Data\\*.txt", kErrorSuccess, {"Notes.TXT", "readme.txt"}},
      {"C:\\Data\\*.*", kErrorSuccess,
       {".", "..", "a.b.c", "ab", "abc", "abcd", "archive.tar.gz", "noext", "Notes.TXT",
        "page.html", "readme.txt", "Sub Folder"}},
      {"C:\\Data\\*.", kErrorSuccess, {".", "..", "ab", "abc", "abcd", "noext", "Sub Folder"}},
      {"C:\\Data\\ab?", kErrorSuccess, {"ab", "abc"}},  // "?" may match nothing at the end
      {"C:\\Data\\a?c", kErrorSuccess, {"abc"}},
      {"C:\\Data\\*.gz", kErrorSuccess, {"archive.tar.gz"}},
      {"C:\\Data\\*.c", kErrorSuccess, {"a.b.c"}},
      {"C:\\Data\\abc.*", kErrorSuccess, {"abc"}},
      {"C:\\Data\\*.htm", kErrorSuccess, {"page.html"}},  // through its short name PAGE~1.HTM
      {"C:\\Data\\SUBFOL~1", kErrorSuccess, {"Sub Folder"}},
      {"C:\\Data\\*.exe", kErrorFileNotFound, {}},
      {"C:\\Data\\missing.txt", kErrorFileNotFound, {}},
      {"C:\\Data\\", kErrorFileNotFound, {}},
      {"C:\\", kErrorFileNotFound, {}},
      {"C:\\Nowhere\\*.txt", kErrorPathNotFound, {}},
      {"C:\\Data\\readme.txt\\*", kErrorPathNotFound, {}},
      {"Q:\\*", kErrorPathNotFound, {}},
  };
  for (const auto& c : cases) {
    // Reset for each case; Search overwrites it.
    WinError error = 0;
    EXPECT_EQ(Search(files, c.pattern, &error), c.names) << c.pattern;
    EXPECT_EQ(error, c.want) << c.pattern;
  }
  // A drive's root lists no "." or "..".
  WinError error = 0;
  // Only the three folders SearchMachine made.
  EXPECT_EQ(Search(files, "C:\\*", &error), (Names{"Data", "Program Files", "Program Files (x86)"}));
}

TEST(HostFileSearch, EntriesCarryTheirShortNameKindAndSize) {
  SearchMachine sm;
  RecordingPlatform p(sm.machine);
  Files& files = p.os().Fs();
  FindHandle find = 0;
  FindData data;
  // The lower-case name still finds the folder, and cFileName comes back with the case it has on
  // disk.
  ASSERT_EQ(files.FindFirstFileA("C:\\program files (x86)", &find, &data), kErrorSuccess);
  EXPECT_EQ(data.cFileName, "Program Files (x86)");
  // "~2" because "Program Files" already holds PROGRA~1.
  EXPECT_EQ(data.cAlternateFileName, "PROGRA~2");
  EXPECT_EQ(data.dwFileAttributes & kFileAttributeDirectory, kFileAttributeDirectory);
  EXPECT_EQ(files.FindNextFileA(find, &data), kErrorNoMoreFiles);
  EXPECT_EQ(files.FindClose(find), kErrorSuccess);
  // A second close of the same handle is refused.
  EXPECT_EQ(files.FindClose(find), kErrorInvalidHandle);

  ASSERT_EQ(files.FindFirstFileA("C:\\Data\\archive.tar.gz", &find, &data), kErrorSuccess);
  EXPECT_EQ(data.cAlternateFileName, "ARCHIV~1.GZ");
  // 14, the length of "archive.tar.gz", since the file holds its own name.
  EXPECT_EQ(data.nFileSize, std::string("archive.tar.gz").size());
  EXPECT_EQ(data.dwFileAttributes & kFileAttributeDirectory, 0u);
  FileTime written = 0;
  ASSERT_EQ(files.LastWriteTime("C:\\Data\\archive.tar.gz", &written), kErrorSuccess);
  // The time in the find data must agree with what LastWriteTime reports for the same file.
  EXPECT_EQ(data.ftLastWriteTime, written);
  // A name already of the 8.3 form has no other.
  ASSERT_EQ(files.FindFirstFileA("C:\\Data\\readme.txt", &find, &data), kErrorSuccess);
  // "readme.txt" already fits eight characters plus a three-character extension.
  EXPECT_EQ(data.cAlternateFileName, "");
  // The end of a call closes what was left open.
  std::string error;
  // The handles from the last two searches were never closed; ending the call must close them.
  ASSERT_TRUE(p.os().EndCall(&error)) << error;
  // `find` holds the last search's handle.
  EXPECT_EQ(files.FindClose(find), kErrorInvalidHandle);
}

TEST(HostFullPath, MadeAgainstTheCurrentFolderWithoutTheDisk) {
  SearchMachine sm;
  // Set before the platform is built from the machine.
  sm.machine.document["current_folder"] = "C:\\Users\\alex\\Temp";
  RecordingPlatform p(sm.machine);
  Files& files = p.os().Fs();
  const struct {
    const char* path;
    const char* full;
  } cases[] = {
      {"C:\\Windows\\System32\\drivers", "C:\\Windows\\System32\\drivers"},
      {"C:\\Windows\\.\\System32\\..\\notepad.exe", "C:\\Windows\\notepad.exe"},
      {"C:/Program Files/x/", "C:\\Program Files\\x\\"},
      {"C:\\a\\\\b", "C:\\a\\b"},
      {"C:\\a\\..\\..\\..", "C:\\"},
      {"C:\\a\\b.", "C:\\a\\b"},
      {"C:\\a\\*.txt", "C:\\a\\*.txt"},
      {"setup.exe", "C:\\Users\\alex\\Temp\\setup.exe"},
      {".\\sub\\..\\setup.exe", "C:\\Users\\alex\\Temp\\setup.exe"},
      {"..\\Desktop", "C:\\Users\\alex\\Desktop"},
      {".", "C:\\Users\\alex\\Temp"},
      {"\\Windows", "C:\\Windows"},
      {"c:x.txt", "C:\\Users\\alex\\Temp\\x.txt"},  // drive C's current folder
      {"D:x.txt", "D:\\x.txt"},                      // another drive: its root
      {"\\\\server\\share\\a\\..\\b", "\\\\server\\share\\b"},
      {"\\\\server\\share\\..\\..", "\\\\server\\share\\"},
      {"\\\\server", "\\\\server"},
      {"\\\\?\\C:\\a\\..\\b", "\\\\?\\C:\\a\\..\\b"},
      {"C:\\Nowhere\\at\\all", "C:\\Nowhere\\at\\all"},  // no disk access
  };
  // Every case succeeds. ".." stops at the root or at \\server\share, and a trailing dot and
  // doubled separators drop. Wildcards stay, "\\?\" paths pass unchanged, and a drive-relative
  // path uses the current folder only on its own drive, C here; on another drive it uses that
  // drive's root.
  for (const auto& c : cases) {
    // A sentinel that shows the call wrote its output.
    std::string full = "untouched";
    EXPECT_EQ(files.GetFullPathNameA(c.path, &full), kErrorSuccess) << c.path;
    EXPECT_EQ(full, c.full) << c.path;
  }
  std::string full;
  EXPECT_EQ(files.GetFullPathNameA("", &full), kErrorInvalidName);
  // A 300-character relative name runs past the path length limit.
  EXPECT_EQ(files.GetFullPathNameA(std::string(300, 'a'), &full), kErrorFilenameExcedRange);

  // Without a current folder of its own, the machine's is the temporary one.
  SearchMachine plain;
  // Even with a trailing separator in the temp folder, the result has a single separator
  // ("C:\Temp\x.txt").
  plain.machine.document["temp_folder"] = "C:\\Temp\\";
  RecordingPlatform q(plain.machine);
  ASSERT_EQ(q.os().Fs().GetFullPathNameA("x.txt", &full), kErrorSuccess);
  EXPECT_EQ(full, "C:\\Temp\\x.txt");
  // A current folder that is no absolute path is a broken machine.
  plain.machine.document["current_folder"] = "Temp";
  // A new platform built from the edited machine.
  RecordingPlatform r(plain.machine);
  EXPECT_EQ(r.os().Fs().GetFullPathNameA("x.txt", &full), kErrorInvalidData);
  // Only relative paths need the current folder, so an absolute one still succeeds.
  EXPECT_EQ(r.os().Fs().GetFullPathNameA("C:\\x.txt", &full), kErrorSuccess);
}

TEST(HostFileSearch, RelativePatternsSearchTheCurrentFolder) {
  SearchMachine sm;
  // Relative patterns resolve against this folder.
  sm.machine.document["current_folder"] = "C:\\Data";
  RecordingPlatform p(sm.machine);
  WinError error = 0;
  EXPECT_EQ(Search(p.os().Fs(), "*.txt", &error), (Names{"Notes.TXT", "readme.txt"}));
  // ".." climbs from C:\Data to C:\, where PROGRA~1 names "Program Files".
  EXPECT_EQ(Search(p.os().Fs(), "..\\PROGRA~1", &error), (Names{"Program Files"}));
}

}  // namespace
}  // namespace ovsetup::testing
