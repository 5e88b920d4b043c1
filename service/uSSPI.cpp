/*
 * Validates a password by running both ends of an NTLM conversation inside this process through
 * the platform's SSPI function table. ValidateCredentials loads the package, registers a client
 * and a server sequence under fixed keys in a module-level linked list, then passes tokens back
 * and forth through GenClientContext and GenServerContext for two rounds. Each of those calls
 * finds its sequence by key. A sequence keeps the handles its side acquires, and EndAuthSequence
 * releases them, so every BeginAuthSequence needs a matching EndAuthSequence with the same table.
 * The identity record, tokens and text copies are zeroed before returning.
 */
#include "service/uSSPI.h"

#include <exception>
#include <new>
#include <string>
#include <vector>

#include "installer/failure.h"

namespace ovsetup::service {
namespace {

using platform::SecBuffer;
using platform::SecBufferDesc;
using platform::SecHandle;
using platform::SecurityFunctionTable;
using platform::SecurityStatus;

// The package named for every credential, context and size query in this file.
constexpr const char* kPackage = "NTLM";
// Target name given to the client side's context call only; the server side's call takes none.
constexpr const char* kTarget = "AuthSamp";

// A list node: one side of a conversation, found by the caller's integer key, with its handles and
// flags in `sequence`.
struct AuthNode {
  int key = 0;
  TAuthSequence sequence;
  AuthNode* next = nullptr;
};

// The conversations under way, newest first. Used by one validation at a
// time, on the installer's thread.
AuthNode* auth_list = nullptr;

// Linear search from the head. New nodes are pushed at the head, so a key registered twice finds
// the newest node first. Null for an absent key, which the context functions turn into a false
// return.
AuthNode* FindNode(int key) {
  for (AuthNode* node = auth_list; node != nullptr; node = node->next) {
    if (node->key == key) return node;
  }
  return nullptr;
}

// GenClientContext and GenServerContext catch this exception type and return false;
// LoadSecurityPackage lets it through after unloading the module.
[[noreturn]] void Fail(const std::string& text) { throw installer::Failure(text); }

// Status codes appear in messages as plain decimal numbers.
std::string Status(SecurityStatus status) { return std::to_string(status); }

// Overwrites memory the compiler must not drop as dead stores.
void Scrub(void* data, std::size_t size) {
  // Writing through a volatile pointer makes each store observable, so the zeroing is kept even
  // when the memory is released or unused right afterwards.
  volatile unsigned char* bytes = static_cast<volatile unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = 0;
}

// Wipes the current characters only; capacity past size() is not touched.
void Scrub(std::string& text) {
  if (!text.empty()) Scrub(text.data(), text.size());
}

// The Windows 95 family's version word has its top bit set. A version that
// cannot be read is taken for the NT family.
bool IsWindows95Family(platform::Platform& os) {
  platform::OsVersionInfoEx info;
  platform::WinError error = platform::kErrorSuccess;
  // A failed version query returns false before the platform id is looked at, which picks the NT
  // library.
  if (!os.Version().GetVersionEx(&info, &error)) return false;
  // Any platform id other than NT counts as the 95 family.
  return info.platform_id != platform::kVerPlatformWin32Nt;
}

}  // namespace

platform::ModuleHandle LoadSecurityPackage(platform::Platform& os,
                                           platform::SecurityFunctionTable** table,
                                           std::uint32_t* max_token) {
  // The 95 family takes Secur32.dll, and every other platform takes security.dll.
  const char* library = IsWindows95Family(os) ? "Secur32.dll" : "security.dll";
  platform::ModuleHandle module = 0;
  // Nothing is loaded on this path, so returning 0 here needs no cleanup and throws nothing.
  if (os.Sspi().LoadSecurityLibrary(library, &module) != platform::kErrorSuccess) return 0;
  try {
    platform::WinError error = platform::kErrorSuccess;
    SecurityFunctionTable* functions = os.Sspi().InitSecurityInterface(module, &error);
    if (functions == nullptr) {
      // A null table with an error code reports that code; a null table without one gets the
      // generic message.
      if (error != platform::kErrorSuccess) {
        Fail("Couldn't get sec init routine: " + std::to_string(error));
      }
      Fail("Couldn't init package");
    }
    platform::SecPkgInfo* info = nullptr;
    // NTLM's package info carries the largest token it can produce, which sizes both exchange
    // buffers.
    const SecurityStatus status = functions->QuerySecurityPackageInfo(kPackage, &info);
    if (status != platform::kSecEOk || info == nullptr) {
      Fail("Couldn't query package info for NTLM, error " + Status(status) + "\\n");
    }
    *max_token = info->max_token;
    // The info block is the package's own and is released right after its one field is copied out.
    functions->FreeContextBuffer(info);
    *table = functions;
  } catch (...) {
    // Every exception, not only Failure, unloads the module before propagating. Callers therefore
    // get either a loaded module with its table or nothing loaded.
    os.Sspi().FreeSecurityLibrary(module);
    throw;
  }
  return module;
}

bool BeginAuthSequence(int key) {
  // Allocation failure comes back as false instead of an exception. The node starts with
  // TAuthSequence's defaults: a new conversation with no handles.
  AuthNode* node = new (std::nothrow) AuthNode;
  if (node == nullptr) return false;
  node->key = key;
  node->next = auth_list;
  auth_list = node;
  return true;
}

bool EndAuthSequence(platform::SecurityFunctionTable* table, int key) {
  AuthNode** link = &auth_list;
  while (*link != nullptr && (*link)->key != key) link = &(*link)->next;
  // `link` points at the pointer that holds the match, so unlinking works the same for the head as
  // for an inner node.
  AuthNode* node = *link;
  if (node == nullptr) return false;
  *link = node->next;
  TAuthSequence& sequence = node->sequence;
  // With a null table the node is freed without releasing handles. In ValidateCredentials the
  // table is null only when the package never loaded, and then no context call ran, so no handle
  // was acquired.
  if (table != nullptr) {
    if (sequence.fHaveCtxtHandle) table->DeleteSecurityContext(&sequence.hctxt);
    if (sequence.fHaveCredHandle) table->FreeCredentialsHandle(&sequence.hcred);
  }
  delete node;
  return true;
}

bool AuthSequencesEmpty() { return auth_list == nullptr; }

bool GenClientContext(platform::SecurityFunctionTable* table, int key,
                      platform::SecWinntAuthIdentity* identity, bool* done,
                      std::uint32_t* output_size, std::uint8_t* output, std::uint32_t input_size,
                      const std::uint8_t* input) {
  AuthNode* node = FindNode(key);
  if (node == nullptr) return false;
  TAuthSequence& sequence = node->sequence;
  try {
    std::int64_t expiry = 0;
    // Credentials are acquired once per conversation, on its first call, for outbound use with the
    // caller's identity.
    if (sequence.fNewConversation) {
      const SecurityStatus status =
          table->AcquireCredentialsHandle(nullptr, kPackage, platform::kSecpkgCredOutbound, nullptr,
                                          identity, &sequence.hcred, &expiry);
      if (status < 0) Fail("AquireCredentials failed " + Status(status));
      sequence.fHaveCredHandle = 1;
    }
    // The output buffer advertises the caller's room; the package rewrites its size to the token
    // length, which is copied back below.
    SecBuffer out_buffer{*output_size, platform::kSecbufferToken, output};
    SecBufferDesc out_desc{platform::kSecbufferVersion, 1, &out_buffer};
    SecBuffer in_buffer{input_size, platform::kSecbufferToken, const_cast<std::uint8_t*>(input)};
    SecBufferDesc in_desc{platform::kSecbufferVersion, 1, &in_buffer};
    const bool fresh = sequence.fNewConversation != 0;
    std::uint32_t attributes = 0;
    // On the first call there is no context and no input yet, so both are passed as null and the
    // package fills hctxt. Later calls continue that context with the server's last token.
    const SecurityStatus status = table->InitializeSecurityContext(
        &sequence.hcred, fresh ? nullptr : &sequence.hctxt, kTarget, 0, 0,
        platform::kSecurityNativeDrep, fresh ? nullptr : &in_desc, 0, &sequence.hctxt, &out_desc,
        &attributes, &expiry);
    if (status < 0) Fail("Init context failed: " + Status(status));
    // Set as soon as the context call succeeds, so EndAuthSequence deletes the context even if
    // completion fails next.
    sequence.fHaveCtxtHandle = 1;
    if (status == platform::kSecICompleteNeeded || status == platform::kSecICompleteAndContinue) {
      // The client completes the token only when the table offers the routine and otherwise goes
      // on without it; the server side treats its absence as a failure.
      if (table->OffersCompleteAuthToken()) {
        const SecurityStatus completed = table->CompleteAuthToken(&sequence.hctxt, &out_desc);
        if (completed < 0) Fail("Complete failed: " + Status(completed));
      }
    }
    *output_size = out_buffer.size;
    sequence.fNewConversation = 0;
    *done = status != platform::kSecIContinueNeeded && status != platform::kSecICompleteAndContinue;
    return true;
  } catch (const installer::Failure&) {
    return false;
  }
}

bool GenServerContext(platform::SecurityFunctionTable* table, int key, const std::uint8_t* input,
                      bool* done, std::uint32_t* output_size, std::uint8_t* output,
                      std::uint32_t input_size) {
  AuthNode* node = FindNode(key);
  if (node == nullptr) return false;
  TAuthSequence& sequence = node->sequence;
  try {
    std::int64_t expiry = 0;
    // Inbound credentials with no identity of their own: the server side only checks the client's
    // answer.
    if (sequence.fNewConversation) {
      const SecurityStatus status =
          table->AcquireCredentialsHandle(nullptr, kPackage, platform::kSecpkgCredInbound, nullptr,
                                          nullptr, &sequence.hcred, &expiry);
      if (status < 0) Fail("AcquireCreds failed " + Status(status));
      sequence.fHaveCredHandle = 1;
    }
    SecBuffer out_buffer{*output_size, platform::kSecbufferToken, output};
    SecBufferDesc out_desc{platform::kSecbufferVersion, 1, &out_buffer};
    SecBuffer in_buffer{input_size, platform::kSecbufferToken, const_cast<std::uint8_t*>(input)};
    SecBufferDesc in_desc{platform::kSecbufferVersion, 1, &in_buffer};
    // Unlike the client, the server always passes the input descriptor, because its first call
    // already carries the client's first token.
    const bool fresh = sequence.fNewConversation != 0;
    std::uint32_t attributes = 0;
    const SecurityStatus status = table->AcceptSecurityContext(
        &sequence.hcred, fresh ? nullptr : &sequence.hctxt, &in_desc, 0,
        platform::kSecurityNativeDrep, &sequence.hctxt, &out_desc, &attributes, &expiry);
    if (status < 0) Fail("init context failed: " + Status(status));
    sequence.fHaveCtxtHandle = 1;
    if (status == platform::kSecICompleteNeeded || status == platform::kSecICompleteAndContinue) {
      if (!table->OffersCompleteAuthToken()) Fail("Complete not supported.");
      const SecurityStatus completed = table->CompleteAuthToken(&sequence.hctxt, &out_desc);
      if (completed < 0) Fail("complete failed: " + Status(completed));
    }
    *output_size = out_buffer.size;
    sequence.fNewConversation = 0;
    *done = status != platform::kSecIContinueNeeded && status != platform::kSecICompleteAndContinue;
    return true;
  } catch (const installer::Failure&) {
    return false;
  }
}

bool ValidateCredentials(platform::Platform& os, std::string_view domain, std::string_view user,
                         std::string_view password) {
  bool valid = false;
  // Both sequences are begun before the package loads, so the cleanup below ends exactly the ones
  // that exist. If either fails, nothing is exchanged and the result stays false.
  const bool client_begun = BeginAuthSequence(kClientSequence);
  const bool server_begun = BeginAuthSequence(kServerSequence);
  platform::ModuleHandle module = 0;
  SecurityFunctionTable* table = nullptr;
  std::uint32_t max_token = 0;
  std::vector<std::uint8_t> client_buffer;
  std::vector<std::uint8_t> server_buffer;
  // Owned copies give the identity record NUL-terminated ANSI texts that can be wiped afterwards,
  // which the caller's views could not be.
  std::string user_text(user);
  std::string domain_text(domain);
  std::string password_text(password);
  platform::SecWinntAuthIdentity identity;
  try {
    module = LoadSecurityPackage(os, &table, &max_token);
    if (client_begun && server_begun && module != 0) {
      // Both buffers get the package's maximum token size, so any token fits.
      client_buffer.assign(max_token, 0);
      server_buffer.assign(max_token, 0);
      identity.user = user_text.c_str();
      identity.user_length = static_cast<std::uint32_t>(user_text.size());
      identity.domain = domain_text.c_str();
      identity.domain_length = static_cast<std::uint32_t>(domain_text.size());
      identity.password = password_text.c_str();
      identity.password_length = static_cast<std::uint32_t>(password_text.size());
      identity.flags = platform::kSecWinntAuthIdentityAnsi;

      // The done flags are not looked at: NTLM takes exactly two rounds.
      bool done = false;
      // Round one sends the client's opening token, which takes no input, to the server, and the
      // server's reply comes back. Round two sends the client's answer, and the server accepting
      // it is the proof.
      std::uint32_t client_size = max_token;
      if (!GenClientContext(table, kClientSequence, &identity, &done, &client_size,
                            client_buffer.data(), 0, nullptr)) {
        Fail("GenClientContext Failed");
      }
      std::uint32_t server_size = max_token;
      if (!GenServerContext(table, kServerSequence, client_buffer.data(), &done, &server_size,
                            server_buffer.data(), client_size)) {
        Fail("GenServerContext Failed");
      }
      // Sizes are reset to the full room before each call because the previous call shrank them to
      // the length of the token it wrote.
      client_size = max_token;
      if (!GenClientContext(table, kClientSequence, &identity, &done, &client_size,
                            client_buffer.data(), server_size, server_buffer.data())) {
        Fail("GenClientContext failed");
      }
      server_size = max_token;
      // The server's second call takes the client's answer. Its success is the result; its output
      // is not used.
      if (!GenServerContext(table, kServerSequence, client_buffer.data(), &done, &server_size,
                            server_buffer.data(), client_size)) {
        Fail("GenServerContext failed");
      }
      valid = true;
    }
  } catch (const std::exception&) {
    // Failures and a buffer that could not be had alike: not proven.
    valid = false;
  }
  // Everything that held the password or tokens is zeroed whether or not the exchange succeeded,
  // and before the sequences and module are released.
  Scrub(&identity, sizeof identity);
  Scrub(password_text);
  Scrub(user_text);
  Scrub(domain_text);
  if (!client_buffer.empty()) Scrub(client_buffer.data(), client_buffer.size());
  if (!server_buffer.empty()) Scrub(server_buffer.data(), server_buffer.size());
  // Ended with the table as loaded; the table is null when loading failed.
  if (client_begun) EndAuthSequence(table, kClientSequence);
  if (server_begun) EndAuthSequence(table, kServerSequence);
  // Unloaded last, after its functions have released the handles.
  if (module != 0) os.Sspi().FreeSecurityLibrary(module);
  return valid;
}

}  // namespace ovsetup::service
