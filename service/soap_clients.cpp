// The client builders of the port types that the library calls: one page
// per port type, on the production host unless the caller names another.
#include <string>

#include "installer/text.h"
#include "service/service_hosts.h"
#include "service/soap_contract.h"
#include "service/uDaruZaziruProcs.h"

namespace ovsetup::service {
namespace {

std::unique_ptr<soap::THTTPRIO> CreateServiceClient(platform::Platform& os, std::string_view port,
                                                    std::string_view page, bool use_wsdl,
                                                    std::string_view base_address, bool use_https) {
  // The binding is built in; a WSDL location would have to be fetched and
  // read to find the endpoint, which this client never does.
  if (use_wsdl) {
    throw installer::Failure("Cannot build a client for " + std::string(port) +
                             " from a WSDL document: only direct addresses are supported");
  }
  std::string address =
      base_address.empty() ? "http://" + std::string(ProductionServiceHost()) + "/" : std::string(base_address);
  address += page;
  if (use_https) {
    address = installer::ReplaceFirstIgnoringCase(std::move(address), "http://", "https://");
  }

  auto client = std::make_unique<soap::THTTPRIO>(os, soap::Contract().Port(port));
  client->SetURL(address);
  // The system's automatic proxy configuration is the user's; a call to
  // the service never changes it.
  client->HTTPWebNode().DontChangePACSettings = true;
  return client;
}

}  // namespace

std::unique_ptr<soap::THTTPRIO> GetdataQueuePortType(platform::Platform& os, bool use_wsdl,
                                                     std::string_view base_address,
                                                     bool use_https) {
  return CreateServiceClient(os, soap::kDataQueuePort, "addDataToQueue.php", use_wsdl,
                             base_address, use_https);
}

std::unique_ptr<soap::THTTPRIO> GetregisterClientPortType(platform::Platform& os, bool use_wsdl,
                                                          std::string_view base_address,
                                                          bool use_https) {
  return CreateServiceClient(os, soap::kRegisterClientPort, "registerClient.php", use_wsdl,
                             base_address, use_https);
}

std::unique_ptr<soap::THTTPRIO> GetdeploymentQueuePortType(platform::Platform& os, bool use_wsdl,
                                                           std::string_view base_address,
                                                           bool use_https) {
  return CreateServiceClient(os, soap::kDeploymentQueuePort, "deploymentQueue.php", use_wsdl,
                             base_address, use_https);
}

std::unique_ptr<soap::THTTPRIO> GetgetSettingsPortType(platform::Platform& os, bool use_wsdl,
                                                       std::string_view base_address,
                                                       bool use_https) {
  return CreateServiceClient(os, soap::kGetSettingsPort, "getSettings.php", use_wsdl,
                             base_address, use_https);
}

std::unique_ptr<soap::THTTPRIO> GetcheckLSPsPortType(platform::Platform& os, bool use_wsdl,
                                                     std::string_view base_address,
                                                     bool use_https) {
  return CreateServiceClient(os, soap::kCheckLSPsPort, "checkLSPs.php", use_wsdl, base_address,
                             use_https);
}

}  // namespace ovsetup::service
