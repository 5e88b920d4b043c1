// The call wrappers through which the exports reach the web service: each
// builds a client for its port type on its host (the test host when the
// registry's test switch is on), makes one call and catches every failure
// into a false result with the message in `ErrorText`.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "installer/uSetupCommon.h"
#include "platform/platform.h"
#include "service/soap.h"

namespace ovsetup::service {

// One builder per port type that the library calls (uAddDataToQueue,
// uRegisterClient, uDeploymentQueue, uGetSettings, uCheckLSPs). An empty
// base address is the production host's; `use_https` turns the first
// "http://" into "https://". Never WSDL mode in this library.
std::unique_ptr<soap::THTTPRIO> GetdataQueuePortType(platform::Platform& os, bool use_wsdl,
                                                     std::string_view base_address,
                                                     bool use_https);
std::unique_ptr<soap::THTTPRIO> GetregisterClientPortType(platform::Platform& os, bool use_wsdl,
                                                          std::string_view base_address,
                                                          bool use_https);
std::unique_ptr<soap::THTTPRIO> GetdeploymentQueuePortType(platform::Platform& os, bool use_wsdl,
                                                           std::string_view base_address,
                                                           bool use_https);
std::unique_ptr<soap::THTTPRIO> GetgetSettingsPortType(platform::Platform& os, bool use_wsdl,
                                                       std::string_view base_address,
                                                       bool use_https);
std::unique_ptr<soap::THTTPRIO> GetcheckLSPsPortType(platform::Platform& os, bool use_wsdl,
                                                     std::string_view base_address,
                                                     bool use_https);

// The local offset from UTC, from the time-zone information; 0 and 0 when
// the system cannot tell it. Minutes carry the offset's sign.
void GetLocalUTCOffset(platform::Platform& os, std::int32_t& Hours, std::int32_t& Minutes);

// addDataToQueue with the local time and its offset; true when the service
// answered "OK" (any case), else its answer is the error text.
bool QueueClientData(platform::Platform& os, const installer::ModuleState& module,
                     std::int32_t ClientID, std::uint8_t DataType, std::string_view Data,
                     std::string& ErrorText);
// registerClient / registerDeployer; the identifier is -1 unless the call
// completed, and then whatever the service returned.
bool RegisterClientMachine(platform::Platform& os, const installer::ModuleState& module,
                           std::string_view CustomerNo, std::string_view MachineName,
                           std::int32_t& ClientID, std::string& ErrorText);
bool RegisterDeployerMachine(platform::Platform& os, const installer::ModuleState& module,
                             std::string_view CustomerNo, std::string_view MachineName,
                             std::int32_t& DeployerID, std::string& ErrorText);
// getProxyServerList; true when the call completed, also with the service's
// own error text in ErrorText.
bool FetchProxyServerList(platform::Platform& os, const installer::ModuleState& module,
                          std::int32_t ClientID, std::string& ProxyServerList,
                          std::string& ErrorText);

}  // namespace ovsetup::service
