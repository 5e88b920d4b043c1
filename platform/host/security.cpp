#include "platform/host/security.h"

#include <fcntl.h>
#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_ntlmssp.h>
#include <openssl/crypto.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "platform/host/host_platform.h"
#include "platform/host/network_directory.h"
#include "platform/host/ntlm_message.h"
#include "platform/network_management.h"

namespace ovsetup::platform::host {
namespace {

// The machine's two security libraries and their handles.
constexpr ModuleHandle kSecurityDll = 0x7E5C0000;
constexpr ModuleHandle kSecur32Dll = 0x7E5D0000;

// What tells this package's handles apart from other numbers.
constexpr std::uintptr_t kCredentialTag = 0x4E544C43;  // "NTLC"
constexpr std::uintptr_t kContextTag = 0x4E544C58;     // "NTLX"

constexpr std::uint32_t kNtlmMaxToken = 2888;
// SECPKG_FLAG_*: integrity, privacy, token only, connection, multiple legs
// required, impersonation, accepting Win32 names, negotiable, logon.
constexpr std::uint32_t kNtlmCapabilities = 0x00082B37;
constexpr std::uint16_t kNtlmRpcId = 10;

// Names, user or domain, and passwords longer than this are refused.
constexpr std::uint32_t kIdentityMaxLength = 256;

// The NTLM exchange only travels between the two sides of this process: the
// acceptor and the initiator name the same local service, whatever target
// the caller gives (NTLM carries the target only as information).
constexpr std::string_view kLocalService = "host@localhost";

constexpr std::int64_t kNeverExpires = 0x7FFFFFFFFFFFFFFF;

gss_OID_desc ntlm_mech = {GSS_NTLMSSP_OID_LENGTH, const_cast<char*>(GSS_NTLMSSP_OID_STRING)};
gss_OID_set_desc ntlm_mechs = {1, &ntlm_mech};

void Wipe(std::string& text) {
  if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
  text.clear();
}

// The mechanism takes its LM compatibility level from the environment when a
// context starts; the developer's setting must not decide whether the
// machine's accounts can log on (they hold no LM hash). Level 3, NTLMv2
// answers only, is held for the mechanism's calls.
class PinnedCompatibilityLevel {
 public:
  PinnedCompatibilityLevel() {
    const char* current = std::getenv(kVariable);
    if (current != nullptr && std::strcmp(current, kLevel) == 0) return;
    pinned_ = true;
    if (current != nullptr) saved_ = std::string(current);
    ::setenv(kVariable, kLevel, 1);
  }
  PinnedCompatibilityLevel(const PinnedCompatibilityLevel&) = delete;
  PinnedCompatibilityLevel& operator=(const PinnedCompatibilityLevel&) = delete;
  ~PinnedCompatibilityLevel() {
    if (!pinned_) return;
    if (saved_) {
      ::setenv(kVariable, saved_->c_str(), 1);
    } else {
      ::unsetenv(kVariable);
    }
  }

 private:
  static constexpr const char* kVariable = "LM_COMPAT_LEVEL";
  static constexpr const char* kLevel = "3";
  bool pinned_ = false;
  std::optional<std::string> saved_;
};

// A GSSAPI name, released with its scope.
class GssName {
 public:
  GssName() = default;
  GssName(const GssName&) = delete;
  GssName& operator=(const GssName&) = delete;
  ~GssName() {
    OM_uint32 minor = 0;
    if (name_ != GSS_C_NO_NAME) gss_release_name(&minor, &name_);
  }
  bool Import(std::string_view text, gss_OID type) {
    OM_uint32 minor = 0;
    gss_buffer_desc buffer{text.size(), const_cast<char*>(text.data())};
    return !GSS_ERROR(gss_import_name(&minor, &buffer, type, &name_));
  }
  gss_name_t get() const { return name_; }

 private:
  gss_name_t name_ = GSS_C_NO_NAME;
};

// The first token buffer of a descriptor, or null.
SecBuffer* TokenBuffer(SecBufferDesc* desc) {
  if (desc == nullptr || desc->buffers == nullptr) return nullptr;
  for (std::uint32_t i = 0; i < desc->count; ++i) {
    if ((desc->buffers[i].type & 0x0FFFFFFF) == kSecbufferToken) return &desc->buffers[i];
  }
  return nullptr;
}

struct Credential {
  bool inbound = false;
  // UTF-8, for the mechanism; wiped when the credential goes.
  std::string user;
  std::string domain;
  std::string password;

  Credential() = default;
  Credential(const Credential&) = delete;
  Credential& operator=(const Credential&) = delete;
  ~Credential() {
    Wipe(user);
    Wipe(domain);
    Wipe(password);
  }
};

struct Context {
  bool server = false;
  // Set once the context failed or finished: it takes no more tokens.
  bool over = false;
  gss_cred_id_t cred = GSS_C_NO_CREDENTIAL;
  gss_ctx_id_t ctx = GSS_C_NO_CONTEXT;
  // The server side's private folder for the key file the mechanism reads
  // the account's hash from; empty when there is none.
  std::filesystem::path key_folder;

  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  ~Context() {
    OM_uint32 minor = 0;
    if (ctx != GSS_C_NO_CONTEXT) gss_delete_sec_context(&minor, &ctx, GSS_C_NO_BUFFER);
    if (cred != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &cred);
    RemoveKeyFolder();
  }
  std::filesystem::path KeyFile() const { return key_folder / "accounts"; }
  void RemoveKeyFolder() {
    if (key_folder.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(key_folder, ignored);
    key_folder.clear();
  }
};

bool UnsafeInKeyFile(std::string_view name) {
  return name.empty() || name.find_first_of(":\r\n") != std::string_view::npos;
}

// One line of the smbpasswd format: the account's NT hash, no LM hash.
std::string KeyFileLine(std::string_view user, const std::array<std::uint8_t, 16>& hash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string line(user);
  line += ":0:XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX:";
  for (std::uint8_t byte : hash) {
    line += kHex[byte >> 4];
    line += kHex[byte & 0x0F];
  }
  line += ":[U          ]:LCT-00000000:\n";
  return line;
}

bool WritePrivateFile(const std::filesystem::path& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t written = 0;
  while (written < text.size()) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  return ::close(fd) == 0 && written == text.size();
}

// A fresh folder only this user can enter.
bool MakePrivateFolder(std::filesystem::path* folder) {
  std::error_code error;
  const std::filesystem::path base = std::filesystem::temp_directory_path(error);
  if (error) return false;
  std::string pattern = (base / "ovsetup-ntlm-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return false;
  *folder = pattern;
  return true;
}

}  // namespace

// The NTLM package's function table, shared by both libraries.
class HostNtlmPackage final : public SecurityFunctionTable {
 public:
  explicit HostNtlmPackage(HostPlatform& owner) : owner_(owner) {}

  SecurityStatus QuerySecurityPackageInfo(const char* package, SecPkgInfo** info) override {
    if (info == nullptr) return kSecEInvalidHandle;
    *info = nullptr;
    if (package == nullptr || !EqualsIgnoreCase(package, "NTLM")) return kSecESecpkgNotFound;
    auto record = std::make_unique<SecPkgInfo>();
    record->capabilities = kNtlmCapabilities;
    record->version = 1;
    record->rpc_id = kNtlmRpcId;
    record->max_token = kNtlmMaxToken;
    record->name = "NTLM";
    record->comment = "NTLM Security Package";
    *info = record.get();
    infos_.emplace(record.get(), std::move(record));
    return kSecEOk;
  }

  SecurityStatus FreeContextBuffer(void* buffer) override {
    if (buffer == nullptr) return kSecEOk;
    return infos_.erase(buffer) == 1 ? kSecEOk : kSecEInvalidHandle;
  }

  SecurityStatus AcquireCredentialsHandle(const char*, const char* package,
                                          std::uint32_t credential_use, void*, void* auth_data,
                                          SecHandle* credential, std::int64_t* expiry) override {
    if (package == nullptr || !EqualsIgnoreCase(package, "NTLM")) return kSecESecpkgNotFound;
    if (credential == nullptr) return kSecEInvalidHandle;
    auto record = std::make_unique<Credential>();
    if (credential_use == kSecpkgCredInbound) {
      record->inbound = true;
    } else if (credential_use == kSecpkgCredOutbound) {
      // The host has no logon of its own to fall back on.
      if (auth_data == nullptr) return kSecENoCredentials;
      const SecurityStatus status =
          CopyIdentity(*static_cast<const SecWinntAuthIdentity*>(auth_data), record.get());
      if (status != kSecEOk) return status;
    } else {
      return kSecEUnknownCredentials;
    }
    const std::uintptr_t id = next_id_++;
    credentials_.emplace(id, std::move(record));
    *credential = SecHandle{id, kCredentialTag};
    if (expiry != nullptr) *expiry = kNeverExpires;
    return kSecEOk;
  }

  SecurityStatus InitializeSecurityContext(SecHandle* credential, SecHandle* context, const char*,
                                           std::uint32_t, std::uint32_t, std::uint32_t,
                                           SecBufferDesc* input, std::uint32_t,
                                           SecHandle* new_context, SecBufferDesc* output,
                                           std::uint32_t* attributes,
                                           std::int64_t* expiry) override {
    Credential* cred = FindCredential(credential);
    if (cred == nullptr || cred->inbound) return kSecEInvalidHandle;
    SecBuffer* out = TokenBuffer(output);
    if (out == nullptr || (out->size > 0 && out->data == nullptr)) return kSecEBufferTooSmall;
    if (attributes != nullptr) *attributes = 0;
    if (expiry != nullptr) *expiry = kNeverExpires;

    if (context == nullptr) {
      if (new_context == nullptr) return kSecEInvalidHandle;
      auto fresh = std::make_unique<Context>();
      const SecurityStatus acquired = AcquireClient(*cred, fresh.get());
      if (acquired != kSecEOk) return acquired;
      const SecurityStatus status = Step(fresh.get(), nullptr, out);
      if (status < 0) return status;
      *new_context = Keep(std::move(fresh));
      return status;
    }
    Context* ctx = FindContext(context);
    if (ctx == nullptr || ctx->server) return kSecEInvalidHandle;
    if (ctx->over) return kSecEInvalidToken;
    SecBuffer* in = TokenBuffer(input);
    if (!TokenOfType(in, kNtlmChallenge)) return kSecEInvalidToken;
    if (new_context != nullptr) *new_context = *context;
    return Step(ctx, in, out);
  }

  SecurityStatus AcceptSecurityContext(SecHandle* credential, SecHandle* context,
                                       SecBufferDesc* input, std::uint32_t, std::uint32_t,
                                       SecHandle* new_context, SecBufferDesc* output,
                                       std::uint32_t* attributes, std::int64_t* expiry) override {
    Credential* cred = FindCredential(credential);
    if (cred == nullptr || !cred->inbound) return kSecEInvalidHandle;
    SecBuffer* in = TokenBuffer(input);
    SecBuffer* out = TokenBuffer(output);
    if (out == nullptr || (out->size > 0 && out->data == nullptr)) return kSecEBufferTooSmall;
    if (attributes != nullptr) *attributes = 0;
    if (expiry != nullptr) *expiry = kNeverExpires;

    if (context == nullptr) {
      if (new_context == nullptr) return kSecEInvalidHandle;
      if (!TokenOfType(in, kNtlmNegotiate)) return kSecEInvalidToken;
      auto fresh = std::make_unique<Context>();
      fresh->server = true;
      const SecurityStatus acquired = AcquireServer(fresh.get());
      if (acquired != kSecEOk) return acquired;
      const SecurityStatus status = Step(fresh.get(), in, out);
      if (status < 0) return status;
      *new_context = Keep(std::move(fresh));
      return status;
    }
    Context* ctx = FindContext(context);
    if (ctx == nullptr || !ctx->server) return kSecEInvalidHandle;
    if (ctx->over) return kSecEInvalidToken;
    if (!TokenOfType(in, kNtlmAuthenticate)) return kSecEInvalidToken;
    if (new_context != nullptr) *new_context = *context;
    return Authenticate(ctx, in, out);
  }

  [[nodiscard]] bool OffersCompleteAuthToken() const override { return true; }

  SecurityStatus CompleteAuthToken(SecHandle* context, SecBufferDesc*) override {
    return FindContext(context) != nullptr ? kSecEOk : kSecEInvalidHandle;
  }

  SecurityStatus DeleteSecurityContext(SecHandle* context) override {
    if (FindContext(context) == nullptr) return kSecEInvalidHandle;
    contexts_.erase(context->lower);
    return kSecEOk;
  }

  SecurityStatus FreeCredentialsHandle(SecHandle* credential) override {
    if (FindCredential(credential) == nullptr) return kSecEInvalidHandle;
    credentials_.erase(credential->lower);
    return kSecEOk;
  }

 private:
  Credential* FindCredential(const SecHandle* handle) {
    if (handle == nullptr || handle->upper != kCredentialTag) return nullptr;
    const auto found = credentials_.find(handle->lower);
    return found == credentials_.end() ? nullptr : found->second.get();
  }

  Context* FindContext(const SecHandle* handle) {
    if (handle == nullptr || handle->upper != kContextTag) return nullptr;
    const auto found = contexts_.find(handle->lower);
    return found == contexts_.end() ? nullptr : found->second.get();
  }

  SecHandle Keep(std::unique_ptr<Context> context) {
    const std::uintptr_t id = next_id_++;
    contexts_.emplace(id, std::move(context));
    return SecHandle{id, kContextTag};
  }

  static bool TokenOfType(const SecBuffer* token, std::uint32_t type) {
    return token != nullptr && token->data != nullptr &&
           NtlmMessageType(static_cast<const std::uint8_t*>(token->data), token->size) == type;
  }

  std::uint32_t CodePage() {
    Machine* machine = owner_.CurrentMachine();
    return machine != nullptr ? machine->ansi_code_page : 1252;
  }

  SecurityStatus CopyIdentity(const SecWinntAuthIdentity& identity, Credential* record) {
    if (identity.flags != kSecWinntAuthIdentityAnsi) return kSecEUnknownCredentials;
    const auto text = [](const char* data, std::uint32_t length, std::string_view* out) {
      if (length > kIdentityMaxLength || (length > 0 && data == nullptr)) return false;
      *out = length > 0 ? std::string_view(data, length) : std::string_view();
      return true;
    };
    std::string_view user;
    std::string_view domain;
    std::string_view password;
    if (!text(identity.user, identity.user_length, &user) ||
        !text(identity.domain, identity.domain_length, &domain) ||
        !text(identity.password, identity.password_length, &password) || user.empty()) {
      return kSecEUnknownCredentials;
    }
    const std::uint32_t code_page = CodePage();
    record->user = AnsiToUtf8(user, code_page);
    record->domain = AnsiToUtf8(domain, code_page);
    record->password = AnsiToUtf8(password, code_page);
    return kSecEOk;
  }

  static SecurityStatus AcquireClient(const Credential& cred, Context* context) {
    std::string principal = cred.domain.empty() ? cred.user : cred.domain + "\\" + cred.user;
    GssName name;
    const bool imported = name.Import(principal, GSS_C_NT_USER_NAME);
    Wipe(principal);
    if (!imported) return kSecEUnknownCredentials;
    gss_key_value_element_desc element{GSS_NTLMSSP_CS_PASSWORD, cred.password.c_str()};
    gss_key_value_set_desc store{1, &element};
    OM_uint32 minor = 0;
    const OM_uint32 major =
        gss_acquire_cred_from(&minor, name.get(), GSS_C_INDEFINITE, &ntlm_mechs, GSS_C_INITIATE,
                              &store, &context->cred, nullptr, nullptr);
    return GSS_ERROR(major) ? kSecEUnknownCredentials : kSecEOk;
  }

  // The acceptor reads its accounts from a key file named now and written
  // only when the AUTHENTICATE message says whose account it is.
  static SecurityStatus AcquireServer(Context* context) {
    if (!MakePrivateFolder(&context->key_folder)) return kSecEInternalError;
    GssName name;
    if (!name.Import(kLocalService, GSS_C_NT_HOSTBASED_SERVICE)) return kSecEInternalError;
    const std::string key_file = context->KeyFile().string();
    gss_key_value_element_desc element{GSS_NTLMSSP_CS_KEYFILE, key_file.c_str()};
    gss_key_value_set_desc store{1, &element};
    OM_uint32 minor = 0;
    const OM_uint32 major =
        gss_acquire_cred_from(&minor, name.get(), GSS_C_INDEFINITE, &ntlm_mechs, GSS_C_ACCEPT,
                              &store, &context->cred, nullptr, nullptr);
    return GSS_ERROR(major) ? kSecEInternalError : kSecEOk;
  }

  // One call of the mechanism for either side. A failure ends the context.
  static SecurityStatus Step(Context* context, const SecBuffer* in, SecBuffer* out,
                             OM_uint32* major_out = nullptr) {
    gss_buffer_desc input{0, nullptr};
    if (in != nullptr) input = gss_buffer_desc{in->size, in->data};
    gss_buffer_desc produced{0, nullptr};
    OM_uint32 minor = 0;
    OM_uint32 major = 0;
    const PinnedCompatibilityLevel level;
    if (context->server) {
      major = gss_accept_sec_context(&minor, &context->ctx, context->cred, &input,
                                     GSS_C_NO_CHANNEL_BINDINGS, nullptr, nullptr, &produced,
                                     nullptr, nullptr, nullptr);
    } else {
      GssName target;
      if (!target.Import(kLocalService, GSS_C_NT_HOSTBASED_SERVICE)) return kSecEInternalError;
      major = gss_init_sec_context(&minor, context->cred, &context->ctx, target.get(), &ntlm_mech,
                                   0, GSS_C_INDEFINITE, GSS_C_NO_CHANNEL_BINDINGS,
                                   in != nullptr ? &input : GSS_C_NO_BUFFER, nullptr, &produced,
                                   nullptr, nullptr);
    }
    if (major_out != nullptr) *major_out = major;
    SecurityStatus status = kSecEOk;
    if (GSS_ERROR(major)) {
      status = (in != nullptr && context->ctx != GSS_C_NO_CONTEXT) || context->server
                   ? kSecEInvalidToken
                   : kSecEInternalError;
    } else if (produced.length > out->size) {
      status = kSecEBufferTooSmall;
    } else {
      if (produced.length > 0) std::memcpy(out->data, produced.value, produced.length);
      out->size = static_cast<std::uint32_t>(produced.length);
      status = (major & GSS_S_CONTINUE_NEEDED) != 0 ? kSecIContinueNeeded : kSecEOk;
    }
    OM_uint32 ignored = 0;
    gss_release_buffer(&ignored, &produced);
    if (status != kSecIContinueNeeded) context->over = true;
    return status;
  }

  // The final leg of the server side: the answer is checked against the
  // account of the domain and user the message names, and no other. The
  // mechanism's own key-file lookup goes by user name alone, so the key file
  // holds that one account's hash, for the one call.
  SecurityStatus Authenticate(Context* context, const SecBuffer* in, SecBuffer* out) {
    NtlmAuthenticateNames names;
    if (!ReadNtlmAuthenticateNames(static_cast<const std::uint8_t*>(in->data), in->size, &names)) {
      context->over = true;
      return kSecEInvalidToken;
    }
    std::string line;
    const bool found = KeyFileLineFor(names, &line);
    const bool written = found && WritePrivateFile(context->KeyFile(), line);
    Wipe(line);
    if (!written) {
      context->over = true;
      context->RemoveKeyFolder();
      return found ? kSecEInternalError : kSecELogonDenied;
    }
    OM_uint32 major = 0;
    SecurityStatus status = Step(context, in, out, &major);
    context->RemoveKeyFolder();
    // A well-formed answer the mechanism did not accept is a wrong one.
    if (status == kSecEInvalidToken && GSS_ROUTINE_ERROR(major) != GSS_S_DEFECTIVE_TOKEN) {
      status = kSecELogonDenied;
    }
    return status;
  }

  // The key file's line for the account the message names; false when the
  // domain, the account or its hash is unknown.
  bool KeyFileLineFor(const NtlmAuthenticateNames& names, std::string* line) {
    Machine* machine = owner_.CurrentMachine();
    if (machine == nullptr) return false;
    const std::uint32_t code_page = machine->ansi_code_page;
    std::string domain;
    std::string user;
    if (!MessageText(names.domain, names.unicode, code_page, &domain) ||
        !MessageText(names.user, names.unicode, code_page, &user)) {
      return false;
    }
    NetworkDirectory directory;
    std::string error;
    if (!ReadNetworkDirectory(machine->document, code_page, &directory, &error)) return false;
    const NetworkDomain* network_domain = directory.FindDomain(domain);
    if (network_domain == nullptr) return false;
    for (const NetworkAccount& account : network_domain->accounts) {
      if (!EqualsIgnoreCase(account.name, user)) continue;
      if (account.kind != kFilterNormalAccount || !account.nt_hash) return false;
      const std::string name = AnsiToUtf8(user, code_page);
      if (UnsafeInKeyFile(name)) return false;
      *line = KeyFileLine(name, *account.nt_hash);
      return true;
    }
    return false;
  }

  // A name of the message in the machine's ANSI code page.
  bool MessageText(const std::string& raw, bool unicode, std::uint32_t code_page,
                   std::string* out) {
    if (!unicode) {
      *out = raw;
      return true;
    }
    std::u16string wide(raw.size() / 2, u'\0');
    for (std::size_t i = 0; i < wide.size(); ++i) {
      wide[i] = static_cast<char16_t>(static_cast<std::uint8_t>(raw[2 * i]) |
                                      (static_cast<std::uint8_t>(raw[2 * i + 1]) << 8));
    }
    return owner_.Loc().WideCharToMultiByte(code_page, wide, out) == kErrorSuccess;
  }

  HostPlatform& owner_;
  std::uintptr_t next_id_ = 1;
  std::map<std::uintptr_t, std::unique_ptr<Credential>> credentials_;
  std::map<std::uintptr_t, std::unique_ptr<Context>> contexts_;
  std::map<void*, std::unique_ptr<SecPkgInfo>> infos_;
};

HostSecuritySupport::HostSecuritySupport(HostPlatform& owner)
    : owner_(owner), package_(std::make_unique<HostNtlmPackage>(owner)) {}

HostSecuritySupport::~HostSecuritySupport() = default;

WinError HostSecuritySupport::LoadSecurityLibrary(std::string_view name, ModuleHandle* module) {
  ModuleHandle handle = 0;
  if (EqualsIgnoreCase(name, "security.dll")) {
    handle = kSecurityDll;
  } else if (EqualsIgnoreCase(name, "Secur32.dll")) {
    handle = kSecur32Dll;
  } else {
    return kErrorModNotFound;
  }
  ++loads_[handle];
  *module = handle;
  return kErrorSuccess;
}

SecurityFunctionTable* HostSecuritySupport::InitSecurityInterface(ModuleHandle module,
                                                                  WinError* error) {
  if (loads_.find(module) == loads_.end()) {
    *error = kErrorInvalidHandle;
    return nullptr;
  }
  *error = kErrorSuccess;
  return package_.get();
}

WinError HostSecuritySupport::FreeSecurityLibrary(ModuleHandle module) {
  const auto found = loads_.find(module);
  if (found == loads_.end()) return kErrorInvalidHandle;
  if (--found->second == 0) loads_.erase(found);
  return kErrorSuccess;
}

}  // namespace ovsetup::platform::host
