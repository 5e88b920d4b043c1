// Request targets in absolute form, as a client configured with the service
// as its proxy sends them: served as requests for their path on the plain
// listener, and nothing that would make the service a proxy.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <set>

#include <nlohmann/json.hpp>

#include "outside/service/service.h"
#include "outside/service/tests/http_client.h"
#include "outside/service/tests/scratch_dir.h"
#include "outside/service/tests/service_process.h"

namespace ovsetup::service {
namespace {

using testing::ScratchDir;
using testing::ServiceProcess;

using testing::kCerts;

// The judge takes the raw target, the decoded path, the Host header if any, whether the listener
// is TLS, and the plain port. Status 0 means serve v.path. An absolute target is served only over
// plain HTTP, with scheme http in any case, on port 80 or the listener's own port. Its Host must
// name the same host and port, ignoring case, with no port counting as 80. Targets such as "*" or
// "http:/x" are not absolute and pass unchanged.
TEST(JudgeRequestTarget, AbsoluteHttpTargetsAreServedByTheirPathAndNothingElse) {
  constexpr int kPort = 8123;
  struct Case {
    const char* target;
    const char* path;  // as the HTTP library decodes it
    const char* host;  // nullptr: no Host header
    bool tls;
    int status;
    const char* served;
  } cases[] = {
      // Origin form, whatever the Host, as before.
      {"/installer_check.txt", "/installer_check.txt", "x", false, 0, "/installer_check.txt"},
      {"/a%20b", "/a b", nullptr, true, 0, "/a b"},
      {"*", "*", "x", false, 0, "*"},
      {"http:/x", "http:/x", "x", false, 0, "http:/x"},
      // Absolute form on the plain listener.
      {"http://service.ovsetup.test/installer_check.txt",
       "http://service.ovsetup.test/installer_check.txt", "service.ovsetup.test", false, 0,
       "/installer_check.txt"},
      {"HTTP://Service.Ovsetup.Test:80/a%20b?q=1", "HTTP://Service.Ovsetup.Test:80/a b",
       "service.ovsetup.test", false, 0, "/a b"},
      {"http://localhost:8123/f.dll", "http://localhost:8123/f.dll", "LOCALHOST:8123", false, 0,
       "/f.dll"},
      {"http://h?q", "http://h", "h", false, 0, "/"},
      {"http://127.0.0.1/x", "http://127.0.0.1/x", "127.0.0.1:80", false, 0, "/x"},
      {"http://[::1]:8123/x", "http://[::1]:8123/x", "[::1]:8123", false, 0, "/x"},
      // Not a proxy: no other scheme, no other port, never over TLS.
      {"https://h/x", "https://h/x", "h", false, 403, ""},
      {"ftp://h/x", "ftp://h/x", "h", false, 403, ""},
      {"http://h/x", "http://h/x", "h", true, 403, ""},
      {"http://h:8124/x", "http://h:8124/x", "h:8124", false, 403, ""},
      {"http://h:443/x", "http://h:443/x", "h:443", false, 403, ""},
      // The Host must name the target's host and port.
      {"http://h/x", "http://h/x", nullptr, false, 400, ""},
      {"http://h/x", "http://h/x", "other", false, 400, ""},
      {"http://h/x", "http://h/x", "h:8123", false, 400, ""},
      {"http://h:8123/x", "http://h:8123/x", "h", false, 400, ""},
      {"http://h/x", "http://h/x", "h:", false, 400, ""},
      // Not hosts.
      {"http:///x", "http:///x", "", false, 400, ""},
      {"http://user@h/x", "http://user@h/x", "h", false, 400, ""},
      {"http://h%2Fx/y", "http://h/x/y", "h", false, 400, ""},
      {"http://h:0/x", "http://h:0/x", "h:0", false, 400, ""},
      {"http://h:99999/x", "http://h:99999/x", "h:99999", false, 400, ""},
      {"http://h:12a/x", "http://h:12a/x", "h:12a", false, 400, ""},
      {"http://[::1/x", "http://[::1/x", "[::1", false, 400, ""},
      {"http://[zz]/x", "http://[zz]/x", "[zz]", false, 400, ""},
      {"http://h_h/x", "http://h_h/x", "h_h", false, 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + (c.tls ? " over TLS" : "") + ", Host " +
                 (c.host ? c.host : "(none)"));
    const std::optional<std::string_view> host =
        c.host ? std::optional<std::string_view>(c.host) : std::nullopt;
    const TargetVerdict v = JudgeRequestTarget(c.target, c.path, host, c.tls, kPort);
    EXPECT_EQ(v.status, c.status) << v.reason;
    // Only the serve verdict, status 0, carries a path to compare; a refusal must carry a
    // non-empty reason.
    if (c.status == 0) {
      EXPECT_EQ(v.path, c.served);
    } else {
      EXPECT_FALSE(v.reason.empty());
    }
  }
}

// Runs the real service with both listeners on loopback port 0, a files folder holding module.dll,
// and a fault that answers /posted with 200, so that a POST has a target. Log reads the request
// log back through the dump command's JSON.
class ProxyFormTest : public ::testing::Test {
 protected:
  ServiceProcess& Start() {
    dir_.Write("files/module.dll", "module");
    std::string failure;
    if (!service_.Start({"--listen", "127.0.0.1:0", "--listen-tls", "127.0.0.1:0", "--cert",
                         kCerts + "/good.pem", "--key", kCerts + "/good.key", "--files",
                         (dir_ / "files").string(), "--state", (dir_ / "state").string(),
                         "--fault", "/posted:status=200"},
                        dir_ / "service.err", failure)) {
      // A failed start is recorded but the object is still returned, because gtest's fatal ASSERT
      // macros work only in functions returning void.
      ADD_FAILURE() << failure;
    }
    return service_;
  }
  std::string Exchange(const std::string& bytes) {
    return testing::RawExchange(service_.http_port(), bytes);
  }
  nlohmann::json Log() {
    const auto run = testing::RunProgram({"dump", "--state", (dir_ / "state").string(), "--json"},
                                         dir_.path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    // The parse runs with exceptions off, so bad output gives nlohmann's discarded value rather
    // than a throw.
    return nlohmann::json::parse(run.out, nullptr, false)["requests"];
  }

  ScratchDir dir_;
  ServiceProcess service_;
};

TEST_F(ProxyFormTest, ThePlainListenerAnswersItselfAndForwardsNothing) {
  Start();
  // Raw bytes go to the plain port, because an absolute target has to appear exactly as written on
  // the request line.
  const std::string check = Exchange(
      "GET http://service.ovsetup.test/installer_check.txt HTTP/1.1\r\n"
      "Host: service.ovsetup.test\r\n\r\n");
  EXPECT_EQ(check.rfind("HTTP/1.1 200", 0), 0u) << check;
  // The check file's body is the 5 bytes "hello" right after the blank line that ends the header.
  EXPECT_EQ(check.substr(check.size() - 9), "\r\n\r\nhello") << check;
  // A different host name reaches the same listener, and the file is served from the --files
  // folder by its path alone.
  const std::string file = Exchange(
      "GET http://download.ovsetup.test/module.dll HTTP/1.1\r\n"
      "Host: download.ovsetup.test\r\n\r\n");
  EXPECT_EQ(file.rfind("HTTP/1.1 200", 0), 0u) << file;
  EXPECT_EQ(file.substr(file.size() - 6), "module") << file;
  // A POST is routed by the same path: the fault on /posted answers it.
  const std::string post = Exchange(
      "POST http://service.ovsetup.test/posted HTTP/1.1\r\nHost: service.ovsetup.test\r\n"
      "Content-Length: 4\r\n\r\nbody");
  EXPECT_EQ(post.rfind("HTTP/1.1 200", 0), 0u) << post;

  // Each refusal is checked on its status line only: 403 for another scheme or port, 400 for a
  // Host that disagrees with the target, and 405 for CONNECT.
  struct Refusal {
    const char* bytes;
    const char* answer;
  } refused[] = {
      {"GET https://service.ovsetup.test/installer_check.txt HTTP/1.1\r\n"
       "Host: service.ovsetup.test\r\n\r\n",
       "HTTP/1.1 403"},
      {"GET http://127.0.0.1:1/installer_check.txt HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n",
       "HTTP/1.1 403"},
      {"GET http://service.ovsetup.test/installer_check.txt HTTP/1.1\r\nHost: other.test\r\n\r\n",
       "HTTP/1.1 400"},
      {"CONNECT service.ovsetup.test:443 HTTP/1.1\r\nHost: service.ovsetup.test:443\r\n\r\n",
       "HTTP/1.1 405"},
  };
  for (const Refusal& r : refused) {
    const std::string answer = Exchange(r.bytes);
    EXPECT_EQ(answer.rfind(r.answer, 0), 0u) << r.bytes << answer.substr(0, 200);
  }

  // Over TLS an absolute target is refused too.
  CURL* curl = curl_easy_init();
  const std::string url = "https://localhost:" + std::to_string(service_.https_port()) + "/";
  const std::string ca = kCerts + "/ca.pem";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // CURLOPT_REQUEST_TARGET puts the absolute target on the request line of a TLS request to the
  // https port. NOPROXY "*" keeps any proxy in the environment out, and the write callback throws
  // the body away.
  curl_easy_setopt(curl, CURLOPT_REQUEST_TARGET, "http://localhost/installer_check.txt");
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION,
                   +[](char*, std::size_t size, std::size_t n, void*) { return size * n; });
  ASSERT_EQ(curl_easy_perform(curl), CURLE_OK);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  EXPECT_EQ(status, 403);

  // Logged by the path served and the host asked for; a refusal as it came.
  // (Each is logged once its answer is sent: in any order.)
  const nlohmann::json log = Log();
  // There are eight requests: three served and four refused on the plain port, plus one refused
  // over TLS. A multiset is used because their order in the log is not fixed.
  ASSERT_EQ(log.size(), 8u) << log.dump(1);
  std::multiset<std::string> seen;
  for (const auto& r : log) {
    seen.insert(r["method"].get<std::string>() + " " + r["path"].get<std::string>() + " " +
                std::to_string(r["status"].get<int>()) + " " +
                r["host"].get<std::string>());
  }
  // Served requests are logged with the path served, and refused ones with the raw target. The
  // host is the Host header as sent, and for the TLS request curl's Host carries the https port.
  const std::multiset<std::string> want = {
      "GET /installer_check.txt 200 service.ovsetup.test",
      "GET /module.dll 200 download.ovsetup.test",
      "POST /posted 200 service.ovsetup.test",
      "GET https://service.ovsetup.test/installer_check.txt 403 service.ovsetup.test",
      "GET http://127.0.0.1:1/installer_check.txt 403 127.0.0.1:1",
      "GET http://service.ovsetup.test/installer_check.txt 400 other.test",
      "CONNECT service.ovsetup.test:443 405 service.ovsetup.test:443",
      "GET http://localhost/installer_check.txt 403 localhost:" +
          std::to_string(service_.https_port()),
  };
  EXPECT_EQ(seen, want) << log.dump(1);
  // Stop sends SIGTERM and expects exit code 0.
  EXPECT_EQ(service_.Stop(), 0) << service_.err();
}

}  // namespace
}  // namespace ovsetup::service
