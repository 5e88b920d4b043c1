// The simulated machine's Winsock catalogue (to be filled in).
#include "platform/host/host_platform.h"

namespace ovsetup::platform::host {

int HostWinsock::WSCEnumProtocols(const std::int32_t*, WsaProtocolInfoW*, std::uint32_t*,
                                  int* error) {
  *error = kWsaNotInitialised;
  return kSocketError;
}
int HostWinsock::WSCGetProviderPath(const Guid&, char16_t*, int*, int* error) {
  *error = kWsaNotInitialised;
  return kSocketError;
}
int HostWinsock::WSCInstallProvider(const Guid&, std::u16string_view, const WsaProtocolInfoW*,
                                    std::uint32_t, int* error) {
  *error = kWsaNotInitialised;
  return kSocketError;
}
int HostWinsock::WSCDeinstallProvider(const Guid&, int* error) {
  *error = kWsaNotInitialised;
  return kSocketError;
}

}  // namespace ovsetup::platform::host
