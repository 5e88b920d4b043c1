#include "service/uDaruZaziruProcs.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "installer/text.h"
#include "service/service_hosts.h"
#include "winsvc/uLSPHelperProcs.h"

namespace ovsetup::service {
namespace {

// The test host when the registry's switch is on, else `own_host`. A switch
// that cannot be read counts as off: the wrappers then use their own host.
std::string BaseAddress(platform::Platform& os, std::string_view own_host) {
  std::string test_url;
  std::string ignored;
  // A true answer means the test switch is on, and its URL replaces the host for every wrapper.
  if (winsvc::GetSoapTestURL(os, false, test_url, ignored)) return test_url;
  return "http://" + std::string(own_host) + "/";
}

// Runs one call, turning every failure into false and its message.
template <typename Call>
bool Guarded(std::string& ErrorText, Call&& call) {
  try {
    // The lambda's own bool is the result; only a thrown failure reaches the handlers below.
    return call();
  } catch (const std::exception& failure) {
    ErrorText = failure.what();
  } catch (...) {
    // Exceptions not derived from std::exception are caught as well, so no failure escapes to the
    // caller.
    ErrorText = "Unknown error";
  }
  return false;
}

std::int32_t RegisterMachine(platform::Platform& os, const installer::ModuleState& module,
                             std::unique_ptr<soap::THTTPRIO> (*build)(platform::Platform&, bool,
                                                                      std::string_view, bool),
                             std::string_view operation, std::string_view CustomerNo,
                             std::string_view MachineName) {
  // Shared by both registrations, which differ only in builder and operation name; both always use
  // the data-service host.
  auto client = build(os, false, BaseAddress(os, DataServiceHost()), module.UseHTTPS);
  const soap::Value result =
      client->Call(operation, {std::string(CustomerNo), std::string(MachineName)});
  // A reply that is not an int32 throws here, and the caller's Guarded turns that into false.
  return std::get<std::int32_t>(result.v);
}

}  // namespace

void GetLocalUTCOffset(platform::Platform& os, std::int32_t& Hours, std::int32_t& Minutes) {
  Hours = 0;
  Minutes = 0;
  platform::TimeZoneInformation zone;
  platform::WinError error = 0;
  std::int32_t offset = 0;
  switch (os.Time().GetTimeZoneInformation(&zone, &error)) {
    case platform::kTimeZoneIdUnknown:  // no daylight-saving rule
    case platform::kTimeZoneIdStandard:
      // The offset is the negated sum of the two biases: with a bias of -60 and a standard bias of
      // 0 it is +60, giving 1 and 0.
      offset = -(zone.bias + zone.standard_bias);
      break;
    case platform::kTimeZoneIdDaylight:
      offset = -(zone.bias + zone.daylight_bias);
      break;
    default:
      // Any other answer, including failure, returns with both parts still 0.
      return;
  }
  // Both parts carry the offset's sign: -210 minutes is -3 and -30.
  Hours = offset / 60;
  Minutes = offset % 60;
}

bool QueueClientData(platform::Platform& os, const installer::ModuleState& module,
                     std::int32_t ClientID, std::uint8_t DataType, std::string_view Data,
                     std::string& ErrorText) {
  // Cleared first, so a true result always comes with empty error text.
  ErrorText.clear();
  return Guarded(ErrorText, [&] {
    const platform::SystemTime now = os.Time().LocalTime();
    soap::DateTime client_time;
    client_time.year = now.year;
    client_time.month = now.month;
    client_time.day = now.day;
    client_time.hour = now.hour;
    client_time.minute = now.minute;
    client_time.second = now.second;
    client_time.millisecond = now.milliseconds;
    // The time is sent as local wall-clock fields plus this offset, not converted to UTC.
    GetLocalUTCOffset(os, client_time.hour_offset, client_time.minute_offset);

    auto client =
        GetdataQueuePortType(os, false, BaseAddress(os, DataServiceHost()), module.UseHTTPS);
    const soap::Value result =
        client->Call("addDataToQueue", {ClientID, static_cast<std::int32_t>(DataType),
                                        std::string(Data), client_time});
    const std::string& answer = std::get<std::string>(result.v);
    // Compared case-insensitively in ASCII, so "ok" also counts as success.
    if (installer::SameTextAscii(answer, "OK")) return true;
    ErrorText = answer;
    return false;
  });
}

bool RegisterClientMachine(platform::Platform& os, const installer::ModuleState& module,
                           std::string_view CustomerNo, std::string_view MachineName,
                           std::int32_t& ClientID, std::string& ErrorText) {
  ErrorText.clear();
  // Set before the call, so any failure leaves -1.
  ClientID = -1;
  return Guarded(ErrorText, [&] {
    ClientID = RegisterMachine(os, module, GetregisterClientPortType, "registerClient",
                               CustomerNo, MachineName);
    // Any int32 the service returns counts as success, whatever its value.
    return true;
  });
}

bool RegisterDeployerMachine(platform::Platform& os, const installer::ModuleState& module,
                             std::string_view CustomerNo, std::string_view MachineName,
                             std::int32_t& DeployerID, std::string& ErrorText) {
  ErrorText.clear();
  DeployerID = -1;
  return Guarded(ErrorText, [&] {
    DeployerID = RegisterMachine(os, module, GetdeploymentQueuePortType, "registerDeployer",
                                 CustomerNo, MachineName);
    return true;
  });
}

bool FetchProxyServerList(platform::Platform& os, const installer::ModuleState& module,
                          std::int32_t ClientID, std::string& ProxyServerList,
                          std::string& ErrorText) {
  ErrorText.clear();
  ProxyServerList.clear();
  return Guarded(ErrorText, [&] {
    auto client =
        GetgetSettingsPortType(os, false, BaseAddress(os, SettingsServiceHost()), module.UseHTTPS);
    const soap::Value result = client->Call("getProxyServerList", {ClientID});
    const auto& list = std::get<soap::Object>(result.v);
    std::string proxies = std::get<std::string>(soap::FieldOf(list, "proxyServerList").v);
    std::string errors = std::get<std::string>(soap::FieldOf(list, "errors").v);
    // The service's own complaint travels in `errors`; the call still
    // completed, and the caller decides what it means.
    ProxyServerList = std::move(proxies);
    // ErrorText can be non-empty while the result is true.
    ErrorText = std::move(errors);
    return true;
  });
}

}  // namespace ovsetup::service
