// The call wrappers on the simulated machine against the substitute web
// service over loopback HTTPS: the hosts the machine routes to it, what it
// stored, and its request log as the witness of where each call went.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/registry.h"
#include "service/service_hosts.h"
#include "service/uDaruZaziruProcs.h"
#include "tests/support/scratch_drive.h"
#include "tests/support/service_process.h"
#include "tests/support/test_machine.h"

namespace ovsetup::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kCerts = OVSETUP_TEST_CERTS_DIR;

// Reads the whole file as raw bytes into one string. The certificate text is passed through
// unchanged as a trusted root.
std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

class WrappersAgainstService : public ::testing::Test {
 protected:
  // The service is started first because its HTTPS port is only known afterwards, and each route
  // needs that port. The state directory is created before Start, which is given it as the place
  // to keep what it stores.
  void SetUp() override {
    ServiceOptions options;
    options.cert = kCerts / "good.pem";
    options.key = kCerts / "good.key";
    fs::create_directories(drive.outside() / "state");
    std::string error;
    // If Start fails, its own error text is printed with the failed assertion.
    ASSERT_TRUE(service.Start(OVSETUP_SERVICE_EXE, drive.outside() / "state", options, &error))
        << error;
    auto m = drive.Machine();
    json routes = json::array();
    for (std::string_view host : {service::DataServiceHost(), service::SettingsServiceHost(),
                                  service::TestServiceHost()}) {
      routes.push_back({{"host", host}, {"port", 443},
                        {"to", "127.0.0.1:" + std::to_string(service.https_port())}});
    }
    m.document["network"] = {{"offline", false}, {"routes", routes}};
    // The machine trusts the CA's PEM text, so HTTPS calls to the service, which presents
    // good.pem, are accepted.
    m.document["trusted_roots"] = json::array({ReadText(kCerts / "ca.pem")});
    // The machine is held in an optional because it can only be built once the service's port is
    // known and the document is complete.
    machine.emplace(std::move(m));
  }

  // Writes a DWORD 1 as the test switch. The scripted tests show that only a non-zero DWORD sends
  // every call to the test host.
  void SwitchToTestHost() {
    platform::Registry& reg = machine->os().Reg();
    platform::UniqueRegKey key;
    ASSERT_EQ(platform::CreateKey(reg, platform::kHkeyLocalMachine,
                                  "Software\\brevik ltd\\Orvalis Dive", platform::kKeyAllAccess,
                                  &key),
              platform::kErrorSuccess);
    ASSERT_EQ(platform::WriteDwordValue(reg, key.get(), "SoapTestURL", 1), platform::kErrorSuccess);
  }

  // Parses the service's request log afresh on each call, so it reflects every request made so
  // far. It holds "requests", "queued_data" and "clients".
  json State() const { return json::parse(service.RequestLog()); }
  // Host and page of every request, in order.
  std::vector<std::string> Calls() const {
    // Each entry is the scheme, a space, then host and path joined directly, e.g. "https " + data
    // host + "/registerClient.php".
    std::vector<std::string> calls;
    const json state = State();
    for (const json& r : state.at("requests")) {
      calls.push_back(r.at("scheme").get<std::string>() + " " + r.at("host").get<std::string>() +
                      r.at("path").get<std::string>());
    }
    return calls;
  }

  ScratchDrive drive;
  ServiceProcess service;
  std::optional<RecordingPlatform> machine;
  // A default module state, passed unchanged to every wrapper call.
  installer::ModuleState module;
};

TEST_F(WrappersAgainstService, AnInstallsCallsReachTheirHostsOverHTTPS) {
  platform::Platform& os = machine->os();
  std::int32_t client = -1;
  std::string error;
  ASSERT_TRUE(service::RegisterClientMachine(os, module, "CUST-1", "PC-1", client, error)) << error;
  EXPECT_GT(client, 0);
  EXPECT_EQ(error, "");

  EXPECT_TRUE(service::QueueClientData(os, module, client, 4, "<profiles/>", error)) << error;
  // A client identifier 1000 above the registered one is unknown to the service. The call returns
  // false and the error holds the service's text.
  EXPECT_FALSE(service::QueueClientData(os, module, client + 1000, 3, "report", error));
  EXPECT_EQ(error, "Unknown client " + std::to_string(client + 1000));

  // Preset to "stale" to show that a successful fetch overwrites the list, here with an empty one.
  std::string list = "stale";
  EXPECT_TRUE(service::FetchProxyServerList(os, module, client, list, error)) << error;
  EXPECT_EQ(list, "");
  EXPECT_EQ(error, "");
  // An unknown client is the service's own error text, not a failed call.
  EXPECT_TRUE(service::FetchProxyServerList(os, module, client + 1000, list, error));
  EXPECT_EQ(error, "Unknown client " + std::to_string(client + 1000));

  std::int32_t deployer = -1;
  EXPECT_TRUE(service::RegisterDeployerMachine(os, module, "CUST-1", "DEPLOY", deployer, error))
      << error;
  EXPECT_GT(deployer, 0);

  const std::string data = "https " + std::string(service::DataServiceHost());
  const std::string settings = "https " + std::string(service::SettingsServiceHost());
  // Six requests in call order. The refused queue call still reached the data host, the proxy list
  // comes from the settings host, and the deployer registration goes to the data host's
  // deploymentQueue page.
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         data + "/registerClient.php", data + "/addDataToQueue.php",
                         data + "/addDataToQueue.php", settings + "/getSettings.php",
                         settings + "/getSettings.php", data + "/deploymentQueue.php"}));
  const json state = State();
  // Only one entry was stored, because the call for the unknown client added nothing.
  ASSERT_EQ(state.at("queued_data").size(), 1u);
  EXPECT_EQ(state.at("queued_data")[0].at("client"), client);
  EXPECT_EQ(state.at("queued_data")[0].at("type"), 4);
  EXPECT_EQ(state.at("queued_data")[0].at("data"), "<profiles/>");
  ASSERT_EQ(state.at("clients").size(), 1u);
  EXPECT_EQ(state.at("clients")[0].at("machine"), "PC-1");
}

TEST_F(WrappersAgainstService, TheTestSwitchSendsEveryCallToTheTestHost) {
  // The switch must be written before the first call, since each wrapper picks its host when it is
  // called.
  SwitchToTestHost();
  platform::Platform& os = machine->os();
  std::int32_t client = -1;
  std::string error, list;
  ASSERT_TRUE(service::RegisterClientMachine(os, module, "CUST-2", "PC-2", client, error)) << error;
  EXPECT_TRUE(service::FetchProxyServerList(os, module, client, list, error)) << error;
  const std::string test = "https " + std::string(service::TestServiceHost());
  EXPECT_EQ(Calls(), (std::vector<std::string>{test + "/registerClient.php",
                                               test + "/getSettings.php"}));
}

TEST_F(WrappersAgainstService, ARefusedRegistrationLeavesTheIdentifierAtMinusOne) {
  std::int32_t client = 5;
  std::string error;
  // The service faults a registration without a customer number.
  EXPECT_FALSE(service::RegisterClientMachine(machine->os(), module, "", "PC-3", client, error));
  // The preset 5 is overwritten with -1 when the service refuses the registration.
  EXPECT_EQ(client, -1);
  EXPECT_NE(error.find("customer number is empty"), std::string::npos) << error;
}

}  // namespace
}  // namespace ovsetup::testing
