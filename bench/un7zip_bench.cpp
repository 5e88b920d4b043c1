// Un7zip of a 64 MiB LZMA2 archive (mixed data: incompressible, text-like
// and structured files) beside the 7z program extracting the same archive
// into the same kind of folder, in the same run. Prints both and the ratio
// of their speeds (the library's against 7z's, at best run of each).
//
//   cmake --build build-bench --target ovsetup_un7zip_bench
//   build-bench/bin/ovsetup_un7zip_bench [--benchmark_repetitions=N]
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "lsp/uLSPPackage.h"
#include "platform/host/host_platform.h"

namespace {

namespace fs = std::filesystem;
using namespace ovsetup;

// kMiB is 1048576 bytes, so kTotal is 67108864 bytes.
constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kTotal = 64 * kMiB;

// Single quotes make the shell take a path containing spaces as one word.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Decodes std::system's status: the child's exit code when it exited normally, otherwise -1.
int Shell(const std::string& command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Creates the parent folders first, then writes the bytes, replacing any earlier file.
void Write(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The archive, made once per run.
struct Archive {
  fs::path folder;
  fs::path archive;
  std::string error;

  // Writes the staging files, packs them with 7z, then removes the staging folder whether or not
  // packing worked. A failure is left in error for Time to report.
  Archive() {
    // An unset or empty TMPDIR falls back to /tmp.
    const char* base = std::getenv("TMPDIR");
    folder = fs::path(base != nullptr && *base != '\0' ? base : "/tmp") /
             ("ovsetup-un7zip-bench-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    const fs::path staging = folder / "staging";
    // A fixed seed gives the same archive contents on every run.
    std::mt19937_64 random(20261216);
    std::size_t made = 0;
    int index = 0;
    auto add = [&](const std::string& name, std::string bytes) {
      made += bytes.size();
      Write(staging / name, bytes);
    };
    while (made < kTotal) {
      // Sizes cycle through 1, 2, 3 and 4 MiB by index%4, and the last file is cut to what is
      // left. Traced: 24 files make 60 MiB, then files of 1 and 2 MiB make 63, and file 26 gets
      // the last 1 MiB, for 27 files in all.
      const std::size_t size = std::min<std::size_t>(kTotal - made, (1 + index % 4) * kMiB);
      std::string bytes;
      bytes.reserve(size);
      // Kind follows index%3 while size follows index%4, so each kind appears at several sizes.
      switch (index % 3) {
        case 0:  // incompressible
          while (bytes.size() < size) {
            const std::uint64_t word = random();
            // Appends 8 bytes at a time and may pass size; the resize below trims the excess.
            bytes.append(reinterpret_cast<const char*>(&word), sizeof word);
          }
          break;
        case 1:  // text-like
          for (std::uint64_t line = 0; bytes.size() < size; ++line) {
            bytes += "Installed C:\\Program Files\\Orvalis\\component" + std::to_string(line) +
                     ".dll version 4.2." + std::to_string(random() % 97) + " verified\r\n";
          }
          break;
        default:  // structured binary with some noise
          for (std::uint32_t record = 0; bytes.size() < size; ++record) {
            // Each record is four 32-bit fields, 16 bytes.
            const std::uint32_t fields[4] = {record, record * 3u, 0x4F56u,
                                             static_cast<std::uint32_t>(random() & 0xFF)};
            bytes.append(reinterpret_cast<const char*>(fields), sizeof fields);
          }
          break;
      }
      // Cuts any overshoot from the last append, so every file is exactly size bytes and all files
      // sum to kTotal.
      bytes.resize(size);
      // Even indexes go to bin/ and odd ones to data/.
      add((index % 2 == 0 ? "bin/" : "data/") + ("file" + std::to_string(index) + ".dat"),
          std::move(bytes));
      ++index;
    }
    archive = folder / "mixed.7z";
    // Run from the staging folder so the archive stores the relative paths bin/ and data/. It uses
    // LZMA2 at level 5 with output and progress switched off.
    if (Shell("cd " + Quote(staging.string()) + " && 7z a -bd -bso0 -bsp0 -t7z -m0=lzma2 -mx5 " +
              Quote(archive.string()) + " bin data") != 0) {
      error = "7z could not make the archive";
    }
    fs::remove_all(staging);
  }
  // The error_code overload keeps cleanup from throwing during static destruction.
  ~Archive() {
    std::error_code ec;
    fs::remove_all(folder, ec);
  }
};

// A function-local static, built once per process by whichever benchmark runs first and destroyed
// after main returns.
Archive& TheArchive() {
  static Archive archive;
  return archive;
}

// The best (shortest) run of each, in seconds.
double best_library = std::numeric_limits<double>::infinity();
double best_program = std::numeric_limits<double>::infinity();

template <typename Run>
void Time(benchmark::State& state, const fs::path& out, double* best, Run run) {
  Archive& a = TheArchive();
  // If the archive could not be made, the benchmark is skipped and shows the error.
  if (!a.error.empty()) {
    state.SkipWithError(a.error.c_str());
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove_all(out);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    const std::string error = run();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A failing iteration skips the benchmark and never updates the best time.
    if (!error.empty()) {
      state.SkipWithError(error.c_str());
      break;
    }
    state.SetIterationTime(seconds);
    *best = std::min(*best, seconds);
  }
  // Counts 64 MiB of unpacked output per iteration, so the reported rate is output throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotal));
  fs::remove_all(out);
}

void Un7zipLibrary(benchmark::State& state) {
  Archive& a = TheArchive();
  platform::host::Machine machine;
  // Version fields of the simulated machine, set for the library's version checks.
  machine.version.platform_id = 2;
  machine.version.major_version = 10;
  // C: maps to the archive folder, so "C:\mixed.7z" is the archive and "C:\out-library" is the out
  // path that Time clears.
  machine.drives['C'] = a.folder;
  // Maps the module name the library loads to a shared library on the host.
  machine.document["modules"] = {{"7za-ov.dll", "/usr/lib/p7zip/7z.so"}};
  platform::host::HostPlatform os(std::move(machine), platform::host::HostPorts{});
  // The lambda returns error text, empty on success; any exception from Un7zip becomes that text.
  Time(state, a.folder / "out-library", &best_library, [&]() -> std::string {
    std::string error;
    if (!os.BeginCall(&error)) return error;
    try {
      lsp::Un7zip(os, "C:\\mixed.7z", "C:\\out-library", u"");
    } catch (const std::exception& e) {
      error = e.what();
    }
    std::string end;
    (void)os.EndCall(&end);
    return error;
  });
}
// UseManualTime reports the SetIterationTime seconds rather than wall time. Each benchmark runs
// for at least 2 seconds.
BENCHMARK(Un7zipLibrary)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

void SevenZipProgram(benchmark::State& state) {
  Archive& a = TheArchive();
  const fs::path out = a.folder / "out-7z";
  Time(state, out, &best_program, [&]() -> std::string {
    // -y answers any prompt with yes. The -o switch takes the folder with no space, so it is
    // quoted as one word.
    if (Shell("7z x -y -bd -bso0 -bsp0 " + Quote("-o" + out.string()) + " " +
              Quote(a.archive.string())) != 0) {
      return "7z x failed";
    }
    return "";
  });
}
BENCHMARK(SevenZipProgram)->Unit(benchmark::kMillisecond)->UseManualTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The summary appears only when both benchmarks timed at least one run; a filter that excludes
  // one of them leaves its best at infinity.
  if (best_library < std::numeric_limits<double>::infinity() &&
      best_program < std::numeric_limits<double>::infinity()) {
    const double mib = static_cast<double>(kTotal) / kMiB;
    // The speed ratio is best_program over best_library, so above 1 means the library is faster.
    // For example, 500 ms against 1000 ms prints 128 MiB/s and 2.00x.
    std::printf("best runs: Un7zip %.1f ms (%.0f MiB/s), 7z x %.1f ms (%.0f MiB/s); "
                "Un7zip at %.2fx the speed of 7z x\n",
                best_library * 1e3, mib / best_library, best_program * 1e3, mib / best_program,
                best_program / best_library);
  }
  return 0;
}
