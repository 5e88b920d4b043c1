// The run time's split of the installer's command line into its program
// and arguments, over any text: no item holds a quote, a NUL or more bytes
// than the line, a blank only where the line had a quote, and the items
// quoted and joined with blanks split back to themselves (empty ones, which
// a quoted pair cannot stand for, left out).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> items = ovsetup::platform::SplitParameters(line);
  const bool quoted = line.find('"') != std::string_view::npos;
  std::size_t total = 0;
  std::vector<std::string> kept;
  std::string joined;
  for (const std::string& item : items) {
    total += item.size();
    if (item.find('"') != std::string::npos || item.find('\0') != std::string::npos) std::abort();
    if (!quoted) {
      for (char c : item) {
        if (static_cast<unsigned char>(c) <= ' ') std::abort();
      }
    }
    if (item.empty()) continue;
    kept.push_back(item);
    joined += (joined.empty() ? "\"" : " \"") + item + "\"";
  }
  if (total > size) std::abort();
  if (ovsetup::platform::SplitParameters(joined) != kept) std::abort();
  return 0;
}
