// The command-line splitter of the simulated machine's CreateProcess, over
// any text: it always yields the program token, its arguments hold no more
// bytes than the line, an argument holds a blank only where the line had a
// quote, and arguments quoted back the way Windows programs expect come
// out of the splitter unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/command_line.h"

namespace {

using ovsetup::platform::host::SplitCommandLine;

// One argument in the form the splitter reads back as itself.
std::string Quote(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> args = SplitCommandLine(line);
  if (args.empty()) std::abort();
  std::size_t total = 0;
  const bool quoted = line.find('"') != std::string_view::npos;
  for (const std::string& arg : args) {
    total += arg.size();
    if (!quoted && arg.find_first_of(" \t") != std::string::npos) std::abort();
  }
  if (total > line.size()) std::abort();

  std::string again = "program";
  for (std::size_t i = 1; i < args.size(); ++i) again += " " + Quote(args[i]);
  const std::vector<std::string> back = SplitCommandLine(again);
  if (back.size() != args.size()) std::abort();
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (back[i] != args[i]) std::abort();
  }
  return 0;
}
