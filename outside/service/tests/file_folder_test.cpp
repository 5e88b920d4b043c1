/*
 * Checks how request paths map onto a served folder. IsPlainRequestPath takes only paths that
 * start with "/" and whose segments are non-empty, not "." or "..", and free of backslashes and
 * control bytes. FileFolder::Open then answers kFound with the size, modification time and a
 * readable descriptor for a regular file, kNotFound for a missing or non-regular one, and kRefused
 * when a link or ".." would lead outside the folder. In every case that is not found, the
 * OpenFile's descriptor stays -1.
 */
#include "outside/service/file_folder.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "outside/service/tests/scratch_dir.h"

namespace ovsetup::service {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

TEST(RequestPath, OnlyPlainSegmentsBelowTheFolder) {
  // Percent-encoded dots, dots inside a name and non-ASCII bytes all count as plain, so the check
  // works on the raw text without decoding it.
  for (const char* ok : {"/a", "/a.txt", "/sub/a.txt", "/a/b/c", "/.hidden", "/a..b", "/...",
                         "/%2e%2e", "/a b", "/\xc3\xa9"}) {
    EXPECT_TRUE(IsPlainRequestPath(ok)) << ok;
  }
  for (const char* bad : {"", "/", "a", "a/b", "//a", "/a//b", "/a/", "/.", "/..", "/../a",
                          "/a/../b", "/a/..", "/./a", "/a/.", "/a\\..\\b", "/a\\b", "/a\tb",
                          "/a\nb", "/a\x7f"}) {
    EXPECT_FALSE(IsPlainRequestPath(bad)) << bad;
  }
  // The length is given explicitly so that the string keeps its NUL byte; a bare literal would
  // stop at "/a".
  EXPECT_FALSE(IsPlainRequestPath(std::string("/a\0b", 4)));
}

TEST(FileFolder, OpensRegularFilesWithTheirSizeAndDate) {
  ScratchDir dir;
  dir.Write("files/a.txt", "abc");
  dir.Write("files/sub/b.bin", std::string(1000, 'x'));
  // The access and modification times are both set to the same whole second, so mtime() has a
  // known value to compare.
  const timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "files/a.txt").c_str(), times, 0), 0);
  FileFolder folder(dir / "files");

  OpenFile file;
  ASSERT_EQ(folder.Open("/a.txt", file), FileLookup::kFound);
  EXPECT_EQ(file.size(), 3u);
  EXPECT_EQ(file.mtime(), 1600000000);
  char buffer[8] = {};
  // The buffer starts zeroed and is larger than the three bytes read, so it stays NUL-terminated
  // for EXPECT_STREQ.
  EXPECT_EQ(::pread(file.fd(), buffer, sizeof buffer, 0), 3);
  EXPECT_STREQ(buffer, "abc");

  ASSERT_EQ(folder.Open("/sub/b.bin", file), FileLookup::kFound);
  EXPECT_EQ(file.size(), 1000u);
}

TEST(FileFolder, MissingAndNonRegularAreNotFound) {
  ScratchDir dir;
  dir.Write("files/a.txt", "abc");
  fs::create_directories(dir / "files/sub");
  ASSERT_EQ(::mkfifo((dir / "files/fifo").c_str(), 0600), 0);
  FileFolder folder(dir / "files");
  // "/a.txt/x" treats a regular file as a folder, and "/sub" and "/fifo" exist but are not regular
  // files, so all of them fall under kNotFound rather than kRefused.
  for (const char* path : {"/missing", "/sub", "/a.txt/x", "/sub/missing", "/fifo"}) {
    OpenFile file;
    EXPECT_EQ(folder.Open(path, file), FileLookup::kNotFound) << path;
    EXPECT_EQ(file.fd(), -1) << path;
  }
}

TEST(FileFolder, LinksAreFollowedInsideTheFolderOnly) {
  ScratchDir dir;
  dir.Write("files/a.txt", "abc");
  dir.Write("secret.txt", "secret");
  fs::create_directories(dir / "files/sub");
  fs::create_directories(dir / "files-other");
  dir.Write("files-other/x.txt", "other");
  fs::create_symlink("a.txt", dir / "files/inside");
  // A relative link target resolves from the link's own folder, so "../a.txt" inside sub leads
  // back to files/a.txt, which is still inside.
  fs::create_symlink("../a.txt", dir / "files/sub/up-inside");
  fs::create_symlink(dir / "secret.txt", dir / "files/absolute-out");
  fs::create_symlink("../secret.txt", dir / "files/relative-out");
  fs::create_symlink(dir.path(), dir / "files/dir-out");
  // A sibling whose name starts with the folder's must not pass as inside.
  fs::create_symlink("../files-other/x.txt", dir / "files/sibling");
  // A link that points to itself never resolves and must be refused, not followed forever.
  fs::create_symlink("loop", dir / "files/loop");
  FileFolder folder(dir / "files");

  OpenFile file;
  EXPECT_EQ(folder.Open("/inside", file), FileLookup::kFound);
  EXPECT_EQ(file.size(), 3u);
  EXPECT_EQ(folder.Open("/sub/up-inside", file), FileLookup::kFound);
  // These paths use ".." or links that lead outside files, so they are refused rather than
  // reported as missing.
  for (const char* path : {"/absolute-out", "/relative-out", "/dir-out/secret.txt",
                           "/sibling", "/loop", "/../secret.txt", "/sub/../../secret.txt"}) {
    OpenFile refused;
    EXPECT_EQ(folder.Open(path, refused), FileLookup::kRefused) << path;
    EXPECT_EQ(refused.fd(), -1) << path;
  }
}

TEST(FileFolder, TheFolderItselfMayBeALink) {
  ScratchDir dir;
  dir.Write("real/a.txt", "abc");
  // Open must still find files when the folder's own path is a link, so an inside check has to
  // compare against the link's target.
  fs::create_symlink(dir / "real", dir / "link");
  FileFolder folder(dir / "link");
  OpenFile file;
  EXPECT_EQ(folder.Open("/a.txt", file), FileLookup::kFound);
}

}  // namespace
}  // namespace ovsetup::service
