// The lines of the library's debug text as ovsetup-host prints them, each
// after its lead, over any text: at least one line, none holding a break,
// and the lines joined with LF give the text with each break (CR LF, CR,
// LF, VT, FF) one LF and a break at its end dropped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "host/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> lines = ovsetup::hostapp::SplitShownLines(text);
  if (lines.empty()) std::abort();
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string_view line = lines[i];
    if (line.find_first_of("\r\n\v\f") != std::string_view::npos) std::abort();
    // Each line lies inside the text.
    if (line.data() < text.data() || line.data() + line.size() > text.data() + text.size()) {
      if (!(line.empty() && size == 0)) std::abort();
    }
    if (i != 0) joined += '\n';
    joined += line;
  }
  std::string expected;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    expected += (c == '\r' || c == '\v' || c == '\f') ? '\n' : c;
  }
  if (!expected.empty() && expected.back() == '\n') expected.pop_back();
  if (joined != expected) std::abort();
  return 0;
}
