// The security support provider interface: a security library loaded by
// name ("security.dll" on the NT family, "Secur32.dll" on Windows 95), its
// function table (InitSecurityInterfaceA) and, through the table, packages,
// credentials and security contexts. The types keep the layout and the
// meaning of the interface's own (SecHandle, SecBuffer, SecBufferDesc,
// SecPkgInfoA, SEC_WINNT_AUTH_IDENTITY_A); statuses are its SECURITY_STATUS
// values.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/modules.h"
#include "platform/win_error.h"

namespace ovsetup::platform {

using SecurityStatus = std::int32_t;

inline constexpr SecurityStatus kSecEOk = 0;
inline constexpr SecurityStatus kSecIContinueNeeded = 0x00090312;
inline constexpr SecurityStatus kSecICompleteNeeded = 0x00090313;
inline constexpr SecurityStatus kSecICompleteAndContinue = 0x00090314;
inline constexpr SecurityStatus kSecEInsufficientMemory = static_cast<SecurityStatus>(0x80090300);
inline constexpr SecurityStatus kSecEInvalidHandle = static_cast<SecurityStatus>(0x80090301);
inline constexpr SecurityStatus kSecEUnsupportedFunction = static_cast<SecurityStatus>(0x80090302);
inline constexpr SecurityStatus kSecETargetUnknown = static_cast<SecurityStatus>(0x80090303);
inline constexpr SecurityStatus kSecEInternalError = static_cast<SecurityStatus>(0x80090304);
inline constexpr SecurityStatus kSecESecpkgNotFound = static_cast<SecurityStatus>(0x80090305);
inline constexpr SecurityStatus kSecEInvalidToken = static_cast<SecurityStatus>(0x80090308);
inline constexpr SecurityStatus kSecELogonDenied = static_cast<SecurityStatus>(0x8009030C);
inline constexpr SecurityStatus kSecEUnknownCredentials = static_cast<SecurityStatus>(0x8009030D);
inline constexpr SecurityStatus kSecENoCredentials = static_cast<SecurityStatus>(0x8009030E);
inline constexpr SecurityStatus kSecEBufferTooSmall = static_cast<SecurityStatus>(0x80090321);

// AcquireCredentialsHandle's credential use.
inline constexpr std::uint32_t kSecpkgCredInbound = 1;
inline constexpr std::uint32_t kSecpkgCredOutbound = 2;
// The data representation of a context.
inline constexpr std::uint32_t kSecurityNativeDrep = 0x10;
inline constexpr std::uint32_t kSecurityNetworkDrep = 0x00;
// SecBuffer types and the descriptor's version.
inline constexpr std::uint32_t kSecbufferVersion = 0;
inline constexpr std::uint32_t kSecbufferEmpty = 0;
inline constexpr std::uint32_t kSecbufferToken = 2;
// SEC_WINNT_AUTH_IDENTITY's flags.
inline constexpr std::uint32_t kSecWinntAuthIdentityAnsi = 1;
inline constexpr std::uint32_t kSecWinntAuthIdentityUnicode = 2;

// SecHandle (CredHandle, CtxtHandle): two pointer-sized words.
struct SecHandle {
  std::uintptr_t lower = 0;
  std::uintptr_t upper = 0;
};

struct SecBuffer {
  std::uint32_t size = 0;  // cbBuffer: the room on entry, the token's length on return
  std::uint32_t type = kSecbufferEmpty;
  void* data = nullptr;
};

struct SecBufferDesc {
  std::uint32_t version = kSecbufferVersion;
  std::uint32_t count = 0;
  SecBuffer* buffers = nullptr;
};

struct SecPkgInfo {
  std::uint32_t capabilities = 0;
  std::uint16_t version = 0;
  std::uint16_t rpc_id = 0;
  std::uint32_t max_token = 0;
  const char* name = nullptr;
  const char* comment = nullptr;
};

// SEC_WINNT_AUTH_IDENTITY_A: lengths in characters, without a NUL.
struct SecWinntAuthIdentity {
  const char* user = nullptr;
  std::uint32_t user_length = 0;
  const char* domain = nullptr;
  std::uint32_t domain_length = 0;
  const char* password = nullptr;
  std::uint32_t password_length = 0;
  std::uint32_t flags = 0;
};

// The entries of SecurityFunctionTableA the library calls. The table
// belongs to its library and is gone when the library is freed.
class SecurityFunctionTable {
 public:
  virtual ~SecurityFunctionTable() = default;

  // QuerySecurityPackageInfoA; *info is freed by FreeContextBuffer.
  virtual SecurityStatus QuerySecurityPackageInfo(const char* package, SecPkgInfo** info) = 0;
  virtual SecurityStatus FreeContextBuffer(void* buffer) = 0;
  // AcquireCredentialsHandleA. `auth_data` is the package's own record (for
  // NTLM a SecWinntAuthIdentity, or null for the caller's own logon).
  virtual SecurityStatus AcquireCredentialsHandle(const char* principal, const char* package,
                                                  std::uint32_t credential_use, void* logon_id,
                                                  void* auth_data, SecHandle* credential,
                                                  std::int64_t* expiry) = 0;
  // InitializeSecurityContextA: `context` null on the first call.
  virtual SecurityStatus InitializeSecurityContext(
      SecHandle* credential, SecHandle* context, const char* target, std::uint32_t requirements,
      std::uint32_t reserved1, std::uint32_t data_representation, SecBufferDesc* input,
      std::uint32_t reserved2, SecHandle* new_context, SecBufferDesc* output,
      std::uint32_t* attributes, std::int64_t* expiry) = 0;
  // AcceptSecurityContext: `context` null on the first call.
  virtual SecurityStatus AcceptSecurityContext(SecHandle* credential, SecHandle* context,
                                               SecBufferDesc* input, std::uint32_t requirements,
                                               std::uint32_t data_representation,
                                               SecHandle* new_context, SecBufferDesc* output,
                                               std::uint32_t* attributes,
                                               std::int64_t* expiry) = 0;
  // Whether the table's CompleteAuthToken entry is filled in.
  [[nodiscard]] virtual bool OffersCompleteAuthToken() const = 0;
  virtual SecurityStatus CompleteAuthToken(SecHandle* context, SecBufferDesc* token) = 0;
  virtual SecurityStatus DeleteSecurityContext(SecHandle* context) = 0;
  virtual SecurityStatus FreeCredentialsHandle(SecHandle* credential) = 0;
};

class SecuritySupport {
 public:
  virtual ~SecuritySupport() = default;

  // LoadLibraryA of a security library by its name: kErrorModNotFound when
  // the machine has none of that name. *module is set only on success.
  [[nodiscard]] virtual WinError LoadSecurityLibrary(std::string_view name,
                                                     ModuleHandle* module) = 0;
  // GetProcAddress(module, "InitSecurityInterfaceA") and its call: the
  // function table, or null with *error kErrorProcNotFound when the library
  // has no such entry, or 0 when the call gave no table.
  virtual SecurityFunctionTable* InitSecurityInterface(ModuleHandle module, WinError* error) = 0;
  // FreeLibrary of a loaded security library.
  virtual WinError FreeSecurityLibrary(ModuleHandle module) = 0;
};

}  // namespace ovsetup::platform
