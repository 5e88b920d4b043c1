// ovsetup-service's command line as a user meets it: each mistake named on
// standard error with exit status 2, failures at run time with 1.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "outside/service/tests/scratch_dir.h"
#include "outside/service/tests/service_process.h"

namespace ovsetup::service {
namespace {

using testing::RunProgram;
using testing::ScratchDir;

using testing::kCerts;

// Each case is one command line that has to stop before any work is done. The case passes when the
// exit status is 2, the named message appears anywhere on standard error, standard error begins
// with the program's prefix, and standard output is empty. The joined arguments are added to each
// failure message so that a failing case can be identified.
TEST(CommandLine, EachMistakeIsNamedWithExitStatus2) {
  ScratchDir dir;
  const std::string state = (dir / "state").string();
  struct Case {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{}, "--state DIR is required"},
      {{"--state", state}, "nothing to listen on"},
      {{"--listen", "127.0.0.1", "--state", state}, "has no :PORT"},
      {{"--listen", "127.0.0.1:99999", "--state", state}, "has no port from 0 to 65535"},
      {{"--listen", "localhost:0", "--state", state}, "has no numeric IPv4 address"},
      {{"--listen", "0.0.0.0:0", "--state", state}, "is not loopback"},
      {{"--listen-tls", "127.0.0.1:0", "--state", state}, "needs --cert FILE and --key FILE"},
      {{"--listen", "127.0.0.1:0", "--state", state, "--fault", "/x:status=99"},
       "status needs a status from 200 to 599, not '99'"},
      {{"--listen", "127.0.0.1:0", "--state", state, "--fault", "x"},
       "is not PATH:KEY=VALUE"},
      {{"--listen", "127.0.0.1:0", "--state", state, "--bogus"}, "unknown argument '--bogus'"},
      {{"--listen", "127.0.0.1:0", "--state", state, "--files", (dir / "none").string()},
       "no such folder"},
      {{"--listen-tls", "127.0.0.1:0", "--state", state, "--cert", (dir / "none.pem").string(),
        "--key", kCerts + "/good.key"},
       "none.pem: no such file"},
      {{"dump"}, "--state DIR is required"},
      {{"dump", "--state", state, "--xml"}, "dump: unknown argument '--xml'"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    const auto run = RunProgram(c.args, dir.path());
    EXPECT_EQ(run.exit_code, 2) << joined << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << joined << run.err;
    // rfind from position 0 can only match at the start, so this checks that the prefix comes
    // first and not merely somewhere in the text.
    EXPECT_EQ(run.err.rfind("ovsetup-service: ", 0), 0u) << joined << run.err;
    EXPECT_EQ(run.out, "") << joined;
  }
  // Nothing was made for a refused command line.
  EXPECT_FALSE(std::filesystem::exists(dir / "state"));
}

// Help exits with 0 and prints to standard output. Each later command line is well formed and
// fails only when it is acted on, so it exits with 1 instead of 2.
TEST(CommandLine, HelpAndFailuresAtRunTime) {
  ScratchDir dir;
  const auto help = RunProgram({"--help"}, dir.path());
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Usage:"), std::string::npos);
  EXPECT_NE(help.out.find("--fault RULE"), std::string::npos);

  // No folder named "none" was ever made, so dump finds no state file and reports it as a run-time
  // failure.
  const auto dump = RunProgram({"dump", "--state", (dir / "none").string()}, dir.path());
  EXPECT_EQ(dump.exit_code, 1);
  EXPECT_NE(dump.err.find("service.sqlite is missing"), std::string::npos) << dump.err;

  // A key that is not the certificate's.
  const auto mismatch = RunProgram({"--listen-tls", "127.0.0.1:0", "--state",
                                    (dir / "s1").string(), "--cert", kCerts + "/good.pem",
                                    "--key", kCerts + "/expired.key"},
                                   dir.path());
  // Both files exist, so the command line passes parsing; the mismatch is found only when the
  // certificate and key are loaded together.
  EXPECT_EQ(mismatch.exit_code, 1);
  EXPECT_NE(mismatch.err.find("cannot use the certificate"), std::string::npos) << mismatch.err;

  // The file exists, which avoids the "no such file" usage error; its contents are what cannot be
  // used.
  const auto garbage_cert = dir.Write("garbage.pem", "not a certificate");
  const auto garbage = RunProgram({"--listen-tls", "127.0.0.1:0", "--state", (dir / "s2").string(),
                                   "--cert", garbage_cert.string(), "--key",
                                   kCerts + "/good.key"},
                                  dir.path());
  EXPECT_EQ(garbage.exit_code, 1);
  EXPECT_NE(garbage.err.find("cannot use the certificate"), std::string::npos) << garbage.err;

  // A port that is taken.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port is left zero so that bind picks a free one, and getsockname then reads back which
  // port it was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  const std::string taken = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  // The socket is still listening here and is closed only after the run, so the service's own
  // listen on the same port has to fail.
  const auto busy = RunProgram({"--listen", taken, "--state", (dir / "s3").string()}, dir.path());
  ::close(fd);
  EXPECT_EQ(busy.exit_code, 1);
  EXPECT_NE(busy.err.find("cannot listen on " + taken), std::string::npos) << busy.err;

  // A state folder that cannot be made.
  dir.Write("file", "x");
  // A regular file sits at the state path, so the state folder cannot be created there.
  const auto state = RunProgram({"--listen", "127.0.0.1:0", "--state", (dir / "file").string()},
                                dir.path());
  EXPECT_EQ(state.exit_code, 1);
  EXPECT_NE(state.err.find("cannot make the state folder"), std::string::npos) << state.err;
}

}  // namespace
}  // namespace ovsetup::service
