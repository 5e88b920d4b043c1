// The bodies of the inventory and proxy-list exports, run by their entry
// points (installer/umain_service.cpp).
#pragma once

#include <cstdint>

#include "installer/uSetupCommon.h"

namespace ovsetup::service {

// SendHardwareInfo: queues the inventory report for "CLIENTID"; always 0.
inline constexpr installer::ExportShape kSendHardwareInfoShape{
    "An error occurred while sending Hardware and Software Info to the Server\r\nError: ", 0,
    installer::FailureReport::kErrorBox, true};
std::int32_t SendHardwareInfoBody(installer::ExportContext& ctx);

// GetProxyServers: "PROXYSERVERLIST" for "CLIENTID"; always 0.
inline constexpr installer::ExportShape kGetProxyServersShape{
    "An error occurred while fetching the proxy server list\r\nError: ", 0,
    installer::FailureReport::kErrorBox, true};
std::int32_t GetProxyServersBody(installer::ExportContext& ctx);

}  // namespace ovsetup::service
