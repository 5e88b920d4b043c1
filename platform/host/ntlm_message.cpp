/*
 * Recognizes an NTLM message by its 8-byte signature and reads its little-endian type word. From
 * an AUTHENTICATE message it also pulls the domain and user names, each found by the length and
 * offset in its field descriptor, with the Unicode flag deciding whether odd lengths are allowed.
 */
#include "platform/host/ntlm_message.h"

#include <cstring>
#include <utility>

namespace ovsetup::platform::host {
namespace {

constexpr char kSignature[8] = {'N', 'T', 'L', 'M', 'S', 'S', 'P', '\0'};
constexpr std::size_t kHeaderSize = 12;
// Where AUTHENTICATE's fields start, and its fixed part up to and with the
// negotiate flags.
constexpr std::size_t kDomainField = 28;
constexpr std::size_t kUserField = 36;
constexpr std::size_t kFlagsOffset = 60;
constexpr std::uint32_t kNegotiateUnicode = 0x00000001;

std::uint16_t Read16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Read32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

bool ReadField(const std::uint8_t* data, std::size_t size, std::size_t field, bool unicode,
               std::string* out) {
  // Only the length at +0 and the offset at +4 are used; the 16-bit room at +2 is skipped.
  const std::size_t length = Read16(data + field);
  const std::size_t offset = Read32(data + field + 4);
  // Once offset <= size is known, comparing length with size - offset cannot wrap: offset 100 and
  // length 8 in a 104-byte message fail.
  if (offset > size || length > size - offset) return false;
  // UTF-16LE text always has an even byte count.
  if (unicode && length % 2 != 0) return false;
  out->assign(reinterpret_cast<const char*>(data) + offset, length);
  return true;
}

}  // namespace

std::uint32_t NtlmMessageType(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size < kHeaderSize) return 0;
  if (std::memcmp(data, kSignature, sizeof kSignature) != 0) return 0;
  return Read32(data + 8);
}

bool ReadNtlmAuthenticateNames(const std::uint8_t* data, std::size_t size,
                               NtlmAuthenticateNames* names) {
  // Requiring 64 bytes also covers both field descriptors (28..35 and 36..43), so ReadField can
  // read them without its own check.
  if (NtlmMessageType(data, size) != kNtlmAuthenticate || size < kFlagsOffset + 4) return false;
  NtlmAuthenticateNames read;
  read.unicode = (Read32(data + kFlagsOffset) & kNegotiateUnicode) != 0;
  if (!ReadField(data, size, kDomainField, read.unicode, &read.domain) ||
      !ReadField(data, size, kUserField, read.unicode, &read.user)) {
    return false;
  }
  *names = std::move(read);
  return true;
}

}  // namespace ovsetup::platform::host
