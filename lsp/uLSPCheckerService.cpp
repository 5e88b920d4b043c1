// The catalogue checker's methods that ask the web service: kept out of the
// catalogue library, which the service client itself uses for its reports.
#include <exception>

#include "lsp/uLSPChecker.h"
#include "lsp/uLSPWebServiceChecker.h"

namespace ovsetup::lsp {

// Each of these three methods clears error_text first and turns any std::exception into false with
// its text.
bool TLSPChecker::CheckOtherLSPs(std::string& error_text, std::string& answer) {
  try {
    error_text.clear();
    std::string list;
    // Fewer than one item, which includes a catalogue that could not be read, answers "OK" and
    // true without sending a request.
    if (ListOtherLSPs(&list, &error_text) < 1) {
      answer = "OK";
      return true;
    }
    return RequestLSPCheckPage(os_, list, answer, error_text);
  } catch (const std::exception& failure) {
    error_text = failure.what();
    return false;
  }
}

bool TLSPChecker::CheckInstalledLSPs(std::string& error_text, std::vector<TCheckedLSP>& verdicts,
                                     bool use_test_host, std::string_view base_address,
                                     bool use_https) {
  try {
    error_text.clear();
    verdicts.clear();
    std::string list;
    // With no other providers, verdicts stays empty and the call succeeds without a request.
    if (ListOtherLSPs(&list, &error_text) < 1) return true;
    return RequestLSPVerdicts(os_, list, verdicts, error_text, use_test_host, base_address,
                              use_https);
  } catch (const std::exception& failure) {
    error_text = failure.what();
    return false;
  }
}

bool TLSPChecker::RegisterInstalledLSPs(std::int32_t client_id, std::string& error_text) {
  try {
    error_text.clear();
    std::string list, catalogue, layer_over;
    (void)ListLayeredProviders(true, &list, &error_text);
    // Reads the catalogue again on its own; the two reads share no block, since each frees
    // FProviders before returning.
    PrintOVInstallingProviders(&catalogue, &layer_over);
    return SendInstalledLSPList(os_, client_id, list, catalogue, layer_over, error_text);
  } catch (const std::exception& failure) {
    error_text = failure.what();
    return false;
  }
}

// Each wrapper uses a fresh checker, so no FProviders or FLayerOver state carries over between
// calls.
bool CheckLSPsOnce(platform::Platform& os, std::string& error_text, std::string& answer) {
  TLSPChecker checker(os);
  return checker.CheckOtherLSPs(error_text, answer);
}

bool CheckInstalledLSPsOnce(platform::Platform& os, std::string& error_text,
                            std::vector<TCheckedLSP>& verdicts, bool use_test_host,
                            std::string_view base_address, bool use_https) {
  TLSPChecker checker(os);
  return checker.CheckInstalledLSPs(error_text, verdicts, use_test_host, base_address, use_https);
}

bool RegisterLSPsOnce(platform::Platform& os, std::int32_t client_id, std::string& error_text) {
  TLSPChecker checker(os);
  return checker.RegisterInstalledLSPs(client_id, error_text);
}

}  // namespace ovsetup::lsp
