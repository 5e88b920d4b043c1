// The SOAP pages of the program over loopback HTTP and HTTPS, as an
// installer reaches them: raw RPC/encoded requests, the answers read back,
// and the state they leave as dump shows it.
#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "outside/service/tests/http_client.h"
#include "outside/service/tests/scratch_dir.h"
#include "outside/service/tests/service_process.h"
#include "outside/service/tests/xml_query.h"
#include "service/soap_contract.h"

namespace ovsetup::service {
namespace {

namespace fs = std::filesystem;
using testing::Client;
using testing::Reply;
using testing::Request;
using testing::ScratchDir;
using testing::ServiceProcess;
using testing::Written;

using testing::kCerts;

// Builds one RPC/encoded parameter typed xsd:string, with the value pasted in unchanged, so
// callers escape markup themselves (the data parameter below sends &lt; for <); Str("customerNo",
// "X") gives <customerNo xsi:type="xsd:string">X</customerNo>.
std::string Str(const std::string& name, const std::string& value) {
  return "<" + name + " xsi:type=\"xsd:string\">" + value + "</" + name + ">";
}
// Same shape as Str, typed xsd:int, with the number written by std::to_string.
std::string Int(const std::string& name, int value) {
  return "<" + name + " xsi:type=\"xsd:int\">" + std::to_string(value) + "</" + name + ">";
}

// The namespace every envelope from Call binds to the NS2 prefix, taken from the contract's ctLSP
// type so that the NS2-typed multi-ref items resolve.
std::string LspNamespace() {
  return soap::Contract().Complex("ctLSP").xml_namespace;
}

// An array parameter LSPs of `type` items sent as multi-refs, with its
// count; the refs go after the operation element.
struct LspArgs {
  // params goes inside the operation element and holds the array plus its LSPCount; refs holds the
  // referenced items and goes after the operation element.
  std::string params, refs;
};
// Item i refers to id i+1, so ids start at 1. Two fields give hrefs #1 and #2, refs with id 1 and
// 2, arrayType NS2:type[2] and LSPCount 2. An empty vector gives an array [0] with no items and a
// count of 0.
LspArgs Lsps(const std::string& type, const std::vector<std::string>& fields) {
  LspArgs out;
  std::string items;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const std::string id = std::to_string(i + 1);
    items += "<item href=\"#" + id + "\"/>";
    out.refs += "<NS2:" + type + " id=\"" + id + "\" xsi:type=\"NS2:" + type + "\">" + fields[i] +
                "</NS2:" + type + ">";
  }
  out.params = "<LSPs xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"NS2:" + type + "[" +
               std::to_string(fields.size()) + "]\">" + items + "</LSPs>" +
               Int("LSPCount", static_cast<int>(fields.size()));
  return out;
}

// Every service a test starts points at the same state folder inside that test's scratch folder,
// so a restarted service sees what an earlier one stored; client_ keeps connections open between
// fetches.
class SoapServiceTest : public ::testing::Test {
 protected:
  // Both listeners bind port 0, so the system picks free ports; the tests read them back through
  // http_port and https_port. Extra arguments follow the defaults. A failed start only adds a
  // failure, and the service is still returned.
  ServiceProcess& Start(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"--listen",     "127.0.0.1:0",
                                     "--listen-tls", "127.0.0.1:0",
                                     "--cert",       kCerts + "/good.pem",
                                     "--key",        kCerts + "/good.key",
                                     "--state",      (dir_ / "state").string()};
    args.insert(args.end(), extra.begin(), extra.end());
    // The unique_ptr keeps the process object's address fixed when services_ grows, so references
    // returned to earlier callers stay valid for the whole test.
    auto& service = services_.emplace_back(std::make_unique<ServiceProcess>());
    std::string failure;
    fs::create_directories(dir_ / "logs");
    // Numbered by how many services the test has started, so a restart writes a new stderr file
    // instead of the first one's.
    const fs::path err = dir_ / "logs" / ("service" + std::to_string(services_.size()) + ".err");
    if (!service->Start(args, err, failure)) ADD_FAILURE() << failure;
    return *service;
  }

  // Closes the client's kept connections before stopping the process, and passes on what
  // ServiceProcess::Stop returns; the tests expect 0.
  int Stop(ServiceProcess& s) {
    client_.CloseConnections();
    return s.Stop();
  }

  // A request to https://HOST/path reaching the service's TLS port.
  Request Https(const ServiceProcess& s, const std::string& path, const std::string& host) {
    Request r;
    r.url = "https://" + host + path;
    // libcurl's connect-to form HOST:443:ADDR:PORT: the URL keeps the test host name, so the
    // certificate is checked against that name and ca.pem, while the connection goes to the
    // loopback TLS port.
    r.connect_to = host + ":443:127.0.0.1:" + std::to_string(s.https_port());
    r.ca_file = kCerts + "/ca.pem";
    return r;
  }

  // A call of `op` of `port` to its page, as the library sends it: POST
  // text/xml with the port's action, over https to `host` (plain http to
  // the loopback port when `host` is empty).
  Reply Call(const ServiceProcess& s, std::string_view port, const std::string& page,
             const std::string& op, const std::string& params, const std::string& refs = "",
             const std::string& host = "data.ovsetup.test") {
    // Looks the port up in the same contract the service answers from, for its action and
    // interface namespace.
    const soap::PortType& p = soap::Contract().Port(port);
    Request r;
    if (host.empty()) {
      r.url = "http://127.0.0.1:" + std::to_string(s.http_port()) + "/" + page + ".php";
    } else {
      r = Https(s, "/" + page + ".php", host);
    }
    // A name the port does not have (the nosuch fault case) leaves operation null, and SOAPAction
    // falls back to the bare name so the call can still be sent. If two operations share a name,
    // the last one wins.
    const soap::Operation* operation = nullptr;
    for (const auto& o : p.operations) {
      if (o.name == op) operation = &o;
    }
    r.headers = {"Content-Type: text/xml", "Accept: text/xml", "User-Agent: Borland SOAP 1.1",
                 "SOAPAction: \"" + (operation ? p.SoapAction(*operation) : op) + "\""};
    // The operation element, in the port's interface namespace as NS1, wraps the parameters;
    // multi-ref items follow it as siblings inside Body.
    r.body =
        "<?xml version=\"1.0\"?>"
        "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
        " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
        " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
        " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">"
        "<SOAP-ENV:Body SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\""
        " xmlns:NS2=\"" +
        LspNamespace() +
        "\">"
        "<NS1:" +
        op + " xmlns:NS1=\"" + p.interface_namespace + "\">" + params + "</NS1:" + op + ">" + refs +
        "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
    return client_.Fetch(r);
  }

  // The EXPECTs do not stop the test, so a failed reply still gets parsed. The path reads the
  // return child of Body's first element, which is the operation's response element.
  static std::string Returned(const Reply& reply) {
    EXPECT_EQ(reply.code, CURLE_OK) << reply.error;
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.Header("content-type"), "text/xml; charset=utf-8");
    return Written(reply.body).Text("/env:Envelope/env:Body/*[1]/return");
  }

  // std::stoi throws if the returned text is not a number, for example when the reply was a fault.
  int Register(const ServiceProcess& s, const std::string& customer, const std::string& machine) {
    return std::stoi(Returned(Call(s, soap::kRegisterClientPort, "registerClient", "registerClient",
                                   Str("customerNo", customer) + Str("machineName", machine))));
  }

  // Runs the program's dump command on the same state folder, from the scratch folder, while a
  // service may still hold it open.
  testing::ProgramRun Dump(bool json) {
    std::vector<std::string> args = {"dump", "--state", (dir_ / "state").string()};
    if (json) args.push_back("--json");
    return testing::RunProgram(args, dir_.path());
  }

  ScratchDir dir_;
  Client client_;
  // Declared last, so the service processes are destroyed before client_ and dir_.
  std::vector<std::unique_ptr<ServiceProcess>> services_;
};

TEST_F(SoapServiceTest, AnInstallsCallsAnsweredAndShownByDump) {
  // The proxy list option gives this customer's list, which getProxyServerList answers and dump
  // shows under proxy-list.
  ServiceProcess& s = Start({"--proxy-list", "ACME=proxy1:8080;proxy2:3128"});
  EXPECT_EQ(Register(s, "ACME", "PC-1"), 1);
  EXPECT_EQ(Returned(Call(s, soap::kDeploymentQueuePort, "deploymentQueue", "registerDeployer",
                          Str("customerNo", "ACME") + Str("machineName", "PC-1"))),
            "1");
  // The data text is escaped inside an xsd:string, and dump shows it unescaped. The clienttime
  // carries its own offset, which dump keeps as sent.
  EXPECT_EQ(Returned(Call(s, soap::kDataQueuePort, "addDataToQueue", "addDataToQueue",
                          Int("clientid", 1) + Int("datatype", 4) +
                              Str("data",
                                  "&lt;profiles&gt;&lt;profile user=\"ann\" "
                                  "domain=\"PC-1\"/&gt;&lt;/profiles&gt;") +
                              "<clienttime xsi:type=\"xsd:dateTime\">"
                              "2024-05-01T12:00:00.000+05:30</clienttime>")),
            "OK");

  // Sent over https under a third host name, so one service answers all of them on its TLS port.
  const Reply proxies = Call(s, soap::kGetSettingsPort, "getSettings", "getProxyServerList",
                             Int("clientid", 1), "", "settings.ovsetup.test");
  ASSERT_EQ(proxies.status, 200) << proxies.body;
  const Written list(proxies.body);
  // The return element is only an href to a multi-ref object, so the path finds the element whose
  // id equals that href without its '#'.
  EXPECT_EQ(list.Text("//*[@id=substring-after(//return/@href, '#')]/proxyServerList"),
            "proxy1:8080;proxy2:3128");

  // The provider check goes to the production page over plain HTTP.
  const LspArgs check = Lsps("ctLSP", {Str("LSPName", "bfwebguard.dll")});
  // The empty host sends the call over plain http to the loopback port.
  const Reply verdicts =
      Call(s, soap::kCheckLSPsPort, "checkLSPs", "checkLSPs", check.params, check.refs, "");
  ASSERT_EQ(verdicts.status, 200) << verdicts.body;
  // Verdicts come back as multi-ref items too; the single item sent is answered by id 1.
  EXPECT_EQ(Written(verdicts.body).Text("//*[@id='1']/LSPStatus"), "Conflict");
  // checkLSPs2 answers with a page URL whose host is the one the request reached; the library test
  // gets data.ovsetup.test for the same call.
  const std::string page = Returned(Call(s, soap::kCheckLSPsPort, "checkLSPs", "checkLSPs2",
                                         check.params, check.refs, "service.ovsetup.test"));
  EXPECT_EQ(page, "https://service.ovsetup.test/lspAttention.html");
  // The page must carry both quoted continue and cancel URLs.
  const Reply html = client_.Fetch(Https(s, "/lspAttention.html", "service.ovsetup.test"));
  EXPECT_EQ(html.status, 200);
  EXPECT_EQ(html.Header("content-type"), "text/html; charset=utf-8");
  EXPECT_NE(html.body.find("\"http://continue/\""), std::string::npos);
  EXPECT_NE(html.body.find("\"http://cancel/\""), std::string::npos);

  // Installed providers use ctInstalledLSP, which carries a description as well as the name.
  // AllEntries is escaped markup, just as data was.
  const LspArgs installed =
      Lsps("ctInstalledLSP", {Str("LSPName", "x.dll") + Str("LSPDescription", "X")});
  EXPECT_EQ(Returned(Call(s, soap::kCheckLSPsPort, "checkLSPs", "addClientLSPs",
                          Int("clientid", 1) + installed.params +
                              Str("AllEntries", "&lt;catalogue/&gt;") + Str("LayeredOver", "1001"),
                          installed.refs, "")),
            "OK");

  // Read while the service runs.
  const auto text = Dump(false);
  ASSERT_EQ(text.exit_code, 0) << text.err;
  // Each fragment must appear somewhere in the text dump. A leading or trailing newline pins the
  // start or end of a record, and fragments stop before registered= and received= because those
  // times change from run to run.
  for (const char* line :
       {"\nclient 1 customer=\"ACME\" machine=\"PC-1\" registered=",
        "\ndeployer 1 customer=\"ACME\" machine=\"PC-1\" registered=",
        "\ndata client=1 type=4 client-time=\"2024-05-01T12:00:00.000+05:30\" received=",
        " data=\"<profiles><profile user=\\\"ann\\\" domain=\\\"PC-1\\\"/></profiles>\"\n",
        "\nproxy-list customer=\"ACME\" list=\"proxy1:8080;proxy2:3128\"\n",
        "\nlsp-report client=1 received=",
        " count=1 lsps=[\"x.dll\"=\"X\"]"
        " all-entries=\"<catalogue/>\" layered-over=\"1001\"\n"}) {
    EXPECT_NE(text.out.find(line), std::string::npos) << line << "\nin:\n" << text.out;
  }
  // The eight requests are the eight fetches above: register, registerDeployer, addDataToQueue,
  // getProxyServerList, checkLSPs, checkLSPs2, the html page and addClientLSPs.
  const auto json = Dump(true);
  ASSERT_EQ(json.exit_code, 0) << json.err;
  // Parsing without exceptions turns bad output into a discarded value, so the is_object check
  // fails with the raw text shown.
  const nlohmann::json doc = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << json.out;
  EXPECT_EQ(doc["clients"].size(), 1u);
  EXPECT_EQ(doc["queued_data"][0]["type"], 4);
  EXPECT_EQ(doc["lsp_reports"][0]["lsps"][0]["description"], "X");
  EXPECT_EQ(doc["requests"].size(), 8u);
  EXPECT_EQ(Stop(s), 0) << s.err();
}

// The same state folder serves both runs. After the restart, PC-2 gets its old id 2 back, a new
// machine gets the next id, 3, and pc-1 matches PC-1 whatever its case.
TEST_F(SoapServiceTest, IdsStayAcrossRestarts) {
  {
    ServiceProcess& s = Start();
    EXPECT_EQ(Register(s, "ACME", "PC-1"), 1);
    EXPECT_EQ(Register(s, "ACME", "PC-2"), 2);
    EXPECT_EQ(Stop(s), 0) << s.err();
  }
  ServiceProcess& again = Start();
  EXPECT_EQ(Register(again, "ACME", "PC-2"), 2);
  EXPECT_EQ(Register(again, "ACME", "PC-3"), 3);
  EXPECT_EQ(Register(again, "ACME", "pc-1"), 1);
  EXPECT_EQ(Stop(again), 0) << again.err();
}

TEST_F(SoapServiceTest, FaultsGoOutWith500AndTheConnectionGoesOn) {
  ServiceProcess& s = Start();
  ASSERT_EQ(Register(s, "ACME", "PC-1"), 1);
  // says is a prefix of the fault string: find must return 0.
  const struct {
    std::string op, params, code, says;
  } cases[] = {
      {"registerClient", Str("customerNo", ""), "SOAP-ENV:Client",
       "The parameter machineName of registerClient is missing"},
      {"registerClient", Str("customerNo", "") + Str("machineName", "PC"), "SOAP-ENV:Client",
       "registerClient: the customer number is empty"},
      {"getRedirectDomain", Str("customerNo", "ACME"), "SOAP-ENV:Server",
       "getRedirectDomain is not offered by this service"},
      {"nosuch", "", "SOAP-ENV:Client", "registerClientPortType has no operation nosuch"},
  };
  // Every case goes to the registerClient page, so getRedirectDomain is an operation of the port
  // that this service does not serve (a Server fault), while nosuch is unknown to the port (a
  // Client fault).
  for (const auto& c : cases) {
    const Reply r = Call(s, soap::kRegisterClientPort, "registerClient", c.op, c.params);
    ASSERT_EQ(r.code, CURLE_OK) << r.error;
    EXPECT_EQ(r.status, 500) << c.op;
    EXPECT_EQ(r.Header("content-type"), "text/xml; charset=utf-8");
    const Written w(r.body);
    EXPECT_EQ(w.Text("//env:Fault/faultcode"), c.code) << r.body;
    EXPECT_EQ(w.Text("//env:Fault/faultstring").find(c.says), 0u) << r.body;
    // new_connections 0 means each fault came back on the connection already opened by the
    // Register above.
    EXPECT_EQ(r.new_connections, 0) << c.op;  // the fault left the connection usable
  }
  // Only a content type is sent, with no SOAPAction.
  Request garbage = Https(s, "/registerClient.php", "data.ovsetup.test");
  garbage.headers = {"Content-Type: text/xml"};
  // The explicit length of 22 keeps the NUL and 0xff bytes; building from the char pointer alone
  // would stop at the NUL.
  garbage.body = std::string("<SOAP-ENV:Envelope\x00\xff<<", 22);
  const Reply r = client_.Fetch(garbage);
  EXPECT_EQ(r.status, 500);
  // The fault is read without the env prefix, so only the fault string's text is matched here.
  EXPECT_NE(Written(r.body).Text("//faultstring").find("not a well-formed XML document"),
            std::string::npos)
      << r.body;
  // After the bad requests, the same machine still registers with its id 1.
  EXPECT_EQ(Register(s, "ACME", "PC-1"), 1);
  EXPECT_EQ(Stop(s), 0) << s.err();
}

// The library's own request builder and response reader against the
// service: what one writes the other reads, for each called operation and
// for a fault.
class LibraryMessages : public SoapServiceTest {
 protected:
  // Builds the body with soap::BuildRequest and reads the answer with soap::ReadResponse, both for
  // the same contract operation, always over https to data.ovsetup.test. expected_status lets the
  // fault case expect 500; ReadResponse then throws, as the test below catches. An unknown name
  // records a failure and returns an empty Value.
  soap::Value Exchange(const ServiceProcess& s, std::string_view port_name, const std::string& page,
                       const std::string& op_name, const std::vector<soap::Value>& args,
                       int expected_status = 200) {
    const soap::PortType& port = soap::Contract().Port(port_name);
    const soap::Operation* op = port.Find(op_name);
    EXPECT_TRUE(op) << op_name;
    if (!op) return {};
    Request r = Https(s, "/" + page + ".php", "data.ovsetup.test");
    r.headers = {"Content-Type: text/xml", "Accept: text/xml", "User-Agent: Borland SOAP 1.1",
                 "SOAPAction: \"" + port.SoapAction(*op) + "\""};
    r.body = soap::BuildRequest(port, *op, args);
    const Reply reply = client_.Fetch(r);
    EXPECT_EQ(reply.code, CURLE_OK) << reply.error;
    EXPECT_EQ(reply.status, expected_status) << reply.body;
    return soap::ReadResponse(reply.body, *op);
  }

  // On a variant of another kind, this records a failure and returns a value-initialised T, so the
  // test goes on.
  template <typename T>
  static T As(const soap::Value& v) {
    const T* p = std::get_if<T>(&v.v);
    EXPECT_TRUE(p) << "a value of another kind";
    return p ? *p : T{};
  }

  // Builds an array of the contract's named array type, with one object of its element type per
  // name. A description is set only for indices that have one, and no names give an empty array.
  static soap::Array Providers(const std::string& array, const std::vector<std::string>& names,
                               const std::vector<std::string>& descriptions = {}) {
    const soap::ArrayType& type = soap::Contract().ArrayOf(array);
    soap::Array out{&type, {}};
    for (std::size_t i = 0; i < names.size(); ++i) {
      soap::Object lsp = soap::MakeObject(*type.element.complex);
      soap::FieldOf(lsp, "LSPName") = names[i];
      if (i < descriptions.size()) soap::FieldOf(lsp, "LSPDescription") = descriptions[i];
      out.items.emplace_back(std::move(lsp));
    }
    return out;
  }
};

TEST_F(LibraryMessages, EachCalledOperationAnsweredAsTheLibraryReadsIt) {
  ServiceProcess& s = Start({"--proxy-list", "ACME=proxy1:8080"});
  using soap::Value;
  EXPECT_EQ(As<std::int32_t>(Exchange(s, soap::kRegisterClientPort, "registerClient",
                                      "registerClient", {Value("ACME"), Value("PC-1")})),
            1);
  EXPECT_EQ(As<std::int32_t>(Exchange(s, soap::kDeploymentQueuePort, "deploymentQueue",
                                      "registerDeployer", {Value("ACME"), Value("PC-1")})),
            1);
  // The last two members give the +05:30 offset that the JSON dump shows back below.
  soap::DateTime when{2024, 5, 1, 12, 0, 0, 0, 5, 30};
  EXPECT_EQ(As<std::string>(Exchange(s, soap::kDataQueuePort, "addDataToQueue", "addDataToQueue",
                                     {Value(std::int32_t{1}), Value(std::int32_t{4}),
                                      Value("<profiles/>"), Value(when)})),
            "OK");

  const auto proxies = As<soap::Object>(Exchange(s, soap::kGetSettingsPort, "getSettings",
                                                 "getProxyServerList", {Value(std::int32_t{1})}));
  // The settings answer is an object; errors comes back as an empty string.
  EXPECT_EQ(As<std::string>(soap::FieldOf(proxies, "proxyServerList")), "proxy1:8080");
  EXPECT_EQ(As<std::string>(soap::FieldOf(proxies, "errors")), "");

  // One name with a recorded conflict and one unknown name; the verdicts come back in the order
  // sent.
  const soap::Array check = Providers("ctLSPs", {"hvhttpscan.dll", "other.dll"});
  const auto verdicts = As<soap::Array>(Exchange(s, soap::kCheckLSPsPort, "checkLSPs", "checkLSPs",
                                                 {Value(check), Value(std::int32_t{2})}));
  ASSERT_EQ(verdicts.items.size(), 2u);
  const auto first = As<soap::Object>(verdicts.items[0]);
  EXPECT_EQ(As<std::string>(soap::FieldOf(first, "LSPName")), "hvhttpscan.dll");
  EXPECT_EQ(As<std::string>(soap::FieldOf(first, "LSPStatus")), "Conflict");
  EXPECT_EQ(As<std::int32_t>(soap::FieldOf(first, "LSPConflict")), 1);
  EXPECT_EQ(As<std::string>(soap::FieldOf(As<soap::Object>(verdicts.items[1]), "LSPStatus")),
            "Unknown");
  EXPECT_EQ(As<std::string>(Exchange(s, soap::kCheckLSPsPort, "checkLSPs", "checkLSPs2",
                                     {Value(check), Value(std::int32_t{2})})),
            "https://data.ovsetup.test/lspAttention.html");
  // An empty array with count 0 gets an empty verdict array, not a fault.
  const auto none =
      As<soap::Array>(Exchange(s, soap::kCheckLSPsPort, "checkLSPs", "checkLSPs",
                               {Value(Providers("ctLSPs", {})), Value(std::int32_t{0})}));
  EXPECT_TRUE(none.items.empty());

  // Arguments in order: client id, installed providers, their count, all entries, layered-over.
  EXPECT_EQ(As<std::string>(Exchange(
                s, soap::kCheckLSPsPort, "checkLSPs", "addClientLSPs",
                {Value(std::int32_t{1}), Value(Providers("ctInstalledLSPs", {"x.dll"}, {"X"})),
                 Value(std::int32_t{1}), Value("<catalogue/>"), Value("1001")})),
            "OK");

  const auto json = Dump(true);
  const nlohmann::json doc = nlohmann::json::parse(json.out, nullptr, false);
  ASSERT_TRUE(doc.is_object()) << json.out;
  EXPECT_EQ(doc["queued_data"][0]["client_time"], "2024-05-01T12:00:00.000+05:30");
  EXPECT_EQ(doc["lsp_reports"][0]["lsps"][0]["description"], "X");

  // getRedirectDomain sent to the registerClient page brings a 500 Server fault. ReadResponse
  // throws ERemotableException with the fault string as what(); if nothing is thrown, the test
  // fails.
  try {
    (void)Exchange(s, soap::kRegisterClientPort, "registerClient", "getRedirectDomain",
                   {Value("ACME")}, 500);
    ADD_FAILURE() << "no fault";
  } catch (const soap::ERemotableException& e) {
    EXPECT_STREQ(e.what(), "getRedirectDomain is not offered by this service");
    EXPECT_EQ(e.FaultCode, "SOAP-ENV:Server");
  }
  EXPECT_EQ(Stop(s), 0) << s.err();
}

}  // namespace
}  // namespace ovsetup::service
