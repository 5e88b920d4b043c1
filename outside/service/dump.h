// The state as `ovsetup-service dump` prints it.
#pragma once

#include <string>
#include <vector>

#include "outside/service/state_store.h"

namespace ovsetup::service {

// One line per logged request, its values quoted with C escapes for
// anything outside printable ASCII, "-" for a header that was not sent:
//   request 2024-05-01T10:00:00.123Z https GET /installer_check.txt 200
//     host="service.ovsetup.test" if-modified-since=- user-agent="..." soapaction=- body=0
// (on one line).
std::string DumpText(const std::vector<RequestRecord>& requests);

// {"schema_version": N, "requests": [{"time", "scheme", "method", "path",
// "host", "status", "if_modified_since", "user_agent", "soap_action",
// "body_size"}, ...]}; a header not sent is null. Bytes that are not UTF-8
// become U+FFFD.
std::string DumpJson(int schema_version, const std::vector<RequestRecord>& requests);

// What the SOAP pages keep, one line each, quoted as above:
//   client 1 customer="ACME-1" machine="PC-7" registered=2024-05-01T10:00:00.123Z
//   deployer 1 customer=... machine=... registered=...
//   data client=1 type=4 client-time="2024-05-01T12:00:00.000+02:00"
//     received=2024-05-01T10:00:00.456Z data="<profiles>...</profiles>"
//   data client=1 type=3 client-time=... received=... size=48211 lines=903
//     first="<?xml ...?>\r\n<classes ...>\r\n<Machine classname=\"TMachine\">\r\n"
//     (an inventory: its size, line count and first three lines)
//   proxy-list customer="ACME-1" list="proxy1:8080"
//   lsp-report client=1 received=... count=2 lsps=["x.dll"="X","y.dll"="Y"]
//     all-entries="..." layered-over="..."
// (each on one line).
std::string DumpPageStateText(const PageState& state);

// The JSON dump with the pages' state beside the requests: "clients" and
// "deployers" [{"id", "customer", "machine", "registered"}], "queued_data"
// [{"client", "type", "client_time", "received", "data"}], "proxy_lists"
// [{"customer", "list"}], "lsp_reports" [{"client", "received", "count",
// "lsps": [{"name", "description"}], "all_entries", "layered_over"}].
std::string DumpJson(int schema_version, const std::vector<RequestRecord>& requests,
                     const PageState& state);

}  // namespace ovsetup::service
