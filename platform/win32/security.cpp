// The security support provider interface through the library's own
// function table. The platform's records are copied into the interface's
// structs for each call and the answers copied back, so that neither side
// depends on the other's layout.
#include "platform/win32/security.h"

#include <string>
#include <vector>

#include <windows.h>

#define SECURITY_WIN32
#include <sspi.h>
// sspi.h names its A/W pairs with macros that would rename the platform's
// own class and members of the same names.
#undef SecurityFunctionTable
#undef SecPkgInfo
#undef AcquireCredentialsHandle
#undef InitializeSecurityContext
#undef QuerySecurityPackageInfo
#undef InitSecurityInterface

namespace ovsetup::platform::win32 {
namespace {

::SecHandle ToWindows(const SecHandle& handle) {
  ::SecHandle value;
  value.dwLower = handle.lower;
  value.dwUpper = handle.upper;
  return value;
}

// ToWindows and FromWindows copy the two handle words one field at a time, because the platform's
// SecHandle and the interface's ::SecHandle are separate types.
SecHandle FromWindows(const ::SecHandle& handle) {
  SecHandle value;
  value.lower = handle.dwLower;
  value.upper = handle.dwUpper;
  return value;
}

// Joins the two halves into one 64-bit count. For example, HighPart 1 and LowPart 5 give
// 4294967296 + 5 = 4294967301.
std::int64_t FromWindows(const TimeStamp& time) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(time.HighPart) << 32 |
                                   time.LowPart);
}

// A descriptor and its buffers as the interface takes them; CopyBack hands
// the package's answers (token lengths, types, buffers it allocated) to the
// caller's records.
class Buffers {
 public:
  // buffers_ holds the converted SecBuffer array and desc_.pBuffers points into it, so this object
  // must outlive the interface call. The data pointers still lead to the caller's memory; no
  // buffer contents are copied.
  explicit Buffers(const SecBufferDesc* desc) {
    if (desc == nullptr) return;
    present_ = true;
    buffers_.resize(desc->count);
    for (std::uint32_t i = 0; i < desc->count; ++i) {
      buffers_[i].cbBuffer = desc->buffers[i].size;
      buffers_[i].BufferType = desc->buffers[i].type;
      buffers_[i].pvBuffer = desc->buffers[i].data;
    }
    desc_.ulVersion = desc->version;
    desc_.cBuffers = desc->count;
    // A descriptor with no buffers gets a null array instead of a pointer taken from an empty
    // vector.
    desc_.pBuffers = buffers_.empty() ? nullptr : buffers_.data();
  }

  ::SecBufferDesc* get() { return present_ ? &desc_ : nullptr; }

  // Copies over only as many entries as both arrays hold, so neither array is read or written past
  // its end even if the counts differ.
  void CopyBack(SecBufferDesc* desc) const {
    if (desc == nullptr) return;
    for (std::uint32_t i = 0; i < desc->count && i < buffers_.size(); ++i) {
      desc->buffers[i].size = buffers_[i].cbBuffer;
      desc->buffers[i].type = buffers_[i].BufferType;
      desc->buffers[i].data = buffers_[i].pvBuffer;
    }
  }

 private:
  // Tells a caller's null descriptor apart from one with zero buffers; only a null descriptor
  // makes get() pass null.
  bool present_ = false;
  std::vector<::SecBuffer> buffers_;
  ::SecBufferDesc desc_ = {};
};

// An in/out handle: the caller's record copied in (or none), the
// interface's answer copied back.
class Handle {
 public:
  // A null record stays null for the interface, which is how a first InitializeSecurityContext or
  // AcceptSecurityContext call says there is no context yet.
  explicit Handle(const SecHandle* handle) {
    if (handle == nullptr) return;
    present_ = true;
    value_ = ToWindows(*handle);
  }
  ::SecHandle* get() { return present_ ? &value_ : nullptr; }
  // Writes only when a record was given. The table copies back only the new context, so the
  // credential and context records are read but never updated.
  void CopyBack(SecHandle* handle) const {
    if (handle != nullptr && present_) *handle = FromWindows(value_);
  }

 private:
  bool present_ = false;
  ::SecHandle value_ = {};
};

// Wraps the library's own table, which it does not own. It owns only the SecPkgInfo copies it
// hands out, each mapped in infos_ to the package record it was copied from.
class Win32SecurityTable final : public SecurityFunctionTable {
 public:
  explicit Win32SecurityTable(PSecurityFunctionTableA table) : table_(table) {}
  ~Win32SecurityTable() override {
    // Package information the caller never gave back.
    for (auto& [copy, original] : infos_) {
      // The original is freed only if the table still offers FreeContextBuffer; the copy is
      // deleted either way.
      if (table_->FreeContextBuffer != nullptr) table_->FreeContextBuffer(original);
      delete copy;
    }
  }
  Win32SecurityTable(const Win32SecurityTable&) = delete;
  Win32SecurityTable& operator=(const Win32SecurityTable&) = delete;

  [[nodiscard]] PSecurityFunctionTableA table() const { return table_; }

  SecurityStatus QuerySecurityPackageInfo(const char* package, SecPkgInfo** info) override {
    // Each wrapped call first checks that the table offers the function, because a package's table
    // may leave entries null.
    if (table_->QuerySecurityPackageInfoA == nullptr) return kSecEUnsupportedFunction;
    if (info == nullptr) return kSecEInternalError;
    PSecPkgInfoA original = nullptr;
    const SECURITY_STATUS status =
        table_->QuerySecurityPackageInfoA(const_cast<SEC_CHAR*>(package), &original);
    // On failure, or when no record came back, *info is left as it was.
    if (status != SEC_E_OK || original == nullptr) return status;
    // The copy's texts point into the package's buffer, which lives until
    // the copy is given back to FreeContextBuffer.
    auto* copy = new SecPkgInfo;
    copy->capabilities = original->fCapabilities;
    copy->version = original->wVersion;
    copy->rpc_id = original->wRPCID;
    copy->max_token = original->cbMaxToken;
    copy->name = original->Name;
    copy->comment = original->Comment;
    // The map lets FreeContextBuffer recognise the copy later and give the package back its own
    // record.
    infos_[copy] = original;
    *info = copy;
    return status;
  }

  SecurityStatus FreeContextBuffer(void* buffer) override {
    if (table_->FreeContextBuffer == nullptr) return kSecEUnsupportedFunction;
    // Any other buffer, such as an output token the package allocated, goes straight to the
    // library. Only a copy made by QuerySecurityPackageInfo is traded for its original and
    // deleted.
    const auto found = infos_.find(static_cast<SecPkgInfo*>(buffer));
    if (found == infos_.end()) return table_->FreeContextBuffer(buffer);
    const SECURITY_STATUS status = table_->FreeContextBuffer(found->second);
    delete found->first;
    infos_.erase(found);
    return status;
  }

  SecurityStatus AcquireCredentialsHandle(const char* principal, const char* package,
                                          std::uint32_t credential_use, void* logon_id,
                                          void* auth_data, SecHandle* credential,
                                          std::int64_t* expiry) override {
    if (table_->AcquireCredentialsHandleA == nullptr) return kSecEUnsupportedFunction;
    // The only package record the platform passes is the ANSI identity.
    SEC_WINNT_AUTH_IDENTITY_A identity = {};
    void* data = nullptr;
    // identity lives on this frame until the call returns. Its strings still point at the caller's
    // record, so no credential text is copied.
    if (auth_data != nullptr) {
      const auto* from = static_cast<const SecWinntAuthIdentity*>(auth_data);
      identity.User = reinterpret_cast<unsigned char*>(const_cast<char*>(from->user));
      identity.UserLength = from->user_length;
      identity.Domain = reinterpret_cast<unsigned char*>(const_cast<char*>(from->domain));
      identity.DomainLength = from->domain_length;
      identity.Password = reinterpret_cast<unsigned char*>(const_cast<char*>(from->password));
      identity.PasswordLength = from->password_length;
      identity.Flags = from->flags;
      data = &identity;
    }
    ::SecHandle handle = {};
    TimeStamp time = {};
    // The key callback and its argument are always passed as null.
    const SECURITY_STATUS status = table_->AcquireCredentialsHandleA(
        const_cast<SEC_CHAR*>(principal), const_cast<SEC_CHAR*>(package), credential_use,
        logon_id, data, nullptr, nullptr, &handle, &time);
    // The handle and the expiry reach the caller only on SEC_E_OK; on any other status the
    // caller's records are untouched.
    if (status == SEC_E_OK) {
      if (credential != nullptr) *credential = FromWindows(handle);
      if (expiry != nullptr) *expiry = FromWindows(time);
    }
    return status;
  }

  SecurityStatus InitializeSecurityContext(SecHandle* credential, SecHandle* context,
                                           const char* target, std::uint32_t requirements,
                                           std::uint32_t reserved1,
                                           std::uint32_t data_representation,
                                           SecBufferDesc* input, std::uint32_t reserved2,
                                           SecHandle* new_context, SecBufferDesc* output,
                                           std::uint32_t* attributes,
                                           std::int64_t* expiry) override {
    if (table_->InitializeSecurityContextA == nullptr) return kSecEUnsupportedFunction;
    // Each argument becomes a local that lives until the interface returns. The answers are copied
    // back whatever the status, since a continue-needed status still carries an output token.
    Handle credential_handle(credential);
    Handle context_handle(context);
    Handle new_handle(new_context);
    Buffers in(input);
    Buffers out(output);
    ULONG attribute_bits = 0;
    TimeStamp time = {};
    const SECURITY_STATUS status = table_->InitializeSecurityContextA(
        credential_handle.get(), context_handle.get(), const_cast<SEC_CHAR*>(target),
        requirements, reserved1, data_representation, in.get(), reserved2, new_handle.get(),
        out.get(), &attribute_bits, &time);
    new_handle.CopyBack(new_context);
    // Input buffers are copied back too, because a package may rewrite their types or sizes, for
    // example to mark trailing data it did not read.
    in.CopyBack(input);
    out.CopyBack(output);
    if (attributes != nullptr) *attributes = attribute_bits;
    // The expiry is written on every status, taken from whatever the package left in time, which
    // starts at zero.
    if (expiry != nullptr) *expiry = FromWindows(time);
    return status;
  }

  SecurityStatus AcceptSecurityContext(SecHandle* credential, SecHandle* context,
                                       SecBufferDesc* input, std::uint32_t requirements,
                                       std::uint32_t data_representation, SecHandle* new_context,
                                       SecBufferDesc* output, std::uint32_t* attributes,
                                       std::int64_t* expiry) override {
    // Takes the same shape as InitializeSecurityContext, but for the accepting side, with no
    // target name and no reserved words.
    if (table_->AcceptSecurityContext == nullptr) return kSecEUnsupportedFunction;
    Handle credential_handle(credential);
    Handle context_handle(context);
    Handle new_handle(new_context);
    Buffers in(input);
    Buffers out(output);
    ULONG attribute_bits = 0;
    TimeStamp time = {};
    const SECURITY_STATUS status = table_->AcceptSecurityContext(
        credential_handle.get(), context_handle.get(), in.get(), requirements,
        data_representation, new_handle.get(), out.get(), &attribute_bits, &time);
    new_handle.CopyBack(new_context);
    in.CopyBack(input);
    out.CopyBack(output);
    if (attributes != nullptr) *attributes = attribute_bits;
    if (expiry != nullptr) *expiry = FromWindows(time);
    return status;
  }

  // Lets callers test for the function before a status such as SEC_I_COMPLETE_NEEDED calls for it.
  [[nodiscard]] bool OffersCompleteAuthToken() const override {
    return table_->CompleteAuthToken != nullptr;
  }

  SecurityStatus CompleteAuthToken(SecHandle* context, SecBufferDesc* token) override {
    if (table_->CompleteAuthToken == nullptr) return kSecEUnsupportedFunction;
    Handle context_handle(context);
    Buffers buffers(token);
    const SECURITY_STATUS status =
        table_->CompleteAuthToken(context_handle.get(), buffers.get());
    buffers.CopyBack(token);
    return status;
  }

  // The context record is only read; nothing is copied back after the deletion.
  SecurityStatus DeleteSecurityContext(SecHandle* context) override {
    if (table_->DeleteSecurityContext == nullptr) return kSecEUnsupportedFunction;
    Handle context_handle(context);
    return table_->DeleteSecurityContext(context_handle.get());
  }

  SecurityStatus FreeCredentialsHandle(SecHandle* credential) override {
    if (table_->FreeCredentialHandle == nullptr) return kSecEUnsupportedFunction;
    Handle credential_handle(credential);
    return table_->FreeCredentialHandle(credential_handle.get());
  }

 private:
  // Borrowed from the library and valid only while the library stays loaded, which is why
  // Win32SecuritySupport drops this wrapper before it frees the module.
  PSecurityFunctionTableA table_;
  // Keyed by the address callers receive, so FreeContextBuffer and the destructor can find the
  // package record that has to be freed.
  std::map<SecPkgInfo*, PSecPkgInfoA> infos_;
};

}  // namespace

Win32SecuritySupport::Win32SecuritySupport() = default;
Win32SecuritySupport::~Win32SecuritySupport() = default;

// Each successful load adds one to a count for the returned handle. LoadLibraryA returns the same
// handle for a library already loaded, so repeated loads share one entry.
WinError Win32SecuritySupport::LoadSecurityLibrary(std::string_view name, ModuleHandle* module) {
  if (module == nullptr) return kErrorInvalidParameter;
  // An empty name is refused as not found before LoadLibraryA sees it.
  if (name.empty() || name.find('\0') != std::string_view::npos) return kErrorModNotFound;
  const std::string text(name);
  HMODULE loaded = ::LoadLibraryA(text.c_str());
  if (loaded == nullptr) return ::GetLastError();
  const auto handle = reinterpret_cast<ModuleHandle>(loaded);
  ++loaded_[handle].loads;
  *module = handle;
  return kErrorSuccess;
}

SecurityFunctionTable* Win32SecuritySupport::InitSecurityInterface(ModuleHandle module,
                                                                   WinError* error) {
  WinError ignored = 0;
  if (error == nullptr) error = &ignored;
  const auto init = reinterpret_cast<INIT_SECURITY_INTERFACE_A>(reinterpret_cast<void*>(
      ::GetProcAddress(reinterpret_cast<HMODULE>(module), "InitSecurityInterfaceA")));
  // If GetLastError happens to hold zero, a fixed not-found code still tells the caller why the
  // lookup failed.
  if (init == nullptr) {
    const DWORD last = ::GetLastError();
    *error = last != 0 ? last : kErrorProcNotFound;
    return nullptr;
  }
  PSecurityFunctionTableA table = init();
  // A null table comes back with a success code, so the null return is the only sign of it.
  if (table == nullptr) {
    *error = kErrorSuccess;
    return nullptr;
  }
  *error = kErrorSuccess;
  // operator[] creates an entry, with a load count of zero, for a module that was not loaded
  // through LoadSecurityLibrary.
  Loaded& entry = loaded_[module];
  auto* wrapped = static_cast<Win32SecurityTable*>(entry.table.get());
  // The wrapper is reused while the library keeps returning the same table. A different table
  // replaces it, and the old wrapper's destructor frees the package records it still held.
  if (wrapped == nullptr || wrapped->table() != table) {
    entry.table = std::make_unique<Win32SecurityTable>(table);
  }
  return entry.table.get();
}

WinError Win32SecuritySupport::FreeSecurityLibrary(ModuleHandle module) {
  const auto found = loaded_.find(module);
  // Erasing before FreeLibrary runs the wrapper's destructor while the library is still mapped,
  // since that destructor calls into the library's FreeContextBuffer. A module missing from the
  // map is still freed.
  if (found != loaded_.end() && --found->second.loads <= 0) loaded_.erase(found);
  if (!::FreeLibrary(reinterpret_cast<HMODULE>(module))) return ::GetLastError();
  return kErrorSuccess;
}

}  // namespace ovsetup::platform::win32
