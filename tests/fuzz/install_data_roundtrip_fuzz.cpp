// install.dat's document written and read back: the values and the log
// lines the writer was given come back from the reader. Text made only of
// the characters XML 1.0 carries (tab, CR, LF, 0x20-0xFF, one byte each)
// comes back exactly, the log as SplitLines splits it; any other text must
// still be written and read without a crash.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "installdata/install_data.h"
#include "installer/failure.h"

namespace {

using namespace ovsetup::installdata;

bool Carried(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 && c != '\t' && c != '\r' && c != '\n') return false;
  }
  return true;
}

[[noreturn]] void Mismatch(const char* what, const std::string& wrote, const std::string& read) {
  std::size_t at = 0;
  while (at < wrote.size() && at < read.size() && wrote[at] == read[at]) ++at;
  auto byte = [](const std::string& s, std::size_t i) {
    return i < s.size() ? static_cast<int>(static_cast<unsigned char>(s[i])) : -1;
  };
  std::fprintf(stderr, "%s: wrote %zu bytes, read %zu back; first difference at %zu: "
               "byte %d written, %d read (-1: none)\n",
               what, wrote.size(), read.size(), at, byte(wrote, at), byte(read, at));
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string main_dir = in.ConsumeRandomLengthString(260);
  TInstallVars vars;
  vars.AppTitle = in.ConsumeRandomLengthString(size);
  vars.GenericURL = in.ConsumeRandomLengthString(size);
  vars.SupportURL = in.ConsumeRandomLengthString(size);
  vars.UninstallPasswordURL = in.ConsumeRandomLengthString(size);
  std::vector<std::string> lines;
  while (in.remaining_bytes() > 0) lines.push_back(in.ConsumeRandomLengthString(size));

  bool carried = Carried(main_dir) && Carried(vars.AppTitle) && Carried(vars.GenericURL) &&
                 Carried(vars.SupportURL) && Carried(vars.UninstallPasswordURL);
  for (const std::string& line : lines) carried = carried && Carried(line);

  if (!carried) {
    // Whether such text is written as something else or refused is the
    // writer's choice; either way nothing may break.
    try {
      TInstallVars read;
      std::vector<std::string> read_lines;
      ParseInstallDocument(BuildInstallDocument(main_dir, vars, lines), &read, &read_lines);
    } catch (const ovsetup::installer::Failure&) {
    }
    return 0;
  }

  const std::string document = BuildInstallDocument(main_dir, vars, lines);
  TInstallVars read;
  std::vector<std::string> read_lines;
  try {
    ParseInstallDocument(document, &read, &read_lines);
  } catch (const ovsetup::installer::Failure& e) {
    std::fprintf(stderr, "the written document does not read back: %s\n", e.what());
    std::abort();
  }
  if (read.AppTitle != vars.AppTitle) Mismatch("APPTITLE", vars.AppTitle, read.AppTitle);
  if (read.GenericURL != vars.GenericURL) Mismatch("GENERICURL", vars.GenericURL, read.GenericURL);
  if (read.SupportURL != vars.SupportURL) Mismatch("SUPPORTURL", vars.SupportURL, read.SupportURL);
  if (read.UninstallPasswordURL != vars.UninstallPasswordURL) {
    Mismatch("UNINSTALLPASSWORDURL", vars.UninstallPasswordURL, read.UninstallPasswordURL);
  }
  // A line holding a line break reads back as two: the log is text.
  const std::vector<std::string> expected = SplitLines(JoinLines(lines));
  if (read_lines != expected) Mismatch("installlog", JoinLines(expected), JoinLines(read_lines));
  return 0;
}
