// The cost of one export call through ovsetup-host's session, in-process,
// over the built library on the default machine, with the installer holding
// 0, 1,000 or 10,000 variables. The export answers at once, so what is
// measured is the host's side of the call: the record, its read-back, the
// shell's openings.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "host/session.h"
#include "host/variables.h"
#include "platform/host/machine.h"

namespace {

namespace fs = std::filesystem;
using namespace ovsetup;

struct Machine {
  Machine() : folder(fs::temp_directory_path() / "ovsetup-host-call-bench") {
    fs::remove_all(folder);
    std::string error;
    if (!platform::host::WriteDefaultMachineFile(folder / "machine.json", true, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::exit(1);
    }
    ::setenv("OVSETUP_MACHINE", (folder / "machine.json").c_str(), 1);
  }
  ~Machine() { fs::remove_all(folder); }
  fs::path folder;
};

void ExportCall(benchmark::State& state, const char* export_name, const char* goal) {
  static Machine machine;
  std::string error;
  auto library = hostapp::Library::Load(OVSETUP_LIBRARY_FILE, &error);
  if (!library) {
    state.SkipWithError(error.c_str());
    return;
  }
  hostapp::SessionOptions options;
  options.prompt_on_terminal = false;
  options.echo_debug = false;
  hostapp::Session session(std::move(library), options);
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    session.variables().Set("VARIABLE_" + std::to_string(i),
                            "C:\\Program Files\\Orvalis\\value " + std::to_string(i));
  }
  for (auto _ : state) {
    hostapp::CallOutcome outcome;
    if (!session.Call(export_name, std::nullopt, &outcome, &error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    benchmark::DoNotOptimize(outcome.result);
  }
  state.SetLabel(goal);
}

void IsZEZRegistryKeyRequiredCall(benchmark::State& state) {
  ExportCall(state, "IsZEZRegistryKeyRequired",
             state.range(0) == 0 ? "goal <= 100 us" : "goal <= 10 us more than with 0");
}
BENCHMARK(IsZEZRegistryKeyRequiredCall)->Arg(0)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

// For comparison: an export that loads the machine file (and saves nothing).
void CheckOSVersionCall(benchmark::State& state) {
  ExportCall(state, "CheckOSVersion", "loads the machine file; no goal");
}
BENCHMARK(CheckOSVersionCall)->Arg(0)->Unit(benchmark::kMicrosecond);

// What no read-back of the installer's layout can go below: one byte of each
// value slot read, in tables as ovsetup-host makes them. Each slot's first
// bytes share one offset in their page, so few of them stay in any cache
// from one pass to the next, in huge pages as in small ones.
void ValueSlotsAloneRead(benchmark::State& state) {
  constexpr std::size_t kSlot = 4096;
  const auto n = static_cast<std::size_t>(state.range(0));
  hostapp::SlotMemory values;
  values.Grow((n + 64) * kSlot);
  for (std::size_t i = 0; i < n; ++i) values.data()[i * kSlot] = 'C';
  for (auto _ : state) {
    std::size_t found = 0;
    for (std::size_t i = 0; i < n; ++i) found += values.data()[i * kSlot] == 'C';
    benchmark::DoNotOptimize(found);
  }
  state.SetLabel("no goal: the floor of any compare of the slots");
}
BENCHMARK(ValueSlotsAloneRead)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
