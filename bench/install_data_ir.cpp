// One install data round trip of the 10 MiB log, for counting instructions
// under callgrind (bench/install-data-ir.sh): counts do not vary with the
// load of a shared machine as times do. The write and the read are functions
// of their own so that the count can be split between them.
#include <cstdio>
#include <string>
#include <vector>

#include "bench/install_data_fixture.h"
#include "installdata/install_data.h"

namespace {

using namespace ovsetup;

const installdata::TInstallVars kVars{"Orvalis Home", "https://ov.example/",
                                      "https://ov.example/support",
                                      "https://ov.example/installpassword"};

[[gnu::noinline]] bool CountedWrite(platform::Files& files, const std::vector<std::string>& lines) {
  return installdata::WriteInstallData(files, "C:\\OV", kVars, lines);
}

[[gnu::noinline]] std::size_t CountedRead(platform::Files& files) {
  installdata::TInstallVars vars;
  std::vector<std::string> lines;
  installdata::ReadInstallData(files, "C:\\OV", &vars, &lines);
  return lines.size();
}

}  // namespace

int main() {
  bench::Fixture f;
  const auto lines = bench::TenMegabyteLog();
  if (!CountedWrite(f.os->Fs(), lines)) {
    std::fprintf(stderr, "writing install.dat failed\n");
    return 1;
  }
  if (CountedRead(f.os->Fs()) != lines.size()) {
    std::fprintf(stderr, "install.dat read back a different log\n");
    return 1;
  }
  std::printf("log bytes %zu\n", bench::LogBytes(lines));
  return 0;
}
