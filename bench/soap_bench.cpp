// One SOAP envelope built and one parsed, without the network: a
// registerClient-shaped call (two strings in, an int out) and a
// checkLSPs-shaped one (an array of 10 complex values in, 10 out by
// reference). Goal: build and parse of one envelope under 20 µs.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "installer/xml_reader.h"
#include "service/soap.h"

namespace {

using namespace ovsetup::service::soap;

// A port type with one operation, registerClient, taking customerNo and machineName as strings and
// returning an int. operations[0] below refers to it.
const PortType kRegister{"registerClientPortType",
                         "http://service.ovsetup.test/registerClient",
                         "http://service.ovsetup.test/registerClient.php/registerClient",
                         "ISO-8859-1",
                         {{"registerClient",
                           {{"customerNo", {Kind::kString}}, {"machineName", {Kind::kString}}},
                           {Kind::kInt}}}};

// kLSP has a single string field. kChecked has seven fields, of which only LSPConflict is an int.
const ComplexType kLSP{"ctLSP", "http://schemas.ovsetup.test/LSPs", {{"LSPName", {Kind::kString}}}};
const ComplexType kChecked{"ctCheckedLSP",
                           "http://schemas.ovsetup.test/LSPs",
                           {{"LSPName", {Kind::kString}},
                            {"LSPStatus", {Kind::kString}},
                            {"LSPType", {Kind::kString}},
                            {"LSPDescription", {Kind::kString}},
                            {"LSPConflict", {Kind::kInt}},
                            {"LSPWorkaround", {Kind::kString}},
                            {"Error", {Kind::kString}}}};
// The array types point to the complex types above. These are namespace-scope constants, so the
// pointers stay valid for the whole run.
const ArrayType kLSPs{"ctLSPs", "http://schemas.ovsetup.test/LSPs", {Kind::kComplex, &kLSP}};
const ArrayType kCheckedLSPs{"ctCheckedLSPs", "http://schemas.ovsetup.test/LSPs",
                             {Kind::kComplex, &kChecked}};
// checkLSPs takes an array of ctLSP and returns an array of ctCheckedLSP. The return kind is an
// array, which the response below must satisfy.
const PortType kCheck{"checkLSPsPortType",
                      "http://schemas.ovsetup.test/LSPs",
                      "",
                      "ISO-8859-1",
                      {{"checkLSPs",
                        {{"LSPs", {Kind::kArray, nullptr, &kLSPs}}},
                        {Kind::kArray, nullptr, &kCheckedLSPs}}}};

// The start shared by every response below. It binds ns1 to the LSPs namespace, which the response
// elements use.
constexpr const char* kEnvelopeStart =
    R"(<?xml version="1.0" encoding="UTF-8"?>)"
    R"(<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/")"
    R"( xmlns:xsd="http://www.w3.org/2001/XMLSchema")"
    R"( xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance")"
    R"( xmlns:SOAP-ENC="http://schemas.xmlsoap.org/soap/encoding/")"
    R"( xmlns:ns1="http://schemas.ovsetup.test/LSPs")"
    R"( SOAP-ENV:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><SOAP-ENV:Body>)";

void RegisterClient(benchmark::State& state) {
  const Operation& op = kRegister.operations[0];
  const std::vector<Value> args = {"CUST-0001-XYZ", "WORKSTATION-17"};
  // The response is built once, so the loop times only BuildRequest and ReadResponse.
  const std::string response =
      std::string(kEnvelopeStart) +
      R"(<ns1:registerClientResponse><return xsi:type="xsd:int">4711</return>)"
      R"(</ns1:registerClientResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>)";
  for (auto _ : state) {
    std::string request = BuildRequest(kRegister, op, args);
    benchmark::DoNotOptimize(request);
    Value v = ReadResponse(response, op);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(RegisterClient);

// The checkLSPs call's arguments and a response to it.
struct CheckLSPsFixture {
  // A reference into kCheck, which lives for the whole program, so it never dangles.
  const Operation& op = kCheck.operations[0];
  std::vector<Value> args;
  std::string response;

  CheckLSPsFixture() {
    // The argument is one array of ten ctLSP objects, each with only LSPName set.
    Array lsps{&kLSPs, {}};
    for (int k = 0; k < 10; ++k) {
      Object o = MakeObject(kLSP);
      FieldOf(o, "LSPName") = "Provider number " + std::to_string(k);
      lsps.items.emplace_back(std::move(o));
    }
    args = {lsps};
    // The response uses SOAP encoding's multi-references. The return array holds only hrefs, and
    // the values follow the response element, so the reader must resolve all ten.
    response = std::string(kEnvelopeStart) +
               R"(<ns1:checkLSPsResponse><return xsi:type="SOAP-ENC:Array")"
               R"( SOAP-ENC:arrayType="ns1:ctCheckedLSP[10]">)";
    // For k = 3 this appends <item href="#3"/>, which resolves to the element with id="3" appended
    // below.
    for (int k = 1; k <= 10; ++k) response += "<item href=\"#" + std::to_string(k) + "\"/>";
    response += "</return></ns1:checkLSPsResponse>";
    for (int k = 1; k <= 10; ++k) {
      response += "<ns1:ctCheckedLSP id=\"" + std::to_string(k) +
                  "\" xsi:type=\"ns1:ctCheckedLSP\">"
                  "<LSPName xsi:type=\"xsd:string\">Provider number " + std::to_string(k) +
                  "</LSPName><LSPStatus xsi:type=\"xsd:string\">known</LSPStatus>"
                  "<LSPType xsi:type=\"xsd:string\">filter</LSPType>"
                  "<LSPDescription xsi:type=\"xsd:string\">A provider of the catalogue</LSPDescription>"
                  "<LSPConflict xsi:type=\"xsd:int\">0</LSPConflict>"
                  "<LSPWorkaround xsi:type=\"xsd:string\"></LSPWorkaround>"
                  "<Error xsi:type=\"xsd:string\"></Error></ns1:ctCheckedLSP>";
    }
    response += "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
  }
};

void CheckLSPs(benchmark::State& state) {
  const CheckLSPsFixture f;
  for (auto _ : state) {
    std::string request = BuildRequest(kCheck, f.op, f.args);
    benchmark::DoNotOptimize(request);
    Value v = ReadResponse(f.response, f.op);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(CheckLSPs);

// The two halves of the checkLSPs case apart, and the response's parse
// alone: what reading it costs beyond building the libxml2 tree.
void CheckLSPsBuild(benchmark::State& state) {
  const CheckLSPsFixture f;
  for (auto _ : state) {
    std::string request = BuildRequest(kCheck, f.op, f.args);
    benchmark::DoNotOptimize(request);
  }
}
BENCHMARK(CheckLSPsBuild);

void CheckLSPsRead(benchmark::State& state) {
  const CheckLSPsFixture f;
  for (auto _ : state) {
    Value v = ReadResponse(f.response, f.op);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(CheckLSPsRead);

void CheckLSPsParseOnly(benchmark::State& state) {
  const CheckLSPsFixture f;
  for (auto _ : state) {
    // Builds only the XML tree. CheckLSPsRead's time minus this one's is the cost of turning the
    // tree into values.
    auto doc = ovsetup::installer::ReadXmlDocument(f.response,
                                                   ovsetup::installer::XmlEncodingRule::kXml);
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(CheckLSPsParseOnly);

// The peak resident memory, in KiB, since the last reset.
long PeakResidentKiB() {
  // Reads whitespace-separated tokens. On "VmHWM:" it reads the next number; otherwise it skips to
  // the end of the line. It returns 0 if the key is never found.
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmHWM:") {
      long kib = 0;
      in >> kib;
      return kib;
    }
    // Skipping up to 1 MiB to the newline keeps the value of any other key from being read as a
    // key.
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

// A hostile checkLSPs answer: some 15 MB naming one verdict 900,000 times.
// Its refusal comes before any value is made, so the peak is the parse of
// the document alone; the counters give the document's size and how far
// the process's peak grew (goal: the parse's own, CheckLSPsParseOnly's
// tree for this document).
void ManyReferencesToOneValue(benchmark::State& state) {
  const Operation& op = kCheck.operations[0];
  // Each item is 17 bytes, so 900,000 of them make 15,300,000 bytes, about 14.6 MiB, all pointing
  // at the single element with id="1".
  std::string response = std::string(kEnvelopeStart) + "<ns1:checkLSPsResponse><return>";
  for (int k = 0; k < 900000; ++k) response += "<item href=\"#1\"/>";
  response += "</return></ns1:checkLSPsResponse><ns1:ctCheckedLSP id=\"1\"><LSPName>" +
              std::string(60, 'n') + "</LSPName></ns1:ctCheckedLSP></SOAP-ENV:Body>"
              "</SOAP-ENV:Envelope>";
  // On Linux, writing 5 to clear_refs resets the peak resident size, so `before` is the current
  // size rather than an earlier peak.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = PeakResidentKiB();
  // A Failure exception is the expected outcome and is swallowed. If a value is returned instead,
  // the run is marked as an error.
  for (auto _ : state) {
    try {
      Value v = ReadResponse(response, op);
      benchmark::DoNotOptimize(v);
      state.SkipWithError("the response was read");
    } catch (const ovsetup::installer::Failure&) {
    }
  }
  state.counters["document_MiB"] = static_cast<double>(response.size()) / (1 << 20);
  // The growth covers every iteration, measured from the reset taken before the loop.
  state.counters["peak_growth_MiB"] = static_cast<double>(PeakResidentKiB() - before) / 1024;
}
BENCHMARK(ManyReferencesToOneValue)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
