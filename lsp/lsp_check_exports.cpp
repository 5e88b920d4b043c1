#include "lsp/lsp_check_exports.h"

#include <charconv>
#include <optional>
#include <string>

#include "installer/failure.h"
#include "lsp/fLSPs.h"
#include "lsp/fmBrowser.h"
#include "lsp/uLSPChecker.h"
#include "lsp/uLSPWebServiceChecker.h"
#include "winsvc/uLSPHelperProcs.h"

namespace ovsetup::lsp {

namespace {

// Winsock 2.2 started for the length of one call, and ended with it.
class WinsockSession {
 public:
  explicit WinsockSession(platform::Platform& os) : os_(os) {
    std::uint16_t version = 0;
    if (const int code = os_.Sock().WSAStartup(kVersion22, &version); code != 0) {
      throw installer::OSFailure(static_cast<platform::WinError>(code));
    }
  }
  ~WinsockSession() {
    int ignored = 0;
    (void)os_.Sock().WSACleanup(&ignored);
  }
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;

 private:
  static constexpr std::uint16_t kVersion22 = 0x0202;
  platform::Platform& os_;
};

// "CLIENTID" as a 32-bit number: an optional sign and decimal digits, the
// whole text; anything else is no identifier.
std::optional<std::int32_t> ClientIdentifier(const std::string& text) {
  const char* first = text.data();
  const char* last = first + text.size();
  if (first != last && *first == '+') ++first;
  if (first == last || *first == '+') return std::nullopt;
  std::int32_t value = 0;
  const auto [end, error] = std::from_chars(first, last, value);
  if (error != std::errc() || end != last) return std::nullopt;
  return value;
}

}  // namespace

std::int32_t CheckForInstalledLSPsBody(installer::ExportContext& ctx) {
  const std::string title = ctx.Get("APPTITLE");
  std::string test_url, ignored;
  const bool use_test_host = winsvc::GetSoapTestURL(ctx.os, false, test_url, ignored);

  TCheckedLSPList verdicts;
  std::string error_text;
  if (!CheckInstalledLSPsOnce(ctx.os, error_text, verdicts, use_test_host, test_url, true)) {
    // The check is advice: the installation goes on without it.
    installer::ReportError(ctx.os, ctx.module, "Failed to Check Installed LSPs. Error: " + error_text);
    return -1;
  }
  if (verdicts.empty() || ctx.module.Unattended) return -1;

  TfrmLSPs form;
  form.SetCaption(title);
  form.ClearLSPs();
  for (const TCheckedLSP& v : verdicts) {
    form.AddLSP(v.LSPName, v.LSPType, v.LSPDescription, v.LSPConflict == 1 ? "Yes" : "No",
                v.LSPWorkaround);
  }
  return form.ShowModal(ctx.os) == platform::kMrOk ? -1 : 0;
}

std::int32_t CheckLSPsBody(installer::ExportContext& ctx) {
  const std::string title = ctx.Get("APPTITLE");
  WinsockSession winsock(ctx.os);

  std::string error_text, answer;
  // A check that failed says nothing: the page is only a suggestion.
  if (!CheckLSPsOnce(ctx.os, error_text, answer) || answer == "OK" || ctx.module.Unattended) {
    return 0;
  }
  TfrmBrowser form;
  form.SetCaption(title);
  form.Navigate(answer);
  const std::int32_t result = form.ShowModal(ctx.os) == platform::kMrCancel ? -1 : 0;
  ctx.os.Dlg().ProcessMessages();
  return result;
}

std::int32_t RegisterLSPsBody(installer::ExportContext& ctx) {
  const std::optional<std::int32_t> client_id = ClientIdentifier(ctx.Get("CLIENTID"));
  if (!client_id) return 0;
  // What the service makes of the list is its own business.
  std::string error_text;
  (void)RegisterLSPsOnce(ctx.os, *client_id, error_text);
  return 0;
}

}  // namespace ovsetup::lsp
