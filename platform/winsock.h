// The Winsock 2 catalogue as its service-provider interface shows it:
// WSCEnumProtocols, WSCGetProviderPath, and the installation calls the
// registration programs use (WSCInstallProvider, WSCDeinstallProvider).
// Records keep the layout and size Windows defines for WSAPROTOCOL_INFOW, so
// a catalogue block reads the same on every backend.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ovsetup::platform {

// A GUID as Windows lays it out (16 bytes).
struct Guid {
  std::uint32_t data1 = 0;
  std::uint16_t data2 = 0;
  std::uint16_t data3 = 0;
  std::uint8_t data4[8] = {};
  friend bool operator==(const Guid&, const Guid&) = default;
};
static_assert(sizeof(Guid) == 16);

// "{FB60D920-8456-43D4-BEE3-E2ADAEAD058C}": braces, upper-case hexadecimal,
// as the registry writes a GUID.
[[nodiscard]] std::string GuidText(const Guid& guid);
// Reads that form (letters in either case); false for anything else.
[[nodiscard]] bool ParseGuid(std::string_view text, Guid* guid);

inline constexpr int kMaxProtocolChain = 7;   // MAX_PROTOCOL_CHAIN
inline constexpr int kWsaProtocolLen = 255;   // WSAPROTOCOL_LEN

// ChainLen values with a meaning of their own.
inline constexpr int kLayeredProtocol = 0;
inline constexpr int kBaseProtocol = 1;

struct WsaProtocolChain {
  std::int32_t ChainLen = 0;
  std::uint32_t ChainEntries[kMaxProtocolChain] = {};
};

// WSAPROTOCOL_INFOW, member for member.
struct WsaProtocolInfoW {
  std::uint32_t dwServiceFlags1 = 0;
  std::uint32_t dwServiceFlags2 = 0;
  std::uint32_t dwServiceFlags3 = 0;
  std::uint32_t dwServiceFlags4 = 0;
  std::uint32_t dwProviderFlags = 0;
  Guid ProviderId;
  std::uint32_t dwCatalogEntryId = 0;
  WsaProtocolChain ProtocolChain;
  std::int32_t iVersion = 0;
  std::int32_t iAddressFamily = 0;
  std::int32_t iMaxSockAddr = 0;
  std::int32_t iMinSockAddr = 0;
  std::int32_t iSocketType = 0;
  std::int32_t iProtocol = 0;
  std::int32_t iProtocolMaxOffset = 0;
  std::int32_t iNetworkByteOrder = 0;
  std::int32_t iSecurityScheme = 0;
  std::uint32_t dwMessageSize = 0;
  std::uint32_t dwProviderReserved = 0;
  char16_t szProtocol[kWsaProtocolLen + 1] = {};
};
static_assert(sizeof(WsaProtocolInfoW) == 628);
static_assert(offsetof(WsaProtocolInfoW, ProviderId) == 20);
static_assert(offsetof(WsaProtocolInfoW, dwCatalogEntryId) == 36);
static_assert(offsetof(WsaProtocolInfoW, ProtocolChain) == 40);
static_assert(offsetof(WsaProtocolInfoW, szProtocol) == 116);

inline constexpr int kSocketError = -1;  // SOCKET_ERROR

// Winsock's error numbers (WSAGetLastError, the lpErrno of the WSC calls).
// Their texts come from SystemMessage like any other error number.
inline constexpr int kWsaEFault = 10014;              // WSAEFAULT
inline constexpr int kWsaEInval = 10022;              // WSAEINVAL
inline constexpr int kWsaENoBufs = 10055;             // WSAENOBUFS
inline constexpr int kWsaNotInitialised = 10093;      // WSANOTINITIALISED
inline constexpr int kWsaEInvalidProvider = 10105;    // WSAEINVALIDPROVIDER
inline constexpr int kWsaEProviderFailedInit = 10106; // WSAEPROVIDERFAILEDINIT
inline constexpr int kWsaEInvalidProcTable = 10104;   // WSAEINVALIDPROCTABLE

class Winsock {
 public:
  virtual ~Winsock() = default;

  // WSCEnumProtocols. `protocols` is a 0-terminated list of protocol numbers
  // to select, or null for all. *length is the buffer's size in bytes on
  // entry. Answers the number of records written, or kSocketError with
  // *error set: kWsaENoBufs with *length the size needed when the buffer is
  // null or too small (nothing written then).
  virtual int WSCEnumProtocols(const std::int32_t* protocols, WsaProtocolInfoW* buffer,
                               std::uint32_t* length, int* error) = 0;
  // WSCGetProviderPath: the provider DLL's path as installed (environment
  // references unexpanded) into `path`, NUL-terminated; *length is its room
  // in characters. 0, or kSocketError with *error: kWsaEInval for an
  // unknown provider, kWsaEFault when the path does not fit.
  virtual int WSCGetProviderPath(const Guid& provider, char16_t* path, int* length,
                                 int* error) = 0;
  // WSCInstallProvider: adds `count` records under `provider` and the DLL
  // path, each with a new catalogue id. Chains are kept as given, so a
  // layered provider is installed first and its chains, naming the id it
  // got, by a second call. 0, or kSocketError with *error (kWsaEInval for
  // a provider already installed or a bad record).
  virtual int WSCInstallProvider(const Guid& provider, std::u16string_view path,
                                 const WsaProtocolInfoW* records, std::uint32_t count,
                                 int* error) = 0;
  // WSCDeinstallProvider: removes every record of `provider`. 0, or
  // kSocketError with *error (kWsaEInval when it has none).
  virtual int WSCDeinstallProvider(const Guid& provider, int* error) = 0;

  // WSAStartup: asks for Winsock `requested` (major version in the low
  // byte); *version gets the one it offers. 0, or the Winsock error. Every
  // start that succeeded is ended by one WSACleanup. A catalogue alone (the
  // simulated machine's) has nothing to start and offers what is asked.
  virtual int WSAStartup(std::uint16_t requested, std::uint16_t* version) {
    *version = requested;
    return 0;
  }
  // WSACleanup: 0, or kSocketError with *error.
  virtual int WSACleanup(int* error) {
    (void)error;
    return 0;
  }
};

}  // namespace ovsetup::platform
