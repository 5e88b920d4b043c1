// The library's SOAP client and the substitute service against PHP's SOAP
// extension, an RPC/encoded implementation no one here wrote: our client
// calls a PHP SoapServer, and a PHP SoapClient calls our service, for the
// seven operations the library calls. What PHP decoded is the witness of
// what we sent, and what we decode of PHP's answers (its multi-references
// with ids of its own, its type names) is the witness of what we read.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "service/soap.h"
#include "service/soap_contract.h"
#include "tests/support/php_process.h"
#include "tests/support/scratch_drive.h"
#include "tests/support/service_process.h"
#include "tests/support/test_machine.h"

namespace ovsetup::testing {
namespace {

namespace fs = std::filesystem;
namespace soap = service::soap;
using nlohmann::json;

// Both fixtures find server.php and client.php under this directory.
const fs::path kPhpDir = OVSETUP_PHP_SCRIPTS_DIR;

// The same two host names go to the PHP server through its environment and to the PHP client as
// shell assignments. The expected SOAPAction strings below are built from the same macros, so PHP
// and the expectations agree on the host.
std::vector<std::pair<std::string, std::string>> PhpHosts() {
  return {{"OVSETUP_PRODUCTION_HOST", OVSETUP_PRODUCTION_HOST},
          {"OVSETUP_SCHEMA_HOST", OVSETUP_SCHEMA_HOST}};
}

// std::get throws std::bad_variant_access if the decoded result holds another alternative, so a
// wrong result type ends the test with an error rather than a mismatched comparison.
std::int32_t AsInt(const soap::Value& v) { return std::get<std::int32_t>(v.v); }
const std::string& AsText(const soap::Value& v) { return std::get<std::string>(v.v); }

// Builds a ctLSPs array with one ctLSP per name and sets only LSPName. The other fields stay as
// MakeObject leaves them. An empty list gives an array with no items, which the empty checkLSPs
// call relies on.
soap::Array LSPs(std::initializer_list<const char*> names) {
  const auto& contract = soap::Contract();
  soap::Array array{&contract.ArrayOf("ctLSPs"), {}};
  for (const char* name : names) {
    soap::Object lsp = soap::MakeObject(contract.Complex("ctLSP"));
    soap::FieldOf(lsp, "LSPName") = std::string(name);
    array.items.emplace_back(std::move(lsp));
  }
  return array;
}

// Our client, on a simulated machine, calling PHP's SoapServer.
class OurClientToPhp : public ::testing::Test {
 protected:
  // The PHP server is started first, with its log path added to the host variables. If it fails,
  // the ASSERT ends SetUp before platform_ is emplaced, so Client, which dereferences platform_,
  // must only run after a successful SetUp.
  void SetUp() override {
    std::string error;
    auto env = PhpHosts();
    env.emplace_back("OVSETUP_PHP_LOG", log_.string());
    ASSERT_TRUE(php_.Start(OVSETUP_PHP, kPhpDir / "server.php", env, &error)) << error;
    platform_.emplace(drive_.Machine());
  }

  // The contract's port description decides the operations and their encoding, and the URL only
  // points at the local PHP server and page. The tests therefore expect SOAPActions naming the
  // production or schema host, never 127.0.0.1.
  std::unique_ptr<soap::THTTPRIO> Client(std::string_view port, std::string_view page) {
    auto client = std::make_unique<soap::THTTPRIO>(platform_->os(), soap::Contract().Port(port));
    client->SetURL("http://127.0.0.1:" + std::to_string(php_.port()) + "/" + std::string(page));
    return client;
  }

  // The calls PHP received, as it decoded them.
  std::vector<json> Received() const {
    // PHP appends one JSON object per call it decoded, so indices follow the order of the calls.
    // json::parse throws on a malformed line.
    std::vector<json> calls;
    std::ifstream in(log_);
    for (std::string line; std::getline(in, line);) calls.push_back(json::parse(line));
    return calls;
  }

  ScratchDrive drive_;
  // This initialiser uses drive_, which works only because drive_ is declared before log_.
  fs::path log_ = drive_.outside() / "php-calls.jsonl";
  PhpServer php_;
  std::optional<RecordingPlatform> platform_;
};

TEST_F(OurClientToPhp, ScalarCallsArriveAsPhpDecodesThem) {
  auto register_client = Client(soap::kRegisterClientPort, "registerClient.php");
  // ANSI text (code page 1252) is sent as UTF-8.
  EXPECT_EQ(AsInt(register_client->Call("registerClient", {"CUST-1", "PC-\xE9t\xE9"})), 4711);
  // The action checked for this call names getDeploymentQueue, not registerDeployer, so the action
  // comes from the port, not from the operation name.
  auto deployer = Client(soap::kDeploymentQueuePort, "deploymentQueue.php");
  EXPECT_EQ(AsInt(deployer->Call("registerDeployer", {"CUST-1", "DEPLOY-1"})), 815);

  auto queue = Client(soap::kDataQueuePort, "addDataToQueue.php");
  // The expected string shows the field order: 250 becomes ".250", and 5 and 30 become the offset
  // "+05:30".
  soap::DateTime when{2026, 12, 16, 10, 30, 0, 250, 5, 30};
  // The already escaped ampersand reaches PHP unchanged, so the text is escaped once on the wire
  // and unescaped once by PHP.
  const std::string data = "<profiles><profile user=\"a&amp;b\" domain=\"D\"/></profiles>";
  EXPECT_EQ(AsText(queue->Call("addDataToQueue", {std::int32_t{4711}, std::int32_t{4}, data, when})),
            "ok");
  // A negative offset has both parts negative and gives "-03:30". The millisecond 6 is padded to
  // ".006".
  soap::DateTime west{2026, 1, 2, 3, 4, 5, 6, -3, -30};
  EXPECT_EQ(AsText(queue->Call("addDataToQueue", {std::int32_t{-1}, std::int32_t{3}, "", west})),
            "ok");

  const auto calls = Received();
  ASSERT_EQ(calls.size(), 4u);
  // Each single code-page byte of the machine name arrives as its two-byte UTF-8 form.
  EXPECT_EQ(calls[0]["args"], json::array({"CUST-1", "PC-\xC3\xA9t\xC3\xA9"}));
  EXPECT_EQ(calls[0]["action"], "\"http://" OVSETUP_PRODUCTION_HOST
                                "/registerClient.php/registerClient\"");
  // These are the User-Agent and Content-Type headers as PHP recorded them.
  EXPECT_EQ(calls[0]["agent"], "Borland SOAP 1.1");
  EXPECT_EQ(calls[0]["content_type"], "text/xml");
  EXPECT_EQ(calls[1]["action"], "\"http://" OVSETUP_PRODUCTION_HOST
                                "/deploymentQueue.php/getDeploymentQueue\"");
  EXPECT_EQ(calls[2]["args"], json::array({4711, 4, data, "2026-12-16T10:30:00.250+05:30"}));
  EXPECT_EQ(calls[3]["args"], json::array({-1, 3, "", "2026-01-02T03:04:05.006-03:30"}));
}

TEST_F(OurClientToPhp, FaultCarriesPhpsStringCodeAndActor) {
  auto client = Client(soap::kRegisterClientPort, "registerClient.php");
  try {
    (void)client->Call("registerClient", {"FAULT", "PC"});
    // Reached only if Call returned instead of throwing.
    FAIL() << "no fault";
  } catch (const soap::ERemotableException& fault) {
    EXPECT_STREQ(fault.what(), "Customer FAULT is refused");
    // The fault code is checked by substring, so any prefix before "Server" passes.
    EXPECT_NE(fault.FaultCode.find("Server"), std::string::npos) << fault.FaultCode;
    EXPECT_EQ(fault.FaultActor, "interop-actor");
    EXPECT_NE(fault.Detail.find("no such customer"), std::string::npos) << fault.Detail;
  }
  // The connection was dropped with the failure; the next call opens anew.
  EXPECT_EQ(AsInt(client->Call("registerClient", {"CUST-1", "PC"})), 4711);
}

// The result is read as an Object by field names, so the type name PHP puts on the element need
// not match the contract's.
TEST_F(OurClientToPhp, ComplexResultUnderPhpsTypeNameIsReadByFieldNames) {
  auto client = Client(soap::kGetSettingsPort, "getSettings.php");
  const soap::Value result = client->Call("getProxyServerList", {std::int32_t{4711}});
  const auto& list = std::get<soap::Object>(result.v);
  EXPECT_EQ(AsText(soap::FieldOf(list, "proxyServerList")),
            "proxy1.example:8080;proxy2.example:3128");
  EXPECT_EQ(AsText(soap::FieldOf(list, "errors")), "");
  const auto calls = Received();
  ASSERT_EQ(calls.size(), 1u);
  // This port's action joins a namespace and the operation with '#', unlike the page/operation
  // form of the scalar ports.
  EXPECT_EQ(calls[0]["action"], "\"http://" OVSETUP_PRODUCTION_HOST
                                "/settingsChanged#getProxyServerList\"");
}

TEST_F(OurClientToPhp, ArraysBothWaysWithPhpsMultiReferences) {
  auto client = Client(soap::kCheckLSPsPort, "checkLSPs.php");
  // PHP answers the repeated name with one value referenced twice.
  const soap::Value result =
      client->Call("checkLSPs", {LSPs({"Good LSP", "Bad LSP", "Good LSP"}), std::int32_t{3}});
  // There are three items even though PHP sent two distinct values: the first and third resolve to
  // the same referenced element.
  const auto& verdicts = std::get<soap::Array>(result.v).items;
  ASSERT_EQ(verdicts.size(), 3u);
  const char* names[] = {"Good LSP", "Bad LSP", "Good LSP"};
  for (std::size_t i = 0; i < verdicts.size(); ++i) {
    const auto& v = std::get<soap::Object>(verdicts[i].v);
    EXPECT_EQ(AsText(soap::FieldOf(v, "LSPName")), names[i]) << i;
    // Only the middle entry is the conflicting one.
    EXPECT_EQ(AsInt(soap::FieldOf(v, "LSPConflict")), i == 1 ? 1 : 0) << i;
    EXPECT_EQ(AsText(soap::FieldOf(v, "LSPStatus")), i == 1 ? "Malware" : "OK") << i;
  }
  EXPECT_TRUE(std::get<soap::Array>(client->Call("checkLSPs", {LSPs({}), std::int32_t{0}}).v)
                  .items.empty());
  EXPECT_EQ(AsText(client->Call("checkLSPs2", {LSPs({"Good LSP"}), std::int32_t{1}})), "OK");

  const auto& contract = soap::Contract();
  soap::Array installed{&contract.ArrayOf("ctInstalledLSPs"), {}};
  soap::Object lsp = soap::MakeObject(contract.Complex("ctInstalledLSP"));
  soap::FieldOf(lsp, "LSPName") = std::string("Bad LSP");
  soap::FieldOf(lsp, "LSPDescription") = std::string("C:\\lsp\\bad.dll");
  installed.items.emplace_back(std::move(lsp));
  EXPECT_EQ(AsText(client->Call("addClientLSPs", {std::int32_t{4711}, installed, std::int32_t{1},
                                                  "entry 1\r\nentry 2", "layered <over>"})),
            "OK");

  const auto calls = Received();
  // calls[2], the checkLSPs2 call, is not inspected.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0]["args"],
            json::parse(R"([[{"LSPName":"Good LSP"},{"LSPName":"Bad LSP"},{"LSPName":"Good LSP"}],3])"));
  EXPECT_EQ(calls[0]["action"], "\"http://" OVSETUP_SCHEMA_HOST "/LSPs#checkLSPs\"");
  EXPECT_EQ(calls[1]["args"], json::parse("[[],0]"));
  EXPECT_EQ(calls[3]["args"],
            json::parse(R"([4711,[{"LSPName":"Bad LSP","LSPDescription":"C:\\lsp\\bad.dll"}],1,)"
                        R"("entry 1\r\nentry 2","layered <over>"])"));
}

// PHP's SoapClient calling the substitute service.
TEST(PhpClientToOurService, SevenOperationsAnswerAsPhpExpects) {
  ScratchDrive drive;
  ServiceProcess service;
  ServiceOptions options;
  // Maps one customer to one proxy, which is exactly what the getProxyServerList expectation below
  // reads back.
  options.extra = {"--proxy-list", "CUST-PHP=proxy.example:8080"};
  fs::create_directories(drive.outside() / "state");
  std::string error;
  ASSERT_TRUE(service.Start(OVSETUP_SERVICE_EXE, drive.outside() / "state", options, &error))
      << error;

  std::string command;
  // Builds a shell command: host assignments first, then the quoted interpreter and script, then
  // the service's base URL. client.php prints one JSON object keyed by scenario, each entry
  // holding result or fault.
  for (const auto& [name, value] : PhpHosts()) command += name + "='" + value + "' ";
  command += std::string("'") + OVSETUP_PHP + "' '" + (kPhpDir / "client.php").string() +
             "' http://127.0.0.1:" + std::to_string(service.http_port()) + "/";
  int status = 0;
  const std::string out = RunCapture(command, &status);
  ASSERT_EQ(status, 0) << out;
  const json r = json::parse(out);

  const json id = r["registerClient"]["result"];
  ASSERT_TRUE(id.is_number_integer()) << r.dump(2);
  EXPECT_GT(id.get<int>(), 0);
  // Registering the same machine again must return the first id.
  EXPECT_EQ(r["registerClientAgain"]["result"], id) << "the same machine keeps its id";
  EXPECT_TRUE(r["registerClientUnknownOperation"].contains("fault")) << r.dump(2);
  EXPECT_TRUE(r["registerDeployer"]["result"].is_number_integer()) << r.dump(2);
  EXPECT_EQ(r["addDataToQueue"]["result"], "OK") << r.dump(2);
  // An unknown client must get any answer other than "OK".
  EXPECT_NE(r["addDataToQueueUnknownClient"]["result"], "OK") << r.dump(2);
  EXPECT_EQ(r["getProxyServerList"]["result"],
            json::parse(R"({"proxyServerList": "proxy.example:8080", "errors": ""})"))
      << r.dump(2);
  const json verdicts = r["checkLSPs"]["result"];
  ASSERT_TRUE(verdicts.is_array()) << r.dump(2);
  ASSERT_EQ(verdicts.size(), 2u) << r.dump(2);
  EXPECT_EQ(verdicts[0]["LSPName"], "bfwebguard.dll");
  EXPECT_EQ(verdicts[0]["LSPStatus"], "Conflict");
  EXPECT_EQ(verdicts[0]["LSPConflict"], 1);
  EXPECT_EQ(verdicts[1]["LSPName"], "unknown-layer.dll");
  EXPECT_EQ(verdicts[1]["LSPStatus"], "Unknown");
  // Both verdicts, the unknown one included, must carry all six fields as PHP decoded them.
  for (const json& v : verdicts) {
    for (const char* field : {"LSPStatus", "LSPType", "LSPDescription", "LSPConflict",
                              "LSPWorkaround", "Error"}) {
      EXPECT_TRUE(v.contains(field)) << field << " in " << v.dump();
    }
  }
  // An empty array may come back to PHP as an array or as null, and both are accepted.
  EXPECT_TRUE(r["checkLSPsEmpty"]["result"].is_array() || r["checkLSPsEmpty"]["result"].is_null())
      << r.dump(2);
  // A conflict needs the user's attention: the address of the page to show.
  EXPECT_NE(r["checkLSPs2"]["result"].get<std::string>().find("/lspAttention.html"),
            std::string::npos)
      << r.dump(2);
  EXPECT_EQ(r["addClientLSPs"]["result"], "OK") << r.dump(2);

  // What PHP sent is what the service keeps.
  const std::string dump = service.RequestLog();
  // Finding the machine name and the offset-bearing timestamp in the service's request log shows
  // that PHP's values were kept as sent.
  EXPECT_NE(dump.find("PHP-MACHINE"), std::string::npos);
  EXPECT_NE(dump.find("2026-12-16T10:30:00.250+05:30"), std::string::npos);
}

}  // namespace
}  // namespace ovsetup::testing
