// Every file-replacing export run with its Nth file or profile call failing,
// for every N: once, and from then on. Whatever fails, the drive holds the
// old files or the complete new ones (or one of the whole steps between
// that the export keeps), never a part of one and never a stray temporary
// file; and a run without faults then finishes the job.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tests/support/fault_injection.h"
#include "tests/support/replacing_exports.h"
#include "tests/support/scratch_drive.h"

namespace ovsetup::testing {
namespace {

using platform::WinError;

struct Clean {
  DriveContent before, after;
  int calls;  // the file and profile calls of a run without faults
};

Clean CleanRun(const ReplacingExport& e) {
  ScratchDrive d;
  RecordingPlatform os(d.Machine());
  e.setup(d, os.os());
  Clean clean;
  clean.before = d.Content();
  FaultyPlatform faulty(os.os());
  (void)e.call(faulty);
  clean.calls = faulty.files().Calls(FileOp::kAny);
  clean.after = d.Content();
  return clean;
}

// "is the old state", or what it differs in from the old and the new one.
std::string Whole(const DriveContent& got, const std::vector<DriveContent>& allowed,
                  const Clean& clean) {
  if (std::find(allowed.begin(), allowed.end(), got) != allowed.end()) return "";
  return "from the old state:\n" + Difference(got, clean.before) + "from the new state:\n" +
         Difference(got, clean.after);
}

TEST(FaultSweep, EveryFailedCallLeavesTheOldFileOrTheNewOne) {
  struct Fault {
    WinError error;
    bool persistent;
  } faults[] = {
      {platform::kErrorDiskFull, false},
      {platform::kErrorAccessDenied, false},
      {platform::kErrorDiskFull, true},
  };
  for (const ReplacingExport& e : ReplacingExports()) {
    const Clean clean = CleanRun(e);
    ASSERT_GT(clean.calls, 0) << e.name;
    ASSERT_NE(clean.before, clean.after) << e.name << ": a clean run changes nothing";
    std::vector<DriveContent> allowed = {clean.before, clean.after};
    if (e.steps) {
      for (const DriveContent& step : e.steps(clean.before, clean.after)) allowed.push_back(step);
    }
    const std::string temp = e.target + ".new";

    for (const Fault& f : faults) {
      for (int n = 1; n <= clean.calls + 1; ++n) {
        ScratchDrive d;
        RecordingPlatform os(d.Machine());
        e.setup(d, os.os());
        FaultyPlatform faulty(os.os());
        faulty.files().Fail(FileOp::kAny, n, f.error, f.persistent);
        const std::int32_t result = e.call(faulty);
        const std::vector<FileOp>& made = faulty.files().Made();
        const std::string what = std::string(e.name) + ": call " + std::to_string(n) + " (" +
                                 (n <= static_cast<int>(made.size()) ? Name(made[n - 1]) : "none") +
                                 ") of " + std::to_string(made.size()) + " failing with " +
                                 std::to_string(f.error) + (f.persistent ? " from then on" : "");

        DriveContent got = d.Content();
        // Failing every call, the removal of the temporary file fails too;
        // the next write clears it away (below).
        if (f.persistent) got.erase(temp);
        EXPECT_EQ(Whole(got, allowed, clean), "") << what;
        if (e.success && result == *e.success) {
          EXPECT_EQ(got[e.target], clean.after.at(e.target)) << what << ": success claimed";
        }
        if (n > clean.calls) {
          EXPECT_EQ(Difference(got, clean.after), "") << what << ": no call failed";
        }

        faulty.files().Clear();
        const std::int32_t again = e.call(faulty);
        // (An export whose work is done may have nothing left to do.)
        if (e.success && got != clean.after) {
          EXPECT_EQ(again, *e.success) << what << ", then without faults";
        }
        EXPECT_EQ(Difference(d.Content(), clean.after), "") << what << ", then without faults";
      }
    }
  }
}

}  // namespace
}  // namespace ovsetup::testing
