// Proving a password by a local NTLM exchange: this process plays both the
// client and the server side of one conversation through the security
// support provider interface, and the password is good when the server side
// accepts the client's answer.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace ovsetup::service {

// One side of the exchange. Booleans are 32-bit values.
struct TAuthSequence {
  std::int32_t fNewConversation = 1;
  platform::SecHandle hcred;
  std::int32_t fHaveCredHandle = 0;
  std::int32_t fHaveCtxtHandle = 0;
  platform::SecHandle hctxt;
};

// The keys of the two sides.
inline constexpr int kClientSequence = 0;
inline constexpr int kServerSequence = 1;

// Loads the security library of the platform family, its function table
// and NTLM's maximum token size. 0 when the library cannot be loaded; a
// failure after that (installer::Failure) unloads it first.
platform::ModuleHandle LoadSecurityPackage(platform::Platform& os,
                                           platform::SecurityFunctionTable** table,
                                           std::uint32_t* max_token);

// A new sequence under `key`, at the head of the list; false when memory
// runs out.
bool BeginAuthSequence(int key);
// Takes the sequence of `key` out of the list, deleting its context and
// freeing its credentials.
bool EndAuthSequence(platform::SecurityFunctionTable* table, int key);
// Whether no sequence is in the list.
[[nodiscard]] bool AuthSequencesEmpty();

// The client side's next token into `output` (*output_size: its room on
// entry, the token's length on return); `input` is the server's last token
// (none on a new conversation).
bool GenClientContext(platform::SecurityFunctionTable* table, int key,
                      platform::SecWinntAuthIdentity* identity, bool* done,
                      std::uint32_t* output_size, std::uint8_t* output, std::uint32_t input_size,
                      const std::uint8_t* input);
// The server side's next token for the client's `input`.
bool GenServerContext(platform::SecurityFunctionTable* table, int key, const std::uint8_t* input,
                      bool* done, std::uint32_t* output_size, std::uint8_t* output,
                      std::uint32_t input_size);

// Whether `password` is the password of `domain`\`user`: the exchange of
// two rounds succeeded. The identity record is wiped afterwards.
bool ValidateCredentials(platform::Platform& os, std::string_view domain, std::string_view user,
                         std::string_view password);

}  // namespace ovsetup::service
