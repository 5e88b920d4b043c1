// The connection check and GetFile on the simulated machine against the
// substitute web service over loopback: real HTTP and HTTPS, real
// certificates, the service's request log as the witness of what was sent.
#include <gtest/gtest.h>

#include <utime.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "installer/uWise.h"
#include "service/service_exports.h"
#include "service/uOVFileDownloader.h"
#include "tests/support/record_builder.h"
#include "tests/support/scratch_drive.h"
#include "tests/support/service_process.h"
#include "tests/support/test_machine.h"
#include "tests/support/trickling_server.h"

namespace ovsetup::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kCerts = OVSETUP_TEST_CERTS_DIR;
constexpr const char* kServiceHost = OVSETUP_PRODUCTION_HOST;
constexpr const char* kDownloadHost = OVSETUP_DOWNLOAD_HOST_NAME;

std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// A service with `certificate` ("good", "wrong-name", "expired") and a
// machine on a scratch drive routed to it.
class Service : public ::testing::Test {
 protected:
  void Start(const std::string& certificate = "good", std::vector<std::string> faults = {},
             bool https_only = false) {
    ServiceOptions options;
    options.https_only = https_only;
    options.cert = kCerts / (certificate + ".pem");
    options.key = kCerts / (certificate + ".key");
    options.files = drive.outside() / "files";
    options.faults = std::move(faults);
    fs::create_directories(options.files);
    fs::create_directories(drive.outside() / "state");
    std::string error;
    ASSERT_TRUE(service.Start(OVSETUP_SERVICE_EXE, drive.outside() / "state", options, &error))
        << error;
  }
  // The machine: routed to the service, trusting the test CA unless not.
  RecordingPlatform& Machine(bool trusted = true, bool offline = false) {
    auto m = drive.Machine();
    json routes = json::array();
    for (const char* host : {kServiceHost, kDownloadHost}) {
      routes.push_back({{"host", host}, {"port", 80},
                        {"to", "127.0.0.1:" + std::to_string(service.http_port())}});
      routes.push_back({{"host", host}, {"port", 443},
                        {"to", "127.0.0.1:" + std::to_string(service.https_port())}});
    }
    m.document["network"] = {{"offline", offline}, {"routes", routes}};
    m.document["trusted_roots"] = trusted ? json::array({ReadText(kCerts / "ca.pem")})
                                          : json::array();
    platform_.emplace(std::move(m));
    return *platform_;
  }
  void ServerFile(const std::string& name, std::string_view bytes, std::time_t modified = 0) {
    const fs::path file = drive.outside() / "files" / name;
    ScratchDrive::Put(file, bytes);
    if (modified != 0) {
      struct utimbuf times {modified, modified};
      ASSERT_EQ(::utime(file.c_str(), &times), 0);
    }
  }
  json Requests() const { return json::parse(service.RequestLog()).at("requests"); }

  ScratchDrive drive;
  ServiceProcess service;
  std::optional<RecordingPlatform> platform_;
  installer::ModuleState module;
};

class TestConnectionAgainstService : public Service {
 protected:
  std::pair<int, std::string> Call() {
    RecordBuilder record(64, 1024);
    installer::ExportContext ctx{platform_->os(), module, record.record()};
    const int result = service::TestConnectionBody(ctx);
    return {result, installer::GetInstallerVariable(record.record(), "CONNECTION_ERROR")};
  }
};

TEST_F(TestConnectionAgainstService, HelloIsTheOnlyAnswerThatCounts) {
  Start();
  Machine();
  EXPECT_EQ(Call(), std::make_pair(-1, std::string()));
  const json requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/installer_check.txt");
  EXPECT_EQ(requests[0]["user_agent"], "Borland HTTP 1.1");
  EXPECT_EQ(requests[0]["scheme"], "http");

  ServerFile("installer_check.txt", "hello\n");
  EXPECT_EQ(Call(), std::make_pair(0, std::string())) << "a line break is not hello, nor a failure";
}

TEST_F(TestConnectionAgainstService, AStatusOrANetworkFailureIsWrittenDown) {
  Start("good", {"/installer_check.txt:status=404"});
  Machine();
  EXPECT_EQ(Call(), std::make_pair(0, "Not Found (404) - 'http://" + std::string(kServiceHost) +
                                          "/installer_check.txt'"));
  Machine(true, /*offline=*/true);
  EXPECT_EQ(Call(), std::make_pair(0, std::string("Operation aborted")));
  EXPECT_EQ(Requests().size(), 1u) << "offline, nothing was sent";
}

// A service that serves nothing in the clear sends the check to https: the
// machine's trust decides.
TEST_F(TestConnectionAgainstService, ARedirectToHttpsIsFollowedIfTheCertificateIsTrusted) {
  Start("good", {}, /*https_only=*/true);
  Machine(/*trusted=*/true);
  EXPECT_EQ(Call(), std::make_pair(-1, std::string()));
  const json requests = Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["status"], 301);
  EXPECT_EQ(requests[1]["scheme"], "https");

  Machine(/*trusted=*/false);
  const auto [result, error] = Call();
  EXPECT_EQ(result, 0);
  EXPECT_NE(error.find(" - URL:http://" + std::string(kServiceHost) + "/installer_check.txt"),
            std::string::npos)
      << error;
  EXPECT_EQ(Requests().size(), 3u) << "only the plain request reached the service";
}

TEST_F(TestConnectionAgainstService, TheDefaultMachineReachesNoService) {
  Start();
  auto m = drive.Machine();
  platform_.emplace(std::move(m));
  const auto [result, error] = Call();
  EXPECT_EQ(result, 0);
  EXPECT_NE(error.find(" - URL:http://" + std::string(kServiceHost) + "/installer_check.txt"),
            std::string::npos)
      << error;
  EXPECT_TRUE(Requests().empty());
}

class GetFileAgainstService : public Service {
 protected:
  fs::path Target() const { return drive.drive() / "Temp" / "ovcompat.dll"; }
  bool Fetch(std::string_view base, std::string_view last_modified = "") {
    return service::GetFile(platform_->os(), module, base, "ovcompat.dll", "C:\\Temp", "", true,
                            last_modified);
  }
  std::string Base() const { return "https://" + std::string(kDownloadHost) + "/"; }
};

TEST_F(GetFileAgainstService, AFileNotThereIsFetchedWithoutIfModifiedSince) {
  Start();
  Machine();
  fs::create_directories(Target().parent_path());
  ServerFile("ovcompat.dll", "MZ new module");
  EXPECT_TRUE(Fetch(Base(), "Sat, 01 Jan 2000 00:00:00 GMT"));
  EXPECT_EQ(ScratchDrive::Get(Target()), "MZ new module");
  const json requests = Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/ovcompat.dll") << "a base ending in / gets no second one";
  EXPECT_EQ(requests[0]["scheme"], "https");
  EXPECT_TRUE(requests[0]["if_modified_since"].is_null());
  EXPECT_FALSE(platform_->machine().document.contains("internet_settings"))
      << "no proxy address: the settings are never touched";
}

TEST_F(GetFileAgainstService, ACopyAsNewAsTheServersIsKept) {
  Start();
  Machine();
  const std::time_t server_time = 1781427600;  // 2026-06-14T09:00:00Z
  ServerFile("ovcompat.dll", "MZ server module", server_time);
  ScratchDrive::Put(Target(), "MZ local module");
  struct utimbuf times {server_time, server_time};
  ASSERT_EQ(::utime(Target().c_str(), &times), 0);

  EXPECT_TRUE(Fetch(Base()));
  EXPECT_EQ(ScratchDrive::Get(Target()), "MZ local module") << "304 keeps the old file";
  EXPECT_EQ(ScratchDrive::Get(Target().string() + ".new"), "");
  EXPECT_EQ(Requests().at(0)["if_modified_since"], "Sun, 14 Jun 2026 09:00:00 GMT");
  EXPECT_EQ(platform_->debug.back(), "File on server not newer");

  // An hour older than the server's: fetched again, the .new made afresh.
  struct utimbuf older {server_time - 3600, server_time - 3600};
  ASSERT_EQ(::utime(Target().c_str(), &older), 0);
  EXPECT_TRUE(Fetch("https://" + std::string(kDownloadHost)));
  EXPECT_EQ(ScratchDrive::Get(Target()), "MZ server module");
  EXPECT_FALSE(fs::exists(Target().string() + ".new"));
  EXPECT_EQ(Requests().at(1)["if_modified_since"], "Sun, 14 Jun 2026 08:00:00 GMT");
}

TEST_F(GetFileAgainstService, CertificatesThatFailTheChecksFailTheDownload) {
  struct Case {
    const char* certificate;
    bool trusted;
  } cases[] = {{"good", false}, {"wrong-name", true}, {"expired", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.certificate) + (c.trusted ? "" : ", CA not trusted"));
    (void)service.Stop();
    Start(c.certificate);
    Machine(c.trusted);
    ServerFile("ovcompat.dll", "MZ module");
    ScratchDrive::Put(Target(), "old");
    EXPECT_FALSE(Fetch(Base(), "x"));
    EXPECT_EQ(ScratchDrive::Get(Target()), "old");
    const std::string& line = platform_->debug.back();
    EXPECT_EQ(line.rfind("Error during GetFile: ", 0), 0u) << line;
    EXPECT_NE(line.find(" - URL:" + Base() + "ovcompat.dll"), std::string::npos) << line;
    EXPECT_TRUE(Requests().empty()) << "nothing reaches a server that failed the checks";
  }
}

// A module the service says is larger than the download bound is refused
// before any of it is read: no ".new" is written, the old copy stays.
TEST_F(GetFileAgainstService, AModuleDeclaredPastTheBoundIsRefusedUnread) {
  Start("good", {"/ovcompat.dll:size=" + std::to_string(service::kDownloadMaxBytes + 1)});
  Machine();
  ScratchDrive::Put(Target(), "old");
  EXPECT_FALSE(Fetch(Base(), "Sat, 01 Jan 2000 00:00:00 GMT"));
  EXPECT_EQ(ScratchDrive::Get(Target()), "old");
  EXPECT_FALSE(fs::exists(Target().string() + ".new"));
  EXPECT_EQ(platform_->debug.back(),
            "Error during GetFile: The response is larger than " +
                std::to_string(service::kDownloadMaxBytes) + " bytes - URL:" + Base() +
                "ovcompat.dll");
  EXPECT_EQ(Requests().size(), 1u);
}

// A download host that goes quiet, or trickles its answer, ends the
// download at the silence bound or the deadline: a failed download, the
// old copy kept. (Without the bounds both would be fetched, after 20 s and
// 4 s.)
TEST_F(GetFileAgainstService, AHostThatGoesQuietOrTricklesEndsTheDownload) {
  Start("good", {"/ovcompat.dll:delay=20000"});
  ServerFile("ovcompat.dll", "MZ module");
  testing::TricklingServer trickler(testing::TricklingServer::Mode::kTrickleBody,
                                    std::chrono::milliseconds(100), 40);
  struct Case {
    const char* name;
    bool trickle;
    service::DownloadLimits limits;
  };
  const Case cases[] = {
      {"quiet for 20 s, a silence bound of 500 ms", false, {service::kDownloadMaxBytes, 500, 60000}},
      {"a byte each 100 ms, a deadline of 1 s", true, {service::kDownloadMaxBytes, 60000, 1000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Machine();
    if (c.trickle) {
      json& routes = platform_->machine().document["network"]["routes"];
      routes = json::array({{{"host", kDownloadHost}, {"port", 80},
                             {"to", "127.0.0.1:" + std::to_string(trickler.port())}}});
    }
    ScratchDrive::Put(Target(), "old");
    const std::string base = "http://" + std::string(kDownloadHost) + "/";
    EXPECT_FALSE(service::GetFile(platform_->os(), module, base, "ovcompat.dll", "C:\\Temp", "",
                                  true, "x", c.limits));
    EXPECT_EQ(ScratchDrive::Get(Target()), "old");
    EXPECT_EQ(platform_->debug.back(),
              "Error during GetFile: The operation timed out - URL:" + base + "ovcompat.dll");
  }
  EXPECT_EQ(trickler.connections(), 1);
}

}  // namespace
}  // namespace ovsetup::testing
