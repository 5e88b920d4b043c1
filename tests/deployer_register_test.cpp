// RegisterDeployerInstall against the substitute service over loopback
// HTTPS: the deployer id it assigns and keeps, and the failures it reports.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "installer/uWise.h"
#include "service/deployer_exports.h"
#include "service/service_hosts.h"
#include "tests/support/default_machine.h"
#include "tests/support/record_builder.h"
#include "tests/support/scratch_drive.h"
#include "tests/support/service_process.h"
#include "tests/support/test_machine.h"

namespace ovsetup::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Each test gets its own scratch drive, a service process started with the test certificate and
// its state under that drive, and a recording machine routed to it; module_ is the export state
// kept across calls within one test.
class RegisterDeployer : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceOptions options;
    options.http = false;
    // This is the certificate and key the service presents; Routed trusts the CA file from the
    // same directory, so the loopback HTTPS handshake can succeed.
    options.cert = fs::path(OVSETUP_TEST_CERTS_DIR) / "good.pem";
    options.key = fs::path(OVSETUP_TEST_CERTS_DIR) / "good.key";
    // Start is given this directory for its state, so it must exist first. An ASSERT failure here
    // ends the test, with the start error streamed, before any export runs.
    fs::create_directories(drive_.outside() / "state");
    std::string error;
    ASSERT_TRUE(service_.Start(OVSETUP_SERVICE_EXE, drive_.outside() / "state", options, &error))
        << error;
    // Built only after Start, since the routes need the port the running service reports.
    machine_.emplace(Routed());
  }

  // The default machine (DESKTOP-OV10) with the service's hosts routed to it.
  platform::host::Machine Routed() {
    // Each service host's port 443 is sent to the loopback HTTPS port. The network is set online,
    // and the test CA's PEM text becomes the document's one trusted root.
    auto m = DefaultMachine();
    const std::string to = "127.0.0.1:" + std::to_string(service_.https_port());
    json routes = json::array();
    for (auto host : {service::DataServiceHost(), service::SettingsServiceHost(),
                      service::ProductionServiceHost()}) {
      routes.push_back({{"host", host}, {"port", 443}, {"to", to}});
    }
    m.document["network"]["offline"] = false;
    m.document["network"]["routes"] = routes;
    std::ifstream ca(fs::path(OVSETUP_TEST_CERTS_DIR) / "ca.pem");
    std::ostringstream pem;
    pem << ca.rdbuf();
    m.document["trusted_roots"] = json::array({pem.str()});
    return m;
  }

  // Runs the register export on the recording OS with module_, so flags it sets, such as UseHTTPS,
  // stay visible to the test; DEPLOYERID is read back from the builder's record.
  std::int32_t Register(RecordBuilder& record) {
    return installer::RunExport(machine_->os(), module_, record.record(),
                                service::kRegisterDeployerInstallShape,
                                service::RegisterDeployerInstallBody);
  }
  // Parsed afresh on each call, so it reflects every request made up to that point.
  json Deployers() const { return json::parse(service_.RequestLog()).at("deployers"); }

  ScratchDrive drive_;
  ServiceProcess service_;
  std::optional<RecordingPlatform> machine_;
  installer::ModuleState module_;
};

TEST_F(RegisterDeployer, TheServicesIdIsKeptAndTheSameOnASecondCall) {
  module_.UseHTTPS = false;  // the export turns it on again
  RecordBuilder first;
  first.Var("LICENCEKEY", "ORV-HOME-2026-0042").Var("UNATTENDED", "0");
  EXPECT_EQ(Register(first), 0);
  EXPECT_TRUE(module_.UseHTTPS);
  // The streamed text is evaluated only when the check fails, so boxes[0] is read only when some
  // box exists.
  EXPECT_TRUE(machine_->boxes.empty()) << machine_->boxes[0].text;

  const json deployers = Deployers();
  ASSERT_EQ(deployers.size(), 1u) << deployers.dump(2);
  EXPECT_EQ(deployers[0]["customer"], "ORV-HOME-2026-0042");
  EXPECT_EQ(deployers[0]["machine"], "DESKTOP-OV10");
  // The service keeps the id as an integer; the record holds its decimal text.
  const std::string id = std::to_string(deployers[0]["id"].get<std::int64_t>());
  EXPECT_EQ(installer::GetInstallerVariable(first.record(), "DEPLOYERID"), id);

  RecordBuilder second;
  // A stale DEPLOYERID is overwritten with the service's id for this customer and machine, and no
  // second deployer is stored.
  second.Var("LICENCEKEY", "ORV-HOME-2026-0042").Var("DEPLOYERID", "stale");
  EXPECT_EQ(Register(second), 0);
  EXPECT_EQ(installer::GetInstallerVariable(second.record(), "DEPLOYERID"), id);
  EXPECT_EQ(Deployers().size(), 1u);
  // Kept whole: a range-for over a member of a temporary would walk freed
  // memory.
  const json log = json::parse(service_.RequestLog());
  for (const json& r : log.at("requests")) {
    EXPECT_EQ(r["scheme"], "https") << r.dump();
  }
}

TEST_F(RegisterDeployer, AFailureIsReportedAndLeavesTheIdAlone) {
  struct Case {
    const char* what;
    const char* key;
    bool service_down;
  };
  const Case cases[] = {
      // The service refuses a registration nobody could find again.
      {"no customer key", "", false},
      {"no service", "ORV-HOME-2026-0042", true},
  };
  // Cases run in order and the service is stopped only for the last, so the missing-key case is
  // answered by the running service.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    machine_->boxes.clear();
    if (c.service_down) service_.Stop();
    RecordBuilder record;
    record.Var("LICENCEKEY", c.key).Var("UNATTENDED", "0").Var("DEPLOYERID", "kept");
    EXPECT_EQ(Register(record), 0);
    EXPECT_EQ(installer::GetInstallerVariable(record.record(), "DEPLOYERID"), "kept");
    ASSERT_EQ(machine_->boxes.size(), 1u);
    const std::string& text = machine_->boxes[0].text;
    // rfind at position 0 is a starts-with test; the size check then demands some error text after
    // the prefix.
    EXPECT_EQ(text.rfind("Error Registering Deployer: ", 0), 0u) << text;
    EXPECT_GT(text.size(), std::string("Error Registering Deployer: ").size()) << text;
  }
}

TEST_F(RegisterDeployer, UnattendedTheFailureGoesToTheDebugOutputOnly) {
  // With the service down and UNATTENDED 1, the failure must produce no box and at least one debug
  // line starting with the prefix.
  service_.Stop();
  RecordBuilder record;
  record.Var("LICENCEKEY", "ORV-HOME-2026-0042").Var("UNATTENDED", "1");
  EXPECT_EQ(Register(record), 0);
  EXPECT_TRUE(machine_->boxes.empty());
  bool reported = false;
  for (const std::string& line : machine_->debug) {
    // Once any line matches, reported stays true for the rest of the loop.
    reported = reported || line.rfind("Error Registering Deployer: ", 0) == 0;
  }
  EXPECT_TRUE(reported);
}

}  // namespace
}  // namespace ovsetup::testing
