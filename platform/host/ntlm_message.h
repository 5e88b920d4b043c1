// The parts of NTLM's messages the simulated machine reads itself: the
// framing of each message, and the names in an AUTHENTICATE message, which
// say whose account the answer must be checked against. The layout is the
// protocol's fixed one: an 8-byte signature "NTLMSSP\0", the message type
// (1 NEGOTIATE, 2 CHALLENGE, 3 AUTHENTICATE) and, in AUTHENTICATE, fields of
// a 16-bit length, a 16-bit room and a 32-bit offset into the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ovsetup::platform::host {

inline constexpr std::uint32_t kNtlmNegotiate = 1;
inline constexpr std::uint32_t kNtlmChallenge = 2;
inline constexpr std::uint32_t kNtlmAuthenticate = 3;

// The type of the message in `data`, or 0 when it is none (too short, no
// signature).
[[nodiscard]] std::uint32_t NtlmMessageType(const std::uint8_t* data, std::size_t size);

struct NtlmAuthenticateNames {
  // In the form the message carries them: UTF-16LE when `unicode`, the OEM
  // code page's bytes otherwise.
  std::string domain;
  std::string user;
  bool unicode = false;
};

// The domain and user names of an AUTHENTICATE message. False when the
// message is none, or a field lies outside it or has an odd length in a
// Unicode message.
[[nodiscard]] bool ReadNtlmAuthenticateNames(const std::uint8_t* data, std::size_t size,
                                             NtlmAuthenticateNames* names);

}  // namespace ovsetup::platform::host
