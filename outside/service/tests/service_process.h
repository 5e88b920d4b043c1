// ovsetup-service as a separate process, as the library's tests and the
// main job run it: started on port 0, its ports read from its one line.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace ovsetup::service::testing {

#ifdef OVSETUP_TEST_CERTS_DIR
// The certificates the build made for the service's tests.
inline const std::string kCerts = OVSETUP_TEST_CERTS_DIR;
#endif

inline std::string ReadWhole(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits for `pid` at most `timeout`; its exit code, 128 + signal if a
// signal ended it, or nothing if it is still running.
inline std::optional<int> WaitFor(pid_t pid, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
      return -1;
    }
    if (r < 0 || std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

struct ProgramRun {
  int exit_code = -1;
  std::string out, err;
};

// Runs the program to its end (at most 30 s), output in files of `dir`.
inline ProgramRun RunProgram(const std::vector<std::string>& args,
                             const std::filesystem::path& dir) {
  std::vector<std::string> argv_text = {OVSETUP_SERVICE_EXE};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string out = (dir / "run.out").string(), err = (dir / "run.err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  ProgramRun run;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    const auto code = WaitFor(pid, std::chrono::seconds(30));
    if (!code) {
      ::kill(pid, SIGKILL);
      WaitFor(pid, std::chrono::seconds(5));
    }
    run.exit_code = code.value_or(-1);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.out = ReadWhole(out);
  run.err = ReadWhole(err);
  return run;
}

// A running service. Start() reads its listening line; the destructor
// stops it if the test has not.
class ServiceProcess {
 public:
  ServiceProcess() = default;
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;
  ~ServiceProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      WaitFor(pid_, std::chrono::seconds(5));
    }
    if (out_fd_ >= 0) ::close(out_fd_);
  }

  // Starts the service with `args`, standard error to `err_file`. False,
  // with the reason in `failure`, when it printed no listening line.
  bool Start(const std::vector<std::string>& args, const std::filesystem::path& err_file,
             std::string& failure) {
    err_file_ = err_file;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return Fail("pipe", failure);
    std::vector<std::string> argv_text = {OVSETUP_SERVICE_EXE};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_fd_ = fds[0];
    if (rc != 0) {
      pid_ = -1;
      return Fail("spawn", failure);
    }
    // The one line, within 20 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line_.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{out_fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
        return Fail("no listening line in time", failure);
      }
      char buffer[256];
      const ssize_t n = ::read(out_fd_, buffer, sizeof buffer);
      if (n <= 0) return Fail("no listening line", failure);
      line_.append(buffer, static_cast<std::size_t>(n));
    }
    if (!ParseLine(line_)) return Fail("unexpected line '" + line_ + "'", failure);
    return true;
  }

  // Sends `signal` and waits (at most 30 s): the exit code, -1 if it hung.
  int Stop(int signal = SIGTERM) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal);
    const auto code = WaitFor(pid_, std::chrono::seconds(30));
    if (!code) return -1;
    pid_ = -1;
    return *code;
  }

  pid_t pid() const { return pid_; }
  int http_port() const { return http_port_; }
  int https_port() const { return https_port_; }
  const std::string& line() const { return line_; }
  std::string err() const { return ReadWhole(err_file_); }

  // The most resident memory the process has had, from /proc, in bytes.
  std::uint64_t PeakResidentBytes() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string key;
    while (in >> key) {
      if (key == "VmHWM:") {
        std::uint64_t kib = 0;
        in >> kib;
        return kib * 1024;
      }
      in.ignore(1 << 20, '\n');
    }
    return 0;
  }

 private:
  // "listening http=ADDR:PORT https=ADDR:PORT\n", either part alone.
  bool ParseLine(const std::string& line) {
    const std::string lead = "listening";
    if (line.rfind(lead, 0) != 0 || line.back() != '\n') return false;
    std::size_t at = lead.size();
    while (at + 1 < line.size()) {
      if (line[at] != ' ') return false;
      const std::size_t end = line.find_first_of(" \n", at + 1);
      const std::string item = line.substr(at + 1, end - at - 1);
      const std::size_t eq = item.find('='), colon = item.rfind(':');
      if (eq == std::string::npos || colon == std::string::npos || colon < eq ||
          colon + 1 == item.size() ||
          item.find_first_not_of("0123456789", colon + 1) != std::string::npos) {
        return false;
      }
      const int port = std::stoi(item.substr(colon + 1));
      const std::string scheme = item.substr(0, eq);
      if (scheme == "http") {
        http_port_ = port;
      } else if (scheme == "https") {
        https_port_ = port;
      } else {
        return false;
      }
      at = end;
    }
    return http_port_ > 0 || https_port_ > 0;
  }

  bool Fail(const std::string& what, std::string& failure) {
    failure = what + "; stderr: " + ReadWhole(err_file_);
    return false;
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string line_;
  std::filesystem::path err_file_;
  int http_port_ = 0, https_port_ = 0;
};

}  // namespace ovsetup::service::testing
