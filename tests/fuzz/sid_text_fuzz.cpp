// SID text as the account lookup reads it, over any text: what it takes is
// "S-1-", an authority (decimal, or "0x" and twelve hex digits when it does
// not fit 32 bits) and decimal numbers, and reading its own canonical form
// again gives that form back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/accounts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto canonical = ovsetup::platform::CanonicalSidText(text);
  if (!canonical) return 0;
  if (canonical->rfind("S-1-", 0) != 0) std::abort();
  std::string_view rest = std::string_view(*canonical).substr(4);
  if (rest.rfind("0x", 0) == 0) {
    if (rest.size() < 14) std::abort();
    for (char c : rest.substr(2, 12)) {
      if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) std::abort();
    }
    rest.remove_prefix(14);
  }
  for (char c : rest) {
    if (!(c == '-' || (c >= '0' && c <= '9'))) std::abort();
  }
  const auto again = ovsetup::platform::CanonicalSidText(*canonical);
  if (!again || *again != *canonical) std::abort();
  return 0;
}
