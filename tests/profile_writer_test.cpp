// The simulated profile writer edits a file it has read whole: only a file
// that is not there may start empty. A file it cannot read is kept as it
// is, and the write fails with the reason.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/host/host_platform.h"
#include "tests/support/fault_injection.h"
#include "tests/support/replacing_exports.h"
#include "tests/support/scratch_drive.h"

namespace ovsetup::testing {
namespace {

namespace fs = std::filesystem;
using platform::WinError;

constexpr std::string_view kExisting = "; kept\r\n[InternetShortcut]\r\nURL=https://old/\r\n"
                                       "HotKey=0\r\n";

// A file whose every read fails with EIO, as a bad sector's would:
// /proc/self/mem cannot be read at its start.
TEST(ProfileWriter, AShortcutThatCannotBeReadIsKept) {
  ScratchDrive d;
  fs::create_directories(d.drive() / "Desktop");
  fs::create_symlink("/proc/self/mem", d.drive() / replacing::kShortcut);
  const DriveContent before = d.Content();
  RecordingPlatform os(d.Machine());

  EXPECT_EQ(os.os().Ini().WriteProfileString("C:\\Desktop\\Orvalis Portal.url",
                                             "InternetShortcut", "URL", "https://new/"),
            platform::kErrorGenFailure);
  EXPECT_EQ(replacing::CallDesktopIcon(os.os()), 0);
  EXPECT_EQ(Difference(d.Content(), before), "");
}

TEST(ProfileWriter, AnyErrorButNotFoundFailsTheWriteAndKeepsTheFile) {
  struct Case {
    const char* label;
    FileOp op;
    int n;
    WinError error;
  } cases[] = {
      {"cannot be opened", FileOp::kCreate, 1, platform::kErrorAccessDenied},
      {"is locked", FileOp::kCreate, 1, platform::kErrorSharingViolation},
      {"cannot be read", FileOp::kRead, 1, platform::kErrorGenFailure},
      {"fails after its first bytes", FileOp::kRead, 2, platform::kErrorReadFault},
      // The write side, for completeness of the same promise.
      {"new file cannot be flushed", FileOp::kFlush, 1, platform::kErrorDiskFull},
      {"new file cannot be written", FileOp::kWrite, 1, platform::kErrorDiskFull},
      {"new file cannot replace the old", FileOp::kMove, 1, platform::kErrorAccessDenied},
  };
  for (const Case& c : cases) {
    ScratchDrive d;
    ScratchDrive::Put(d.drive() / "Desktop/Portal.url", kExisting);
    RecordingPlatform os(d.Machine());
    FaultyFiles files(os.os().Fs());
    files.Fail(c.op, c.n, c.error);
    const DriveContent before = d.Content();
    EXPECT_EQ(platform::host::WriteProfileStringThrough(files, "C:\\Desktop\\Portal.url",
                                                        "InternetShortcut", "URL", "https://new/"),
              c.error)
        << c.label;
    EXPECT_EQ(Difference(d.Content(), before), "") << c.label;
  }
}

TEST(ProfileWriter, AMissingFileIsCreatedAndAMissingFolderIsNot) {
  ScratchDrive d;
  fs::create_directories(d.drive() / "Desktop");
  RecordingPlatform os(d.Machine());
  platform::Profiles& ini = os.os().Ini();
  EXPECT_EQ(ini.WriteProfileString("C:\\Desktop\\New.url", "S", "k", "v"), platform::kErrorSuccess);
  EXPECT_EQ(ini.WriteProfileString("C:\\Nowhere\\New.url", "S", "k", "v"),
            platform::kErrorPathNotFound);
  EXPECT_EQ(ini.WriteProfileString("C:\\Desktop", "S", "k", "v"), platform::kErrorAccessDenied);
  EXPECT_EQ(Difference(d.Content(), {{"Desktop", "<folder>"}, {"Desktop/New.url", "[S]\r\nk=v\r\n"}}),
            "");
}

}  // namespace
}  // namespace ovsetup::testing
