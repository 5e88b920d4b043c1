/*
 * Tests the SOAP page handlers for the setup service's ports, and the text and JSON dumps of the
 * state those handlers keep. The fixture opens a state store in a scratch directory and builds
 * each request as an rpc-encoded envelope. Each call goes through a freshly built handler over
 * that one store, so earlier calls affect later ones only through what the store persisted.
 * Answers are checked by XPath through `Written`, and persisted effects are checked by reading the
 * page state back with `Kept`. Plain TEST cases at the end build a `PageState` by hand and compare
 * the exact dump text.
 */
#include "outside/service/soap_pages.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "outside/service/dump.h"
#include "outside/service/tests/scratch_dir.h"
#include "outside/service/tests/xml_query.h"
#include "service/soap_contract.h"

namespace ovsetup::service {
namespace {

using soap::Kind;
using testing::ScratchDir;
using testing::Written;

// Prefix bound to the LSP namespace for XPath queries that must match elements in that namespace,
// such as the `ctCheckedLSP` multi-refs.
constexpr const char* kLspNamespacePrefix = "l";

// The contract's pages over a state of the test's own.
class SoapPages : public ::testing::Test {
 protected:
  // Opening can fail; EXPECT records the store's error text, and the test goes on with whatever
  // `state_` holds.
  SoapPages() {
    std::string error;
    state_ = StateStore::OpenForService(dir_.path(), error);
    EXPECT_TRUE(state_) << error;
  }

  // Looks the port up in the shared contract, so the request namespace and operation lists always
  // follow the contract.
  static const soap::PortType& Port(std::string_view name) { return soap::Contract().Port(name); }

  // The reply of `port`'s page to a call of `op` with `params` (the
  // parameter elements) and `refs` (multi-ref values after it).
  PageReply Send(std::string_view port, const std::string& op, const std::string& params,
                 const std::string& refs = "") {
    // The operation element sits in the port's interface namespace as NS1 and binds NS2 to the LSP
    // namespace, so array parameters can name `NS2:` item types. Multi-ref values in `refs` are
    // appended as siblings after the operation element inside Body, where SOAP encoding places
    // href targets.
    const std::string body =
        "<?xml version=\"1.0\"?>"
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
        " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
        " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
        " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">"
        "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\">"
        "<NS1:" +
        op + " xmlns:NS1=\"" + Port(port).interface_namespace + "\"" + " xmlns:NS2=\"" +
        LspNamespace() + "\">" + params + "</NS1:" + op + ">" + refs +
        "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    const PageHandler page = SoapPageHandler(Port(port), *state_);
    return page(PageRequest{body, "", "https://test.ovsetup.test"});
  }

  // The LSP types' namespace is taken from the complex type `ctLSP`.
  static std::string LspNamespace() { return soap::Contract().Complex("ctLSP").xml_namespace; }

  // The text of the return element of an answer of 200.
  std::string Returned(const PageReply& reply) {
    // On a non-200 status the failure prints the body, and the XPath usually finds no return
    // element.
    EXPECT_EQ(reply.status, 200) << reply.body;
    // The return element is read from the first child of Body, the operation's response element,
    // whatever that element is named.
    return Written(reply.body).Text("/env:Envelope/env:Body/*[1]/return");
  }

  // The faultstring of an answer of 500 with faultcode `code`.
  std::string Fault(const PageReply& reply, const std::string& code = "SOAP-ENV:Client") {
    // Most tests expect a client fault; callers pass "SOAP-ENV:Server" explicitly where the
    // service itself refuses.
    EXPECT_EQ(reply.status, 500) << reply.body;
    const Written w(reply.body);
    EXPECT_EQ(w.Text("/env:Envelope/env:Body/env:Fault/faultcode"), code) << reply.body;
    return w.Text("/env:Envelope/env:Body/env:Fault/faultstring");
  }

  // The value is pasted in unescaped, so callers that send markup must escape it themselves, as
  // `&lt;profiles&gt;` does below.
  static std::string Str(const std::string& name, const std::string& value) {
    return "<" + name + " xsi:type=\"xsd:string\">" + value + "</" + name + ">";
  }
  static std::string Int(const std::string& name, long long value) {
    return "<" + name + " xsi:type=\"xsd:int\">" + std::to_string(value) + "</" + name + ">";
  }

  // Sends customerNo and machineName and parses the return text as the id; std::stoi throws if the
  // answer holds no number, for example when a fault left the return text empty.
  std::int32_t Register(std::string_view port, const std::string& op, const std::string& customer,
                        const std::string& machine) {
    return std::stoi(
        Returned(Send(port, op, Str("customerNo", customer) + Str("machineName", machine))));
  }

  // An array parameter of `type` items, each a multi-ref with `fields`.
  static std::pair<std::string, std::string> Lsps(const std::string& type,
                                                  const std::vector<std::string>& fields,
                                                  std::size_t declared) {
    // For three fields the items are href="#1" to "#3", matching refs carry id="1" to "3", and
    // arrayType reads `NS2:ctLSP[3]`.
    std::string items, refs;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const std::string id = std::to_string(i + 1);
      items += "<item href=\"#" + id + "\"/>";
      refs += "<NS2:" + type + " xmlns:NS2=\"" + LspNamespace() + "\" id=\"" + id +
              "\" xsi:type=\"NS2:" + type + "\">" + fields[i] + "</NS2:" + type + ">";
    }
    // LSPCount is written from `declared`, not from `fields.size()`, so a test can send a count
    // that disagrees with the array.
    return {"<LSPs xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"NS2:" + type + "[" +
                std::to_string(fields.size()) + "]\">" + items + "</LSPs>" +
                Int("LSPCount", static_cast<long long>(declared)),
            refs};
  }

  // Reads back what the handlers persisted; a read failure is recorded and an empty state comes
  // back.
  PageState Kept() {
    PageState s;
    std::string error;
    EXPECT_TRUE(state_->ReadPageState(s, error)) << error;
    return s;
  }

  ScratchDir dir_;
  std::unique_ptr<StateStore> state_;
};

// In this test client ids form one sequence across customers: OTHER's first machine gets 3, not 1,
// while deployers number from 1 on their own.
TEST_F(SoapPages, MachinesKeepTheirIdsPerCustomerAndKind) {
  using soap::kDeploymentQueuePort;
  using soap::kRegisterClientPort;
  EXPECT_EQ(Register(kRegisterClientPort, "registerClient", "ACME", "PC-1"), 1);
  EXPECT_EQ(Register(kRegisterClientPort, "registerClient", "ACME", "PC-2"), 2);
  // Windows' computer names are compared without regard to case.
  EXPECT_EQ(Register(kRegisterClientPort, "registerClient", "ACME", "pc-1"), 1);
  EXPECT_EQ(Register(kRegisterClientPort, "registerClient", "OTHER", "PC-1"), 3);
  // Deployers count on their own.
  EXPECT_EQ(Register(kDeploymentQueuePort, "registerDeployer", "ACME", "PC-2"), 1);
  // Registering the same deployer again answers with its existing id and adds no record, as the
  // deployer count of one confirms.
  EXPECT_EQ(Register(kDeploymentQueuePort, "registerDeployer", "ACME", "PC-2"), 1);

  const PageState kept = Kept();
  ASSERT_EQ(kept.clients.size(), 3u);
  EXPECT_EQ(kept.clients[0].customer, "ACME");
  EXPECT_EQ(kept.clients[0].machine, "PC-1");  // as first registered
  // 24 characters is the length of a stamp such as 2024-05-01T10:00:00.123Z: a UTC time with
  // milliseconds.
  EXPECT_EQ(kept.clients[0].registered.size(), 24u);
  ASSERT_EQ(kept.deployers.size(), 1u);
  EXPECT_EQ(kept.deployers[0].machine, "PC-2");
}

// Each op is sent to its own port: registerClient on the register-client port, registerDeployer on
// the deployment-queue port.
TEST_F(SoapPages, RegistrationRefusesNoCustomerAndOversizedNames) {
  for (const char* op : {"registerClient", "registerDeployer"}) {
    const auto port = std::string(op) == "registerClient" ? soap::kRegisterClientPort
                                                          : soap::kDeploymentQueuePort;
    EXPECT_EQ(Fault(Send(port, op, Str("customerNo", "") + Str("machineName", "PC"))),
              std::string(op) + ": the customer number is empty");
    // 257 bytes is one past the accepted 256.
    EXPECT_EQ(Fault(Send(port, op,
                         Str("customerNo", "ACME") + Str("machineName", std::string(257, 'm')))),
              "The parameter machineName of " + std::string(op) + " is longer than 256 bytes");
    // A missing machineName must also fault, with a message that names the parameter.
    EXPECT_NE(Fault(Send(port, op, Str("customerNo", "ACME"))).find("machineName"),
              std::string::npos);
  }
  // None of the refused calls left a record behind.
  EXPECT_TRUE(Kept().clients.empty());
  EXPECT_TRUE(Kept().deployers.empty());
}

// Client 1 is registered first, so the queued data has a known client to attach to.
TEST_F(SoapPages, QueuedDataIsKeptForKnownClientsAsSent) {
  ASSERT_EQ(Register(soap::kRegisterClientPort, "registerClient", "ACME", "PC-1"), 1);
  // The data travels escaped inside the string element, and the kept copy is expected with the
  // markup unescaped.
  const std::string profiles =
      "&lt;profiles&gt;&lt;profile user=\"ann\" domain=\"PC-1\"/&gt;"
      "&lt;/profiles&gt;";
  auto queue = [&](int client) {
    return Send(soap::kDataQueuePort, "addDataToQueue",
                Int("clientid", client) + Int("datatype", 4) + Str("data", profiles) +
                    "<clienttime xsi:type=\"xsd:dateTime\">2024-05-01T12:00:00.000+05:30"
                    "</clienttime>");
  };
  EXPECT_EQ(Returned(queue(1)), "OK");
  // An unknown client is an answer, not a fault: the installer shows it.
  EXPECT_EQ(Returned(queue(42)), "Unknown client 42");
  const PageState kept = Kept();
  ASSERT_EQ(kept.queued_data.size(), 1u);
  EXPECT_EQ(kept.queued_data[0].client, 1);
  EXPECT_EQ(kept.queued_data[0].type, 4);
  // The client time is kept as the text sent, including its +05:30 offset, and is not converted to
  // UTC.
  EXPECT_EQ(kept.queued_data[0].client_time, "2024-05-01T12:00:00.000+05:30");
  EXPECT_EQ(kept.queued_data[0].data,
            "<profiles><profile user=\"ann\" domain=\"PC-1\"/></profiles>");
  // Unlike the client time, the received stamp has the same 24-character UTC form as the
  // registration stamp.
  EXPECT_EQ(kept.queued_data[0].received.size(), 24u);

  // A client time sent nil is kept as none.
  EXPECT_EQ(Returned(Send(soap::kDataQueuePort, "addDataToQueue",
                          Int("clientid", 1) + Int("datatype", 3) + Str("data", "inventory") +
                              "<clienttime xsi:nil=\"true\"/>")),
            "OK");
  EXPECT_EQ(Kept().queued_data.back().client_time, "");

  // A clienttime that does not parse as xsd:dateTime is a client fault.
  EXPECT_EQ(Fault(Send(soap::kDataQueuePort, "addDataToQueue",
                       Int("clientid", 1) + Int("datatype", 4) + Str("data", "x") +
                           "<clienttime xsi:type=\"xsd:dateTime\">yesterday</clienttime>")),
            "The parameter clienttime is not an xsd:dateTime");
}

// Two customers are registered, but only ACME gets a proxy list, so the clients of the two
// customers see different results.
TEST_F(SoapPages, ProxyListsByTheClientsCustomer) {
  ASSERT_EQ(Register(soap::kRegisterClientPort, "registerClient", "ACME", "PC-1"), 1);
  ASSERT_EQ(Register(soap::kRegisterClientPort, "registerClient", "OTHER", "PC-1"), 2);
  std::string error;
  ASSERT_TRUE(state_->SetProxyList({"ACME", "proxy1:8080;proxy2:3128"}, error)) << error;
  auto fetch = [&](int client) {
    const PageReply r = Send(soap::kGetSettingsPort, "getProxyServerList", Int("clientid", client));
    EXPECT_EQ(r.status, 200) << r.body;
    const Written w(r.body);
    // The return is an href to a multi-ref struct with id 1, which holds the list and the error
    // text.
    EXPECT_EQ(w.Text("//return/@href"), "#1");
    return std::make_pair(w.Text("//*[@id='1']/proxyServerList"), w.Text("//*[@id='1']/errors"));
  };
  EXPECT_EQ(fetch(1), std::make_pair(std::string("proxy1:8080;proxy2:3128"), std::string()));
  EXPECT_EQ(fetch(2), std::make_pair(std::string(), std::string()));  // none configured
  // An unknown client again yields an answer rather than a fault, with the message placed in the
  // struct's errors field.
  EXPECT_EQ(fetch(9), std::make_pair(std::string(), std::string("Unknown client 9")));
}

TEST_F(SoapPages, CheckedProvidersGetTheKnownVerdictsOrUnknown) {
  // Three providers with matching declared count 3; in the answer, struct ids follow the order the
  // providers were sent.
  const auto [params, refs] = Lsps("ctLSP",
                                   {Str("LSPName", "BFWebGuard.dll"), Str("LSPName", "nosuch.dll"),
                                    Str("LSPName", "wspeedlsp.dll")},
                                   3);
  const PageReply r = Send(soap::kCheckLSPsPort, "checkLSPs", params, refs);
  ASSERT_EQ(r.status, 200) << r.body;
  const Written w(r.body, {{kLspNamespacePrefix, LspNamespace()}});
  EXPECT_EQ(w.Count("//return/item"), 3);
  auto field = [&](int id, const std::string& name) {
    return w.Text("//l:ctCheckedLSP[@id='" + std::to_string(id) + "']/" + name);
  };
  EXPECT_EQ(field(1, "LSPName"), "BFWebGuard.dll");  // the name as sent
  EXPECT_EQ(field(1, "LSPStatus"), "Conflict");
  EXPECT_EQ(field(1, "LSPType"), "Valid");
  // The conflict flag appears as "1" and "0" in the answer.
  EXPECT_EQ(field(1, "LSPConflict"), "1");
  EXPECT_NE(field(1, "LSPWorkaround"), "");
  EXPECT_EQ(field(2, "LSPStatus"), "Unknown");
  EXPECT_EQ(field(2, "LSPType"), "Unknown");
  EXPECT_EQ(field(2, "LSPConflict"), "0");
  EXPECT_EQ(field(3, "LSPStatus"), "Malware");
  EXPECT_EQ(field(3, "LSPType"), "Malware");
  EXPECT_EQ(field(3, "Error"), "");

  // Nothing to check is an empty array.
  const auto [none, no_refs] = Lsps("ctLSP", {}, 0);
  // With no providers, LSPCount 0 and an empty array must still be accepted.
  const Written empty(Send(soap::kCheckLSPsPort, "checkLSPs", none, no_refs).body,
                      {{kLspNamespacePrefix, LspNamespace()}});
  EXPECT_EQ(empty.Count("//return/item"), 0);
  // The empty answer array must still declare its item type, with the prefix resolving to the LSP
  // namespace and the length 0.
  EXPECT_EQ(empty.Resolved("//return", empty.Text("//return/@enc:arrayType")),
            "{" + LspNamespace() + "}ctCheckedLSP[0]");
}

// checkLSPs2 answers "OK" or the attention page's address under the request's base address; an
// unknown provider alone still gives "OK".
TEST_F(SoapPages, CheckLSPs2SendsTheUserToAPageOnlyWhenAProviderNeedsIt) {
  const auto [fine, fine_refs] =
      Lsps("ctLSP", {Str("LSPName", "nwpfilter.dll"), Str("LSPName", "nosuch.dll")}, 2);
  EXPECT_EQ(Returned(Send(soap::kCheckLSPsPort, "checkLSPs2", fine, fine_refs)), "OK");
  const auto [bad, bad_refs] =
      Lsps("ctLSP", {Str("LSPName", "nwpfilter.dll"), Str("LSPName", "hvhttpscan.dll")}, 2);
  EXPECT_EQ(Returned(Send(soap::kCheckLSPsPort, "checkLSPs2", bad, bad_refs)),
            "https://test.ovsetup.test/lspAttention.html");
  // Malware without a conflict needs the page too; a debatable provider
  // alone does not.
  const auto [malware, malware_refs] = Lsps("ctLSP", {Str("LSPName", "WSpeedLSP.dll")}, 1);
  EXPECT_EQ(Returned(Send(soap::kCheckLSPsPort, "checkLSPs2", malware, malware_refs)),
            "https://test.ovsetup.test/lspAttention.html");
  const auto [debatable, debatable_refs] = Lsps("ctLSP", {Str("LSPName", "tbsearchlsp.dll")}, 1);
  EXPECT_EQ(Returned(Send(soap::kCheckLSPsPort, "checkLSPs2", debatable, debatable_refs)), "OK");
  const std::string page = LspAttentionPage();
  EXPECT_NE(page.find("href=\"http://continue/\""), std::string::npos);
  EXPECT_NE(page.find("href=\"http://cancel/\""), std::string::npos);
}

TEST_F(SoapPages, ACountThatDisagreesWithTheProvidersSentIsRefused) {
  // Both check operations refuse one provider sent with a declared count of 2, and the message
  // names the operation.
  for (const char* op : {"checkLSPs", "checkLSPs2"}) {
    const auto [params, refs] = Lsps("ctLSP", {Str("LSPName", "a.dll")}, 2);
    EXPECT_EQ(Fault(Send(soap::kCheckLSPsPort, op, params, refs)),
              std::string(op) + ": LSPCount is 2, but 1 providers were sent");
  }
  ASSERT_EQ(Register(soap::kRegisterClientPort, "registerClient", "ACME", "PC-1"), 1);
  // addClientLSPs gets the same count check: an empty array declared as 1.
  const auto [params, refs] = Lsps("ctInstalledLSP", {}, 1);
  EXPECT_NE(Fault(Send(soap::kCheckLSPsPort, "addClientLSPs",
                       Int("clientid", 1) + params + Str("AllEntries", "") + Str("LayeredOver", ""),
                       refs))
                .find("LSPCount is 1, but 0 providers"),
            std::string::npos);
  // The refused report left nothing kept.
  EXPECT_TRUE(Kept().lsp_reports.empty());
}

TEST_F(SoapPages, ClientProviderReportsAreKept) {
  ASSERT_EQ(Register(soap::kRegisterClientPort, "registerClient", "ACME", "PC-1"), 1);
  const auto [params, refs] =
      Lsps("ctInstalledLSP",
           {Str("LSPName", "x.dll") + Str("LSPDescription", "X over TCP"),
            Str("LSPName", "y.dll (PossiblePath)") + Str("LSPDescription", "Y")},
           2);
  // The structured bindings are copied into init-captures because C++17 lambdas cannot capture
  // structured bindings directly.
  auto send = [&, params = params, refs = refs](int client) {
    return Returned(Send(soap::kCheckLSPsPort, "addClientLSPs",
                         Int("clientid", client) + params +
                             Str("AllEntries", "&lt;catalogue/&gt;") +
                             Str("LayeredOver", "1001,1002"),
                         refs));
  };
  EXPECT_EQ(send(1), "OK");
  // The unknown client 5 gets an answer and no report: only the report for client 1 is kept.
  EXPECT_EQ(send(5), "Unknown client 5");
  const PageState kept = Kept();
  ASSERT_EQ(kept.lsp_reports.size(), 1u);
  const LspReport& r = kept.lsp_reports[0];
  EXPECT_EQ(r.client, 1);
  EXPECT_EQ(r.count, 2);
  ASSERT_EQ(r.lsps.size(), 2u);
  // Name and description pairs are kept in the order sent, and a name with a parenthesised suffix
  // is kept as sent.
  EXPECT_EQ(r.lsps[1], std::make_pair(std::string("y.dll (PossiblePath)"), std::string("Y")));
  EXPECT_EQ(r.all_entries, "<catalogue/>");
  EXPECT_EQ(r.layered_over, "1001,1002");
}

// A well-typed argument of any declared type, for calls whose answer does
// not depend on their values.
std::string Argument(const std::string& name, const soap::TypeRef& type) {
  // Elements carry no xsi:type, and string, complex and array parameters are sent empty, enough to
  // reach each operation by name.
  switch (type.kind) {
    case Kind::kInt:
    case Kind::kLong: return "<" + name + ">0</" + name + ">";
    case Kind::kBoolean: return "<" + name + ">false</" + name + ">";
    case Kind::kDateTime: return "<" + name + ">2024-05-01T10:00:00</" + name + ">";
    case Kind::kString:
    case Kind::kComplex:
    case Kind::kArray: return "<" + name + "/>";
  }
  // Reached only for a kind value outside the listed enumerators.
  return "";
}

// Every operation of a listed page that the tests above do not call must give a server fault that
// names it.
TEST_F(SoapPages, EveryOtherOperationOfTheFivePortsIsNotOffered) {
  const std::set<std::string> called = {"addDataToQueue",     "registerClient", "registerDeployer",
                                        "getProxyServerList", "checkLSPs",      "checkLSPs2",
                                        "addClientLSPs"};
  std::size_t others = 0;
  for (const SoapPage& page : kSoapPages) {
    for (const soap::Operation& op : Port(page.port).operations) {
      if (called.count(op.name)) continue;
      ++others;
      std::string params;
      // The parameters are filled from the contract, so the fault comes from the operation not
      // being offered rather than from bad arguments.
      for (const soap::Parameter& p : op.parameters) params += Argument(p.name, p.type);
      EXPECT_EQ(Fault(Send(page.port, op.name, params), "SOAP-ENV:Server"),
                op.name + " is not offered by this service");
    }
  }
  // Checking the total makes any operation added to or removed from these ports in the contract
  // fail this test.
  EXPECT_EQ(others, 2u + 1u + 10u + 27u);  // dataQueue, registerClient, deployment, settings
}

// The text dump writes one line per record, in the order clients, deployers, data, proxy lists,
// LSP reports; a newline in data is written as \x0a and quotes are backslash-escaped.
TEST(PageStateDump, TextAndJsonShowWhatAnInstallSent) {
  PageState s;
  s.clients = {{1, "ACME", "PC-1", "2024-05-01T10:00:00.123Z"}};
  s.deployers = {{1, "ACME", "PC-2", "2024-05-01T10:00:01.000Z"}};
  s.queued_data = {{1, 4, "2024-05-01T12:00:00.000+02:00", "2024-05-01T10:00:00.456Z",
                    "<profiles>\n<profile user=\"ann\"/></profiles>"}};
  s.proxy_lists = {{"ACME", "proxy1:8080"}};
  s.lsp_reports = {
      {1, "2024-05-01T10:00:02.000Z", 2, {{"x.dll", "X"}, {"y.dll", "Y"}}, "all", "1001"}};
  EXPECT_EQ(DumpPageStateText(s),
            "client 1 customer=\"ACME\" machine=\"PC-1\" registered=2024-05-01T10:00:00.123Z\n"
            "deployer 1 customer=\"ACME\" machine=\"PC-2\" registered=2024-05-01T10:00:01.000Z\n"
            "data client=1 type=4 client-time=\"2024-05-01T12:00:00.000+02:00\""
            " received=2024-05-01T10:00:00.456Z"
            " data=\"<profiles>\\x0a<profile user=\\\"ann\\\"/></profiles>\"\n"
            "proxy-list customer=\"ACME\" list=\"proxy1:8080\"\n"
            "lsp-report client=1 received=2024-05-01T10:00:02.000Z count=2"
            " lsps=[\"x.dll\"=\"X\",\"y.dll\"=\"Y\"] all-entries=\"all\" layered-over=\"1001\"\n");
  // An empty state dumps to empty text.
  EXPECT_EQ(DumpPageStateText({}), "");

  // The JSON form keeps the data string raw, newline included, and has a requests array even when
  // the second argument is empty.
  const auto doc = nlohmann::json::parse(DumpJson(2, {}, s));
  EXPECT_EQ(doc["clients"][0]["machine"], "PC-1");
  EXPECT_EQ(doc["deployers"][0]["id"], 1);
  EXPECT_EQ(doc["queued_data"][0]["data"], "<profiles>\n<profile user=\"ann\"/></profiles>");
  EXPECT_EQ(doc["queued_data"][0]["client_time"], "2024-05-01T12:00:00.000+02:00");
  EXPECT_EQ(doc["proxy_lists"][0]["list"], "proxy1:8080");
  EXPECT_EQ(doc["lsp_reports"][0]["lsps"][1]["name"], "y.dll");
  EXPECT_EQ(doc["lsp_reports"][0]["layered_over"], "1001");
  EXPECT_TRUE(doc["requests"].is_array());
}

// An inventory is shown by its size, its line count and its first lines;
// the JSON dump has it whole.
TEST(PageStateDump, AnInventoryIsSummedUpInTextAndWholeInJson) {
  // 104 lines: the XML header, classes, Machine, the 100 data lines and the closing classes line,
  // each ending in CRLF.
  PageState s;
  std::string report = "<?xml version=\"1.0\"?>\r\n<classes>\r\n<Machine>\r\n";
  for (int i = 0; i < 100; ++i) report += "<data name=\"x\">y</data>\r\n";
  report += "</classes>\r\n";
  // Both records are type 3, and both are summarised; the type-4 data in the previous test was
  // shown whole.
  s.queued_data = {{7, 3, "t", "r", report}, {7, 3, "t", "r", "<short/>"}};
  // Here first shows the header, classes and Machine lines with CR and LF escaped, and the
  // one-line `<short/>` is shown whole as 8 bytes.
  EXPECT_EQ(DumpPageStateText(s),
            "data client=7 type=3 client-time=\"t\" received=r size=" +
                std::to_string(report.size()) +
                " lines=104 first=\"<?xml version=\\\"1.0\\\"?>\\x0d\\x0a<classes>\\x0d\\x0a"
                "<Machine>\\x0d\\x0a\"\n"
                "data client=7 type=3 client-time=\"t\" received=r size=8 lines=1"
                " first=\"<short/>\"\n");
  const auto doc = nlohmann::json::parse(DumpJson(2, {}, s));
  // The JSON dump keeps the whole inventory, unlike the text summary.
  EXPECT_EQ(doc["queued_data"][0]["data"], report);
}

}  // namespace
}  // namespace ovsetup::service
