// A scratch folder holding drive C of a simulated machine and, beside it, a
// folder that no drive maps: what a write must never reach. The drive's
// content can be taken whole, so that a test compares what a call left with
// what a clean call leaves.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <string_view>
#include <system_error>

#include "tests/support/test_machine.h"

namespace ovsetup::testing {

// Relative path on the drive to what is there: a file's bytes, "-> target"
// for a symbolic link, "<folder>" for a folder. A file that shares its data
// with another name (a hard link) is marked "<linked> " before its bytes.
using DriveContent = std::map<std::string, std::string>;

// What differs between two contents, one line per name; empty when none.
// (Files are shown by their size and first bytes: install data is binary.)
inline std::string Difference(const DriveContent& got, const DriveContent& want) {
  auto show = [](const DriveContent& content, const std::string& name) -> std::string {
    auto it = content.find(name);
    if (it == content.end()) return "nothing";
    std::string text = std::to_string(it->second.size()) + " bytes \"";
    for (char c : it->second.substr(0, 32)) {
      text += c >= 0x20 && c < 0x7F ? std::string(1, c) : "?";
    }
    return text + "\"";
  };
  std::string text;
  auto add = [&](const std::string& name) {
    auto g = got.find(name), w = want.find(name);
    if (g != got.end() && w != want.end() && g->second == w->second) return;
    text += name + ": " + show(got, name) + ", want " + show(want, name) + "\n";
  };
  for (const auto& [name, bytes] : got) add(name);
  for (const auto& [name, bytes] : want) {
    if (got.count(name) == 0) add(name);
  }
  return text;
}

class ScratchDrive {
 public:
  ScratchDrive() {
    static int made = 0;
    root_ = Base() /
            ("ovsetup-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
             std::to_string(++made));
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(drive());
    std::filesystem::create_directories(outside());
  }
  ~ScratchDrive() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  ScratchDrive(const ScratchDrive&) = delete;
  ScratchDrive& operator=(const ScratchDrive&) = delete;

  std::filesystem::path drive() const { return root_ / "C"; }
  std::filesystem::path outside() const { return root_ / "outside"; }

  // A Windows 10 machine with drive C here.
  platform::host::Machine Machine() const {
    auto m = MakeMachine(2, 10, 0, "", platform::kVerNtWorkstation, true);
    m.drives['C'] = drive();
    return m;
  }

  static void Put(const std::filesystem::path& file, std::string_view bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  static std::string Get(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  DriveContent Content() const {
    namespace fs = std::filesystem;
    DriveContent content;
    for (const auto& entry : fs::recursive_directory_iterator(drive())) {
      const std::string name = entry.path().lexically_relative(drive()).generic_string();
      if (entry.is_symlink()) {
        content[name] = "-> " + fs::read_symlink(entry.path()).string();
      } else if (entry.is_directory()) {
        content[name] = "<folder>";
      } else {
        content[name] = (entry.hard_link_count() > 1 ? "<linked> " : "") + Get(entry.path());
      }
    }
    return content;
  }

 private:
  // In memory where the machine offers it and TMPDIR names no other place:
  // every replaced file is flushed, and on a disk each flush waits for it.
  static std::filesystem::path Base() {
    std::error_code ec;
    const char* chosen = std::getenv("TMPDIR");
    if ((chosen == nullptr || *chosen == '\0') && std::filesystem::is_directory("/dev/shm", ec) &&
        ::access("/dev/shm", W_OK) == 0) {
      return "/dev/shm";
    }
    return std::filesystem::temp_directory_path();
  }

  std::filesystem::path root_;
};

}  // namespace ovsetup::testing
