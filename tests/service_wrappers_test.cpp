// The client builders, the local offset from UTC and the call wrappers
// through which the exports reach the web service, over an Internet facility
// answering from a script and a clock set by the test.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "installer/failure.h"
#include "service/service_hosts.h"
#include "service/soap_contract.h"
#include "service/uDaruZaziruProcs.h"
#include "tests/support/scripted_internet.h"
#include "tests/support/test_machine.h"
#include "tests/support/forwarding_platform.h"

namespace ovsetup::testing {
namespace {

using namespace platform;

// Copies a string_view host name into a std::string so it can be joined with + to other strings.
std::string Host(std::string_view name) { return std::string(name); }

// A clock whose local time and zone the test sets.
class SetClock final : public Clock {
 public:
  // Gives the date and time that the timestamp test expects to see sent as
  // 2024-05-01T10:00:00.000.
  SystemTime local{2024, 5, 3, 1, 10, 0, 0, 0};  // Wednesday 1 May 2024, 10:00
  TimeZoneInformation zone;
  // Standard time is in force by default. With kTimeZoneIdInvalid, GetTimeZoneInformation sets the
  // error and leaves *out untouched.
  std::uint32_t zone_id = kTimeZoneIdStandard;

  // Now is fixed at 0 and FileTimeToLocalFileTime returns its input with result 0, so only
  // LocalTime and the zone affect what the tests see.
  FileTime Now() override { return 0; }
  SystemTime LocalTime() override { return local; }
  std::uint32_t GetTimeZoneInformation(TimeZoneInformation* out, WinError* error) override {
    if (zone_id == kTimeZoneIdInvalid) {
      *error = kErrorInvalidParameter;
      return zone_id;
    }
    *out = zone;
    return zone_id;
  }
  WinError FileTimeToLocalFileTime(FileTime utc, FileTime* local_time) override {
    *local_time = utc;
    return 0;
  }
  // Sleep does nothing and the tick count stays 0, so no test waits on the clock.
  void Sleep(std::uint32_t) override {}
  std::uint32_t GetTickCount() override { return 0; }
};

// A machine's platform with the scripted Internet and the set clock.
class Scripted final : public ForwardingPlatform {
 public:
  // Every platform call is forwarded to the recording machine, except Net and Time, which return
  // the scripted Internet and the set clock owned here.
  Scripted() : machine_(MakeMachine(2, 10, 0)) {}
  Internet& Net() override { return net; }
  Clock& Time() override { return clock; }

  // The registry's test switch: the key alone, a DWORD or a string.
  void CreateSwitchKey() { (void)SwitchKey(); }
  // Writes the switch as a DWORD. Value 0 and value 1 select different hosts in the switch test.
  void SetSwitchDword(std::uint32_t value) {
    UniqueRegKey key = SwitchKey();
    ASSERT_EQ(WriteDwordValue(Reg(), key.get(), "SoapTestURL", value), kErrorSuccess);
  }
  // Writes the switch as a string. The switch test expects a string "1" to leave the production
  // hosts in use.
  void SetSwitchString(std::string_view value) {
    UniqueRegKey key = SwitchKey();
    ASSERT_EQ(WriteStringValue(Reg(), key.get(), "SoapTestURL", value), kErrorSuccess);
  }

  ScriptedInternet net;
  SetClock clock;

 private:
  Platform& Inner() override { return machine_.os(); }
  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros can only return from void
  // functions. If creation fails, the test is marked failed and the key handed back is whatever
  // CreateKey left.
  UniqueRegKey SwitchKey() {
    UniqueRegKey key;
    EXPECT_EQ(CreateKey(Reg(), kHkeyLocalMachine, "Software\\brevik ltd\\Orvalis Dive",
                        kKeyAllAccess, &key),
              kErrorSuccess);
    return key;
  }
  RecordingPlatform machine_;
};

// A response document around the body's content.
std::string Envelope(std::string_view content) {
  // Declares the envelope, XML Schema, schema-instance and encoding namespaces on the root, so
  // xsi:type values such as "xsd:int" inside the content can be resolved.
  return std::string(
             "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
             "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
             "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
             "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
             "xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">"
             "<SOAP-ENV:Body>") +
         std::string(content) + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

// Builds an operation's response with one typed return. For example, Returning("registerClient",
// "int", "7") gives <ns1:registerClientResponse xmlns:ns1="urn:any"><return
// xsi:type="xsd:int">7</return></ns1:registerClientResponse> inside the envelope.
std::string Returning(std::string_view operation, std::string_view type, std::string_view text) {
  return Envelope("<ns1:" + std::string(operation) + "Response xmlns:ns1=\"urn:any\">" +
                  "<return xsi:type=\"xsd:" + std::string(type) + "\">" + std::string(text) +
                  "</return></ns1:" + std::string(operation) + "Response>");
}

// A Server fault whose faultstring is the given text. The wrapper tests expect exactly that text
// as the error.
std::string Fault(std::string_view text) {
  return Envelope("<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>" +
                  std::string(text) + "</faultstring></SOAP-ENV:Fault>");
}

// A fresh default module state for each wrapper call.
installer::ModuleState Module() { return installer::ModuleState{}; }

// ---- Builders -------------------------------------------------------------

TEST(ServiceClientBuilders, AddressFromBasePageAndHTTPS) {
  using Builder = std::unique_ptr<service::soap::THTTPRIO> (*)(Platform&, bool, std::string_view,
                                                               bool);
  const std::string production = Host(service::ProductionServiceHost());
  const struct {
    const char* what;
    Builder build;
    std::string_view port;
    std::string base;
    bool https;
    std::string url;
  } cases[] = {
      {"empty base", service::GetcheckLSPsPortType, service::soap::kCheckLSPsPort, "", false,
       "http://" + production + "/checkLSPs.php"},
      {"empty base over https", service::GetcheckLSPsPortType, service::soap::kCheckLSPsPort, "",
       true, "https://" + production + "/checkLSPs.php"},
      {"own base", service::GetdataQueuePortType, service::soap::kDataQueuePort,
       "http://data.example/", true, "https://data.example/addDataToQueue.php"},
      {"upper case scheme", service::GetregisterClientPortType, service::soap::kRegisterClientPort,
       "HTTP://Data.Example/", true, "https://Data.Example/registerClient.php"},
      {"only the first http://", service::GetdeploymentQueuePortType,
       service::soap::kDeploymentQueuePort, "http://a.example/http://b/", true,
       "https://a.example/http://b/deploymentQueue.php"},
      {"already https", service::GetgetSettingsPortType, service::soap::kGetSettingsPort,
       "https://s.example/", true, "https://s.example/getSettings.php"},
      {"no separator added", service::GetgetSettingsPortType, service::soap::kGetSettingsPort,
       "http://s.example/dir", false, "http://s.example/dirgetSettings.php"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scripted os;
    // The second argument false selects non-WSDL mode. True is refused, as the next test shows.
    auto client = c.build(os, false, c.base, c.https);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(client->URL(), c.url);
    // Compares addresses, so the client must refer to the contract's own port type for that port,
    // not to a copy.
    EXPECT_EQ(&client->Port(), &service::soap::Contract().Port(c.port));
    // Every client that is built has its web node set not to change the system's PAC settings.
    EXPECT_TRUE(client->HTTPWebNode().DontChangePACSettings);
  }
}

TEST(ServiceClientBuilders, RefuseWSDLModeAndOtherSchemes) {
  Scripted os;
  try {
    (void)service::GetcheckLSPsPortType(os, true, "", true);
    ADD_FAILURE() << "WSDL mode built a client";
  } catch (const installer::Failure& failure) {
    EXPECT_NE(std::string(failure.what()).find("WSDL"), std::string::npos) << failure.what();
  }
  try {
    (void)service::GetcheckLSPsPortType(os, false, "ftp://files.example/", true);
    ADD_FAILURE() << "an ftp address was taken";
  } catch (const installer::Failure& failure) {
    EXPECT_EQ(std::string(failure.what()),
              "Invalid url 'ftp://files.example/checkLSPs.php' - only supports 'http' and "
              "'https' schemes");
  }
  // Neither refused build sent anything through the scripted Internet.
  EXPECT_TRUE(os.net.calls.empty()) << "nothing was sent";
}

// ---- Local offset from UTC -----------------------------------------------

TEST(GetLocalUTCOffset, FromTheZoneInForce) {
  // The expected offset is the negated total bias in minutes, split into hours and minutes that
  // both carry the sign. The total is bias plus standard_bias when standard time is in force, bias
  // plus daylight_bias when daylight time is, and bias alone for an unknown zone. E.g. daylight
  // with bias 210 and daylight_bias -60 gives 150, so -2 h -30 min. Standard with bias 300 and
  // standard_bias 15 gives 315, so -5 h -15 min. An invalid zone gives 0 and 0.
  const struct {
    const char* what;
    std::uint32_t id;
    std::int32_t bias, standard_bias, daylight_bias;
    std::int32_t hours, minutes;
  } cases[] = {
      {"UTC", kTimeZoneIdStandard, 0, 0, 0, 0, 0},
      {"5:30 east", kTimeZoneIdStandard, -330, 0, 0, 5, 30},
      {"3:30 west", kTimeZoneIdStandard, 210, 0, -60, -3, -30},
      {"half an hour west", kTimeZoneIdStandard, 30, 0, 0, 0, -30},
      {"standard with its own bias", kTimeZoneIdStandard, 300, 15, -60, -5, -15},
      {"daylight in force", kTimeZoneIdDaylight, 0, 0, -60, 1, 0},
      {"daylight, 3:30 west", kTimeZoneIdDaylight, 210, 0, -60, -2, -30},
      {"no daylight rule", kTimeZoneIdUnknown, -60, 0, -60, 1, 0},
      {"the system cannot tell", kTimeZoneIdInvalid, -330, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scripted os;
    os.clock.zone_id = c.id;
    os.clock.zone.bias = c.bias;
    os.clock.zone.standard_bias = c.standard_bias;
    os.clock.zone.daylight_bias = c.daylight_bias;
    // Preset to 99 so the checks show that both outputs are written, even when the zone cannot be
    // read.
    std::int32_t hours = 99, minutes = 99;
    service::GetLocalUTCOffset(os, hours, minutes);
    EXPECT_EQ(hours, c.hours);
    EXPECT_EQ(minutes, c.minutes);
  }
}

// ---- Wrappers ---------------------------------------------------------------

// Which host a wrapper calls with the registry's switch in each state: the
// test host only for a non-zero DWORD, always over https.
TEST(ServiceWrappers, TestSwitchChoosesTheHost) {
  const std::string data = Host(service::DataServiceHost());
  const std::string settings = Host(service::SettingsServiceHost());
  const std::string test = Host(service::TestServiceHost());
  // Only a DWORD that is present and non-zero picks the test host. A missing key, a missing value,
  // 0 and a string "1" all leave the data and settings hosts in use.
  const struct {
    const char* what;
    std::function<void(Scripted&)> set;
    bool test_host;
  } cases[] = {
      {"no key", [](Scripted&) {}, false},
      {"no value", [](Scripted& os) { os.CreateSwitchKey(); }, false},
      {"0", [](Scripted& os) { os.SetSwitchDword(0); }, false},
      {"1", [](Scripted& os) { os.SetSwitchDword(1); }, true},
      {"stored as a string", [](Scripted& os) { os.SetSwitchString("1"); }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scripted os;
    c.set(os);
    // Answers are keyed by page. Registration returns 7, which is the identifier the fetch then
    // uses.
    os.net.answers["/registerClient.php"] = {200, "OK", Returning("registerClient", "int", "7")};
    os.net.answers["/getSettings.php"] = {
        200, "OK",
        Envelope("<ns1:getProxyServerListResponse xmlns:ns1=\"urn:any\"><return>"
                 "<proxyServerList>p</proxyServerList><errors/></return>"
                 "</ns1:getProxyServerListResponse>")};

    std::int32_t id = 0;
    std::string error;
    EXPECT_TRUE(service::RegisterClientMachine(os, Module(), "C1", "PC", id, error)) << error;
    std::string list;
    EXPECT_TRUE(service::FetchProxyServerList(os, Module(), 7, list, error)) << error;

    // One connection per call, in call order, each to port 443: the data host and then the
    // settings host, or the test host for both.
    const std::vector<std::string> expected = {
        "Connect " + (c.test_host ? test : data) + ":443",
        "Connect " + (c.test_host ? test : settings) + ":443"};
    // The scripted log also holds request and header entries, so only the "Connect " ones are
    // compared.
    std::vector<std::string> connects;
    for (const std::string& call : os.net.calls) {
      if (call.rfind("Connect ", 0) == 0) connects.push_back(call);
    }
    EXPECT_EQ(connects, expected);
    // "secure" on both requests shows that HTTPS is used in every switch state.
    EXPECT_TRUE(os.net.Called("Request POST /registerClient.php secure"));
    EXPECT_TRUE(os.net.Called("Request POST /getSettings.php secure"));
  }
}

TEST(ServiceWrappers, QueueClientDataTakesOnlyOkAsSuccess) {
  // Success is an answer equal to "OK" ignoring case and nothing else. A trailing space, an empty
  // answer or any other text fails, and that text becomes the error. On success the error is
  // cleared.
  const struct {
    std::string answer;
    bool ok;
  } cases[] = {
      {"OK", true},
      {"ok", true},
      {"Ok", true},
      {"OK ", false},
      {"", false},
      {"Unknown client 42", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    Scripted os;
    os.net.answers["/addDataToQueue.php"] = {200, "OK",
                                             Returning("addDataToQueue", "string", c.answer)};
    // Preset to "stale" so that both the clearing and the copying of the answer are seen.
    std::string error = "stale";
    EXPECT_EQ(service::QueueClientData(os, Module(), 42, 4, "<profiles/>", error), c.ok);
    EXPECT_EQ(error, c.ok ? "" : c.answer);
  }
}

// The client time goes out as the local time with the zone's offset, the
// offset left out in a UTC zone; the data type as an int.
TEST(ServiceWrappers, QueueClientDataSendsTheLocalTimeWithItsOffset) {
  // With bias 0 no offset is appended. Bias -330 appends +05:30 and bias 210 appends -03:30. The
  // trailing "<" anchors each match to the end of the element's text.
  const struct {
    std::int32_t bias;
    std::string time;
  } cases[] = {
      {0, "2024-05-01T10:00:00.000<"},
      {-330, "2024-05-01T10:00:00.000+05:30<"},
      {210, "2024-05-01T10:00:00.000-03:30<"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    Scripted os;
    // Only the bias is set. The zone stays in standard time with standard_bias 0, so the offset
    // comes from bias alone.
    os.clock.zone.bias = c.bias;
    os.net.answers["/addDataToQueue.php"] = {200, "OK", Returning("addDataToQueue", "string", "OK")};
    std::string error;
    ASSERT_TRUE(service::QueueClientData(os, Module(), 42, 3, "report", error)) << error;
    ASSERT_EQ(os.net.bodies.size(), 1u);
    const std::string& body = os.net.bodies[0];
    EXPECT_NE(body.find(c.time), std::string::npos) << body;
    // The data type 3 goes out typed as xsd:int, and client 42 appears as element text.
    EXPECT_NE(body.find("xsi:type=\"xsd:int\">3<"), std::string::npos) << body;
    EXPECT_NE(body.find(">42<"), std::string::npos) << body;
    // The SOAPAction is the data queue port's default action, which is on the production host over
    // http, while the request itself goes to the data host over https.
    EXPECT_TRUE(os.net.Called("Header SOAPAction: \"http://" + Host(service::ProductionServiceHost()) +
                              "/addDataToQueue.php/addDataToQueue\""));
  }
}

TEST(ServiceWrappers, RegistrationIdentifierOnlyFromACompletedCall) {
  using Wrapper = bool (*)(Platform&, const installer::ModuleState&, std::string_view,
                           std::string_view, std::int32_t&, std::string&);
  // A completed call sets the identifier to whatever the service returned, even -5 for a refusal,
  // and returns true. An HTTP error status, a failed send, a fault or an unreadable body all
  // return false and leave -1. A 404 is reported as "Not Found (404) - '<url>'", with the https
  // address used.
  const struct {
    const char* what;
    Wrapper wrapper;
    std::string page, operation;
    ScriptedInternet::Answer answer;
    WinError send_error;
    bool ok;
    std::int32_t id;
    std::string error;  // empty: any non-empty text
  } cases[] = {
      {"client", service::RegisterClientMachine, "/registerClient.php", "registerClient",
       {200, "OK", Returning("registerClient", "int", "4711")}, 0, true, 4711, ""},
      {"client refused by the service", service::RegisterClientMachine, "/registerClient.php",
       "registerClient", {200, "OK", Returning("registerClient", "int", "-5")}, 0, true, -5, ""},
      {"client, HTTP 404", service::RegisterClientMachine, "/registerClient.php", "registerClient",
       {404, "Not Found", "gone"}, 0, false, -1,
       "Not Found (404) - 'https://" + Host(service::DataServiceHost()) + "/registerClient.php'"},
      {"client, no connection", service::RegisterClientMachine, "/registerClient.php",
       "registerClient", {200, "OK", Returning("registerClient", "int", "4711")},
       kErrorInternetCannotConnect, false, -1, ""},
      {"client, fault", service::RegisterClientMachine, "/registerClient.php", "registerClient",
       {500, "Internal Server Error", Fault("Unknown customer")}, 0, false, -1, "Unknown customer"},
      {"deployer", service::RegisterDeployerMachine, "/deploymentQueue.php", "registerDeployer",
       {200, "OK", Returning("registerDeployer", "int", "12")}, 0, true, 12, ""},
      {"deployer, garbage", service::RegisterDeployerMachine, "/deploymentQueue.php",
       "registerDeployer", {200, "OK", "<html>busy</html>"}, 0, false, -1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scripted os;
    // The answer is keyed by page. A non-zero send_error is used only by the "no connection" case.
    os.net.answers[c.page] = c.answer;
    os.net.send_error = c.send_error;
    // Preset to 99 and "stale" so the checks see that both outputs are written on every path.
    std::int32_t id = 99;
    std::string error = "stale";
    EXPECT_EQ(c.wrapper(os, Module(), "CUST-1", "PC-7", id, error), c.ok);
    EXPECT_EQ(id, c.id);
    if (c.ok) {
      EXPECT_EQ(error, "");
    } else if (c.error.empty()) {
      EXPECT_NE(error, "");
      EXPECT_NE(error, "stale");
    } else {
      EXPECT_EQ(error, c.error);
    }
    // A body is recorded only when sending succeeded. The customer and machine names travel as
    // element text.
    if (c.send_error == 0) {
      ASSERT_EQ(os.net.bodies.size(), 1u);
      EXPECT_NE(os.net.bodies[0].find(">CUST-1<"), std::string::npos);
      EXPECT_NE(os.net.bodies[0].find(">PC-7<"), std::string::npos);
    }
  }
}

// registerDeployer has no action of its own. It uses its port's shared default, whose path names
// getDeploymentQueue.
TEST(ServiceWrappers, RegisterDeployerSendsThePortsSharedAction) {
  Scripted os;
  os.net.answers["/deploymentQueue.php"] = {200, "OK", Returning("registerDeployer", "int", "1")};
  std::int32_t id = 0;
  std::string error;
  ASSERT_TRUE(service::RegisterDeployerMachine(os, Module(), "C", "M", id, error)) << error;
  EXPECT_TRUE(os.net.Called("Header SOAPAction: \"http://" +
                            Host(service::ProductionServiceHost()) +
                            "/deploymentQueue.php/getDeploymentQueue\""));
}

// Fields are found by element name, not by position or by type name. An href="#1" return is
// followed to the element with id 1 even under an unknown xsi:type and with its fields in another
// order. The service's own error text comes back with true. A fault returns false, empties the
// list and gives the faultstring as the error.
TEST(ServiceWrappers, FetchProxyServerListReadsFieldsByName) {
  const struct {
    const char* what;
    std::string body;
    bool ok;
    std::string list, error;
  } cases[] = {
      {"inline",
       Envelope("<ns1:getProxyServerListResponse xmlns:ns1=\"urn:any\"><return>"
                "<proxyServerList>proxy1:8080;proxy2:3128</proxyServerList><errors></errors>"
                "</return></ns1:getProxyServerListResponse>"),
       true, "proxy1:8080;proxy2:3128", ""},
      {"the service's own error text",
       Envelope("<ns1:getProxyServerListResponse xmlns:ns1=\"urn:any\"><return>"
                "<proxyServerList/><errors>No such client</errors>"
                "</return></ns1:getProxyServerListResponse>"),
       true, "", "No such client"},
      {"multi-reference under an unexpected type name",
       Envelope("<ns1:getProxyServerListResponse xmlns:ns1=\"urn:any\">"
                "<return href=\"#1\"/></ns1:getProxyServerListResponse>"
                "<ns2:whatever id=\"1\" xsi:type=\"ns2:somethingElse\" xmlns:ns2=\"urn:other\">"
                "<errors xsi:type=\"xsd:string\"></errors>"
                "<proxyServerList xsi:type=\"xsd:string\">p:1</proxyServerList></ns2:whatever>"),
       true, "p:1", ""},
      {"a fault", Fault("Service down"), false, "", "Service down"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Scripted os;
    // The fault case is answered with status 500 and the others with 200. The reason text is "OK"
    // in both.
    os.net.answers["/getSettings.php"] = {c.ok ? 200u : 500u, "OK", c.body};
    std::string list = "stale", error = "stale";
    EXPECT_EQ(service::FetchProxyServerList(os, Module(), 42, list, error), c.ok);
    EXPECT_EQ(list, c.list);
    EXPECT_EQ(error, c.error);
    // The settings port has no default action, so its action is the interface namespace, then "#",
    // then the operation name.
    EXPECT_TRUE(os.net.Called("Header SOAPAction: \"http://" +
                              Host(service::ProductionServiceHost()) +
                              "/settingsChanged#getProxyServerList\""));
  }
}

}  // namespace
}  // namespace ovsetup::testing
