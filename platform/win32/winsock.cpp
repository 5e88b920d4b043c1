// The Winsock catalogue through ws2_32's service-provider calls. The
// platform's records and GUIDs have the Windows layout, so they are handed
// over as they are.
#include <cstddef>
#include <string>

#include "platform/win32/win32_platform.h"

#include <winsock2.h>
#include <ws2spi.h>

namespace ovsetup::platform::win32 {
namespace {

static_assert(sizeof(WsaProtocolInfoW) == sizeof(WSAPROTOCOL_INFOW));
static_assert(offsetof(WsaProtocolInfoW, ProviderId) == offsetof(WSAPROTOCOL_INFOW, ProviderId));
static_assert(offsetof(WsaProtocolInfoW, dwCatalogEntryId) ==
              offsetof(WSAPROTOCOL_INFOW, dwCatalogEntryId));
static_assert(offsetof(WsaProtocolInfoW, ProtocolChain) ==
              offsetof(WSAPROTOCOL_INFOW, ProtocolChain));
static_assert(offsetof(WsaProtocolInfoW, szProtocol) == offsetof(WSAPROTOCOL_INFOW, szProtocol));
static_assert(sizeof(Guid) == sizeof(GUID));
static_assert(sizeof(char16_t) == sizeof(WCHAR));

// The WSC calls take non-const pointers to what they only read.
GUID* AsGuid(const Guid& guid) {
  return reinterpret_cast<GUID*>(const_cast<Guid*>(&guid));
}

}  // namespace

int Win32Winsock::WSCEnumProtocols(const std::int32_t* protocols, WsaProtocolInfoW* buffer,
                                   std::uint32_t* length, int* error) {
  static_assert(sizeof(std::int32_t) == sizeof(INT));
  DWORD room = *length;
  INT code = 0;
  const int result = ::WSCEnumProtocols(
      reinterpret_cast<LPINT>(const_cast<std::int32_t*>(protocols)),
      reinterpret_cast<LPWSAPROTOCOL_INFOW>(buffer), &room, &code);
  *length = room;
  if (result == SOCKET_ERROR) *error = code;
  return result;
}

int Win32Winsock::WSCGetProviderPath(const Guid& provider, char16_t* path, int* length,
                                     int* error) {
  INT room = *length;
  INT code = 0;
  const int result =
      ::WSCGetProviderPath(AsGuid(provider), reinterpret_cast<WCHAR*>(path), &room, &code);
  *length = room;
  if (result == SOCKET_ERROR) *error = code;
  return result;
}

int Win32Winsock::WSCInstallProvider(const Guid& provider, std::u16string_view path,
                                     const WsaProtocolInfoW* records, std::uint32_t count,
                                     int* error) {
  // The path is read up to its NUL.
  const std::u16string terminated(path);
  INT code = 0;
  const int result = ::WSCInstallProvider(
      AsGuid(provider), reinterpret_cast<const WCHAR*>(terminated.c_str()),
      reinterpret_cast<LPWSAPROTOCOL_INFOW>(const_cast<WsaProtocolInfoW*>(records)), count,
      &code);
  if (result == SOCKET_ERROR) *error = code;
  return result;
}

int Win32Winsock::WSCDeinstallProvider(const Guid& provider, int* error) {
  INT code = 0;
  const int result = ::WSCDeinstallProvider(AsGuid(provider), &code);
  if (result == SOCKET_ERROR) *error = code;
  return result;
}

int Win32Winsock::WSAStartup(std::uint16_t requested, std::uint16_t* version) {
  WSADATA data{};
  const int code = ::WSAStartup(requested, &data);
  if (code == 0) *version = data.wVersion;
  return code;
}

int Win32Winsock::WSACleanup(int* error) {
  const int result = ::WSACleanup();
  if (result == SOCKET_ERROR) *error = ::WSAGetLastError();
  return result;
}

}  // namespace ovsetup::platform::win32
