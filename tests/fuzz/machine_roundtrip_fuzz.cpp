// The machine file loaded, saved and loaded again: whatever a machine file
// that loads holds, its saved form loads too and saves to the same text.
// Refusing a file with a message is fine; a crash, an exception escaping or
// a sanitizer report is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/host/machine.h"

namespace {

namespace host = ovsetup::platform::host;

// Drive folders are written relative to the machine file's folder; nothing
// is read from or written to it.
const std::filesystem::path kBase = "/nonexistent/ovsetup-fuzz";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  host::Machine first;
  std::string error;
  if (!host::ParseMachine(text, kBase, &first, &error)) {
    if (error.empty()) std::abort();  // a refusal says why
    return 0;
  }
  const std::string saved = host::SerializeMachine(first, kBase);
  host::Machine second;
  if (!host::ParseMachine(saved, kBase, &second, &error)) {
    std::fprintf(stderr, "the saved machine does not load: %s\n", error.c_str());
    std::abort();
  }
  if (host::SerializeMachine(second, kBase) != saved) {
    std::fprintf(stderr, "the saved machine saves differently once loaded\n");
    std::abort();
  }
  return 0;
}
