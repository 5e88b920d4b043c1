// The machine description file: parsing, errors, and safe saving.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/host_platform.h"
#include "platform/host/machine.h"
#include "platform/registry.h"

namespace ovsetup::platform::host {
namespace {

namespace fs = std::filesystem;

class MachineFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("ovsetup-machine-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path Write(const std::string& name, const std::string& text) {
    fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  static std::string Read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  fs::path dir_;
};

TEST_F(MachineFileTest, TheDefaultMachineParsesAndRoundTrips) {
  Machine m;
  std::string error;
  ASSERT_TRUE(ParseMachine(DefaultMachineText(), dir_, &m, &error)) << error;
  EXPECT_EQ(m.version.major_version, 10u);
  EXPECT_EQ(m.version.product_type, kVerNtWorkstation);
  EXPECT_TRUE(m.wow64.process_is_wow64);
  EXPECT_EQ(m.drives.at('C'), dir_ / "drive_c");
  const auto& tcpip = m.registry.at("HKEY_LOCAL_MACHINE").subkeys.at("system").subkeys.at(
      "CurrentControlSet").subkeys.at("Services").subkeys.at("TCPIP");
  EXPECT_EQ(tcpip.values.at("Tag").type, kRegDword);

  // Saved and parsed again, the machine is the same.
  const std::string once = SerializeMachine(m, dir_);
  Machine again;
  ASSERT_TRUE(ParseMachine(once, dir_, &again, &error)) << error;
  EXPECT_EQ(SerializeMachine(again, dir_), once);
  EXPECT_NE(once.find("\"C\": \"drive_c\""), std::string::npos);  // kept relative
}

TEST_F(MachineFileTest, ValuesOfEveryTypeSurviveASave) {
  const char* text = R"({
    "version": {"major": 6, "minor": 1},
    "ansi_code_page": 1252,
    "future_member": {"kept": true},
    "registry": {
      "HKLM\\SOFTWARE\\Test": {
        "Text": "caf\u00e9 \u20ac",
        "Number": 4294967295,
        "Expand": {"type": "REG_EXPAND_SZ", "data": "%SystemRoot%\\x"},
        "Multi": {"type": "REG_MULTI_SZ", "data": ["a", "b c"]},
        "Blob": {"type": "REG_BINARY", "hex": "00 01 fe ff"},
        "Odd": {"type": 11, "hex": "0102"},
        "NoNul": {"type": "REG_SZ", "hex": "41 42"}
      },
      "HKEY_CURRENT_USER\\Empty\\Key": {}
    }
  })";
  Machine m;
  std::string error;
  ASSERT_TRUE(ParseMachine(text, dir_, &m, &error)) << error;
  const auto& values =
      m.registry.at("HKEY_LOCAL_MACHINE").subkeys.at("SOFTWARE").subkeys.at("Test").values;
  // ANSI in the machine's code page: é is 0xE9, € is 0x80 under 1252.
  EXPECT_EQ(values.at("Text").data,
            (std::vector<std::uint8_t>{'c', 'a', 'f', 0xE9, ' ', 0x80, 0}));
  EXPECT_EQ(values.at("Number").data, (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(values.at("Multi").data,
            (std::vector<std::uint8_t>{'a', 0, 'b', ' ', 'c', 0, 0}));
  const std::string saved = SerializeMachine(m, dir_);
  Machine again;
  ASSERT_TRUE(ParseMachine(saved, dir_, &again, &error)) << error;
  const auto& back =
      again.registry.at("HKEY_LOCAL_MACHINE").subkeys.at("SOFTWARE").subkeys.at("Test").values;
  for (const auto& [name, value] : values) {
    EXPECT_EQ(back.at(name).type, value.type) << name;
    EXPECT_EQ(back.at(name).data, value.data) << name;
  }
  EXPECT_TRUE(again.registry.at("HKEY_CURRENT_USER").subkeys.at("Empty").subkeys.count("Key"));
  EXPECT_NE(saved.find("future_member"), std::string::npos);
}

TEST_F(MachineFileTest, BadFilesAreNamedWithWhatIsWrong) {
  struct Case {
    const char* text;
    const char* says;
  } cases[] = {
      {"", "not valid JSON"},
      {"{\"version\": {\"major\": 10", "not valid JSON"},
      {"[1, 2]", "must be a JSON object"},
      {"{}", "'version' is missing"},
      {R"({"version": {"major": -1}})", "'version.major'"},
      {R"({"version": {"major": "ten"}})", "'version.major'"},
      {R"({"version": {}, "wow64": {"available": 1}})", "'wow64.available'"},
      {R"({"version": {}, "drives": {"CD": "x"}})", "'drives.CD'"},
      {R"({"version": {}, "registry": {"HKEY_NOWHERE\\x": {}}})", "root key"},
      {R"({"version": {}, "registry": {"HKLM\\x": {"v": {"type": "REG_DWORD", "data": "a"}}}})",
       "'registry.HKLM\\x.v.data'"},
      {R"({"version": {}, "registry": {"HKLM\\x": {"v": {"type": "REG_BINARY", "hex": "0g"}}}})",
       "not hexadecimal"},
      {R"({"version": {}, "registry": {"HKLM\\x": {"v": true}}})", "'registry.HKLM\\x.v'"},
      {R"({"version": {}, "ansi_code_page": 1252, "registry": {"HKLM\\x": {"v": "\u4e2d"}}})",
       "cannot represent"},
      {R"({"version": {"csd": "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"}})",
       "127"},
      // Numbers beyond a double are a parse failure like any other.
      {R"({"version": {"major": 1e400}})", "number"},
      {R"({"version": {}, "future": [-1e400]})", "number"},
      // A type must be a 32-bit number: 2^32 + 1 is not REG_SZ.
      {R"({"version": {}, "registry": {"HKLM\\x": {"v": {"type": 4294967297, "hex": ""}}}})",
       "'registry.HKLM\\x.v.type'"},
      {R"({"version": {}, "registry": {"HKLM\\x": {"v": {"type": -1, "hex": ""}}}})",
       "'registry.HKLM\\x.v.type'"},
      {R"({"version": {}, "registry": {"HKLM\\x": {"v": {"type": 1.5, "hex": ""}}}})",
       "'registry.HKLM\\x.v.type'"},
  };
  for (const Case& c : cases) {
    const fs::path file = Write("bad.json", c.text);
    Machine m;
    std::string error;
    EXPECT_FALSE(LoadMachineFile(file, &m, &error)) << c.text;
    EXPECT_NE(error.find(file.string()), std::string::npos) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.text << "\n -> " << error;
  }
  Machine m;
  std::string error;
  EXPECT_FALSE(LoadMachineFile(dir_ / "missing.json", &m, &error));
  EXPECT_NE(error.find("does not exist"), std::string::npos) << error;
}

TEST_F(MachineFileTest, TheLargestTypeNumberIsKept) {
  Machine m;
  std::string error;
  ASSERT_TRUE(ParseMachine(
      R"({"version": {}, "registry": {"HKLM\\x": {"v": {"type": 4294967295, "hex": "01"}}}})",
      dir_, &m, &error))
      << error;
  EXPECT_EQ(m.registry.at("HKEY_LOCAL_MACHINE").subkeys.at("x").values.at("v").type,
            0xFFFFFFFFu);
}

// Nesting is refused while the text is read: a document this deep would
// overflow the stack when it is copied or written back.
TEST_F(MachineFileTest, DeepNestingIsRefusedWhileParsing) {
  struct Case {
    const char* what;
    std::size_t depth;
    const char* open;
    const char* close;
  } cases[] = {
      {"arrays, 60,000 deep", 60000, "[", "]"},
      {"arrays, 1,000,000 deep", 1000000, "[", "]"},
      {"objects, 100,000 deep", 100000, "{\"k\":", "}"},
      {"just past the limit", 64, "[", "]"},
  };
  for (const Case& c : cases) {
    std::string nested;
    for (std::size_t i = 0; i < c.depth; ++i) nested += c.open;
    nested += "0";
    for (std::size_t i = 0; i < c.depth; ++i) nested += c.close;
    const std::string text = R"({"version": {}, "future": )" + nested + "}";
    Machine m;
    std::string error;
    EXPECT_FALSE(ParseMachine(text, dir_, &m, &error)) << c.what;
    EXPECT_NE(error.find("deeper than"), std::string::npos) << c.what << " -> " << error;

    const fs::path file = Write("deep.json", text);
    EXPECT_FALSE(LoadMachineFile(file, &m, &error)) << c.what;
    EXPECT_NE(error.find(file.string()), std::string::npos) << error;
  }

  // Nesting within the limit is kept as it stands.
  const std::string nested = std::string(62, '[') + std::string(62, ']');
  Machine m;
  std::string error;
  ASSERT_TRUE(ParseMachine(R"({"version": {}, "future": )" + nested + "}", dir_, &m, &error))
      << error;
  EXPECT_EQ(m.document["future"].dump(), nested);
}

TEST_F(MachineFileTest, WhatIsNotAFileIsNamedForWhatItIs) {
  fs::create_directories(dir_ / "folder.json");
  Machine m;
  std::string error;
  EXPECT_FALSE(LoadMachineFile(dir_ / "folder.json", &m, &error));
  EXPECT_NE(error.find("folder.json is a folder, not a machine file"), std::string::npos)
      << error;

  // Bigger than any machine file: refused before it is read.
  const fs::path big = dir_ / "big.json";
  { std::ofstream(big) << ' '; }
  fs::resize_file(big, (64u << 20) + 1);
  EXPECT_FALSE(LoadMachineFile(big, &m, &error));
  EXPECT_NE(error.find("larger than 64 MiB"), std::string::npos) << error;
}

TEST_F(MachineFileTest, AFailedSaveLeavesTheOldFile) {
  const fs::path file = Write("m.json", std::string(DefaultMachineText()));
  const std::string before = Read(file);
  Machine m;
  std::string error;
  ASSERT_TRUE(LoadMachineFile(file, &m, &error)) << error;
  m.description = "changed";
  // The new file cannot be written: its place is taken by a folder.
  fs::create_directories(dir_ / "m.json.new");
  EXPECT_FALSE(SaveMachineFile(file, m, &error));
  EXPECT_NE(error.find(file.string()), std::string::npos);
  EXPECT_EQ(Read(file), before);
  fs::remove_all(dir_ / "m.json.new");
  EXPECT_TRUE(SaveMachineFile(file, m, &error)) << error;
  EXPECT_NE(Read(file).find("\"changed\""), std::string::npos);
  EXPECT_FALSE(fs::exists(dir_ / "m.json.new"));
}

// A link planted where the new file goes is replaced, never written
// through: the file it names stays as it was.
TEST_F(MachineFileTest, ALinkPlantedAtTheNewFileChangesNothingOutside) {
  struct Case {
    const char* what;
    void (*plant)(const fs::path& target, const fs::path& link);
  } cases[] = {
      {"symbolic link", [](const fs::path& t, const fs::path& l) { fs::create_symlink(t, l); }},
      {"hard link", [](const fs::path& t, const fs::path& l) { fs::create_hard_link(t, l); }},
      {"dangling symbolic link",
       [](const fs::path& t, const fs::path& l) { fs::create_symlink(t.string() + ".none", l); }},
  };
  for (const Case& c : cases) {
    const fs::path file = Write("m.json", std::string(DefaultMachineText()));
    const fs::path outside = Write("outside.txt", "not the machine's");
    c.plant(outside, dir_ / "m.json.new");
    Machine m;
    std::string error;
    ASSERT_TRUE(LoadMachineFile(file, &m, &error)) << error;
    m.description = "changed";
    ASSERT_TRUE(SaveMachineFile(file, m, &error)) << c.what << ": " << error;
    EXPECT_TRUE(Read(outside) == "not the machine's") << c.what;
    EXPECT_FALSE(fs::exists(outside.string() + ".none")) << c.what;
    EXPECT_FALSE(fs::is_symlink(file)) << c.what;
    EXPECT_NE(Read(file).find("\"changed\""), std::string::npos) << c.what;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "m.json.new"))) << c.what;
    fs::remove(outside);
  }
}

// The real steps, with step number `fail_at` (from 1) failing once with
// `error`; each step taken is logged by name.
class FailingSteps final : public ReplaceSteps {
 public:
  FailingSteps(int fail_at, int error) : fail_at_(fail_at), error_(error) {}
  int Remove(const std::string& path) override {
    return Step("remove", [&] { return real_.Remove(path); });
  }
  int CreateNew(const std::string& path, int* fd) override {
    return Step("create", [&] { return real_.CreateNew(path, fd); });
  }
  int Write(int fd, const char* data, std::size_t size, std::size_t* written) override {
    // Half at a time, so that a failure can fall between two writes.
    return Step("write", [&] { return real_.Write(fd, data, (size + 1) / 2, written); });
  }
  int Sync(int fd) override {
    return Step("sync", [&] { return real_.Sync(fd); });
  }
  int Close(int fd) override {
    // A failed close still closes, as close(2) does.
    const int e = Step("close", [] { return 0; });
    (void)real_.Close(fd);
    return e;
  }
  int Rename(const std::string& from, const std::string& to) override {
    return Step("rename", [&] { return real_.Rename(from, to); });
  }
  int OpenFolder(const std::string& path, int* fd) override {
    return Step("open-folder", [&] { return real_.OpenFolder(path, fd); });
  }
  bool failed() const { return taken_ >= fail_at_; }
  const std::vector<std::string>& log() const { return log_; }

 private:
  template <typename F>
  int Step(const char* name, F real) {
    log_.emplace_back(name);
    if (++taken_ == fail_at_) return error_;
    return real();
  }
  ReplaceSteps& real_ = SystemReplaceSteps();
  int fail_at_, error_, taken_ = 0;
  std::vector<std::string> log_;
};

// Whichever step fails, the machine file holds the old machine or all of
// the new one, and the new file is not left behind.
TEST_F(MachineFileTest, ASaveFailingAtAnyStepKeepsAWholeMachine) {
  const fs::path file = dir_ / "m.json";
  Machine old_machine, new_machine;
  std::string error;
  ASSERT_TRUE(ParseMachine(DefaultMachineText(), dir_, &old_machine, &error)) << error;
  new_machine = old_machine;
  new_machine.description = "the new one";
  const std::string old_text = SerializeMachine(old_machine, dir_);
  const std::string new_text = SerializeMachine(new_machine, dir_);

  for (int error_number : {EIO, ENOSPC}) {
    int n = 1;
    for (;; ++n) {
      Write("m.json", old_text);
      FailingSteps steps(n, error_number);
      const bool saved = SaveMachineFile(file, new_machine, steps, &error);
      const std::string now = Read(file);
      if (!steps.failed()) {
        ASSERT_TRUE(saved) << error;
        EXPECT_TRUE(now == new_text);
        break;
      }
      // A save that says it failed may have got past the rename; one that
      // says it succeeded has.
      if (saved) {
        EXPECT_TRUE(now == new_text) << "step " << n;
      } else {
        EXPECT_TRUE(now == old_text || now == new_text) << "step " << n << " leaves a broken file";
        EXPECT_NE(error.find(file.string()), std::string::npos) << error;
      }
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "m.json.new")))
          << "step " << n << ": " << steps.log()[static_cast<std::size_t>(n - 1)];
      // The next save goes through.
      ASSERT_TRUE(SaveMachineFile(file, new_machine, &error)) << error;
      EXPECT_TRUE(Read(file) == new_text);
    }
    EXPECT_GT(n, 8);  // a file in several writes, the syncs, the rename
  }

  // The new file is on the disk before it is renamed, and the rename is
  // flushed with its folder before the save returns.
  Write("m.json", old_text);
  FailingSteps steps(0, 0);
  ASSERT_TRUE(SaveMachineFile(file, new_machine, steps, &error)) << error;
  const auto& log = steps.log();
  const auto rename = std::find(log.begin(), log.end(), "rename");
  ASSERT_NE(rename, log.end());
  EXPECT_NE(std::find(log.begin(), rename, "sync"), rename);
  const auto folder = std::find(rename, log.end(), "open-folder");
  EXPECT_NE(std::find(folder, log.end(), "sync"), log.end());
}

TEST_F(MachineFileTest, CallsLoadAndSaveOnlyWhatChanged) {
  const fs::path file = Write("m.json", std::string(DefaultMachineText()));
  const auto stamp = fs::last_write_time(file);
  const std::string original = Read(file);
  HostPlatform os(file, HostPorts{});
  std::string error;

  // A call that only reads leaves the file as it was, byte for byte.
  ASSERT_TRUE(os.BeginCall(&error)) << error;
  RegKey key = 0;
  ASSERT_EQ(os.Reg().OpenKey(kHkeyLocalMachine, "SYSTEM\\CurrentControlSet\\Services\\Tcpip",
                             kKeyRead, &key),
            kErrorSuccess);
  ASSERT_TRUE(os.EndCall(&error)) << error;
  EXPECT_EQ(Read(file), original);
  EXPECT_EQ(fs::last_write_time(file), stamp);

  // A call that writes is seen by the next one.
  ASSERT_TRUE(os.BeginCall(&error));
  UniqueRegKey created;
  ASSERT_EQ(CreateKey(os.Reg(), kHkeyCurrentUser, "Software\\Orvalis", kKeyAllAccess, &created),
            kErrorSuccess);
  ASSERT_EQ(WriteStringValue(os.Reg(), created.get(), "installdir", "C:\\OV"), kErrorSuccess);
  created.reset();
  ASSERT_TRUE(os.EndCall(&error)) << error;

  HostPlatform other(file, HostPorts{});
  ASSERT_TRUE(other.BeginCall(&error));
  UniqueRegKey opened;
  ASSERT_EQ(OpenKey(other.Reg(), kHkeyCurrentUser, "software\\orvalis", kKeyRead, &opened),
            kErrorSuccess);
  std::string value;
  EXPECT_EQ(ReadStringValue(other.Reg(), opened.get(), "INSTALLDIR", &value), kErrorSuccess);
  EXPECT_EQ(value, "C:\\OV");
  opened.reset();
  ASSERT_TRUE(other.EndCall(&error));

  // A machine file broken between calls fails the next call with its name.
  Write("m.json", "{ broken");
  EXPECT_FALSE(other.BeginCall(&error));
  EXPECT_NE(error.find("m.json"), std::string::npos);
}

// Each call adds one to a counter in the registry: a call that loads while
// another has not yet saved would lose that one's update.
TEST_F(MachineFileTest, CallsOnOneMachineFollowOneAnother) {
  const fs::path file = Write("m.json", std::string(DefaultMachineText()));
  constexpr int kThreads = 8, kRounds = 4;
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      HostPlatform os(file, HostPorts{});
      std::string error;
      for (int round = 0; round < kRounds; ++round) {
        if (!os.BeginCall(&error)) {
          failures[t] = "begin: " + error;
          return;
        }
        UniqueRegKey key;
        std::uint32_t count = 0;
        if (CreateKey(os.Reg(), kHkeyCurrentUser, "Software\\Count", kKeyAllAccess, &key) !=
            kErrorSuccess) {
          failures[t] = "create";
        }
        (void)ReadDwordValue(os.Reg(), key.get(), "n", &count);
        if (WriteDwordValue(os.Reg(), key.get(), "n", count + 1) != kErrorSuccess) {
          failures[t] = "write";
        }
        key.reset();
        if (!os.EndCall(&error)) {
          failures[t] = "end: " + error;
          return;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");

  Machine m;
  std::string error;
  ASSERT_TRUE(LoadMachineFile(file, &m, &error)) << error;
  const auto& n = m.registry.at("HKEY_CURRENT_USER").subkeys.at("Software").subkeys.at("Count")
                      .values.at("n").data;
  EXPECT_EQ(n, (std::vector<std::uint8_t>{kThreads * kRounds, 0, 0, 0}));
}

// Every writer of a machine file waits while a call holds it; "not yet
// done" is looked at after a pause, so a slow machine can only make this
// pass, never fail.
TEST_F(MachineFileTest, WritersWaitForTheLock) {
  struct Case {
    const char* what;
    bool (*write)(const fs::path& file, std::string* error);
  } cases[] = {
      {"a call",
       [](const fs::path& file, std::string* error) {
         HostPlatform os(file, HostPorts{});
         if (!os.BeginCall(error)) return false;
         UniqueRegKey key;
         if (CreateKey(os.Reg(), kHkeyCurrentUser, "Software\\Waited", kKeyAllAccess, &key)) {
           return false;
         }
         key.reset();
         return os.EndCall(error);
       }},
      {"machine init --force",
       [](const fs::path& file, std::string* error) {
         return WriteDefaultMachineFile(file, true, error);
       }},
      {"the first default machine",
       [](const fs::path& file, std::string* error) {
         fs::remove(file);
         return EnsureMachineFile(file, error);
       }},
  };
  for (const Case& c : cases) {
    const std::string held_text = R"({"version": {}, "description": "held"})";
    const fs::path file = Write("m.json", held_text);
    MachineFileLock lock;
    std::string error;
    ASSERT_TRUE(lock.Acquire(file, &error)) << error;
    std::atomic<bool> done{false};
    bool ok = false;
    std::string writer_error;
    std::thread writer([&] {
      ok = c.write(file, &writer_error);
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done) << c.what << " did not wait";
    if (fs::exists(file)) {
      EXPECT_EQ(Read(file), held_text) << c.what;
    }
    lock.Release();
    writer.join();
    EXPECT_TRUE(ok) << c.what << ": " << writer_error;
    EXPECT_NE(Read(file), held_text) << c.what;
  }
}

TEST_F(MachineFileTest, ALinkPlantedAtTheLockIsRefused) {
  const fs::path file = Write("m.json", std::string(DefaultMachineText()));
  const fs::path outside = Write("outside.txt", "not the machine's");
  fs::create_symlink(outside, dir_ / "m.json.lock");
  MachineFileLock lock;
  std::string error;
  EXPECT_FALSE(lock.Acquire(file, &error));
  EXPECT_NE(error.find("m.json.lock"), std::string::npos) << error;
  HostPlatform os(file, HostPorts{});
  EXPECT_FALSE(os.BeginCall(&error));
  EXPECT_NE(error.find("cannot lock the machine file"), std::string::npos) << error;
  EXPECT_EQ(Read(outside), "not the machine's");
}

TEST_F(MachineFileTest, AMissingMachineLeavesNoLockFileBehind) {
  HostPlatform os(dir_ / "none.json", HostPorts{});
  std::string error;
  EXPECT_FALSE(os.BeginCall(&error));
  EXPECT_NE(error.find("none.json: it does not exist"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(dir_ / "none.json.lock"));
}

TEST_F(MachineFileTest, AMachineInAFolderNoOneMayWriteIsReadWithoutALock) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write every folder";
  const fs::path file = Write("m.json", std::string(DefaultMachineText()));
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  HostPlatform os(file, HostPorts{});
  std::string error;
  EXPECT_TRUE(os.BeginCall(&error)) << error;
  EXPECT_TRUE(os.EndCall(&error)) << error;
  fs::permissions(dir_, fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(dir_ / "m.json.lock"));
}

}  // namespace
}  // namespace ovsetup::platform::host

namespace ovsetup::platform::host {
namespace {

TEST(CodePages, TextConvertsWholeUnderEveryCodePage) {
  // Converters that compose characters keep the last one back until the
  // end of the input; it must not be lost.
  struct Case {
    std::uint32_t code_page;
    std::string ansi;
  } cases[] = {{1252, "caf\xE9"}, {1251, "\xEF\xF0\xE8"}, {1255, "\xF9\xEC\xE5\xED"},
               {1258, "Vi\xEA\xF2t"}, {1253, "\xE1\xE2"}};
  for (const Case& c : cases) {
    const std::string utf8 = AnsiToUtf8(c.ansi, c.code_page);
    std::string back;
    ASSERT_TRUE(Utf8ToAnsi(utf8, c.code_page, &back)) << c.code_page;
    EXPECT_EQ(back, c.ansi) << c.code_page;
  }
}

}  // namespace
}  // namespace ovsetup::platform::host

namespace ovsetup::platform::host {
namespace {

// Every opening reaches the ports as it happens, in order, across calls;
// the machine file keeps only the latest, so a machine used for many runs
// stays the size it was.
TEST_F(MachineFileTest, TheShellTellsThePortsAndKeepsOnlyTheLatest) {
  const fs::path file = Write("m.json", std::string(DefaultMachineText()));
  std::vector<ShellOpened> told;
  HostPorts ports;
  ports.shell_opened = [&](const ShellOpened& entry) { told.push_back(entry); };
  HostPlatform os(file, ports);
  constexpr std::size_t kCalls = kShellOpenedKept * 2 + 3;
  std::string error;
  std::uintmax_t size_when_full = 0;
  for (std::size_t i = 0; i < kCalls; ++i) {
    ASSERT_TRUE(os.BeginCall(&error)) << error;
    EXPECT_GT(os.Sh().Execute("open", "C:\\page" + std::to_string(i) + ".html", "/x", "C:\\", 3),
              32u);
    ASSERT_TRUE(os.EndCall(&error)) << error;
    if (i + 1 == kShellOpenedKept) size_when_full = fs::file_size(file);
  }
  ASSERT_EQ(told.size(), kCalls);
  for (std::size_t i = 0; i < kCalls; ++i) {
    EXPECT_EQ(told[i].file, "C:\\page" + std::to_string(i) + ".html");
    EXPECT_EQ(told[i].verb, "open");
    EXPECT_EQ(told[i].parameters, "/x");
    EXPECT_EQ(told[i].directory, "C:\\");
    EXPECT_EQ(told[i].show, 3);
  }
  Machine back;
  ASSERT_TRUE(LoadMachineFile(file, &back, &error)) << error;
  ASSERT_EQ(back.shell_opened.size(), kShellOpenedKept);
  for (std::size_t k = 0; k < kShellOpenedKept; ++k) {
    EXPECT_EQ(back.shell_opened[k].file,
              "C:\\page" + std::to_string(kCalls - kShellOpenedKept + k) + ".html");
  }
  // Longer numbers in the names aside, the file no longer grows.
  EXPECT_LE(fs::file_size(file), size_when_full + kShellOpenedKept);
}

// A machine file written by hand may list more than the shell keeps: it
// loads whole, and the first opening trims it to the latest.
TEST_F(MachineFileTest, ALongerListIsTrimmedAtTheNextOpening) {
  auto doc = nlohmann::json::parse(DefaultMachineText());
  for (int i = 0; i < 40; ++i) {
    doc["shell_opened"].push_back({{"verb", "open"}, {"file", "old" + std::to_string(i)}});
  }
  const fs::path file = Write("m.json", doc.dump());
  Machine loaded;
  std::string error;
  ASSERT_TRUE(LoadMachineFile(file, &loaded, &error)) << error;
  EXPECT_EQ(loaded.shell_opened.size(), 40u);

  HostPlatform os(file, HostPorts{});  // no port: nobody is told, nothing breaks
  ASSERT_TRUE(os.BeginCall(&error)) << error;
  EXPECT_GT(os.Sh().Execute("open", "new", "", "", 1), 32u);
  ASSERT_TRUE(os.EndCall(&error)) << error;
  ASSERT_TRUE(LoadMachineFile(file, &loaded, &error)) << error;
  ASSERT_EQ(loaded.shell_opened.size(), kShellOpenedKept);
  EXPECT_EQ(loaded.shell_opened.front().file, "old" + std::to_string(40 - kShellOpenedKept + 1));
  EXPECT_EQ(loaded.shell_opened.back().file, "new");
}

}  // namespace
}  // namespace ovsetup::platform::host

namespace ovsetup::platform::host {
namespace {

// Text through the machine's code page, with converters kept from string to
// string: each answer is the code page's, whatever came before it, and
// plain ASCII is taken as it is only where the code page writes it so.
TEST(CodePage, EachConversionStandsOnItsOwn) {
  struct Case {
    std::uint32_t code_page;
    std::string utf8;
    bool converts;
    std::string ansi;
  } cases[] = {
      {1252, "plain", true, "plain"},
      {1252, "\xE2\x82\xAC 5", true, "\x80 5"},         // the euro sign
      {1252, "\xE6\x97\xA5", false, ""},                // not in the code page
      {1252, "after a failure", true, "after a failure"},
      {1252, "\xFF\xFE", false, ""},                    // not UTF-8
      {1252, "A", true, "A"},
      {500, "A", true, "\xC1"},                         // EBCDIC moves ASCII
      {500, "a1", true, "\x81\xF1"},
      {932, "\xE6\x97\xA5", true, "\x93\xFA"},          // a double-byte character
      {932, "ok", true, "ok"},
      {20127, "\xC3\xA9", false, ""},
      {20127, "ascii", true, "ascii"},
      {65001, "\xC3\xA9", true, "\xC3\xA9"},
  };
  for (int round = 0; round < 2; ++round) {
    for (const Case& c : cases) {
      std::string ansi = "untouched";
      EXPECT_EQ(Utf8ToAnsi(c.utf8, c.code_page, &ansi), c.converts)
          << c.code_page << " " << c.utf8;
      if (!c.converts) continue;
      EXPECT_EQ(ansi, c.ansi) << c.code_page << " " << c.utf8;
      EXPECT_EQ(AnsiToUtf8(ansi, c.code_page), c.utf8) << c.code_page << " " << c.utf8;
    }
  }
  // A byte 1252 leaves undefined keeps its number, its neighbours converted.
  EXPECT_EQ(AnsiToUtf8("a\x81\xE9", 1252), "a\xC2\x81\xC3\xA9");
}

// Registry names compare as Windows compares them for ASCII letters; other
// bytes stand for themselves.
TEST(CaseInsensitiveLess, FoldsAsciiLettersOnly) {
  struct Case {
    std::string a, b;
    int order;  // -1: a before b, 0: the same name, 1: after
  } cases[] = {
      {"Software", "SOFTWARE", 0}, {"abc", "ABD", -1},  {"abc", "abcd", -1},
      {"", "", 0},                 {"B", "a", 1},       {"a", "_", -1},  // 'A' < '_'
      {"Z", "[", -1},              {"\xE9", "\xC9", 1}, {"caf\xE9", "CAF\xE9", 0},
      {std::string("a\0b", 3), std::string("A\0B", 3), 0},
  };
  CaseInsensitiveLess less;
  for (const Case& c : cases) {
    EXPECT_EQ(less(c.a, c.b), c.order < 0) << c.a << " " << c.b;
    EXPECT_EQ(less(c.b, c.a), c.order > 0) << c.a << " " << c.b;
    EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.order == 0) << c.a << " " << c.b;
  }
}

// Names are found in any case and saved in the case they were given.
TEST_F(MachineFileTest, NamesKeepTheirCaseThroughASave) {
  const std::string text =
      R"({"version": {}, "registry": {"HKLM\\Software\\MixedCase Key": {"ValueName": "v"}}})";
  Machine m;
  std::string error;
  ASSERT_TRUE(ParseMachine(text, dir_, &m, &error)) << error;
  auto& software = m.registry.at("hkey_local_machine").subkeys.at("SOFTWARE");
  EXPECT_EQ(software.subkeys.begin()->first, "MixedCase Key");
  EXPECT_EQ(software.subkeys.at("mixedcase key").values.count("VALUENAME"), 1u);
  const std::string saved = SerializeMachine(m, dir_);
  EXPECT_NE(saved.find(R"("HKEY_LOCAL_MACHINE\\Software\\MixedCase Key")"), std::string::npos)
      << saved;
  EXPECT_NE(saved.find(R"("ValueName": "v")"), std::string::npos) << saved;
}

// The registry is read apart from the rest of the document: wherever it
// stands among the members, whatever the members around it hold.
TEST_F(MachineFileTest, TheRegistryIsReadWhereverItStands) {
  // The code page given after the registry still converts it: 0xC4 is
  // Cyrillic capital De under 1251, A with diaeresis under 1252.
  {
    const std::string text =
        R"({"registry": {"HKLM\\x\\\u0414": {"v": "\u0414", "n": -0}}, "version": {},
            "ansi_code_page": 1251})";
    Machine m;
    std::string error;
    ASSERT_TRUE(ParseMachine(text, dir_, &m, &error)) << error;
    const auto& x = m.registry.at("HKEY_LOCAL_MACHINE").subkeys.at("x");
    ASSERT_EQ(x.subkeys.count("\xC4"), 1u);
    EXPECT_EQ(x.subkeys.at("\xC4").values.at("v").data, (std::vector<std::uint8_t>{0xC4, 0}));
    // "-0" is a whole number of 0 or more: a REG_DWORD.
    EXPECT_EQ(x.subkeys.at("\xC4").values.at("n").type, kRegDword);
  }
  // Members named "registry" deeper down are no registry, and stay.
  {
    const std::string text =
        R"({"version": {}, "future": {"registry": {"HKLM\\y": {"v": 1}}, "list": [{"registry": 2}]},
            "registry": {"HKLM\\x": {"v": {"type": "REG_MULTI_SZ", "data": ["a", "b"]}}}})";
    Machine m;
    std::string error;
    ASSERT_TRUE(ParseMachine(text, dir_, &m, &error)) << error;
    EXPECT_EQ(m.document["future"].dump(),
              R"({"list":[{"registry":2}],"registry":{"HKLM\\y":{"v":1}}})");
    EXPECT_EQ(m.document.count("registry"), 0u);
    const auto& local = m.registry.at("HKEY_LOCAL_MACHINE");
    EXPECT_EQ(local.subkeys.count("y"), 0u);
    EXPECT_EQ(local.subkeys.at("x").values.at("v").data,
              (std::vector<std::uint8_t>{'a', 0, 'b', 0, 0}));
  }
  // A repeated registry member: the last one stands, as for any member.
  {
    const std::string text =
        R"({"version": {}, "registry": {"HKLM\\old": {}}, "registry": {"HKLM\\new": {}}})";
    Machine m;
    std::string error;
    ASSERT_TRUE(ParseMachine(text, dir_, &m, &error)) << error;
    EXPECT_EQ(m.registry.at("HKEY_LOCAL_MACHINE").subkeys.count("old"), 0u);
    EXPECT_EQ(m.registry.at("HKEY_LOCAL_MACHINE").subkeys.count("new"), 1u);
  }
  // What is wrong is named, and a key path holding something else than an
  // object is passed over whole, so that what follows is read as before.
  struct Case {
    const char* text;
    const char* says;
  } cases[] = {
      {R"({"version": {}, "registry": [{"HKLM\\x": {}}]})", "'registry' must be an object"},
      {R"({"version": {}, "registry": {"HKLM\\x": {}}, "registry": 5})",
       "'registry' must be an object"},
      {R"({"version": {}, "registry": {"HKLM\\x": [{"a": [1]}, 2], "HKLM\\y": {}}})",
       "'registry.HKLM\\x' must be an object of value name"},
      {R"({"registry": {"HKLM\\x": [[{}]]}, "version": {"major": "ten"}})", "'version.major'"},
      {R"({"version": {}, "registry": {"HKLM\\x": {"v": 4294967296}}})", "'registry.HKLM\\x.v'"},
      {R"({"version": {}, "registry": {"HKLM\\x": {"v": [1]}}})", "'registry.HKLM\\x.v'"},
      {R"({"version": {}, "registry": {"": {}}})", "root key"},
  };
  for (const Case& c : cases) {
    Machine m;
    std::string error;
    EXPECT_FALSE(ParseMachine(c.text, dir_, &m, &error)) << c.text;
    EXPECT_NE(error.find(c.says), std::string::npos) << c.text << "\n -> " << error;
  }
}

// Brackets inside strings are text, escaped quotes included; the depth
// limit counts only arrays and objects.
TEST_F(MachineFileTest, BracketsInStringsAreNoNesting) {
  const std::string deep_text = std::string(200, '[') + std::string(100, '{');
  const std::string texts[] = {
      R"({"version": {}, "future": ")" + deep_text + R"("})",
      R"({"version": {}, "future": "a\"[[[[", "more": ")" + deep_text + R"("})",
      R"({"version": {}, "future": "\\", "x": [[1]]})",
  };
  for (const std::string& text : texts) {
    Machine m;
    std::string error;
    EXPECT_TRUE(ParseMachine(text, dir_, &m, &error)) << text << ": " << error;
  }
  // An escaped backslash ends before the quote: what follows is nesting.
  std::string nested = R"({"version": {}, "s": "\\", "future": )" + std::string(70, '[') +
                       std::string(70, ']') + "}";
  Machine m;
  std::string error;
  EXPECT_FALSE(ParseMachine(nested, dir_, &m, &error));
  EXPECT_NE(error.find("deeper than 64"), std::string::npos) << error;
}

// A machine file is read by simdjson and nlohmann together, or by nlohmann
// alone when a string holds a \u escape. Both ways must give the same
// machine, or the same message, for every text: each case is read with a
// first member "z" of "A", once plain and once as "\u0041", padded so that
// the positions in any message are the same.
TEST_F(MachineFileTest, EscapedOrNotATextReadsTheSame) {
  const std::string cases[] = {
      std::string(DefaultMachineText()),
      // Every kind of value, in keys given twice, before the version.
      R"({"registry": {"HKLM\\a\\b": {"s": "x\\y \"q\" \/ \n\t", "n": 7, "big": 4294967295,
            "neg": -3, "zero": -0, "f": 1.0, "e": 1e2, "t": true, "nil": null, "list": [1, "a"],
            "sz": {"type": "REG_EXPAND_SZ", "data": "%P%"}, "m": {"type": "REG_MULTI_SZ",
            "data": ["a", "b"]}, "h": {"type": 3, "hex": "00 ff", "type": "REG_BINARY"}, "n": 8},
          "hklm\\A\\c": {}, "HKLM\\a\\b": {"s": "again"}},
          "version": {"major": 10}, "future": {"x": 1.5, "y": [1e5, -0, 18446744073709551615],
          "d": 1, "d": 2}, "ansi_code_page": 1252})",
      R"({"version": {}, "registry": {}})",
      R"({"version": {}, "registry": {"HKLM\\x": {"v": 18446744073709551616}}})",
      R"({"version": {}, "registry": {"HKLM\\x": {"v": 1e400}}})",
      R"({"version": {}, "registry": {"HKLM\\x": {"v": 01}}})",
      R"({"version": {}, "registry": {"HKLM\\x": {"v": 1.}}})",
      R"({"version": {}, "registry": {"HKLM\\x": {"v": -}}})",
      R"({"version": {}, "registry": {"HKLM\\x": {"v": tru}}})",
      R"({"version": {}, "registry": {"HKLM\\x": {"v": 1 2}}})",
      R"({"version": {}, "registry": {"HKLM\\x": {"v": 1 "w": 2}}})",
      R"({"version": {}, "registry": {"HKLM\\x": {"v" 1}}})",
      R"({"version": {}, "registry": {"HKLM\\x": {"v": 1,}}})",
      R"({"version": {}, "registry": {"HKLM\\x": {"v": [1, }}}})",
      R"({"version": {}, "registry": {"HKLM\\x": {"v": {"type": }}}})",
      R"({"version": {}, "registry": {"HKLM\\x": {"v": "\x"}}})",
      R"({"version": {}, "registry": {"HKLM\\x": {"v": "a)",
      "{\"version\": {}, \"registry\": {\"HKLM\\\\x\": {\"v\": \"a\tb\"}}}",
      "{\"version\": {}, \"registry\": {\"HKLM\\\\x\": {\"v\": \"a\x01\"}}}",
      "{\"version\": {}, \"registry\": {\"HKLM\\\\x\": {\"v\": \"\xff\"}}}",
      "{\"version\": {}, \"registry\": {\"HKLM\\\\\xc3\": {}}}",
      R"({"version": {}, "registry": {"HKLM\\x": 5}})",
      R"({"version": {}, "registry": {"HKLM\\x": [{"v": 1}], "HKLM\\y": {}}})",
      R"({"version": {}, "registry": [1]})",
      R"({"version": {}, "registry": {"HKLM\\x": {}}, "registry": {"HKLM\\y": {}}})",
      R"({"version": {}, "registry": {"HKLM\\x": {}}, "registry": null})",
      R"({"version": {}, "registry": {"HKLM\\x": {}}} x)",
      R"({"version": {}, "registry": {"HKLM\\x": {}}}})",
      R"({"version": {}, "registry": {"HKLM\\x": {}}} {})",
      R"({"version": {}, "registry": {"HKLM\\x": {}}})" "\n\n  ",
      R"({"version": {}, "future": [1, 2,]})",
      R"({"version": {}, "future": {"a": 1 "b": 2}})",
      R"({"version": {}, "future": nul})",
      R"({"version": [], "registry": {"HKLM\\x": {"v": {}}}})",
  };
  // Strings nlohmann refuses, and text after the document, are refused.
  const std::string refused[] = {
      R"({"version": {}, "registry": {"HKLM\\x": {"v": "\udc00"}}})",
      R"({"version": {}, "registry": {"HKLM\\x": {"v\ud800": 1}}})",
      R"({"version": {}, "registry": {"HKLM\\x\ud800\u0041": {}}})",
      "{\"version\": {}, \"registry\": {\"HKLM\\\\x\": {\"v\": \"a\nb\"}}}",
      R"({"version": {}, "registry": {"HKLM\\x": {}}} x)",
  };
  for (const std::string& text : refused) {
    Machine m;
    std::string error;
    EXPECT_FALSE(ParseMachine(text, dir_, &m, &error)) << text;
    EXPECT_NE(error.find("not valid JSON"), std::string::npos) << text << "\n -> " << error;
  }
  for (const std::string& text : cases) {
    ASSERT_EQ(text.front(), '{');
    const std::string plain = R"({"z": "A"     , )" + text.substr(1);
    const std::string escaped = R"({"z": "\u0041", )" + text.substr(1);
    ASSERT_EQ(plain.size(), escaped.size());
    Machine read_plain;
    Machine read_escaped;
    std::string plain_error;
    std::string escaped_error;
    const bool plain_ok = ParseMachine(plain, dir_, &read_plain, &plain_error);
    const bool escaped_ok = ParseMachine(escaped, dir_, &read_escaped, &escaped_error);
    ASSERT_EQ(plain_ok, escaped_ok) << text << "\n plain: " << plain_error
                                    << "\n escaped: " << escaped_error;
    if (plain_ok) {
      EXPECT_EQ(SerializeMachine(read_plain, dir_), SerializeMachine(read_escaped, dir_)) << text;
    } else {
      EXPECT_EQ(plain_error, escaped_error) << text;
    }
  }
}

}  // namespace
}  // namespace ovsetup::platform::host
