// Runs the substitute web service (ovsetup-service) for a test: on loopback,
// on ports the system picks, with a state folder of its own, stopped with
// SIGTERM when the object goes. Tests in parallel each get their own.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovsetup::testing {

struct ServiceOptions {
  bool http = true;
  // HTTPS with this certificate and key (PEM files), when both are given.
  std::filesystem::path cert, key;
  std::filesystem::path files;  // download folder; empty: none
  std::vector<std::string> faults;  // "PATH:KEY=VALUE[,...]"
  bool https_only = false;  // the plain listener redirects to https
  std::vector<std::string> extra;  // further arguments, as given
};

class ServiceProcess {
 public:
  ServiceProcess() = default;
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;
  ~ServiceProcess() { Stop(); }

  // Starts `exe` with its state in `state_dir` and waits (at most 20 s) for
  // its "listening ..." line. False with a message, the process stopped.
  bool Start(const std::filesystem::path& exe, const std::filesystem::path& state_dir,
             const ServiceOptions& options, std::string* error) {
    exe_ = exe;
    state_dir_ = state_dir;
    std::vector<std::string> args = {exe.string()};
    if (options.http) args.insert(args.end(), {"--listen", "127.0.0.1:0"});
    if (!options.cert.empty() && !options.key.empty()) {
      args.insert(args.end(), {"--listen-tls", "127.0.0.1:0", "--cert", options.cert.string(),
                               "--key", options.key.string()});
    }
    if (!options.files.empty()) args.insert(args.end(), {"--files", options.files.string()});
    args.insert(args.end(), {"--state", state_dir.string()});
    for (const std::string& fault : options.faults) args.insert(args.end(), {"--fault", fault});
    if (options.https_only) args.push_back("--https-only");
    args.insert(args.end(), options.extra.begin(), options.extra.end());

    int out[2];
    if (::pipe(out) != 0) return Fail(error, "pipe failed");
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
      ::close(out[0]);
      ::close(out[1]);
      return Fail(error, "fork failed");
    }
    if (pid_ == 0) {
      // A test that dies without its destructors (a sanitizer's abort)
      // takes the service with it: left running, it would hold the test's
      // output open and ctest would wait on it for good.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      ::dup2(out[1], STDOUT_FILENO);
      ::close(out[0]);
      ::close(out[1]);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{out[0], POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[256];
      const ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    line = line.substr(0, line.find('\n'));
    http_port_ = PortAfter(line, "http=127.0.0.1:");
    https_port_ = PortAfter(line, "https=127.0.0.1:");
    if (!line.starts_with("listening ") || (options.http && http_port_ == 0)) {
      Stop();
      return Fail(error, "ovsetup-service did not start: \"" + line + "\"");
    }
    return true;
  }

  // SIGTERM, then waits for the end; the exit status (-1 if none ran).
  int Stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::uint16_t http_port() const { return http_port_; }
  std::uint16_t https_port() const { return https_port_; }

  // The request log as `ovsetup-service dump --json` prints it.
  std::string RequestLog() const {
    const std::string command = "'" + exe_.string() + "' dump --json --state '" +
                                state_dir_.string() + "'";
    std::string text;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[4096];
      std::size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
      ::pclose(pipe);
    }
    return text;
  }

 private:
  static bool Fail(std::string* error, std::string message) {
    *error = std::move(message);
    return false;
  }
  static std::uint16_t PortAfter(std::string_view line, std::string_view key) {
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos) return 0;
    unsigned value = 0;
    for (std::size_t i = at + key.size(); i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
      value = value * 10 + static_cast<unsigned>(line[i] - '0');
      if (value > 65535) return 0;
    }
    return static_cast<std::uint16_t>(value);
  }

  std::filesystem::path exe_, state_dir_;
  pid_t pid_ = -1;
  std::uint16_t http_port_ = 0, https_port_ = 0;
};

}  // namespace ovsetup::testing
