// The install data file's round trip (write install.dat holding a log of
// ten million bytes, read it back) beside the cipher work alone on the same
// document.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "installdata/install_data.h"
#include "installdata/stream.h"
#include "installdata/uEncryption.h"
#include "installer/xml_reader.h"
#include "bench/install_data_fixture.h"

namespace {

using namespace ovsetup;
using bench::Fixture;
using bench::TenMegabyteLog;

// Each benchmark gets its own Fixture, so "C:\OV" resolves to the fixture's temporary folder /OV.
void InstallDataRoundTrip(benchmark::State& state) {
  Fixture f;
  const auto lines = TenMegabyteLog();
  installdata::TInstallVars vars{"Orvalis Home", "https://ov.example/", "https://ov.example/support",
                                 "https://ov.example/installpassword"};
  std::size_t bytes = 0;
  // This counts the log's bytes, each line plus 2 for CR LF, as LogBytes does. The reported rate
  // is therefore log bytes per second, not install.dat's size on disk.
  for (const auto& line : lines) bytes += line.size() + 2;
  for (auto _ : state) {
    // Every iteration both writes and reads back the whole file, so one iteration's time is the
    // full round trip.
    if (!installdata::WriteInstallData(f.os->Fs(), "C:\\OV", vars, lines)) {
      state.SkipWithError("writing install.dat failed");
      break;
    }
    installdata::TInstallVars read;
    std::vector<std::string> back;
    installdata::ReadInstallData(f.os->Fs(), "C:\\OV", &read, &back);
    benchmark::DoNotOptimize(back.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(InstallDataRoundTrip)->Unit(benchmark::kMillisecond);

void CipherAloneRoundTrip(benchmark::State& state) {
  const auto lines = TenMegabyteLog();
  // The document is built once outside the loop, so only encryption and decryption are timed, not
  // building it.
  const std::string document =
      installdata::BuildInstallDocument("C:\\OV", installdata::TInstallVars{}, lines);
  std::size_t bytes = 0;
  for (const auto& line : lines) bytes += line.size() + 2;
  for (auto _ : state) {
    installdata::MemoryStream plain(document), cipher, back;
    installdata::EncryptInstallStream(plain, cipher, installdata::kInstallKey1,
                                      installdata::kInstallKey2);
    // Rewinds the stream the encryption just wrote to, so the decryption reads it from its first
    // byte.
    cipher.Seek(0);
    installdata::DecryptInstallStream(cipher, back, installdata::kInstallKey1,
                                      installdata::kInstallKey2);
    benchmark::DoNotOptimize(back.Bytes().data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(CipherAloneRoundTrip)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
