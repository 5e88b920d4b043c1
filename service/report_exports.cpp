#include "service/report_exports.h"

#include <charconv>
#include <optional>
#include <string>

#include "service/inventory_report.h"
#include "service/uDaruZaziruProcs.h"

namespace ovsetup::service {

namespace {

// The inventory report's data type at the service's queue.
constexpr std::uint8_t kInventoryDataType = 3;

// What the installer holds when no proxy list could be had.
constexpr std::string_view kNoProxyServerList = "<proxyserverlist/>";

// "CLIENTID" as a 32-bit number: an optional sign and decimal digits, the
// whole text; anything else is no identifier.
std::optional<std::int32_t> ClientIdentifier(const std::string& text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (first != last && *first == '+') ++first;
  if (first == last || (*first == '+')) return std::nullopt;
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

}  // namespace

std::int32_t SendHardwareInfoBody(installer::ExportContext& ctx) {
  // The report is gathered first: an identifier that is no number drops
  // it unsent.
  const std::string report = BuildInventoryReport(ctx.os);
  const std::optional<std::int32_t> client_id = ClientIdentifier(ctx.Get("CLIENTID"));
  if (!client_id) return 0;
  ctx.module.UseHTTPS = true;
  // A refusal by the service, or no service, is not the installer's
  // concern: the inventory is informative.
  std::string error;
  (void)QueueClientData(ctx.os, ctx.module, *client_id, kInventoryDataType, report, error);
  return 0;
}

std::int32_t GetProxyServersBody(installer::ExportContext& ctx) {
  const std::optional<std::int32_t> client_id = ClientIdentifier(ctx.Get("CLIENTID"));
  if (!client_id) return 0;
  ctx.module.UseHTTPS = true;
  std::string list, error;
  if (FetchProxyServerList(ctx.os, ctx.module, *client_id, list, error)) {
    ctx.Debug("GetProxyServers. List: " + list);
    ctx.Set("PROXYSERVERLIST", list);
  } else {
    ctx.Debug("GetProxyServers. Error: " + error);
    ctx.Set("PROXYSERVERLIST", kNoProxyServerList);
  }
  return 0;
}

}  // namespace ovsetup::service
