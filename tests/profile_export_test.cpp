// SendProfileListToServer on the default machine: against the substitute
// service over loopback HTTPS (what it keeps is the witness), against
// scripted answers the service would not give, and where the service
// cannot be reached.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "installer/uWise.h"
#include "service/service_exports.h"
#include "service/service_hosts.h"
#include "tests/support/default_machine.h"
#include "tests/support/record_builder.h"
#include "tests/support/scratch_drive.h"
#include "tests/support/scripted_internet.h"
#include "tests/support/service_process.h"
#include "tests/support/test_machine.h"

namespace ovsetup::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The default machine's ordinary accounts with profiles, in the order of
// its profile list; its service accounts and the profile whose account is
// gone are left out.
constexpr const char* kDefaultProfiles =
    "<profiles><profile user=\"alex\" domain=\"DESKTOP-OV10\"/>"
    "<profile user=\"sam\" domain=\"DESKTOP-OV10\"/></profiles>";

std::int32_t Send(platform::Platform& os, installer::ModuleState& module, RecordBuilder& record) {
  return installer::RunExport(os, module, record.record(), service::kSendProfileListToServerShape,
                              service::SendProfileListToServerBody);
}

TEST(SendProfileListToServer, RegistersTheMachineAndQueuesItsProfileList) {
  ScratchDrive drive;
  ServiceProcess service;
  ServiceOptions options;
  options.http = false;
  options.cert = fs::path(OVSETUP_TEST_CERTS_DIR) / "good.pem";
  options.key = fs::path(OVSETUP_TEST_CERTS_DIR) / "good.key";
  fs::create_directories(drive.outside() / "state");
  std::string error;
  ASSERT_TRUE(service.Start(OVSETUP_SERVICE_EXE, drive.outside() / "state", options, &error))
      << error;
  auto m = DefaultMachine();
  m.document["network"] = {
      {"offline", false},
      {"routes", json::array({{{"host", service::DataServiceHost()}, {"port", 443},
                               {"to", "127.0.0.1:" + std::to_string(service.https_port())}}})}};
  std::ifstream ca(fs::path(OVSETUP_TEST_CERTS_DIR) / "ca.pem");
  std::ostringstream pem;
  pem << ca.rdbuf();
  m.document["trusted_roots"] = json::array({pem.str()});
  RecordingPlatform p(std::move(m));

  // The second install on the same machine gets the same identifier.
  std::string first_id;
  for (int install = 0; install < 2; ++install) {
    installer::ModuleState module;
    module.UseHTTPS = false;  // the export turns it on again
    RecordBuilder record(64, 1024);
    record.Var("LICENCEKEY", "CUST-7").Var("APPTITLE", "Orvalis Home").Var("UNATTENDED", "0");
    EXPECT_EQ(Send(p.os(), module, record), 0);
    const std::string id = installer::GetInstallerVariable(record.record(), "CLIENTID");
    EXPECT_EQ(id, "1");
    if (install == 0) first_id = id;
    EXPECT_EQ(id, first_id);
    EXPECT_TRUE(p.boxes.empty()) << p.boxes[0].text;
  }

  const json state = json::parse(service.RequestLog());
  ASSERT_EQ(state.at("clients").size(), 1u) << state.dump(2);
  EXPECT_EQ(state["clients"][0]["customer"], "CUST-7");
  EXPECT_EQ(state["clients"][0]["machine"], "DESKTOP-OV10");
  ASSERT_EQ(state.at("queued_data").size(), 2u) << state.dump(2);
  for (const json& queued : state["queued_data"]) {
    EXPECT_EQ(queued["client"], 1);
    EXPECT_EQ(queued["type"], 4);
    EXPECT_EQ(queued["data"], kDefaultProfiles);
  }
  for (const json& r : state.at("requests")) EXPECT_EQ(r["scheme"], "https") << r.dump();
}

// registerClient's answer is kept whatever it is, and the list goes with it.
TEST(SendProfileListToServer, AnIdentifierOfZeroOrBelowIsKeptAndSentWith) {
  for (const char* answer : {"0", "-5"}) {
    SCOPED_TRACE(answer);
    RecordingPlatform p(DefaultMachine());
    ScriptedInternet net;
    const std::string envelope =
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
        "<SOAP-ENV:Body><NS1:%sResponse xmlns:NS1=\"urn:x\"><return>%s</return>"
        "</NS1:%sResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>";
    auto response = [&](const std::string& operation, const std::string& value) {
      std::string text = envelope;
      for (const std::string& part : {operation, value, operation}) {
        text.replace(text.find("%s"), 2, part);
      }
      return text;
    };
    net.answers["/registerClient.php"].body = response("registerClient", answer);
    net.answers["/addDataToQueue.php"].body = response("addDataToQueue", "OK");
    WithInternet os(p.os(), net);
    installer::ModuleState module;
    RecordBuilder record(64, 1024);
    record.Var("LICENCEKEY", "CUST-1").Var("APPTITLE", "Orvalis Home").Var("UNATTENDED", "1");
    EXPECT_EQ(Send(os, module, record), 0);
    EXPECT_EQ(installer::GetInstallerVariable(record.record(), "CLIENTID"), answer);
    ASSERT_EQ(net.bodies.size(), 2u);
    EXPECT_NE(net.bodies[1].find(std::string(">") + answer + "</clientid>"), std::string::npos)
        << net.bodies[1];
    EXPECT_NE(net.bodies[1].find("&lt;profile user=\"alex\""), std::string::npos) << net.bodies[1];
  }
}

// A report the queue refuses: the export's own text around the service's.
TEST(SendProfileListToServer, ARefusedListIsReportedAndTheClientIdStays) {
  RecordingPlatform p(DefaultMachine());
  ScriptedInternet net;
  net.answers["/registerClient.php"].body =
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<SOAP-ENV:Body><r><return>12</return></r></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  net.answers["/addDataToQueue.php"].body =
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<SOAP-ENV:Body><r><return>Unknown client 12</return></r></SOAP-ENV:Body>"
      "</SOAP-ENV:Envelope>";
  WithInternet os(p.os(), net);
  installer::ModuleState module;
  RecordBuilder record(64, 1024);
  record.Var("LICENCEKEY", "CUST-1").Var("APPTITLE", "Orvalis Home").Var("UNATTENDED", "1");
  EXPECT_EQ(Send(os, module, record), 0);
  EXPECT_EQ(installer::GetInstallerVariable(record.record(), "CLIENTID"), "12");
  ASSERT_FALSE(p.debug.empty());
  EXPECT_EQ(p.debug.back(),
            "An error occured while registering users :\r\n\r\nUnknown client 12.\r\n\r\n"
            "Please contact Orvalis Home Support.");
}

TEST(SendProfileListToServer, ARegistrationThatFailsIsReportedAndKeepsNoClientId) {
  for (const char* unattended : {"0", "1"}) {
    SCOPED_TRACE(unattended);
    // The default machine has no route to the data host: it does not resolve.
    RecordingPlatform p(DefaultMachine());
    installer::ModuleState module;
    module.UseHTTPS = false;
    RecordBuilder record(64, 1024);
    record.Var("LICENCEKEY", "CUST-1").Var("APPTITLE", "Orvalis Home").Var("UNATTENDED",
                                                                            unattended);
    EXPECT_EQ(installer::RunExport(p.os(), module, record.record(),
                                   service::kSendProfileListToServerShape,
                                   service::SendProfileListToServerBody),
              0);
    EXPECT_TRUE(module.UseHTTPS);
    EXPECT_EQ(installer::GetInstallerVariable(record.record(), "CLIENTID"), "");
    ASSERT_FALSE(p.debug.empty());
    EXPECT_EQ(p.debug.back().rfind("Error Registering client: ", 0), 0u) << p.debug.back();
    EXPECT_GT(p.debug.back().size(), std::string("Error Registering client: ").size());
    if (std::string(unattended) == "1") {
      EXPECT_TRUE(p.boxes.empty());
    } else {
      ASSERT_EQ(p.boxes.size(), 1u);
      EXPECT_EQ(p.boxes[0].text, p.debug.back());
    }
  }
}

}  // namespace
}  // namespace ovsetup::testing
