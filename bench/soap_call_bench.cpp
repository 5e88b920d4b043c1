// One registerClient call through the library's wrapper (a new client and
// connection per call, HTTPS to the loopback substitute service) beside
// libcurl POSTing the same envelope bytes with the same headers on a new
// connection each time, in the same run.
//
//   ovsetup_soap_call_bench [CALLS] [RUNS]     (200 calls, 3 runs by default)
//
// Prints each run's mean time per call, then the medians and their ratio
// (goal: ours at most 1.2 times libcurl's).
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host/host_platform.h"
#include "service/service_hosts.h"
#include "service/soap.h"
#include "service/soap_contract.h"
#include "service/uDaruZaziruProcs.h"
#include "tests/support/service_process.h"

namespace {

namespace fs = std::filesystem;
namespace host = ovsetup::platform::host;
namespace soap = ovsetup::service::soap;
using Clock = std::chrono::steady_clock;

// Reads the whole file as raw bytes; a file that cannot be opened inserts nothing and so yields an
// empty string.
std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Takes the samples by value so sorting leaves the caller's vectors in run order. Picks index
// size/2, so an even count gives the upper middle value: four samples give the third smallest. The
// vector must not be empty, which the runs check in main ensures.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// libcurl write callback: appends size*count bytes to the std::string given through
// CURLOPT_WRITEDATA and returns that same count, which tells libcurl every byte was taken.
// Returning less would make libcurl abort the transfer.
std::size_t Collect(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi gives 0 for text that is not a number, so the range check below rejects it with the usage
  // line and exit code 2.
  const int calls = argc > 1 ? std::atoi(argv[1]) : 200;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  if (calls <= 0 || calls > 100000 || runs <= 0 || runs > 20) {
    std::fprintf(stderr, "usage: %s [CALLS 1-100000] [RUNS 1-20]\n", argv[0]);
    return 2;
  }
  const fs::path certs = OVSETUP_TEST_CERTS_DIR;
  // The process id keeps concurrent runs in separate folders. Removing the folder first drops
  // anything left by an earlier run that had the same id.
  const fs::path work = fs::temp_directory_path() / ("ovsetup-soap-bench-" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work / "state");
  fs::create_directories(work / "C");

  ovsetup::testing::ServiceProcess service;
  ovsetup::testing::ServiceOptions options;
  // HTTPS only: plain HTTP is switched off, and the service is given the test certificate and its
  // key from the certs folder.
  options.http = false;
  options.cert = certs / "good.pem";
  options.key = certs / "good.key";
  std::string error;
  if (!service.Start(OVSETUP_SERVICE_EXE, work / "state", options, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // The port is read only after Start succeeded. Both clients below use it.
  const std::string port = std::to_string(service.https_port());
  const std::string data_host(ovsetup::service::DataServiceHost());

  host::Machine machine;
  if (!host::ParseMachine(host::DefaultMachineText(), work, &machine, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  // Drive C: of the simulated machine is the work folder's C subfolder.
  machine.drives['C'] = work / "C";
  // Routes the data host at port 443 to the service's loopback port. The wrapper keeps using the
  // data host name while its connection lands on the local service.
  machine.document["network"] = {
      {"offline", false},
      {"routes", {{{"host", data_host}, {"port", 443}, {"to", "127.0.0.1:" + port}}}}};
  // The test CA is the only trusted root, so the service's certificate chain can verify against
  // it.
  machine.document["trusted_roots"] = {ReadText(certs / "ca.pem")};
  // The machine is moved into the platform and must not be used after this line.
  host::HostPlatform os(std::move(machine), host::StandardErrorPorts());
  ovsetup::installer::ModuleState module;
  module.Unattended = true;

  // The bytes our client sends, for libcurl to send as they are.
  const auto& port_type = soap::Contract().Port(soap::kRegisterClientPort);
  const auto* operation = port_type.Find("registerClient");
  const std::vector<soap::Value> arguments = {"BENCH-CUSTOMER", "BENCH-PC"};
  // Built from the same contract port, operation and arguments as the wrapper call below, so
  // libcurl posts the same envelope bytes.
  const std::string envelope = soap::BuildRequest(port_type, *operation, arguments);
  const std::string url = "https://" + data_host + ":" + port + "/registerClient.php";
  const std::string resolve = data_host + ":" + port + ":127.0.0.1";
  const std::string action = "SOAPAction: \"" + port_type.SoapAction(*operation) + "\"";

  // Called once before any easy handle is made, and paired with curl_global_cleanup at the end.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  std::vector<double> ours, theirs;
  // Each run times the wrapper first and then libcurl, so both sides of a run see the same service
  // and system state.
  for (int run = 0; run < runs; ++run) {
    auto start = Clock::now();
    for (int i = 0; i < calls; ++i) {
      std::int32_t id = -1;
      std::string text;
      // Every wrapper call is bracketed by BeginCall and EndCall. EndCall's result is ignored.
      if (!os.BeginCall(&error)) return 1;
      const bool ok = ovsetup::service::RegisterClientMachine(os, module, "BENCH-CUSTOMER",
                                                              "BENCH-PC", id, text);
      (void)os.EndCall(&error);
      // A call counts only when it succeeds and hands back a positive client id.
      if (!ok || id <= 0) {
        std::fprintf(stderr, "registerClient failed: %s\n", text.c_str());
        return 1;
      }
    }
    // Mean microseconds per call: the loop's elapsed time divided by calls.
    ours.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls);

    // The lists are built outside the timed loop and freed only after it. libcurl keeps the
    // pointers it was given, so the lists must outlive every handle that uses them.
    curl_slist* resolved = curl_slist_append(nullptr, resolve.c_str());
    curl_slist* headers = curl_slist_append(nullptr, action.c_str());
    headers = curl_slist_append(headers, "Content-Type: text/xml");
    headers = curl_slist_append(headers, "Accept: text/xml");
    const std::string ca = (certs / "ca.pem").string();
    start = Clock::now();
    for (int i = 0; i < calls; ++i) {
      // A new easy handle for each call, so no connection is reused, matching the wrapper's new
      // client per call.
      CURL* curl = curl_easy_init();
      std::string body;
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_RESOLVE, resolved);
      curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
      curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(curl, CURLOPT_USERAGENT, "Borland SOAP 1.1");
      // CURLOPT_POSTFIELDS does not copy the bytes, so envelope must stay alive through
      // curl_easy_perform. The explicit size means libcurl does not measure the body with strlen.
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, envelope.data());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(envelope.size()));
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, Collect);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
      const CURLcode rc = curl_easy_perform(curl);
      long status = 0;
      // status stays 0 when no HTTP response arrived.
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
      curl_easy_cleanup(curl);
      // A POST counts only with transport success, HTTP 200, and a body that names the response
      // element.
      if (rc != CURLE_OK || status != 200 || body.find("registerClientResponse") == std::string::npos) {
        std::fprintf(stderr, "libcurl POST failed: %s (%ld)\n", curl_easy_strerror(rc), status);
        return 1;
      }
    }
    theirs.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls);
    curl_slist_free_all(headers);
    curl_slist_free_all(resolved);
    std::printf("run %d: RegisterClientMachine %.0f us/call, libcurl POST %.0f us/call\n", run + 1,
                ours.back(), theirs.back());
  }
  // Above 1 means the wrapper is slower. For example, 1200 us against 1000 us gives 1.20, which
  // still meets the goal.
  const double ratio = Median(ours) / Median(theirs);
  std::printf("registerClient over loopback HTTPS, %d calls: %.0f us, libcurl %.0f us (medians of %d)\n",
              calls, Median(ours), Median(theirs), runs);
  std::printf("time over libcurl's: %.2f (goal <= 1.20) %s\n", ratio, ratio <= 1.2 ? "met" : "missed");
  fs::remove_all(work);
  curl_global_cleanup();
  return 0;
}
