// Account rights through the LSA calls of advapi32, looked up for each call:
// Windows 95/98's advapi32 has none of them, and the DLL must still load
// there. The policy handle is closed and the authority's buffers freed on
// every path.
#include "platform/win32/network_management.h"

#include <string>
#include <utility>
#include <vector>

#include <windows.h>

#include <ntsecapi.h>

#include "platform/win32/net_api_text.h"

namespace ovsetup::platform::win32 {
namespace {

constexpr NTSTATUS kStatusSuccess = 0;
// What LsaEnumerateAccountsWithUserRight answers when no account holds it.
constexpr NTSTATUS kStatusNoMoreEntries = static_cast<NTSTATUS>(0x8000001A);

using LsaOpenPolicyFunction = NTSTATUS(NTAPI*)(PLSA_UNICODE_STRING system,
                                               PLSA_OBJECT_ATTRIBUTES attributes,
                                               ACCESS_MASK access, PLSA_HANDLE policy);
using LsaEnumerateFunction = NTSTATUS(NTAPI*)(LSA_HANDLE policy, PLSA_UNICODE_STRING right,
                                              PVOID* buffer, PULONG count);
using LsaAddFunction = NTSTATUS(NTAPI*)(LSA_HANDLE policy, PSID sid, PLSA_UNICODE_STRING rights,
                                        ULONG count);
using LsaCloseFunction = NTSTATUS(NTAPI*)(LSA_HANDLE policy);
using LsaFreeMemoryFunction = NTSTATUS(NTAPI*)(PVOID buffer);
using LsaNtStatusToWinErrorFunction = ULONG(NTAPI*)(NTSTATUS status);
using LookupAccountNameFunction = BOOL(WINAPI*)(LPCSTR system, LPCSTR account, PSID sid,
                                                LPDWORD sid_size, LPSTR domain,
                                                LPDWORD domain_size, PSID_NAME_USE use);

class Lsa {
 public:
  Lsa()
      : library_("advapi32.dll"),
        open_(library_.Entry<LsaOpenPolicyFunction>("LsaOpenPolicy")),
        enumerate_(library_.Entry<LsaEnumerateFunction>("LsaEnumerateAccountsWithUserRight")),
        add_(library_.Entry<LsaAddFunction>("LsaAddAccountRights")),
        close_(library_.Entry<LsaCloseFunction>("LsaClose")),
        free_(library_.Entry<LsaFreeMemoryFunction>("LsaFreeMemory")),
        to_win_error_(library_.Entry<LsaNtStatusToWinErrorFunction>("LsaNtStatusToWinError")),
        lookup_name_(library_.Entry<LookupAccountNameFunction>("LookupAccountNameA")) {}
  Lsa(const Lsa&) = delete;
  Lsa& operator=(const Lsa&) = delete;
  ~Lsa() {
    if (policy_ != nullptr) close_(policy_);
  }

  [[nodiscard]] WinError Missing() const {
    if (!library_.loaded()) return kErrorCallNotImplemented;
    if (open_ == nullptr || enumerate_ == nullptr || add_ == nullptr || close_ == nullptr ||
        free_ == nullptr || to_win_error_ == nullptr || lookup_name_ == nullptr) {
      return kErrorProcNotFound;
    }
    return kErrorSuccess;
  }

  WinError Open(const std::wstring& machine) {
    LSA_OBJECT_ATTRIBUTES attributes = {};
    LSA_UNICODE_STRING name = {};
    if (!machine.empty()) name = Unicode(machine);
    const NTSTATUS status =
        open_(machine.empty() ? nullptr : &name, &attributes,
              POLICY_LOOKUP_NAMES | POLICY_VIEW_LOCAL_INFORMATION | POLICY_CREATE_ACCOUNT,
              &policy_);
    if (status != kStatusSuccess) {
      policy_ = nullptr;
      return to_win_error_(status);
    }
    return kErrorSuccess;
  }

  // The SIDs holding `right`, copied out of the authority's buffer.
  WinError Enumerate(const std::wstring& right, std::vector<std::vector<BYTE>>* sids) {
    LSA_UNICODE_STRING name = Unicode(right);
    PVOID buffer = nullptr;
    ULONG count = 0;
    const NTSTATUS status = enumerate_(policy_, &name, &buffer, &count);
    if (status == kStatusSuccess && buffer != nullptr) {
      const auto* entries = static_cast<const LSA_ENUMERATION_INFORMATION*>(buffer);
      for (ULONG i = 0; i < count; ++i) {
        const auto* bytes = static_cast<const BYTE*>(entries[i].Sid);
        if (bytes == nullptr) continue;
        sids->emplace_back(bytes, bytes + SidSize(bytes));
      }
    }
    if (buffer != nullptr) free_(buffer);
    if (status == kStatusNoMoreEntries) return kErrorSuccess;
    if (status != kStatusSuccess) return to_win_error_(status);
    return kErrorSuccess;
  }

  WinError Add(PSID sid, const std::wstring& right) {
    LSA_UNICODE_STRING name = Unicode(right);
    const NTSTATUS status = add_(policy_, sid, &name, 1);
    return status == kStatusSuccess ? kErrorSuccess : to_win_error_(status);
  }

  [[nodiscard]] LookupAccountNameFunction lookup_name() const { return lookup_name_; }

 private:
  // Lengths in bytes. Names longer than the count can hold are refused by
  // the callers before they get here.
  static LSA_UNICODE_STRING Unicode(const std::wstring& text) {
    LSA_UNICODE_STRING value = {};
    value.Length = static_cast<USHORT>(text.size() * sizeof(wchar_t));
    value.MaximumLength = value.Length;
    value.Buffer = const_cast<PWSTR>(text.c_str());
    return value;
  }
  // Revision, count, the 6-byte authority, then the 32-bit sub-authorities.
  static std::size_t SidSize(const BYTE* sid) { return 8 + 4 * static_cast<std::size_t>(sid[1]); }

  SystemLibrary library_;
  LsaOpenPolicyFunction open_;
  LsaEnumerateFunction enumerate_;
  LsaAddFunction add_;
  LsaCloseFunction close_;
  LsaFreeMemoryFunction free_;
  LsaNtStatusToWinErrorFunction to_win_error_;
  LookupAccountNameFunction lookup_name_;
  LSA_HANDLE policy_ = nullptr;
};

// "S-1-5-21-...": the authority as a number (in hex when it does not fit
// 32 bits, as Windows writes it), then each sub-authority.
std::string SidText(const std::vector<BYTE>& sid) {
  std::string text = "S-" + std::to_string(sid[0]) + "-";
  unsigned long long authority = 0;
  for (int i = 2; i < 8; ++i) authority = (authority << 8) | sid[static_cast<std::size_t>(i)];
  if (authority >> 32 != 0) {
    static const char kDigits[] = "0123456789ABCDEF";
    text += "0x";
    for (int i = 2; i < 8; ++i) {
      text += kDigits[sid[static_cast<std::size_t>(i)] >> 4];
      text += kDigits[sid[static_cast<std::size_t>(i)] & 0xF];
    }
  } else {
    text += std::to_string(authority);
  }
  for (std::size_t i = 0; i < sid[1]; ++i) {
    const std::size_t at = 8 + 4 * i;
    const DWORD part = static_cast<DWORD>(sid[at]) | static_cast<DWORD>(sid[at + 1]) << 8 |
                       static_cast<DWORD>(sid[at + 2]) << 16 |
                       static_cast<DWORD>(sid[at + 3]) << 24;
    text += "-" + std::to_string(part);
  }
  return text;
}

// "DOMAIN\name" of a SID on `machine`, the name alone when it has no
// domain, its text when the machine has no name for it.
WinError SidName(LPCSTR machine, std::vector<BYTE>& sid, std::string* name) {
  std::string account(256, '\0');
  std::string domain(256, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    DWORD account_size = static_cast<DWORD>(account.size());
    DWORD domain_size = static_cast<DWORD>(domain.size());
    SID_NAME_USE use = SidTypeUnknown;
    if (::LookupAccountSidA(machine, sid.data(), account.data(), &account_size, domain.data(),
                            &domain_size, &use)) {
      account.resize(account_size);
      domain.resize(domain_size);
      *name = domain.empty() ? account : domain + "\\" + account;
      return kErrorSuccess;
    }
    const DWORD error = ::GetLastError();
    if (error == ERROR_NONE_MAPPED) {
      *name = SidText(sid);
      return kErrorSuccess;
    }
    if (error != ERROR_INSUFFICIENT_BUFFER) return error;
    // The sizes now hold what is needed, with the NUL.
    account.assign(account_size + 1, '\0');
    domain.assign(domain_size + 1, '\0');
  }
  return kErrorInsufficientBuffer;
}

// A right's name (a handful of characters) or a machine's: anything longer
// than a counted LSA string holds is no such name.
constexpr std::size_t kLongestName = 0x7FFF;

}  // namespace

WinError Win32AccountRights::EnumerateAccountsWithUserRight(std::string_view machine,
                                                            std::string_view right,
                                                            std::vector<std::string>* accounts) {
  if (accounts == nullptr) return kErrorInvalidParameter;
  if (machine.size() > kLongestName) return kErrorInvalidName;
  if (right.empty() || right.size() > kLongestName) return kErrorNoSuchPrivilege;
  std::wstring wide_machine;
  std::wstring wide_right;
  if (const WinError error = AnsiToWide(machine, &wide_machine); error != kErrorSuccess) {
    return error;
  }
  if (const WinError error = AnsiToWide(right, &wide_right); error != kErrorSuccess) {
    return kErrorNoSuchPrivilege;
  }
  Lsa lsa;
  if (const WinError missing = lsa.Missing(); missing != kErrorSuccess) return missing;
  if (const WinError error = lsa.Open(wide_machine); error != kErrorSuccess) return error;
  std::vector<std::vector<BYTE>> sids;
  if (const WinError error = lsa.Enumerate(wide_right, &sids); error != kErrorSuccess) {
    return error;
  }
  const std::string machine_text(machine);
  std::vector<std::string> names;
  for (auto& sid : sids) {
    std::string name;
    const WinError error =
        SidName(machine.empty() ? nullptr : machine_text.c_str(), sid, &name);
    if (error != kErrorSuccess) return error;
    names.push_back(std::move(name));
  }
  *accounts = std::move(names);
  return kErrorSuccess;
}

WinError Win32AccountRights::AddAccountRights(std::string_view machine, std::string_view account,
                                              std::string_view right) {
  if (machine.size() > kLongestName) return kErrorInvalidName;
  if (right.empty() || right.size() > kLongestName) return kErrorNoSuchPrivilege;
  if (account.empty() || account.find('\0') != std::string_view::npos) return kErrorNoneMapped;
  std::wstring wide_machine;
  std::wstring wide_right;
  if (const WinError error = AnsiToWide(machine, &wide_machine); error != kErrorSuccess) {
    return error;
  }
  if (const WinError error = AnsiToWide(right, &wide_right); error != kErrorSuccess) {
    return kErrorNoSuchPrivilege;
  }
  Lsa lsa;
  if (const WinError missing = lsa.Missing(); missing != kErrorSuccess) return missing;

  const std::string machine_text(machine);
  const std::string account_text(account);
  LPCSTR system = machine.empty() ? nullptr : machine_text.c_str();
  // SECURITY_MAX_SID_SIZE is 68 bytes; the domain a few characters. Asked
  // again with the sizes the first answer gives when they are short.
  std::vector<BYTE> sid(68);
  std::string domain(256, '\0');
  bool found = false;
  for (int attempt = 0; attempt < 2 && !found; ++attempt) {
    DWORD sid_size = static_cast<DWORD>(sid.size());
    DWORD domain_size = static_cast<DWORD>(domain.size());
    SID_NAME_USE use = SidTypeUnknown;
    if (lsa.lookup_name()(system, account_text.c_str(), sid.data(), &sid_size, domain.data(),
                          &domain_size, &use)) {
      found = true;
      break;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER) return error;
    sid.assign(sid_size, 0);
    domain.assign(domain_size + 1, '\0');
  }
  if (!found) return kErrorInsufficientBuffer;

  if (const WinError error = lsa.Open(wide_machine); error != kErrorSuccess) return error;
  return lsa.Add(sid.data(), wide_right);
}

}  // namespace ovsetup::platform::win32
