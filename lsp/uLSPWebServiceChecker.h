// The providers check's calls of the web service (checkLSPsPortType): the
// other providers sent for verdicts or for the address of a page, all of
// them sent with the catalogue for the client's record. Each routine
// catches every ordinary failure into a false result and its message in
// the error text; none raises.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "service/soap.h"

namespace ovsetup::lsp {

// One verdict, a copy of one ctCheckedLSP.
struct TCheckedLSP {
  std::string LSPName;
  std::string LSPStatus;
  std::string LSPType;
  std::string LSPDescription;
  std::string LSPWorkaround;
  std::string Error;
  std::int32_t LSPConflict = 0;
};

using TCheckedLSPList = std::vector<TCheckedLSP>;

// checkLSPs2 on the production page over plain HTTP: `answer` is "OK" or
// the address of the page to show.
bool RequestLSPCheckPage(platform::Platform& os, const std::string& lsp_list,
                         std::string& answer, std::string& error_text);
// checkLSPs, on `base_address` when `use_test_host` (else the production
// page), over HTTPS when `use_https`: the verdicts replace `verdicts`.
bool RequestLSPVerdicts(platform::Platform& os, const std::string& lsp_list,
                        TCheckedLSPList& verdicts, std::string& error_text, bool use_test_host,
                        std::string_view base_address, bool use_https);
// addClientLSPs for `client_id` on the production page over plain HTTP;
// true exactly when the service answered "OK".
bool SendInstalledLSPList(platform::Platform& os, std::int32_t client_id,
                          const std::string& lsp_list, const std::string& catalogue,
                          const std::string& layer_over, std::string& error_text);
// Appends a copy of one ctCheckedLSP to `verdicts`.
void AddCheckedLSP(const service::soap::Object& checked, TCheckedLSPList& verdicts);

}  // namespace ovsetup::lsp
