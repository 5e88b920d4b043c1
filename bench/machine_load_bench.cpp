// Loading a machine file of many registry keys, as every export call that
// reaches the machine does: keys per second for 1,000 to 100,000 keys.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/host/machine.h"

namespace {

namespace fs = std::filesystem;
using namespace ovsetup::platform::host;

// The default machine with `keys` more keys under HKLM\SOFTWARE, each with
// a string, a number and, every tenth, a name outside ASCII.
fs::path MachineOf(std::int64_t keys) {
  const fs::path file =
      fs::temp_directory_path() / ("ovsetup-machine-load-bench-" + std::to_string(keys) + ".json");
  auto doc = nlohmann::json::parse(DefaultMachineText());
  for (std::int64_t i = 0; i < keys; ++i) {
    std::string path = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vendor" + std::to_string(i % 100) +
                       "\\Product " + std::to_string(i);
    if (i % 10 == 0) path += " Caf\xC3\xA9";
    doc["registry"][path] = {{"InstallDir", "C:\\Program Files\\Product " + std::to_string(i)},
                             {"Version", i}};
  }
  std::ofstream(file, std::ios::binary) << doc.dump(2);
  return file;
}

void LoadMachine(benchmark::State& state) {
  const fs::path file = MachineOf(state.range(0));
  std::string error;
  for (auto _ : state) {
    Machine machine;
    if (!LoadMachineFile(file, &machine, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(machine.registry);
  }
  state.counters["keys/s"] = benchmark::Counter(
      static_cast<double>(state.range(0)) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
  state.SetLabel("goal >= 1,000,000 keys/s");
  fs::remove(file);
}
BENCHMARK(LoadMachine)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
