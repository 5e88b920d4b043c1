// The service's SOAP pages: each answers the operations of one port type
// over the state. The operations the library calls do their work; every
// other operation of the port answers a fault saying it is not offered.
//
// What they answer beyond the plain case:
// - registerClient and registerDeployer with an empty customer number: a
//   Client fault, since an id nobody can find again is worth nothing and the
//   installer reports a failed registration;
// - a client id that was never registered (addDataToQueue, addClientLSPs,
//   getProxyServerList): the error text "Unknown client N" as the answer, or
//   in `errors`, not a fault, as a service reports its own errors;
// - an LSPCount other than the number of providers sent: a Client fault,
//   since the client counts what it sends and the call is not what it meant;
// - a customer without a proxy list configured: an empty list, no error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "outside/service/pages.h"
#include "outside/service/state_store.h"
#include "service/soap.h"

namespace ovsetup::service {

// A page and the port type it answers.
struct SoapPage {
  std::string_view page;  // without ".php"
  std::string_view port;
};
inline constexpr SoapPage kSoapPages[] = {
    {"addDataToQueue", "dataQueuePortType"},
    {"registerClient", "registerClientPortType"},
    {"deploymentQueue", "deploymentQueuePortType"},
    {"getSettings", "getSettingsPortType"},
    {"checkLSPs", "checkLSPsPortType"},
};

// Bounds of what one call may store, in bytes; more is a Client fault.
inline constexpr std::size_t kMaxNameBytes = 256;      // customer numbers, machine names
inline constexpr std::size_t kMaxLspTextBytes = 1024;  // a provider's name or description
inline constexpr std::size_t kMaxProxyListBytes = 64 << 10;

// The page checkLSPs2 sends the user to when a provider needs attention
// (GET): its links http://continue/ and http://cancel/ are what the
// installer's browser dialog closes on.
inline constexpr std::string_view kLspAttentionPath = "/lspAttention.html";
[[nodiscard]] std::string LspAttentionPage();

// The handler of one page answering `port` over `state`. Faults go out with
// status 500, answers with 200.
[[nodiscard]] PageHandler SoapPageHandler(const soap::PortType& port, StateStore& state);

}  // namespace ovsetup::service
