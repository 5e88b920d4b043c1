// Runs the built ovsetup-host as a separate process, in a folder of its own
// with its own state folder, as a user would. The including test target
// defines OVSETUP_HOST_EXE.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ovsetup::testing {

struct HostRun {
  int exit_code = -1;
  std::string out, err;
};

class HostProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("ovsetup-host-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "state");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs ovsetup-host with `args` in the test's folder, `input` on its
  // standard input, no machine named in the environment.
  HostRun RunHost(const std::vector<std::string>& args, const std::string& input = "") {
    std::string command = "cd " + Quote(dir_.string()) + " && XDG_STATE_HOME=" +
                          Quote((dir_ / "state").string()) + " OVSETUP_MACHINE= " +
                          Quote(OVSETUP_HOST_EXE);
    for (const auto& a : args) command += " " + Quote(a);
    std::ofstream(dir_ / "stdin") << input;
    command += " <stdin >stdout 2>stderr";
    HostRun run;
    const int status = std::system(command.c_str());
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = Read(dir_ / "stdout");
    run.err = Read(dir_ / "stderr");
    return run;
  }

  static std::string Read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::filesystem::path dir_;

 private:
  static std::string Quote(const std::string& arg) {
    std::string q = "'";
    for (char c : arg) {
      if (c == '\'') q += "'\\''";
      else q.push_back(c);
    }
    return q + "'";
  }
};

}  // namespace ovsetup::testing
