// NTLM messages as the simulated machine's server side reads them, over any
// bytes: a message is recognised by its signature alone, and the names of
// an AUTHENTICATE message are the bytes its fields point at, inside it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/host/ntlm_message.h"

namespace {

std::uint32_t Read32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void CheckField(const std::uint8_t* data, std::size_t size, std::size_t field,
                const std::string& name, bool unicode) {
  const std::size_t length = data[field] | (data[field + 1] << 8);
  const std::size_t offset = Read32(data + field + 4);
  if (name.size() != length || offset + length > size) std::abort();
  if (unicode && length % 2 != 0) std::abort();
  if (length > 0 && std::memcmp(name.data(), data + offset, length) != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ovsetup::platform::host;
  const std::uint32_t type = NtlmMessageType(data, size);
  if (type != 0 && (size < 12 || std::memcmp(data, "NTLMSSP", 8) != 0)) std::abort();
  NtlmAuthenticateNames names;
  if (!ReadNtlmAuthenticateNames(data, size, &names)) return 0;
  if (type != kNtlmAuthenticate || size < 64) std::abort();
  if (names.unicode != ((Read32(data + 60) & 1) != 0)) std::abort();
  CheckField(data, size, 28, names.domain, names.unicode);
  CheckField(data, size, 36, names.user, names.unicode);
  return 0;
}
