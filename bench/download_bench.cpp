// GetFile of a large file over loopback HTTPS from the substitute service,
// beside curl fetching the same address in the same run, and how much the
// process's peak resident memory grows while GetFile runs.
//
//   ovsetup_download_bench [MIB] [RUNS]     (256 MiB, 3 runs by default)
//
// Prints each run, then the medians: our throughput over curl's (goal at
// least 0.9) and the peak memory growth (goal at most 16 MiB).
#include <sys/wait.h>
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
#include "service/uOVFileDownloader.h"
#include "tests/support/service_process.h"

namespace {

namespace fs = std::filesystem;
namespace host = ovsetup::platform::host;
using Clock = std::chrono::steady_clock;

// The peak resident set so far (VmHWM), in KiB.
long PeakResidentKiB() {
  // Scans the status file line by line for the one starting with "VmHWM:" and parses the number
  // after those six characters; strtol skips the spaces and stops at the " kB" unit. If no such
  // line is found, it returns -1.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// Reads the whole file as raw bytes through its stream buffer. Here it supplies the CA
// certificate's PEM text for the machine's trusted roots.
std::string ReadText(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

// Takes the values by copy, sorts them and returns the element at size / 2. For an even count this
// is the upper of the two middle values: {1, 2, 3, 4} gives index 2, so 3. The caller never passes
// an empty vector, because runs is at least 1.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number makes strtol and atoi return 0, which fails the range check below
  // and prints the usage line.
  const long mib = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 256;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  if (mib <= 0 || mib > 4096 || runs <= 0 || runs > 20) {
    std::fprintf(stderr, "usage: %s [MIB 1-4096] [RUNS 1-20]\n", argv[0]);
    return 2;
  }
  // The size in bytes, computed in 64 bits so that the largest allowed 4096 MiB (4 GiB) does not
  // overflow: 256 MiB gives 268,435,456.
  const std::uint64_t size = static_cast<std::uint64_t>(mib) << 20;
  const fs::path certs = OVSETUP_TEST_CERTS_DIR;
  // The process id in the folder name keeps two concurrent runs apart. remove_all first clears
  // anything left under the same name.
  const fs::path work = fs::temp_directory_path() / ("ovsetup-download-bench-" + std::to_string(::getpid()));
  fs::remove_all(work);
  fs::create_directories(work / "state");
  // The simulated C: drive is mapped to work/C below, so GetFile's "C:\Temp" destination lands in
  // this folder.
  fs::create_directories(work / "C" / "Temp");

  ovsetup::testing::ServiceProcess service;
  ovsetup::testing::ServiceOptions options;
  options.http = false;
  options.cert = certs / "good.pem";
  options.key = certs / "good.key";
  // The one fault entry gives /large.bin a size of `size` bytes. Both GetFile's file and curl's
  // copy are checked against that size.
  options.faults = {"/large.bin:size=" + std::to_string(size)};
  std::string error;
  if (!service.Start(OVSETUP_SERVICE_EXE, work / "state", options, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  const std::string port = std::to_string(service.https_port());
  const std::string host_name = "download.ovsetup.test";

  host::Machine machine;
  if (!host::ParseMachine(host::DefaultMachineText(), work, &machine, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  machine.drives['C'] = work / "C";
  // The route sends host_name on port 443 to the service's loopback port, so GetFile's URL needs
  // no port. The test CA added as a trusted root is the one that curl is given through --cacert.
  machine.document["network"] = {
      {"offline", false},
      {"routes", {{{"host", host_name}, {"port", 443}, {"to", "127.0.0.1:" + port}}}}};
  machine.document["trusted_roots"] = {ReadText(certs / "ca.pem")};
  host::HostPlatform os(std::move(machine), host::StandardErrorPorts());
  ovsetup::installer::ModuleState module;
  module.Unattended = true;

  std::vector<double> ours, theirs;
  long growth_kib = 0;
  for (int run = 0; run < runs; ++run) {
    // Removing the previous run's file means the size check below can only pass on what this run
    // fetched.
    fs::remove(work / "C" / "Temp" / "large.bin");
    // VmHWM never goes down, so a later run shows growth only where it pushes the peak above every
    // earlier one. growth_kib keeps the largest growth seen over all runs.
    const long before = PeakResidentKiB();
    // The timed span also covers BeginCall and EndCall, not just the transfer.
    const auto start = Clock::now();
    if (!os.BeginCall(&error)) return 1;
    // A file of any size asked for: the download bound is the product's
    // guard, not what is measured.
    ovsetup::service::DownloadLimits limits;
    limits.max_bytes = size;
    const bool fetched = ovsetup::service::GetFile(os, module, "https://" + host_name + "/", "large.bin",
                                                   "C:\\Temp", "", true, "", limits);
    (void)os.EndCall(&error);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    growth_kib = std::max(growth_kib, PeakResidentKiB() - before);
    if (!fetched || fs::file_size(work / "C" / "Temp" / "large.bin") != size) {
      std::fprintf(stderr, "GetFile did not fetch the file\n");
      return 1;
    }
    // Throughput in MiB/s: 256 MiB fetched in 2 s gives 128.
    ours.push_back(static_cast<double>(mib) / seconds);

    const fs::path copy = work / "curl.bin";
    fs::remove(copy);
    const std::string command = "curl -sS --fail -o '" + copy.string() + "' --cacert '" +
                                (certs / "ca.pem").string() + "' --resolve " + host_name + ":" +
                                port + ":127.0.0.1 https://" + host_name + ":" + port + "/large.bin";
    const auto curl_start = Clock::now();
    // curl's time includes starting the shell and the curl process.
    const int rc = std::system(command.c_str());
    const double curl_seconds = std::chrono::duration<double>(Clock::now() - curl_start).count();
    if (rc != 0 || fs::file_size(copy) != size) {
      std::fprintf(stderr, "curl failed (%d): %s\n", rc, command.c_str());
      return 1;
    }
    theirs.push_back(static_cast<double>(mib) / curl_seconds);
    std::printf("run %d: GetFile %.0f MiB/s, curl -o %.0f MiB/s\n", run + 1, ours.back(),
                theirs.back());
  }
  // This is a ratio of the two medians, not the median of per-run ratios.
  const double ratio = Median(ours) / Median(theirs);
  std::printf("GetFile %ld MiB over loopback HTTPS: %.0f MiB/s, curl -o %.0f MiB/s (medians of %d)\n",
              mib, Median(ours), Median(theirs), runs);
  std::printf("throughput over curl's: %.2f (goal >= 0.90) %s\n", ratio,
              ratio >= 0.9 ? "met" : "MISSED");
  // The goal is compared in KiB: 16 × 1024 = 16,384.
  std::printf("peak resident memory growth during GetFile: %.1f MiB (goal <= 16) %s\n",
              growth_kib / 1024.0, growth_kib <= 16 * 1024 ? "met" : "MISSED");
  fs::remove_all(work);
  return 0;
}
