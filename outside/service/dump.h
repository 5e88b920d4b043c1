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

}  // namespace ovsetup::service
