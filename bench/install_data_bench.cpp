// The install data file's round trip (write install.dat holding a log of
// ten million bytes, read it back) beside the cipher work alone on the same
// document.
#include <benchmark/benchmark.h>

#include <filesystem>

#include "installdata/install_data.h"
#include "installdata/stream.h"
#include "installdata/uEncryption.h"
#include "installer/xml_reader.h"
#include "platform/host/host_platform.h"

namespace {

namespace fs = std::filesystem;
using namespace ovsetup;

// A long install's log: 10 MiB of lines.
std::vector<std::string> TenMegabyteLog() {
  std::vector<std::string> lines;
  std::size_t size = 0;
  for (int i = 0; size < (std::size_t{10} << 20); ++i) {
    lines.push_back("Installed file C:\\Program Files\\Orvalis\\component" + std::to_string(i) +
                    ".dll, version 4.2." + std::to_string(i % 97) + " <ok> & verified");
    size += lines.back().size() + 2;
  }
  return lines;
}

struct Fixture {
  Fixture() : folder(fs::temp_directory_path() / "ovsetup-install-data-bench") {
    fs::remove_all(folder);
    fs::create_directories(folder / "OV");
    platform::host::Machine m;
    m.version.platform_id = 2;
    m.version.major_version = 10;
    m.drives['C'] = folder;
    os = std::make_unique<platform::host::HostPlatform>(std::move(m), platform::host::HostPorts{});
  }
  ~Fixture() { fs::remove_all(folder); }
  fs::path folder;
  std::unique_ptr<platform::host::HostPlatform> os;
};

void InstallDataRoundTrip(benchmark::State& state) {
  Fixture f;
  const auto lines = TenMegabyteLog();
  installdata::TInstallVars vars{"Orvalis Home", "https://ov.example/", "https://ov.example/support",
                                 "https://ov.example/installpassword"};
  std::size_t bytes = 0;
  for (const auto& line : lines) bytes += line.size() + 2;
  for (auto _ : state) {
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
  const std::string document =
      installdata::BuildInstallDocument("C:\\OV", installdata::TInstallVars{}, lines);
  std::size_t bytes = 0;
  for (const auto& line : lines) bytes += line.size() + 2;
  for (auto _ : state) {
    installdata::MemoryStream plain(document), cipher, back;
    installdata::EncryptInstallStream(plain, cipher, installdata::kInstallKey1,
                                      installdata::kInstallKey2);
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
