// Files replaced whole go through a new file beside the old one. Whatever
// sits at that temporary name - left by an earlier run, or planted there as
// a link into another folder - must change nothing but the replaced file.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/files.h"
#include "tests/support/replacing_exports.h"
#include "tests/support/scratch_drive.h"

namespace ovsetup::testing {
namespace {

namespace fs = std::filesystem;

enum class Plant {
  kStaleFile,         // what a run that died before its rename leaves
  kSymlink,           // to a file outside the drive
  kDanglingSymlink,   // to a name outside the drive that does not exist yet
  kHardLink,          // a second name of a file outside the drive
  kTargetIsSymlink,   // the replaced file itself is a link to a file outside
};

struct PlantCase {
  const char* label;
  Plant plant;
};

constexpr PlantCase kPlants[] = {
    {"a stale file", Plant::kStaleFile},
    {"a symbolic link", Plant::kSymlink},
    {"a dangling symbolic link", Plant::kDanglingSymlink},
    {"a hard link", Plant::kHardLink},
    {"the replaced file a symbolic link", Plant::kTargetIsSymlink},
};

constexpr std::string_view kOutsideBytes = "outside the drive, never to be written";

// Plants `plant` for `target`; false when the case does not apply (there
// is no file to turn into a link).
bool PlantAt(const ScratchDrive& d, const fs::path& target, Plant plant) {
  const fs::path temp = target.string() + ".new";
  const fs::path victim = d.outside() / "victim";
  ScratchDrive::Put(victim, kOutsideBytes);
  switch (plant) {
    case Plant::kStaleFile: ScratchDrive::Put(temp, "half of an earlier repl"); break;
    case Plant::kSymlink: fs::create_symlink(victim, temp); break;
    case Plant::kDanglingSymlink: fs::create_symlink(d.outside() / "absent", temp); break;
    case Plant::kHardLink: fs::create_hard_link(victim, temp); break;
    case Plant::kTargetIsSymlink:
      if (!fs::exists(target)) return false;
      ScratchDrive::Put(victim, ScratchDrive::Get(target));
      fs::remove(target);
      fs::create_symlink(victim, target);
      break;
  }
  return true;
}

TEST(FileReplacement, NothingAtTheTemporaryNameIsWrittenThrough) {
  for (const ReplacingExport& e : ReplacingExports()) {
    // What a clean run leaves.
    ScratchDrive clean;
    RecordingPlatform clean_os(clean.Machine());
    e.setup(clean, clean_os.os());
    (void)e.call(clean_os.os());
    const DriveContent after = clean.Content();
    ASSERT_EQ(after.count(e.target), 1u) << e.name;

    for (const PlantCase& p : kPlants) {
      ScratchDrive d;
      RecordingPlatform os(d.Machine());
      e.setup(d, os.os());
      const fs::path target = d.drive() / e.target;
      const std::string old_bytes = fs::exists(target) ? ScratchDrive::Get(target) : "";
      if (!PlantAt(d, target, p.plant)) continue;
      const std::string what = std::string(e.name) + ", " + p.label;

      const std::int32_t result = e.call(os.os());
      if (e.success) {
        EXPECT_EQ(result, *e.success) << what;
      }
      // The replaced file is a plain file of its own with the new bytes,
      // and the temporary name is gone.
      EXPECT_EQ(Difference(d.Content(), after), "") << what;
      EXPECT_FALSE(fs::is_symlink(target)) << what;
      // Nothing outside the drive changed.
      const std::string outside = p.plant == Plant::kTargetIsSymlink ? old_bytes
                                                                      : std::string(kOutsideBytes);
      EXPECT_TRUE(ScratchDrive::Get(d.outside() / "victim") == outside)
          << what << ": the file outside the drive was written";
      EXPECT_EQ(fs::hard_link_count(d.outside() / "victim"), 1u) << what;
      EXPECT_FALSE(fs::exists(d.outside() / "absent")) << what;
    }
  }
}

// A folder at the temporary name is not ours to clear away: the
// replacement fails, and the old file stays as it was. A link to a folder
// may go (the link, never the folder) or fail the write in the same way.
TEST(FileReplacement, AFolderAtTheTemporaryNameFailsTheWriteAndKeepsTheFile) {
  for (const ReplacingExport& e : ReplacingExports()) {
    ScratchDrive clean;
    RecordingPlatform clean_os(clean.Machine());
    e.setup(clean, clean_os.os());
    (void)e.call(clean_os.os());
    const DriveContent after = clean.Content();

    for (const bool link : {false, true}) {
      ScratchDrive d;
      RecordingPlatform os(d.Machine());
      e.setup(d, os.os());
      const fs::path temp = (d.drive() / e.target).string() + ".new";
      fs::create_directories(d.outside() / "folder");
      if (link) {
        fs::create_symlink(d.outside() / "folder", temp);
      } else {
        fs::create_directories(temp / "inner");
      }
      const DriveContent before = d.Content();
      const std::string what = std::string(e.name) + (link ? ", a link to a folder" : ", a folder");

      const std::int32_t result = e.call(os.os());
      const DriveContent got = d.Content();
      if (!link || got != after) {
        if (e.success) {
          EXPECT_NE(result, *e.success) << what;
        }
        EXPECT_EQ(Difference(got, before), "") << what;
      }
      EXPECT_TRUE(fs::is_empty(d.outside() / "folder")) << what;
    }
  }
}

}  // namespace
}  // namespace ovsetup::testing
