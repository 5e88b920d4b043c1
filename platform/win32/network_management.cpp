// Network management through netapi32, looked up for each call: Windows
// 95/98 have no such entries, and the DLL's import table must not keep it
// from loading there. Every buffer the API hands out goes back through
// NetApiBufferFree, whatever the call answered.
#include "platform/win32/network_management.h"

#include <string>
#include <utility>
#include <vector>

#include <windows.h>

#include <lm.h>

#include "platform/win32/net_api_text.h"

namespace ovsetup::platform::win32 {
namespace {

using NetServerEnumFunction = NET_API_STATUS(WINAPI*)(LPCWSTR server, DWORD level, LPBYTE* buffer,
                                                      DWORD preferred, LPDWORD read,
                                                      LPDWORD total, DWORD type, LPCWSTR domain,
                                                      LPDWORD resume);
using NetGetDCNameFunction = NET_API_STATUS(WINAPI*)(LPCWSTR server, LPCWSTR domain,
                                                     LPBYTE* buffer);
using NetUserEnumFunction = NET_API_STATUS(WINAPI*)(LPCWSTR server, DWORD level, DWORD filter,
                                                    LPBYTE* buffer, DWORD preferred,
                                                    LPDWORD read, LPDWORD total,
                                                    LPDWORD resume);
using NetUserGetInfoFunction = NET_API_STATUS(WINAPI*)(LPCWSTR server, LPCWSTR user, DWORD level,
                                                       LPBYTE* buffer);
using NetApiBufferFreeFunction = NET_API_STATUS(WINAPI*)(LPVOID buffer);

// netapi32 for one call, with the entry it needs and the buffer release.
template <typename Function>
class NetApiCall {
 public:
  explicit NetApiCall(const char* name)
      : library_("netapi32.dll"),
        function_(library_.Entry<Function>(name)),
        free_(library_.Entry<NetApiBufferFreeFunction>("NetApiBufferFree")) {}

  // 0 when the entry can be called; else why not: no such library on this
  // system, or a library without the entry.
  [[nodiscard]] WinError Missing() const {
    if (!library_.loaded()) return kErrorCallNotImplemented;
    if (function_ == nullptr || free_ == nullptr) return kErrorProcNotFound;
    return kErrorSuccess;
  }
  [[nodiscard]] Function function() const { return function_; }
  void Free(LPBYTE buffer) const {
    if (buffer != nullptr) free_(buffer);
  }

 private:
  SystemLibrary library_;
  Function function_;
  NetApiBufferFreeFunction free_;
};

// An empty name is this computer (or its primary domain): the API wants null.
LPCWSTR OrNull(const std::wstring& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

WinError Win32NetworkManagement::ServerEnum(std::string_view server, std::uint32_t type,
                                            std::string_view domain,
                                            std::vector<std::string>* names) {
  if (names == nullptr) return kErrorInvalidParameter;
  std::wstring wide_server;
  std::wstring wide_domain;
  if (const WinError error = AnsiToWide(server, &wide_server); error != kErrorSuccess) {
    return error;
  }
  if (const WinError error = AnsiToWide(domain, &wide_domain); error != kErrorSuccess) {
    return error;
  }
  const NetApiCall<NetServerEnumFunction> call("NetServerEnum");
  if (const WinError missing = call.Missing(); missing != kErrorSuccess) return missing;

  LPBYTE buffer = nullptr;
  DWORD read = 0;
  DWORD total = 0;
  // The whole list at once: before Vista the call takes no resume handle.
  const NET_API_STATUS status =
      call.function()(OrNull(wide_server), 100, &buffer, MAX_PREFERRED_LENGTH, &read, &total,
                      type, OrNull(wide_domain), nullptr);
  if (status != NERR_Success) {
    call.Free(buffer);
    return status;
  }
  std::vector<std::string> found;
  const auto* entries = reinterpret_cast<const SERVER_INFO_100*>(buffer);
  for (DWORD i = 0; entries != nullptr && i < read; ++i) {
    found.push_back(WideToAnsi(entries[i].sv100_name));
  }
  call.Free(buffer);
  *names = std::move(found);
  return kErrorSuccess;
}

WinError Win32NetworkManagement::GetDCName(std::string_view server, std::string_view domain,
                                           std::string* controller) {
  if (controller == nullptr) return kErrorInvalidParameter;
  std::wstring wide_server;
  std::wstring wide_domain;
  if (const WinError error = AnsiToWide(server, &wide_server); error != kErrorSuccess) {
    return error;
  }
  if (const WinError error = AnsiToWide(domain, &wide_domain); error != kErrorSuccess) {
    return error;
  }
  const NetApiCall<NetGetDCNameFunction> call("NetGetDCName");
  if (const WinError missing = call.Missing(); missing != kErrorSuccess) return missing;

  LPBYTE buffer = nullptr;
  const NET_API_STATUS status =
      call.function()(OrNull(wide_server), OrNull(wide_domain), &buffer);
  if (status == NERR_Success) *controller = WideToAnsi(reinterpret_cast<LPCWSTR>(buffer));
  call.Free(buffer);
  return status;
}

WinError Win32NetworkManagement::UserEnum(std::string_view server, std::uint32_t filter,
                                          std::vector<std::string>* names) {
  if (names == nullptr) return kErrorInvalidParameter;
  std::wstring wide_server;
  if (const WinError error = AnsiToWide(server, &wide_server); error != kErrorSuccess) {
    return error;
  }
  const NetApiCall<NetUserEnumFunction> call("NetUserEnum");
  if (const WinError missing = call.Missing(); missing != kErrorSuccess) return missing;

  std::vector<std::string> found;
  DWORD resume = 0;
  NET_API_STATUS status = ERROR_MORE_DATA;
  // A large domain comes in parts: ERROR_MORE_DATA with the resume handle
  // moved on, until the last part answers success.
  while (status == ERROR_MORE_DATA) {
    LPBYTE buffer = nullptr;
    DWORD read = 0;
    DWORD total = 0;
    status = call.function()(OrNull(wide_server), 0, filter, &buffer, MAX_PREFERRED_LENGTH, &read,
                             &total, &resume);
    if (status == NERR_Success || status == ERROR_MORE_DATA) {
      const auto* entries = reinterpret_cast<const USER_INFO_0*>(buffer);
      for (DWORD i = 0; entries != nullptr && i < read; ++i) {
        found.push_back(WideToAnsi(entries[i].usri0_name));
      }
      // A part with nothing in it would never end the loop.
      if (status == ERROR_MORE_DATA && read == 0) status = ERROR_INVALID_DATA;
    }
    call.Free(buffer);
  }
  if (status != NERR_Success) return status;
  *names = std::move(found);
  return kErrorSuccess;
}

WinError Win32NetworkManagement::UserGetPrivilege(std::string_view server, std::string_view user,
                                                  std::uint32_t* privilege) {
  if (privilege == nullptr) return kErrorInvalidParameter;
  std::wstring wide_server;
  std::wstring wide_user;
  if (const WinError error = AnsiToWide(server, &wide_server); error != kErrorSuccess) {
    return error;
  }
  if (const WinError error = AnsiToWide(user, &wide_user); error != kErrorSuccess) return error;
  const NetApiCall<NetUserGetInfoFunction> call("NetUserGetInfo");
  if (const WinError missing = call.Missing(); missing != kErrorSuccess) return missing;

  LPBYTE buffer = nullptr;
  const NET_API_STATUS status =
      call.function()(OrNull(wide_server), wide_user.c_str(), 1, &buffer);
  if (status == NERR_Success) {
    if (buffer == nullptr) return kErrorInvalidData;
    *privilege = reinterpret_cast<const USER_INFO_1*>(buffer)->usri1_priv;
  }
  call.Free(buffer);
  return status;
}

}  // namespace ovsetup::platform::win32
