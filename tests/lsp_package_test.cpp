// The 7z archive component over Debian's 7-Zip library, the package
// routines and their exports, with archives made at test time by the 7z
// program.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "installer/failure.h"
#include "installer/uSetupCommon.h"
#include "lsp/lsp_exports.h"
#include "lsp/uLSPPackage.h"
#include "lsp/uSevenZip.h"
#include "tests/support/fault_injection.h"
#include "tests/support/record_builder.h"
#include "tests/support/scratch_drive.h"
#include "tests/support/test_machine.h"
#include "tests/support/forwarding_platform.h"

namespace ovsetup::lsp {
namespace {

namespace fs = std::filesystem;
using platform::WinError;
using testing::RecordBuilder;
using testing::ScratchDrive;

// ---------------------------------------------------------------------------
// Stand-ins for the facilities the package needs

// The 7-Zip library by dlopen, as the host maps "7za-ov.dll"; a loader
// with no library finds nothing.
class SevenZipModules final : public platform::Modules {
 public:
  explicit SevenZipModules(std::string library) : library_(std::move(library)) {}
  // Every successful Load raises loaded_ and every FreeLibrary lowers it, so a nonzero count here
  // means the component kept a library open past its own end.
  ~SevenZipModules() override { EXPECT_EQ(loaded_, 0) << "a library was not freed"; }

  // Only the exact name kSevenZipLibraryName maps to the real library. Any other name, or a loader
  // built with an empty path, answers kErrorModNotFound, which lets a test reach the component's
  // "not found" path.
  WinError Load(std::string_view name, platform::ModuleHandle* module) override {
    if (library_.empty() || name != kSevenZipLibraryName) return platform::kErrorModNotFound;
    // The library's own allocator stays its own (sanitizers refuse the
    // deep binding, and there the runtime's allocator serves both).
#if defined(__SANITIZE_ADDRESS__)
    const int flags = RTLD_NOW | RTLD_LOCAL;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    // RTLD_NOW resolves every symbol at load time, so a library that cannot be completed fails
    // here rather than at its first call.
    const int flags = RTLD_NOW | RTLD_LOCAL;
#else
    const int flags = RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND;
#endif
#else
    const int flags = RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND;
#endif
    // A library that exists but cannot be loaded is reported as a bad executable format, which is
    // kept apart from a missing module.
    void* handle = ::dlopen(library_.c_str(), flags);
    if (handle == nullptr) return platform::kErrorBadExeFormat;
    // loaded_ counts only successful loads, so the destructor's check pairs each one with exactly
    // one FreeLibrary.
    ++loaded_;
    *module = reinterpret_cast<platform::ModuleHandle>(handle);
    return platform::kErrorSuccess;
  }
  void* GetProcAddress(platform::ModuleHandle module, std::string_view name,
                       WinError* error) override {
    // The name is copied because a string_view need not end in a NUL, and dlsym needs a C string.
    // `error` is written only on a miss.
    void* entry = ::dlsym(reinterpret_cast<void*>(module), std::string(name).c_str());
    if (entry == nullptr) *error = platform::kErrorProcNotFound;
    return entry;
  }
  WinError FreeLibrary(platform::ModuleHandle module) override {
    // The count drops before dlclose, so a close that fails still counts the library as freed. The
    // failure is only reported back as kErrorInvalidHandle.
    --loaded_;
    return ::dlclose(reinterpret_cast<void*>(module)) == 0 ? platform::kErrorSuccess
                                                           : platform::kErrorInvalidHandle;
  }
  // Both file-name queries ignore the module index and answer fixed Windows paths, enough for code
  // that only needs some path on drive C.
  WinError GetOwnModuleFileName(std::uint32_t, std::string* path) override {
    *path = "C:\\ovsetup.dll";
    return platform::kErrorSuccess;
  }
  WinError GetExecutableFileName(std::uint32_t, std::string* path) override {
    *path = "C:\\setup.exe";
    return platform::kErrorSuccess;
  }

 private:
  std::string library_;
  int loaded_ = 0;
};

// Serves resources from a map in memory. A handle is the address of the map's string, so it stays
// valid only while that entry stays in by_name. Clearing the map invalidates every handle given
// out before.
class MapResources final : public platform::Resources {
 public:
  std::map<std::string, std::string> by_name;  // "NAME/TYPE" -> bytes

  WinError Find(std::string_view name, std::string_view type,
                platform::ResourceHandle* resource) override {
    // For example, Find("registerlsp", "EXE") looks up "registerlsp/EXE", the key that
    // PackageExportTest fills with the package bytes.
    auto it = by_name.find(std::string(name) + "/" + std::string(type));
    if (it == by_name.end()) return platform::kErrorResourceNameNotFound;
    *resource = reinterpret_cast<platform::ResourceHandle>(&it->second);
    return platform::kErrorSuccess;
  }
  std::uint32_t Size(platform::ResourceHandle resource) override {
    // The size is the stored string's length narrowed to 32 bits. Load hands back the string's own
    // bytes, not a copy.
    return static_cast<std::uint32_t>(reinterpret_cast<const std::string*>(resource)->size());
  }
  const void* Load(platform::ResourceHandle resource) override {
    return reinterpret_cast<const std::string*>(resource)->data();
  }
};

// Records the programs it is asked to start and starts none; its snapshot
// lists `running`.
class RecordingProcesses final : public platform::Processes {
 public:
  // Everything passed to Create is kept, so the tests can check the command line, handle
  // inheritance, creation flags and startup window settings afterwards.
  struct Started {
    std::string command_line;
    bool inherit;
    std::uint32_t flags;
    platform::StartupInfo startup;
  };
  std::vector<Started> started;
  std::vector<std::string> running;
  // Waits, exit-code queries, pumps and closes are appended here in call order, so a test can
  // compare the exact sequence of one run.
  std::vector<std::string> calls;  // waits, exit codes, closes and pumps, in order
  // When set, Create returns this error without recording anything and without counting handles,
  // as a program that cannot start would.
  WinError fail_create = platform::kErrorSuccess;
  // Rises by two for each created process, by one for each snapshot, and falls by one for each
  // CloseHandle. A test expecting 0 shows that every handle given out was closed.
  int open_handles = 0;

  WinError Create(std::string_view application, std::string_view command_line, bool inherit,
                  std::uint32_t flags, const platform::StartupInfo& startup,
                  platform::ProcessInformation* info) override {
    // The program must come in the command line alone; a separate application name is treated as a
    // test failure.
    EXPECT_TRUE(application.empty());
    if (fail_create != platform::kErrorSuccess) return fail_create;
    started.push_back({std::string(command_line), inherit, flags, startup});
    // Handles follow from the count of started programs. The first start has size 1, giving
    // hProcess 0x102 (258) and hThread 259, the numbers the Register test expects in its "close"
    // calls.
    info->hProcess = 0x100 + started.size() * 2;
    info->hThread = info->hProcess + 1;
    open_handles += 2;
    return platform::kErrorSuccess;
  }
  // Both waits return 0 at once and only record the timeout they were given, so a test can check
  // that no limit was passed.
  std::uint32_t WaitForInputIdle(platform::ProcessHandle, std::uint32_t ms, WinError*) override {
    calls.push_back("idle " + std::to_string(ms));
    return 0;
  }
  std::uint32_t WaitForSingleObject(platform::ProcessHandle, std::uint32_t ms,
                                    WinError*) override {
    calls.push_back("wait " + std::to_string(ms));
    return 0;
  }
  // The exit code is always 3, a nonzero value. The Register exports still answer -1 with it, so
  // their result does not depend on the programs' exit codes.
  WinError GetExitCodeProcess(platform::ProcessHandle, std::uint32_t* code) override {
    calls.push_back("exit code");
    *code = 3;
    return platform::kErrorSuccess;
  }
  WinError CloseHandle(platform::ProcessHandle handle) override {
    calls.push_back("close " + std::to_string(handle));
    --open_handles;
    return platform::kErrorSuccess;
  }
  // The snapshot counts as an open handle, so open_handles returns to 0 only if the code also
  // closes the snapshot.
  WinError CreateProcessSnapshot(platform::ProcessHandle* snapshot) override {
    *snapshot = 0x77;
    ++open_handles;
    return platform::kErrorSuccess;
  }
  WinError SnapshotFirst(platform::ProcessHandle, platform::ProcessEntry* entry) override {
    // Rewinding makes each enumeration list `running` from its start. An empty list answers
    // kErrorNoMoreFiles on the first call.
    next_ = 0;
    return SnapshotNext(0, entry);
  }
  WinError SnapshotNext(platform::ProcessHandle, platform::ProcessEntry* entry) override {
    if (next_ >= running.size()) return platform::kErrorNoMoreFiles;
    entry->szExeFile = running[next_++];
    return platform::kErrorSuccess;
  }
  void ProcessPendingMessages() override { calls.push_back("pump"); }
  // The remaining process calls answer kErrorCallNotImplemented, so the `running` list reaches the
  // code only through the snapshot calls above.
  WinError EnumProcesses(std::uint32_t*, std::uint32_t, std::uint32_t*) override {
    return platform::kErrorCallNotImplemented;
  }
  WinError OpenProcess(std::uint32_t, bool, std::uint32_t, platform::ProcessHandle*) override {
    return platform::kErrorCallNotImplemented;
  }
  WinError GetModuleFileNameExA(platform::ProcessHandle, std::uint32_t, std::string*) override {
    return platform::kErrorCallNotImplemented;
  }
  WinError TerminateProcess(platform::ProcessHandle, std::uint32_t) override {
    return platform::kErrorCallNotImplemented;
  }

 private:
  std::size_t next_ = 0;
};

// A simulated machine with drive C in a scratch folder, the 7-Zip library,
// the package resource and the recording processes.
class PackagePlatform final : public testing::ForwardingPlatform {
 public:
  // The simulated machine goes to the recording platform and the library path goes to the dlopen
  // loader.
  PackagePlatform(platform::host::Machine machine, std::string library)
      : recording_(std::move(machine)), modules_(std::move(library)) {}

  platform::host::HostPlatform& inner() { return recording_.os(); }
  std::vector<std::string>& debug() { return recording_.debug; }
  std::vector<testing::RecordingPlatform::Box>& boxes() { return recording_.boxes; }
  MapResources& resources() { return resources_; }
  RecordingProcesses& processes() { return processes_; }

  platform::Resources& Res() override { return resources_; }
  platform::Modules& Mod() override { return modules_; }
  platform::Processes& Proc() override { return processes_; }

 protected:
  platform::Platform& Inner() override { return recording_.os(); }

 private:
  testing::RecordingPlatform recording_;
  SevenZipModules modules_;
  MapResources resources_;
  RecordingProcesses processes_;
};

// ---------------------------------------------------------------------------
// Archives made by the 7z program

int Shell(const std::string& command) {
  // std::system returns a wait status. A normal exit yields the program's exit code; a death by
  // signal yields -1, which no test accepts as success.
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Wraps text in single quotes for the POSIX shell. Each embedded quote becomes '\'' , so "it's"
// turns into 'it'\''s' and the shell passes it through unchanged.
std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

struct ArchiveOptions {
  // A non-empty password is fed to 7z on its standard input (see Make7z), never on the command
  // line.
  std::string password;        // none when empty
  bool encrypt_headers = false;
  // The method string is inserted verbatim, so it may hold several switches, such as "-mx5 -ms=on"
  // for a solid archive.
  std::string method = "-mx1";  // "-mx0" stores
  std::string extra;
};

// Makes `archive` of `files` (name -> bytes, "/" separating folders) laid
// out in a staging folder beside it.
void Make7z(const fs::path& archive, const std::map<std::string, std::string>& files,
            const ArchiveOptions& options = {}) {
  // Staging for "a.7z" is "a.7z.staging" beside it. It is cleared first so that each archive is
  // laid out from scratch.
  const fs::path staging = archive.parent_path() / (archive.filename().string() + ".staging");
  fs::remove_all(staging);
  fs::create_directories(staging);
  std::string names;
  for (const auto& [name, bytes] : files) {
    // Each name's "/" becomes a subfolder in staging, and the archive later stores the same
    // relative names.
    ScratchDrive::Put(staging / name, bytes);
    names += " " + Quote(name);
  }
  std::string command = "cd " + Quote(staging.string()) + " && ";
  // A bare -p makes 7z ask for the password, which is answered here through printf on its standard
  // input.
  if (!options.password.empty()) command += "printf '%s\\n' " + Quote(options.password) + " | ";
  command += OVSETUP_7Z_PROGRAM " a -bd -bso0 -bsp0 -t7z " + options.method + " " + options.extra;
  if (!options.password.empty()) command += " -p";
  // With encrypted headers even the entry names need the password, so a wrong one fails when the
  // archive is opened, as AWrongPasswordLeavesNoFile expects.
  if (options.encrypt_headers) command += " -mhe=on";
  command += " " + Quote(archive.string()) + names;
  // A fatal assertion returns only from Make7z. The calling test still continues, with its failure
  // already recorded.
  ASSERT_EQ(Shell(command), 0) << command;
  fs::remove_all(staging);
}

// Renaming inside the archive stores names 7z would not take from disk, such as "../evil.txt" or
// "C:\\evil.txt".
void Rename7z(const fs::path& archive, const std::string& from, const std::string& to) {
  // The new name is UTF-8, whatever the test's own locale.
  const std::string command = "LC_ALL=C.UTF-8 " OVSETUP_7Z_PROGRAM " rn -bd -bso0 -bsp0 " + Quote(archive.string()) +
                              " " + Quote(from) + " " + Quote(to);
  ASSERT_EQ(Shell(command), 0) << command;
}

// Returns the first line holding `part`, or "" when there is none. This is why the tests check log
// lines with EXPECT_NE against "".
std::string Contains(const std::vector<std::string>& lines, std::string_view part) {
  for (const auto& line : lines) {
    if (line.find(part) != std::string::npos) return line;
  }
  return "";
}

// Every file under `root` with its bytes ("name -> bytes").
std::map<std::string, std::string> Tree(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  // Links are tested first because is_directory follows a link. A link to a folder must show as
  // "-> link" and must not be descended into as "<folder>".
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    // generic_string gives "/" separators, so the keys compare directly with kFiles names such as
    // "bin/deep/empty.dat".
    const std::string name = entry.path().lexically_relative(root).generic_string();
    if (entry.is_symlink()) {
      files[name] = "-> link";
    } else if (entry.is_directory()) {
      files[name] = "<folder>";
    } else {
      files[name] = ScratchDrive::Get(entry.path());
    }
  }
  return files;
}

class SevenZipTest : public ::testing::Test {
 protected:
  // Each test gets a fresh scratch drive and a platform with the real 7-Zip library, so no archive
  // or output carries over from another test.
  SevenZipTest() : os_(drive_.Machine(), OVSETUP_7Z_LIBRARY) {}

  // Maps a path below drive C onto the scratch folder that plays drive C, for example "out" to the
  // real folder behind C:\out.
  fs::path Real(const std::string& below_c) const { return drive_.drive() / below_c; }
  // Un7zip of C:\arc\NAME into C:\out; "" or the exception's report.
  std::string Extract(const std::string& name, std::u16string_view password = u"") {
    std::string error;
    // Un7zip runs between BeginCall and EndCall, as the exports do. The exception text is returned
    // instead of being asserted here, so each test can compare its own report.
    EXPECT_TRUE(os_.BeginCall(&error)) << error;
    try {
      Un7zip(os_, "C:\\arc\\" + name, "C:\\out", password);
    } catch (const std::exception& e) {
      // The report is the exception's class name, a colon and its message, for example
      // "Exception:Extracting C:\\arc\\crc.7z into C:\\out: 1 item failed".
      error = std::string(installer::ExceptionClassName(e)) + ":" + e.what();
    }
    std::string end_error;
    EXPECT_TRUE(os_.EndCall(&end_error)) << end_error;
    return error;
  }
  fs::path Archive(const std::string& name) const { return Real("arc") / name; }

  // drive_ is declared before os_ so that it is built first; os_'s constructor already calls
  // drive_.Machine().
  ScratchDrive drive_;
  PackagePlatform os_;
};

// The files are a CRLF text, a 200004-byte file and an empty file two folders deep. Extracted,
// their Tree holds these three plus the folders "bin" and "bin/deep".
const std::map<std::string, std::string> kFiles = {
    {"readme.txt", "plain text\r\n"},
    {"bin/tool.dll", std::string(200000, 'x') + "tail"},
    {"bin/deep/empty.dat", ""},
};

// ---------------------------------------------------------------------------

TEST(EntryNameTest, AcceptsOnlyNamesThatStayBelowTheBase) {
  struct Case {
    std::u16string name;
    bool accepted;
    std::u16string relative;
  };
  // Accepted names come back relative with backslashes: "./a//b/./c" loses its "." and empty parts
  // and becomes "a\\b\\c". ".." inside a part is allowed, but ".." as a part is refused. Device
  // names are refused even with an extension or a trailing blank, while "COM10" and "CONFIG.SYS"
  // pass.
  const Case cases[] = {
      {u"a.txt", true, u"a.txt"},
      {u"dir/sub\\file.bin", true, u"dir\\sub\\file.bin"},
      {u"./a//b/./c", true, u"a\\b\\c"},
      {u"a..b/..c/c..", true, u"a..b\\..c\\c.."},
      {u"CONFIG.SYS", true, u"CONFIG.SYS"},
      {u"COM10", true, u"COM10"},
      {u"\u00e9t\u00e9.txt", true, u"\u00e9t\u00e9.txt"},
      {u"", false, u""},
      {u".", false, u""},
      {u"./", false, u""},
      {u"../evil.txt", false, u""},
      {u"a/../../x", false, u""},
      {u"a/..", false, u""},
      {u"a\\..\\..\\x", false, u""},
      {u"a/.. /x", false, u""},
      {u"a/.../x", false, u""},
      {u"a/. ./x", false, u""},
      {u"/etc/x", false, u""},
      {u"\\windows\\x", false, u""},
      {u"\\\\server\\share\\x", false, u""},
      {u"C:\\x", false, u""},
      {u"C:x", false, u""},
      {u"a/file.txt:stream", false, u""},
      {u"a/b?c", false, u""},
      {u"a/b*c", false, u""},
      {u"a/b\u0001c", false, u""},
      {u"a/b|c", false, u""},
      {u"a/<b>", false, u""},
      {u"a/\"b\"", false, u""},
      {u"con", false, u""},
      {u"dir/NUL.txt", false, u""},
      {u"dir/aux .log", false, u""},
      {u"lpt1", false, u""},
      {u"COM9.x", false, u""},
      {std::u16string(kMaxEntryName + 1, u'a'), false, u""},
  };
  for (const Case& c : cases) {
    const EntryNameCheck check = CheckEntryName(c.name);
    // Each UTF-16 unit is narrowed to a char only to label failures; the non-ASCII case prints
    // imperfectly but still identifies itself.
    std::string shown(c.name.begin(), c.name.end());
    EXPECT_EQ(check.accepted, c.accepted) << shown << ": " << check.reason;
    if (c.accepted) {
      EXPECT_EQ(check.relative, c.relative) << shown;
    } else {
      // Every refusal must carry a reason; the extractor logs this reason beside the refused name.
      EXPECT_STRNE(check.reason, "") << shown;
    }
  }
}

TEST_F(SevenZipTest, PlainAndEncryptedArchivesComeOutWhole) {
  struct Case {
    const char* name;
    ArchiveOptions options;
  };
  // The cases cover the default compression, stored data, a solid block, encrypted data with plain
  // headers, and encrypted headers.
  const Case cases[] = {
      {"plain.7z", {}},
      {"stored.7z", {"", false, "-mx0", ""}},
      {"solid.7z", {"", false, "-mx5 -ms=on", ""}},
      {"encrypted.7z", {"Kq7vR2mX", false, "-mx1", ""}},
      {"headers.7z", {"Kq7vR2mX", true, "-mx1", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The output folder is emptied per case, so files from the previous archive cannot satisfy the
    // next check.
    fs::remove_all(Real("out"));
    Make7z(Archive(c.name), kFiles, c.options);
    // The password is given only to archives made with one; the literal matches the one in the
    // cases.
    EXPECT_EQ(Extract(c.name, c.options.password.empty() ? u"" : u"Kq7vR2mX"), "");
    auto got = Tree(Real("out"));
    // Three files and two folders make 5 entries, so any extra or stray temporary file fails the
    // count.
    EXPECT_EQ(got.size(), kFiles.size() + 2) << "the files and their two folders, nothing else";
    for (const auto& [name, bytes] : kFiles) EXPECT_EQ(got[name], bytes) << name;
  }
}

TEST_F(SevenZipTest, AWrongPasswordLeavesNoFile) {
  // Stored items are written out as garbage with a CRC error by the
  // library: they must not stay either. Encrypted headers fail at the
  // opening.
  struct Case {
    const char* name;
    ArchiveOptions options;
    const char* report;
  };
  // Only encrypted headers fail at the opening; the others open and then fail per item. "2 items
  // failed" leaves out the empty file, which has no data to decrypt.
  const Case cases[] = {
      {"data.7z", {"Kq7vR2mX", false, "-mx1", ""}, "2 items failed"},
      {"stored.7z", {"Kq7vR2mX", false, "-mx0", ""}, "2 items failed"},
      {"headers.7z", {"Kq7vR2mX", true, "-mx1", ""},
       "C:\\arc\\headers.7z is no 7z archive, or its password is wrong"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Real("out"));
    Make7z(Archive(c.name), kFiles, c.options);
    // Both a wrong and an empty password must give the same report, with nothing but folders and
    // the empty file left behind.
    for (std::u16string_view password : {u"wrong!!!", u""}) {
      const std::string error = Extract(c.name, password);
      EXPECT_NE(error.find(c.report), std::string::npos) << error;
      // rfind at position 0 checks that the report starts with the exception class "Exception:".
      EXPECT_EQ(error.rfind("Exception:", 0), 0u) << error;
      // The empty file has no data to decrypt: it comes out as it is.
      for (const auto& [name, bytes] : Tree(Real("out"))) {
        if (name != "bin/deep/empty.dat") {
          EXPECT_EQ(bytes, "<folder>") << name << " was left behind";
        }
      }
    }
  }
  // The failure is also logged, prefixed with the routine's name and the exception's class.
  EXPECT_NE(Contains(os_.debug(), "Exception in Un7zip - Exception:"), "");
}

TEST_F(SevenZipTest, ADamagedItemKeepsTheOldFileAndLeavesNoPartOfTheNew) {
  const std::string old_bytes = "the old file";
  const std::string payload(300000, 'p');
  // Stored (-mx0) so the payload's bytes appear in the archive as they are and can be found and
  // damaged.
  Make7z(Archive("crc.7z"), {{"ok.txt", "fine"}, {"big.bin", payload}}, {"", false, "-mx0", ""});
  // Damage the stored data of big.bin (the larger stretch of the file).
  std::string bytes = ScratchDrive::Get(Archive("crc.7z"));
  // The first 1000 payload bytes locate the stored data. Changing the byte 150000 further on lands
  // inside big.bin's 300000 bytes and breaks its CRC.
  const std::size_t at = bytes.find(payload.substr(0, 1000));
  ASSERT_NE(at, std::string::npos);
  bytes[at + 150000] = 'X';
  ScratchDrive::Put(Archive("crc.7z"), bytes);
  // An older big.bin already in place must survive the failed item unchanged; no part of the new
  // data may replace it.
  ScratchDrive::Put(Real("out/big.bin"), old_bytes);

  const std::string error = Extract("crc.7z");
  EXPECT_EQ(error, "Exception:Extracting C:\\arc\\crc.7z into C:\\out: 1 item failed");
  const auto got = Tree(Real("out"));
  // ok.txt still comes out; only the damaged item fails, and the old big.bin is kept.
  EXPECT_EQ(got, (std::map<std::string, std::string>{{"big.bin", old_bytes}, {"ok.txt", "fine"}}));
  EXPECT_NE(Contains(os_.debug(), "could not extract \"big.bin\" from C:\\arc\\crc.7z: a CRC error"),
            "");
}

TEST_F(SevenZipTest, HostileEntriesAreRefusedAndNothingLandsOutside) {
  // Each archive holds one good file beside one hostile entry, made by
  // renaming an entry, by absolute paths (-spf) or by storing a link.
  struct Case {
    const char* name;
    // Every case renames "evil.txt"; the reason column must match the refusal logged for that
    // name.
    std::string hostile;  // what the entry is renamed to; empty: see below
    const char* reason;
  };
  const Case cases[] = {
      {"parent.7z", "../evil.txt", "it names a parent folder"},
      {"climb.7z", "a/../../evil.txt", "it names a parent folder"},
      {"deep.7z", "a/b/../../../../evil.txt", "it names a parent folder"},
      {"absolute.7z", "/etc/evil.txt", "it is an absolute path"},
      {"drive.7z", "C:\\evil.txt", "it names a drive or a stream"},
      {"backslash.7z", "..\\evil.txt", "it names a parent folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(Real("out"));
    Make7z(Archive(c.name), {{"good.txt", "good"}, {"evil.txt", "evil"}});
    Rename7z(Archive(c.name), "evil.txt", c.hostile);
    const std::string error = Extract(c.name);
    // A refused item is counted as "refused", apart from "failed", and the good file still comes
    // out.
    EXPECT_EQ(error, std::string("Exception:Extracting C:\\arc\\") + c.name +
                         " into C:\\out: 1 item refused");
    EXPECT_EQ(Tree(Real("out")), (std::map<std::string, std::string>{{"good.txt", "good"}}));
    EXPECT_NE(Contains(os_.debug(), std::string("refused \"") + c.hostile + "\" in C:\\arc\\" +
                                        c.name + ": " + c.reason),
              "");
  }
  // Nothing reached the drive's root or the folder beside the drive.
  for (const auto& [name, bytes] : Tree(drive_.drive())) {
    EXPECT_TRUE(name.rfind("arc", 0) == 0 || name.rfind("out", 0) == 0) << name;
  }
  // The folder beside the drive must stay empty too, so no name escaped the simulated drive.
  EXPECT_TRUE(Tree(drive_.outside()).empty());
}

TEST_F(SevenZipTest, ANameTheCodePageCannotHoldIsRefused) {
  // Code page 1252 holds "\u00e9"; the full-width reverse solidus it has
  // not, and a look-alike in its place would be another path.
  Make7z(Archive("names.7z"), {{"x.txt", "x"}, {"y.txt", "y"}});
  // The first name is é in UTF-8 and can be stored in code page 1252, so it is extracted.
  Rename7z(Archive("names.7z"), "x.txt", "\xC3\xA9t\xC3\xA9.txt");
  // The second uses the full-width reverse solidus, which code page 1252 cannot hold. It is
  // refused, not mapped to a look-alike that would split the name into folders.
  Rename7z(Archive("names.7z"), "y.txt", "a\xEF\xBC\xBC..\xEF\xBC\xBCwide.txt");
  EXPECT_EQ(Extract("names.7z"),
            "Exception:Extracting C:\\arc\\names.7z into C:\\out: 1 item refused");
  EXPECT_NE(Contains(os_.debug(), ": the system's code page cannot hold its name"), "");
  // On disk the name appears as its code page 1252 byte, \xE9, for each é.
  EXPECT_EQ(Tree(Real("out")), (std::map<std::string, std::string>{{"\xE9t\xE9.txt", "x"}}));
}

TEST_F(SevenZipTest, ANameTooDeepForWindowsFailsAlone) {
  std::string deep;
  // 400 "d/" levels make a name of 805 characters. It passes the name check but cannot be created,
  // so it counts as failed rather than refused.
  for (int i = 0; i < 400; ++i) deep += "d/";
  Make7z(Archive("deep.7z"), {{"good.txt", "good"}, {"x.txt", "x"}});
  Rename7z(Archive("deep.7z"), "x.txt", deep + "x.txt");
  EXPECT_EQ(Extract("deep.7z"), "Exception:Extracting C:\\arc\\deep.7z into C:\\out: 1 item failed");
  EXPECT_EQ(Tree(Real("out")).count("good.txt"), 1u);
}

TEST_F(SevenZipTest, AbsolutePathsAndLinksFromThe7zProgramAreRefused) {
  const fs::path staging = drive_.outside() / "staging";
  ScratchDrive::Put(staging / "evil.txt", "evil");
  ScratchDrive::Put(staging / "good.txt", "good");
  // The link points outside the drive at a target that does not exist. Extracting through it would
  // create that target.
  fs::create_symlink(drive_.outside() / "target", staging / "link");
  fs::create_directories(Real("arc"));
  // -spf stores evil.txt under its full absolute staging path.
  ASSERT_EQ(Shell("cd " + Quote(staging.string()) + " && " OVSETUP_7Z_PROGRAM
                  " a -bd -bso0 -bsp0 -spf " + Quote(Archive("spf.7z").string()) + " " +
                  Quote((staging / "evil.txt").string())),
            0);
  // -snl stores "link" as a symbolic link instead of the file it points to.
  ASSERT_EQ(Shell("cd " + Quote(staging.string()) + " && " OVSETUP_7Z_PROGRAM
                  " a -bd -bso0 -bsp0 -snl " + Quote(Archive("link.7z").string()) +
                  " good.txt link"),
            0);

  EXPECT_EQ(Extract("spf.7z"), "Exception:Extracting C:\\arc\\spf.7z into C:\\out: 1 item refused");
  EXPECT_NE(Contains(os_.debug(), ": it is an absolute path"), "");
  EXPECT_EQ(Extract("link.7z"),
            "Exception:Extracting C:\\arc\\link.7z into C:\\out: 1 item refused");
  EXPECT_NE(Contains(os_.debug(), "refused \"link\" in C:\\arc\\link.7z: it is a link"), "");
  EXPECT_EQ(Tree(Real("out")), (std::map<std::string, std::string>{{"good.txt", "good"}}));
  // The target is still missing, so the link was neither recreated nor followed.
  EXPECT_FALSE(fs::exists(drive_.outside() / "target"));
}

TEST_F(SevenZipTest, ExistingFilesAreReplacedWhole) {
  Make7z(Archive("a.7z"), kFiles);
  // The existing readme is far longer than the new one, so any leftover tail from the old bytes
  // would show in the comparison.
  ScratchDrive::Put(Real("out/readme.txt"), std::string(500000, 'o'));
  ScratchDrive::Put(Real("out/other.txt"), "not in the archive");
  EXPECT_EQ(Extract("a.7z"), "");
  const auto got = Tree(Real("out"));
  EXPECT_EQ(got.at("readme.txt"), kFiles.at("readme.txt"));
  EXPECT_EQ(got.at("other.txt"), "not in the archive");
  // Three files, two folders and other.txt make 6 entries; the extraction removes nothing it does
  // not replace.
  EXPECT_EQ(got.size(), kFiles.size() + 3);
}

TEST_F(SevenZipTest, AFileCallFailingAtAnyStepLosesNothing) {
  // Each call to the files fails once in turn (a failing write first writes
  // half its bytes, as a full disk does): every file is then the old one or
  // the whole new one, and no temporary file stays.
  Make7z(Archive("a.7z"), kFiles);
  const std::string old_readme = "the old readme";
  // Each run starts from an output holding only the old readme and reports whether Un7zip threw
  // the installer's Failure.
  auto run = [&](testing::FaultyPlatform& faulty) {
    fs::remove_all(Real("out"));
    ScratchDrive::Put(Real("out/readme.txt"), old_readme);
    std::string error;
    EXPECT_TRUE(os_.BeginCall(&error));
    bool failed = false;
    try {
      Un7zip(faulty, "C:\\arc\\a.7z", "C:\\out", u"");
    } catch (const installer::Failure&) {
      failed = true;
    }
    EXPECT_TRUE(os_.EndCall(&error));
    return failed;
  };
  // A first run without faults counts the file calls. The loop below then fails each of them in
  // turn; more than 10 calls show the loop covers a real extraction.
  testing::FaultyPlatform counting(os_);
  ASSERT_FALSE(run(counting));
  const int calls = counting.files().Calls(testing::FileOp::kAny);
  ASSERT_GT(calls, 10);
  for (int n = 1; n <= calls; ++n) {
    SCOPED_TRACE("call " + std::to_string(n) + " fails");
    testing::FaultyPlatform faulty(os_);
    // Call n, and only call n, fails with disk full. For n = 1 the very first file call fails.
    faulty.files().Fail(testing::FileOp::kAny, n, platform::kErrorDiskFull);
    const bool failed = run(faulty);
    for (const auto& [name, bytes] : Tree(Real("out"))) {
      if (bytes == "<folder>") continue;
      auto it = kFiles.find(name);
      // Any name outside kFiles, such as a temporary file, fails the test.
      ASSERT_NE(it, kFiles.end()) << name << " should not be there";
      // readme.txt may still be the old one. Any other file present must have exactly the new size
      // and bytes.
      if (name == "readme.txt" && bytes == old_readme) continue;
      EXPECT_EQ(bytes.size(), it->second.size()) << name;
      EXPECT_EQ(bytes, it->second) << name;
    }
    // A run that reports no failure must have produced every file of the archive.
    if (!failed) {
      const auto got = Tree(Real("out"));
      for (const auto& [name, bytes] : kFiles) EXPECT_EQ(got.count(name), 1u) << name;
    }
  }
}

TEST_F(SevenZipTest, WithoutOverwritingExistingFilesAreKept) {
  Make7z(Archive("a.7z"), kFiles);
  ScratchDrive::Put(Real("out/readme.txt"), "mine");
  std::string error;
  ASSERT_TRUE(os_.BeginCall(&error));
  // The component is used directly. Without a call to turn overwriting on, existing files are kept
  // and counted in `kept`.
  TSevenZip component(os_);
  component.SetSZFileName("C:\\arc\\a.7z");
  // The base folder is given with a trailing backslash, where Un7zip's callers pass "C:\\out".
  component.SetExtrBaseDir("C:\\out\\");
  const SevenZipResult result = component.Extract();
  EXPECT_EQ(result.kept, 1u);
  EXPECT_EQ(result.extracted, 2u);  // the other two files (the folders have no entries)
  EXPECT_EQ(result.failed + result.refused, 0u);
  EXPECT_EQ(Tree(Real("out")).at("readme.txt"), "mine");
  // A test run checks every item and writes nothing.
  fs::remove_all(Real("out"));
  // Extract(true) counts all three items as extracted, and writes nothing: the removed output
  // folder is not even recreated.
  const SevenZipResult tested = component.Extract(true);
  EXPECT_EQ(tested.failed, 0u);
  EXPECT_EQ(tested.extracted, 3u);
  EXPECT_FALSE(fs::exists(Real("out")));
  ASSERT_TRUE(os_.EndCall(&error));
}

TEST_F(SevenZipTest, WhatIsNoArchiveIsAClearFailure) {
  ScratchDrive::Put(Archive("text.7z"), "this is no archive at all");
  ScratchDrive::Put(Archive("empty.7z"), "");
  Make7z(Archive("cut.7z"), kFiles);
  std::string cut = ScratchDrive::Get(Archive("cut.7z"));
  // The first half of a real archive stands for a cut download; it is reported as no archive, not
  // as an item failure.
  ScratchDrive::Put(Archive("cut.7z"), cut.substr(0, cut.size() / 2));
  struct Case {
    const char* name;
    const char* error;
  };
  const Case cases[] = {
      {"missing.7z",
       "Exception:Cannot open the archive C:\\arc\\missing.7z: "
       "The system cannot find the file specified. (2)"},
      {"text.7z", "Exception:C:\\arc\\text.7z is no 7z archive, or its password is wrong"},
      {"empty.7z", "Exception:C:\\arc\\empty.7z is no 7z archive, or its password is wrong"},
      {"cut.7z", "Exception:C:\\arc\\cut.7z is no 7z archive, or its password is wrong"},
  };
  for (const Case& c : cases) EXPECT_EQ(Extract(c.name), c.error);
  // Either no output folder exists or it is empty, so none of the four left anything behind.
  EXPECT_FALSE(fs::exists(Real("out")) && !Tree(Real("out")).empty());
}

TEST(SevenZipLibraryTest, AMissingLibraryGivesTheExactMessage) {
  ScratchDrive drive;
  // No library at all, and one without CreateObject (the C library).
  for (const char* library : {"", "libc.so.6"}) {
    PackagePlatform os(drive.Machine(), library);
    std::string error;
    ASSERT_TRUE(os.BeginCall(&error));
    try {
      Un7zip(os, "C:\\a.7z", "C:\\out", u"");
      ADD_FAILURE() << "no failure";
    } catch (const installer::Failure& e) {
      EXPECT_STREQ(e.what(),
                   "Could not load CreateObject function from 7za-ov.dll\r\n"
                   "Perhaps 7za-ov.dll not found");
      EXPECT_STREQ(installer::ExceptionClassName(e), "Exception");
    }
    ASSERT_TRUE(os.EndCall(&error));
    // Un7zip logs the failure before throwing it, so it is the last debug line.
    EXPECT_EQ(os.debug().back(),
              "Exception in Un7zip - Exception:Could not load CreateObject function from "
              "7za-ov.dll\r\nPerhaps 7za-ov.dll not found");
  }
}

// No modules member in the simulated machine means the constructor itself throws ESevenZipFailure,
// with the same message as a missing library.
TEST(SevenZipLibraryTest, TheMachineWithoutAModuleMappingHasNoLibrary) {
  // The simulated machine's own loader: no "modules" member, no 7-Zip.
  ScratchDrive drive;
  testing::RecordingPlatform os(drive.Machine());
  try {
    TSevenZip component(os.os());
    ADD_FAILURE() << "loaded";
  } catch (const ESevenZipFailure& e) {
    EXPECT_STREQ(e.what(),
                 "Could not load CreateObject function from 7za-ov.dll\r\n"
                 "Perhaps 7za-ov.dll not found");
  }
}

TEST(SevenZipHostTest, ThePackageComesThroughTheMachinesModulesAndResources) {
  // The simulated machine's own loader and resources: its module map names
  // the library, the package is registered as the build registers it.
  ScratchDrive drive;
  // Static, so the bytes behind the pointer given to RegisterEmbeddedResource stay alive whatever
  // the registry does with them.
  static std::string package;
  package = [&] {
    const fs::path archive = drive.outside() / "package.7z";
    const std::u16string pw = PackagePassword();
    // The package is built like the real one: the build's password and encrypted headers.
    Make7z(archive, {{"RegisterLSP.exe", "program"}, {"OVLSPProxy.dll", "provider"}},
           {std::string(pw.begin(), pw.end()), true, "-mx1", ""});
    return ScratchDrive::Get(archive);
  }();
  platform::host::RegisterEmbeddedResource(
      {kPackageResourceName, kPackageResourceType,
       reinterpret_cast<const unsigned char*>(package.data()), package.size()});
  auto machine = drive.Machine();
  // The machine's module map sends the library name to the real library, so this test goes through
  // the host loader and not SevenZipModules.
  machine.document["modules"] = {{"7za-ov.dll", OVSETUP_7Z_LIBRARY}};
  testing::RecordingPlatform os(std::move(machine));
  fs::create_directories(drive.drive() / "ov");
  ExtractLSPPackage(os.os(), "C:\\ov");
  // Unregistered again so that no other test finds the package in the host's resources.
  platform::host::UnregisterEmbeddedResource(kPackageResourceName, kPackageResourceType);
  // rl.7z is the package written out before extraction. ExtractLSPPackage leaves it beside the
  // extracted files.
  EXPECT_EQ(Tree(drive.drive() / "ov"),
            (std::map<std::string, std::string>{{"OVLSPProxy.dll", "provider"},
                                                {"RegisterLSP.exe", "program"},
                                                {"rl.7z", package}}));
}

TEST(SevenZipLibraryTest, ALibraryOfTheOlderLayoutIsCalledThroughItsOwnTables) {
  // No GetModuleProp: the base has the destructor's two slots, in the
  // library's tables and in ours. Its archive asks for the password at the
  // opening and names one entry to climb out.
  ScratchDrive drive;
  // OVSETUP_OLD_LAYOUT_7Z is loaded in place of the real library, so the component must use that
  // library's older tables.
  PackagePlatform os(drive.Machine(), OVSETUP_OLD_LAYOUT_7Z);
  // The archive's content is passed unread to the older-layout library.
  ScratchDrive::Put(drive.drive() / "arc" / "old.7z", "FAKE7Z-PW");
  std::string error;
  ASSERT_TRUE(os.BeginCall(&error));
  auto run = [&](std::u16string_view password) -> std::string {
    try {
      Un7zip(os, "C:\\arc\\old.7z", "C:\\out", password);
      return "";
    } catch (const installer::Failure& e) {
      return e.what();
    }
  };
  // A wrong password fails at the opening, as with real encrypted headers.
  EXPECT_EQ(run(u"wrong"), "C:\\arc\\old.7z is no 7z archive, or its password is wrong");
  // The right password extracts the good entries; the climbing entry is counted as refused.
  EXPECT_EQ(run(u"secret"), "Extracting C:\\arc\\old.7z into C:\\out: 1 item refused");
  ASSERT_TRUE(os.EndCall(&error));
  EXPECT_EQ(Tree(drive.drive() / "out"),
            (std::map<std::string, std::string>{
                {"a.txt", "alpha"}, {"dir", "<folder>"}, {"dir/b.txt", "beta"}}));
  EXPECT_NE(Contains(os.debug(), "refused \"../evil.txt\" in C:\\arc\\old.7z"), "");
}

// ---------------------------------------------------------------------------
// The exports through the call record

constexpr char kBin32[] = "MZ registration program";
// Each payload differs, so Installed can tell which program or provider ended up in which file.
constexpr char kBin64[] = "MZ registration program, 64-bit";
constexpr char kDll32[] = "MZ provider";
constexpr char kDll64[] = "MZ provider, 64-bit";

class PackageExportTest : public ::testing::Test {
 protected:
  // A package made with the build's password, as the build embeds it.
  static const std::string& Package() {
    // Built once per test program and shared by every test of this fixture; encrypted headers and
    // -mx5, with the build's password.
    static const std::string bytes = [] {
      ScratchDrive scratch;
      const fs::path archive = scratch.outside() / "package.7z";
      const std::u16string pw = PackagePassword();
      Make7z(archive,
             {{"RegisterLSP.exe", kBin32}, {"RegisterLSP64.exe", kBin64},
              {"OVLSPProxy.dll", kDll32}, {"OVLSPProxy64.dll", kDll64},
              {"readme.txt", "stays"}},
             {std::string(pw.begin(), pw.end()), true, "-mx5", ""});
      return ScratchDrive::Get(archive);
    }();
    return bytes;
  }

  // By default the machine is 64-bit, so both the 32-bit and 64-bit registration programs run.
  explicit PackageExportTest(bool is64 = true)
      : os_(Machine(is64), OVSETUP_7Z_LIBRARY) {
    // The package is served under the name and type that RegisterKLSP looks up, "registerlsp" of
    // type "EXE".
    os_.resources().by_name["registerlsp/EXE"] = Package();
    fs::create_directories(drive_.drive() / "PROGRA~1" / "Orvalis");
  }
  platform::host::Machine Machine(bool is64) {
    auto m = testing::MakeMachine(2, 10, 0, "", platform::kVerNtWorkstation, is64);
    m.drives['C'] = drive_.drive();
    return m;
  }
  // Turning off WOW64 on the current machine makes the code see a 32-bit system.
  void Use32BitMachine() { os_.inner().CurrentMachine()->wow64.process_is_wow64 = false; }

  std::int32_t Call(const installer::ExportShape& shape,
                    std::int32_t (*body)(installer::ExportContext&), RecordBuilder* b) {
    // A null builder passes no record, as the dry-run exports are called.
    return installer::RunExport(os_, state_, b == nullptr ? nullptr : b->record(), shape, body);
  }
  // Register and Remove pass only the folder, in SHORTMAINDIR.
  std::int32_t Register(const std::string& dir) {
    RecordBuilder b;
    b.Var("SHORTMAINDIR", dir);
    return Call(kRegisterKLSPShape, RegisterKLSPBody, &b);
  }
  std::int32_t Remove(const std::string& dir) {
    RecordBuilder b;
    b.Var("SHORTMAINDIR", dir);
    return Call(kRemoveKLSPShape, RemoveKLSPBody, &b);
  }
  std::vector<std::string> Commands() const {
    std::vector<std::string> out;
    // processes() is not const, hence the cast; the recorded list is only read.
    for (const auto& s : const_cast<PackagePlatform&>(os_).processes().started) {
      out.push_back(s.command_line);
    }
    return out;
  }
  std::map<std::string, std::string> Installed() { return Tree(drive_.drive() / "PROGRA~1"); }

  ScratchDrive drive_;
  PackagePlatform os_;
  installer::ModuleState state_;
};

// The expected debug log of one export run in folder d. For Register in "C:\\PROGRA~1\\Orvalis\\"
// it has the name, a separator, "Extracting LSP zip to ...rl.7z", "Unzipping LSP files to ...",
// one "Executing" line per command, then "Deleting temp files" and three deleted paths.
std::vector<std::string> ExpectedLog(const char* name, const std::string& d,
                                     const std::vector<std::string>& commands) {
  std::vector<std::string> lines = {name, "------------", "Extracting LSP zip to " + d + "rl.7z",
                                    "Unzipping LSP files to " + d};
  for (const auto& c : commands) lines.push_back("Executing " + c);
  lines.push_back("Deleting temp files");
  // Only the two registration programs and rl.7z are deleted; the providers and readme.txt stay.
  for (const char* f : {"RegisterLSP.exe", "RegisterLSP64.exe", "rl.7z"}) lines.push_back(d + f);
  return lines;
}

TEST_F(PackageExportTest, RegisterKLSPRunsThePackagesProgramsAndKeepsTheProviders) {
  const std::string d = "C:\\PROGRA~1\\Orvalis\\";
  const std::vector<std::string> commands = {
      d + "RegisterLSP.exe -b -d " + d + "OVLSPProxy.dll",
      d + "RegisterLSP64.exe -b -d " + d + "OVLSPProxy64.dll"};
  // The folder with and without its trailing backslash, then again over
  // the install the first call left (its providers changed meanwhile).
  for (const std::string dir : {"C:\\PROGRA~1\\Orvalis", "C:\\PROGRA~1\\Orvalis\\"}) {
    SCOPED_TRACE(dir);
    os_.debug().clear();
    os_.processes().started.clear();
    // The provider already in place must be replaced by the packaged kDll32.
    ScratchDrive::Put(drive_.drive() / "PROGRA~1/Orvalis/OVLSPProxy.dll", "older provider");
    // -1 is the exports' success answer, 0 their failure answer, throughout these tests.
    EXPECT_EQ(Register(dir), -1);
    EXPECT_EQ(os_.debug(), ExpectedLog("RegisterKLSP", d, commands));
    EXPECT_EQ(Commands(), commands);
    EXPECT_EQ(Installed(),
              (std::map<std::string, std::string>{{"Orvalis", "<folder>"},
                                                  {"Orvalis/OVLSPProxy.dll", kDll32},
                                                  {"Orvalis/OVLSPProxy64.dll", kDll64},
                                                  {"Orvalis/readme.txt", "stays"}}));
  }
  // Started hidden, inheriting handles, waited for without a limit, the
  // handles closed and the messages pumped.
  const auto& first = os_.processes().started.front();
  EXPECT_TRUE(first.inherit);
  EXPECT_EQ(first.flags, platform::kNormalPriorityClass);
  EXPECT_EQ(first.startup.dwFlags, 0x41u);
  EXPECT_EQ(first.startup.wShowWindow, platform::kSwHide);
  EXPECT_EQ(os_.processes().open_handles, 0);
  // The first six calls belong to the first program. The thread handle (259) is closed before the
  // process handle (258).
  const std::vector<std::string> one_run(os_.processes().calls.begin(),
                                         os_.processes().calls.begin() + 6);
  EXPECT_EQ(one_run, (std::vector<std::string>{"idle 4294967295", "wait 4294967295", "exit code",
                                               "pump", "close 259", "close 258"}));
}

TEST_F(PackageExportTest, OnA32BitSystemOnlyThe32BitProgramRuns) {
  Use32BitMachine();
  const std::string d = "C:\\PROGRA~1\\Orvalis\\";
  EXPECT_EQ(Register("C:\\PROGRA~1\\Orvalis"), -1);
  EXPECT_EQ(Commands(), std::vector<std::string>{d + "RegisterLSP.exe -b -d " + d +
                                                 "OVLSPProxy.dll"});
  // The uninstaller must be listed for RemoveKLSP to act; only the 32-bit program gets "-f".
  os_.processes().running = {"UNWISE.EXE"};
  os_.processes().started.clear();
  EXPECT_EQ(Remove("C:\\PROGRA~1\\Orvalis"), -1);
  EXPECT_EQ(Commands(), std::vector<std::string>{d + "RegisterLSP.exe -f"});
}

TEST_F(PackageExportTest, RemoveKLSPOnlyWhileTheUninstallerRuns) {
  const std::string d = "C:\\PROGRA~1\\Orvalis\\";
  const std::vector<std::string> commands = {d + "RegisterLSP.exe -f",
                                             d + "RegisterLSP64.exe -f"};
  // Not running (only look-alikes): nothing happens.
  os_.processes().running = {"explorer.exe", "unwise.exe.bak", "C:\\Windows\\notunwise.exe"};
  const auto before = drive_.Content();
  // Without the uninstaller, RemoveKLSP answers 0, logs one line, and changes nothing on the
  // drive.
  EXPECT_EQ(Remove("C:\\PROGRA~1\\Orvalis"), 0);
  EXPECT_EQ(os_.debug(), std::vector<std::string>{"error: condition not met"});
  EXPECT_TRUE(Commands().empty());
  EXPECT_EQ(testing::Difference(drive_.Content(), before), "");

  for (const char* exe : {"UNWISE.EXE", "C:\\WINDOWS\\Unwise.exe", "unwise.exe"}) {
    SCOPED_TRACE(exe);
    os_.processes().running = {"System", exe, "explorer.exe"};
    os_.processes().started.clear();
    os_.debug().clear();
    EXPECT_EQ(Remove("C:\\PROGRA~1\\Orvalis\\"), -1);
    EXPECT_EQ(os_.debug(), ExpectedLog("RemoveKLSP", d, commands));
    EXPECT_EQ(Commands(), commands);
    EXPECT_FALSE(fs::exists(drive_.drive() / "PROGRA~1/Orvalis/rl.7z"));
  }
}

TEST_F(PackageExportTest, AProgramThatCannotStartDoesNotFailTheExport) {
  os_.processes().fail_create = platform::kErrorFileNotFound;
  // A program that cannot start is skipped, and the export still answers -1.
  EXPECT_EQ(Register("C:\\PROGRA~1\\Orvalis"), -1);
  // The temporary programs are deleted even though they never ran.
  EXPECT_EQ(Installed().count("Orvalis/RegisterLSP.exe"), 0u);
}

TEST_F(PackageExportTest, FailuresAreLoggedAndAnswerZero) {
  struct Case {
    const char* what;
    std::string package;  // the resource, or none
    std::string dir;
    std::string line;     // the export's last debug line
  };
  // Made with another password and plain headers, so it opens and its one item fails.
  const std::string wrong_password = [] {
    ScratchDrive scratch;
    const fs::path archive = scratch.outside() / "other.7z";
    Make7z(archive, {{"RegisterLSP.exe", kBin32}}, {"another!", false, "-mx1", ""});
    return ScratchDrive::Get(archive);
  }();
  const Case cases[] = {
      {"no resource", "", "C:\\PROGRA~1\\Orvalis",
       "Error in RegisterKLSP - EResNotFound:Resource registerlsp not found"},
      {"no folder", Package(), "C:\\Missing\\Orvalis",
       "Error in RegisterKLSP - EFCreateError:Cannot create file \"C:\\Missing\\Orvalis\\rl.7z\". "
       "The system cannot find the path specified."},
      {"wrong password", wrong_password, "C:\\PROGRA~1\\Orvalis",
       "Error in RegisterKLSP - Exception:Extracting C:\\PROGRA~1\\Orvalis\\rl.7z into "
       "C:\\PROGRA~1\\Orvalis: 1 item failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    os_.debug().clear();
    os_.resources().by_name.clear();
    // An empty package string leaves no resource at all, for the "no resource" case.
    if (!c.package.empty()) os_.resources().by_name["registerlsp/EXE"] = c.package;
    EXPECT_EQ(Register(c.dir), 0);
    ASSERT_FALSE(os_.debug().empty());
    EXPECT_EQ(os_.debug().back(), c.line);
    EXPECT_TRUE(Commands().empty());
    // These failures only reach the debug log; RegisterKLSP shows no message box.
    EXPECT_TRUE(os_.boxes().empty());
  }
}

TEST_F(PackageExportTest, AFolderVariableThatNamesNoFolderIsRefusedBeforeAnythingIsWritten) {
  // Empty (never set), blank, or a root without its drive ("%EMPTY%\"):
  // not the current folder or the current drive's root, which Windows
  // would take, but a refusal that leaves every drive as it was.
  Make7z(drive_.drive() / "setup.7z", {{"a.txt", "a"}});
  os_.processes().running = {"unwise.exe"};
  // None of these names a folder. Each must be refused before any file is written.
  for (const std::string dir : {"", " ", "\\", "/", " \\ "}) {
    SCOPED_TRACE("\"" + dir + "\"");
    const auto before = drive_.Content();
    const std::string refusal = "names no folder (\"" + dir + "\"): nothing is written";
    for (bool remove : {false, true}) {
      os_.debug().clear();
      // Both exports refuse the same folders with the same wording, differing only in the export's
      // name.
      EXPECT_EQ(remove ? Remove(dir) : Register(dir), 0);
      const char* name = remove ? "RemoveKLSP" : "RegisterKLSP";
      EXPECT_EQ(os_.debug(),
                (std::vector<std::string>{name, "------------",
                                          std::string("Error in ") + name +
                                              " - Exception:SHORTMAINDIR " + refusal}));
    }
    EXPECT_TRUE(Commands().empty());
    RecordBuilder b;
    // ExtractSetupFiles refuses the same folders, but it reports in a message box and not in the
    // log.
    b.Var("ZIPFILENAME", "C:\\setup.7z").Var("FILEEXTRACTDIR", dir);
    os_.boxes().clear();
    EXPECT_EQ(Call(kExtractSetupFilesShape, ExtractSetupFilesBody, &b), 0);
    ASSERT_EQ(os_.boxes().size(), 1u);
    EXPECT_EQ(os_.boxes()[0].text, "Exception:FILEEXTRACTDIR " + refusal);
    EXPECT_EQ(testing::Difference(drive_.Content(), before), "");
  }
  // A drive's root is a folder.
  RecordBuilder root;
  root.Var("ZIPFILENAME", "C:\\setup.7z").Var("FILEEXTRACTDIR", "C:\\");
  // "C:\\" has a drive, so it is a folder: the archive is extracted into the drive's root.
  EXPECT_EQ(Call(kExtractSetupFilesShape, ExtractSetupFilesBody, &root), -1);
  EXPECT_TRUE(fs::exists(drive_.drive() / "a.txt"));
}

TEST_F(PackageExportTest, TheDryRunsStartNothing) {
  const std::string d = "c:\\ov\\";
  // Without the folder the package cannot be written.
  Call(kTestRegisterKLSPShape, TestRegisterKLSPBody, nullptr);
  EXPECT_EQ(os_.debug().back().rfind("Error in RegisterKLSP - EFCreateError:", 0), 0u)
      << os_.debug().back();

  fs::create_directories(drive_.drive() / "ov");
  os_.debug().clear();
  Call(kTestRegisterKLSPShape, TestRegisterKLSPBody, nullptr);
  EXPECT_EQ(os_.debug(), ExpectedLog("RegisterKLSP", d,
                                     {d + "RegisterLSP.exe -b -d " + d + "OVLSPProxy.dll",
                                      d + "RegisterLSP64.exe -b -d " + d + "OVLSPProxy64.dll"}));
  os_.debug().clear();
  // The dry remove logs the same steps without checking for the uninstaller.
  Call(kTestRemoveKLSPShape, TestRemoveKLSPBody, nullptr);  // no uninstaller needed
  EXPECT_EQ(os_.debug(), ExpectedLog("RemoveKLSP", d,
                                     {d + "RegisterLSP.exe -f", d + "RegisterLSP64.exe -f"}));
  // Neither dry run starts a program, but both extract and delete as the real exports do.
  EXPECT_TRUE(Commands().empty());
  EXPECT_EQ(Tree(drive_.drive() / "ov"),
            (std::map<std::string, std::string>{{"OVLSPProxy.dll", kDll32},
                                                {"OVLSPProxy64.dll", kDll64},
                                                {"readme.txt", "stays"}}));
}

TEST_F(PackageExportTest, ExtractSetupFilesShowsEveryFailureInAPlainBox) {
  Make7z(drive_.drive() / "setup.7z", {{"a.txt", "a"}, {"sub/b.txt", "b"}});
  Make7z(drive_.drive() / "hostile.7z", {{"a.txt", "a"}, {"evil.txt", "evil"}});
  Rename7z(drive_.drive() / "hostile.7z", "evil.txt", "../evil.txt");
  auto extract = [&](const std::string& archive, const std::string& dir) {
    RecordBuilder b;
    b.Var("ZIPFILENAME", archive).Var("FILEEXTRACTDIR", dir).Var("UNATTENDED", "1");
    return Call(kExtractSetupFilesShape, ExtractSetupFilesBody, &b);
  };
  // Unattended, a success shows no box; the two failures below still show exactly one box each.
  state_.Unattended = true;
  EXPECT_EQ(extract("C:\\setup.7z", "C:\\files"), -1);
  EXPECT_EQ(Tree(drive_.drive() / "files"),
            (std::map<std::string, std::string>{
                {"a.txt", "a"}, {"sub", "<folder>"}, {"sub/b.txt", "b"}}));
  EXPECT_TRUE(os_.boxes().empty());

  struct Case {
    std::string archive;
    std::string text;
  };
  const Case cases[] = {
      {"C:\\missing.7z",
       "Exception:Cannot open the archive C:\\missing.7z: The system cannot find the file "
       "specified. (2)"},
      {"C:\\hostile.7z", "Exception:Extracting C:\\hostile.7z into C:\\files: 1 item refused"},
  };
  for (const Case& c : cases) {
    os_.boxes().clear();
    // Each failure answers 0 and shows one box with only an OK button, holding the exception's
    // class and message.
    EXPECT_EQ(extract(c.archive, "C:\\files"), 0);
    ASSERT_EQ(os_.boxes().size(), 1u);
    EXPECT_EQ(os_.boxes()[0].text, c.text);
    EXPECT_EQ(os_.boxes()[0].style, platform::kMbOk);
  }
  // The refused "../evil.txt" did not land in the drive's root beside C:\files.
  EXPECT_FALSE(fs::exists(drive_.drive() / "evil.txt"));
}

}  // namespace
}  // namespace ovsetup::lsp
