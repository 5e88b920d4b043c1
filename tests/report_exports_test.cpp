// SendHardwareInfo and GetProxyServers: against the substitute service over
// loopback HTTPS (what it keeps is the witness), and against scripted
// answers for the failures it would not give on cue.
#include <gtest/gtest.h>

#include <libxml/parser.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "installer/uWise.h"
#include "service/inventory_report.h"
#include "service/report_exports.h"
#include "service/service_hosts.h"
#include "service/uDaruZaziruProcs.h"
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

std::int32_t SendHardwareInfo(platform::Platform& os, installer::ModuleState& module,
                              RecordBuilder& record) {
  return installer::RunExport(os, module, record.record(), service::kSendHardwareInfoShape,
                              service::SendHardwareInfoBody);
}
std::int32_t GetProxyServers(platform::Platform& os, installer::ModuleState& module,
                             RecordBuilder& record) {
  return installer::RunExport(os, module, record.record(), service::kGetProxyServersShape,
                              service::GetProxyServersBody);
}

std::string Envelope(const std::string& body) {
  return "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<SOAP-ENV:Body>" + body + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// The default machine routed to a substitute service on loopback HTTPS.
class OnLoopback : public ::testing::Test {
 protected:
  void SetUp() override {
    ServiceOptions options;
    options.http = false;
    options.cert = fs::path(OVSETUP_TEST_CERTS_DIR) / "good.pem";
    options.key = fs::path(OVSETUP_TEST_CERTS_DIR) / "good.key";
    fs::create_directories(drive_.outside() / "state");
    std::string error;
    ASSERT_TRUE(service_.Start(OVSETUP_SERVICE_EXE, drive_.outside() / "state", options, &error))
        << error;
  }

  platform::host::Machine Routed() {
    auto m = DefaultMachine();
    const std::string to = "127.0.0.1:" + std::to_string(service_.https_port());
    json routes = json::array();
    for (auto host : {service::DataServiceHost(), service::SettingsServiceHost(),
                      service::ProductionServiceHost()}) {
      routes.push_back({{"host", host}, {"port", 443}, {"to", to}});
    }
    m.document["network"] = {{"offline", false}, {"routes", routes}};
    std::ifstream ca(fs::path(OVSETUP_TEST_CERTS_DIR) / "ca.pem");
    std::ostringstream pem;
    pem << ca.rdbuf();
    m.document["trusted_roots"] = json::array({pem.str()});
    return m;
  }

  ScratchDrive drive_;
  ServiceProcess service_;
};

TEST_F(OnLoopback, SendHardwareInfoQueuesTheInventoryForTheClient) {
  RecordingPlatform p(Routed());
  installer::ModuleState module;
  std::int32_t id = -1;
  std::string error;
  ASSERT_TRUE(service::RegisterClientMachine(p.os(), module, "CUST-3", "DESKTOP-OV10", id, error))
      << error;

  module.UseHTTPS = false;  // the export turns it on again
  RecordBuilder record(64, 1024);
  record.Var("CLIENTID", std::to_string(id)).Var("UNATTENDED", "0");
  EXPECT_EQ(SendHardwareInfo(p.os(), module, record), 0);
  EXPECT_TRUE(module.UseHTTPS);
  EXPECT_TRUE(p.boxes.empty()) << p.boxes[0].text;

  const json state = json::parse(service_.RequestLog());
  ASSERT_EQ(state.at("queued_data").size(), 1u) << state.dump(2);
  const json& queued = state["queued_data"][0];
  EXPECT_EQ(queued["client"], id);
  EXPECT_EQ(queued["type"], 3);
  const std::string data = queued["data"];
  EXPECT_EQ(data, service::BuildInventoryReport(p.os()));
  xmlDocPtr doc = xmlReadMemory(data.data(), static_cast<int>(data.size()), "inventory.xml",
                                nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR);
  EXPECT_NE(doc, nullptr);
  xmlFreeDoc(doc);
  for (const json& r : state.at("requests")) EXPECT_EQ(r["scheme"], "https") << r.dump();
}

TEST_F(OnLoopback, GetProxyServersOfAClientWithoutAListSetsTheEmptyText) {
  RecordingPlatform p(Routed());
  installer::ModuleState module;
  std::int32_t id = -1;
  std::string error;
  ASSERT_TRUE(service::RegisterClientMachine(p.os(), module, "CUST-4", "PC", id, error)) << error;
  RecordBuilder record(64, 1024);
  record.Var("CLIENTID", std::to_string(id)).Var("UNATTENDED", "1").Var("PROXYSERVERLIST", "old");
  EXPECT_EQ(GetProxyServers(p.os(), module, record), 0);
  EXPECT_EQ(installer::GetInstallerVariable(record.record(), "PROXYSERVERLIST"), "");
  ASSERT_FALSE(p.debug.empty());
  EXPECT_TRUE(std::find(p.debug.begin(), p.debug.end(), "GetProxyServers. List: ") !=
              p.debug.end());
}

// An identifier that is no number: nothing is sent or shown, the list is
// left as it was.
TEST(ReportExports, AClientIdThatIsNoNumberSendsNothing) {
  for (const char* id : {"12a", "", " ", "1.5", "99999999999", "0x10", "++1"}) {
    SCOPED_TRACE(std::string("'") + id + "'");
    RecordingPlatform p(DefaultMachine());
    ScriptedInternet net;
    WithInternet os(p.os(), net);
    installer::ModuleState module;
    RecordBuilder record(64, 1024);
    record.Var("CLIENTID", id).Var("UNATTENDED", "0").Var("PROXYSERVERLIST", "kept");
    EXPECT_EQ(SendHardwareInfo(os, module, record), 0);
    EXPECT_EQ(GetProxyServers(os, module, record), 0);
    EXPECT_TRUE(net.bodies.empty());
    EXPECT_TRUE(p.boxes.empty());
    EXPECT_EQ(installer::GetInstallerVariable(record.record(), "PROXYSERVERLIST"), "kept");
  }
}

TEST(ReportExports, ClientIdsThatAreNumbersAreSent) {
  for (const char* id : {"12", "-3", "+7", "2147483647"}) {
    SCOPED_TRACE(id);
    RecordingPlatform p(DefaultMachine());
    ScriptedInternet net;
    net.answers["/addDataToQueue.php"].body = Envelope("<r><return>OK</return></r>");
    WithInternet os(p.os(), net);
    installer::ModuleState module;
    RecordBuilder record(64, 1024);
    record.Var("CLIENTID", id).Var("UNATTENDED", "1");
    EXPECT_EQ(SendHardwareInfo(os, module, record), 0);
    ASSERT_EQ(net.bodies.size(), 1u);
    const std::string number = std::string(id)[0] == '+' ? std::string(id + 1) : id;
    EXPECT_NE(net.bodies[0].find(">" + number + "</clientid>"), std::string::npos)
        << net.bodies[0].substr(0, 600);
    EXPECT_NE(net.bodies[0].find(">3</datatype>"), std::string::npos);
  }
}

// A refusal by the queue, or no service at all, is not the installer's
// concern.
TEST(ReportExports, SendHardwareInfoDoesNotReportTheServicesFailure) {
  for (bool reachable : {true, false}) {
    SCOPED_TRACE(reachable);
    RecordingPlatform p(DefaultMachine());
    ScriptedInternet net;
    if (reachable) {
      net.answers["/addDataToQueue.php"].body = Envelope("<r><return>Unknown client</return></r>");
    } else {
      net.connect_error = 12029;  // ERROR_INTERNET_CANNOT_CONNECT
    }
    WithInternet os(p.os(), net);
    installer::ModuleState module;
    RecordBuilder record(64, 1024);
    record.Var("CLIENTID", "5").Var("UNATTENDED", "0");
    EXPECT_EQ(SendHardwareInfo(os, module, record), 0);
    EXPECT_TRUE(p.boxes.empty()) << p.boxes[0].text;
  }
}

TEST(ReportExports, AnInventoryThatCannotBeGatheredIsReportedAndNothingSent) {
  for (const char* unattended : {"0", "1"}) {
    SCOPED_TRACE(unattended);
    RecordingPlatform p(DefaultMachine());
    p.machine().document["inventory"] = {{"Memory", {{"PageSize", true}}}};
    ScriptedInternet net;
    WithInternet os(p.os(), net);
    installer::ModuleState module;
    RecordBuilder record(64, 1024);
    record.Var("CLIENTID", "5").Var("UNATTENDED", unattended);
    EXPECT_EQ(SendHardwareInfo(os, module, record), 0);
    EXPECT_TRUE(net.bodies.empty());
    ASSERT_FALSE(p.debug.empty());
    EXPECT_EQ(p.debug.back().rfind(
                  "An error occurred while sending Hardware and Software Info to the Server\r\n"
                  "Error: System Error.  Code: 13.",
                  0),
              0u)
        << p.debug.back();
    EXPECT_EQ(p.boxes.size(), std::string(unattended) == "0" ? 1u : 0u);
  }
}

TEST(ReportExports, GetProxyServersSetsTheListOrTheEmptyElement) {
  const struct {
    const char* what;
    std::uint32_t status;
    std::string body;
    const char* list;
    const char* debug;
  } cases[] = {
      {"a list", 200,
       Envelope("<r><return><proxyServerList>proxy1:8080;proxy2:3128</proxyServerList>"
                "<errors/></return></r>"),
       "proxy1:8080;proxy2:3128", "GetProxyServers. List: proxy1:8080;proxy2:3128"},
      {"an empty list", 200,
       Envelope("<r><return><proxyServerList/><errors/></return></r>"), "",
       "GetProxyServers. List: "},
      {"a fault", 500,
       Envelope("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode>"
                "<faultstring>Settings down</faultstring></SOAP-ENV:Fault>"),
       "<proxyserverlist/>", "GetProxyServers. Error: Settings down"},
      {"no page", 404, "", "<proxyserverlist/>", "GetProxyServers. Error: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingPlatform p(DefaultMachine());
    ScriptedInternet net;
    if (c.status != 404) net.answers["/getSettings.php"] = {c.status, "OK", c.body};
    WithInternet os(p.os(), net);
    installer::ModuleState module;
    RecordBuilder record(64, 1024);
    record.Var("CLIENTID", "42").Var("UNATTENDED", "0").Var("PROXYSERVERLIST", "old");
    EXPECT_EQ(GetProxyServers(os, module, record), 0);
    EXPECT_EQ(installer::GetInstallerVariable(record.record(), "PROXYSERVERLIST"), c.list);
    ASSERT_FALSE(p.debug.empty());
    EXPECT_EQ(p.debug.back().rfind(c.debug, 0), 0u) << p.debug.back();
    EXPECT_TRUE(p.boxes.empty()) << p.boxes[0].text;
  }
}

}  // namespace
}  // namespace ovsetup::testing
