// PHP for the interoperability tests: its built-in web server running a
// router script on a loopback port, and its command line running a script
// to its end. The port is found by binding port 0 and handing the number
// on; a server that does not come up is tried again on another port.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ovsetup::testing {

class PhpServer {
 public:
  PhpServer() = default;
  PhpServer(const PhpServer&) = delete;
  PhpServer& operator=(const PhpServer&) = delete;
  ~PhpServer() { Stop(); }

  // `php -S 127.0.0.1:PORT router` in `dir` with `env` added; false with a
  // message when it is not accepting connections within 10 s.
  bool Start(const std::string& php, const std::filesystem::path& router,
             const std::vector<std::pair<std::string, std::string>>& env, std::string* error) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = FreePort();
      if (port_ == 0) continue;
      pid_ = ::fork();
      if (pid_ < 0) break;
      if (pid_ == 0) {
        for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
        // The server's access lines are of no use to the test.
        std::FILE* null = std::fopen("/dev/null", "w");
        if (null != nullptr) {
          ::dup2(::fileno(null), STDOUT_FILENO);
          ::dup2(::fileno(null), STDERR_FILENO);
        }
        const std::string listen = "127.0.0.1:" + std::to_string(port_);
        const std::string script = router.string();
        ::execlp(php.c_str(), php.c_str(), "-S", listen.c_str(), script.c_str(), nullptr);
        ::_exit(127);
      }
      if (WaitAccepting()) return true;
      Stop();
    }
    *error = "PHP's built-in server (" + php + " -S) did not start";
    return false;
  }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::uint16_t port() const { return port_; }

 private:
  static std::uint16_t FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    std::uint16_t port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0) {
      port = ntohs(a.sin_port);
    }
    ::close(s);
    return port;
  }

  bool WaitAccepting() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      const int s = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port_);
      const bool up = s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
      if (s >= 0) ::close(s);
      if (up) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// Runs `command` through the shell and returns what it printed on its
// standard output; `status` gets its exit status.
inline std::string RunCapture(const std::string& command, int* status) {
  std::string text;
  *status = -1;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    const int raw = ::pclose(pipe);
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }
  return text;
}

}  // namespace ovsetup::testing
