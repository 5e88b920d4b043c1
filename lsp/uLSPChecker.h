// What the Winsock catalogue holds: the base TCP/IP providers, the chains
// layered over them, the layered providers with their DLL paths. Reads the
// catalogue of this (32-bit) process only, and changes nothing in it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace ovsetup::lsp {

struct TCheckedLSP;  // lsp/uLSPWebServiceChecker.h

// The provider id under which the client's own layered entry is installed.
inline constexpr platform::Guid kOurLSPProviderId{
    0xFB60D920, 0x8456, 0x43D4, {0xBE, 0xE3, 0xE2, 0xAD, 0xAE, 0xAD, 0x05, 0x8C}};

inline constexpr int kMaxBaseProviders = 256;

// The catalogue as WSCEnumProtocols filled it, in one GlobalAlloc block:
// `count` records, or null (count 0 or -1) when it could not be read.
// Logs "GetProviders Exception (<step>)" and raises again on a failure
// inside.
platform::WsaProtocolInfoW* GetProviders(platform::Platform& os, int* count);
// Frees a block from GetProviders and sets the variable to null; nothing
// for null.
void FreeProviders(platform::Platform& os, platform::WsaProtocolInfoW** providers);

// A NUL-terminated wide text (at most `limit` characters looked at) in the
// machine's ANSI code page, up to its first NUL.
std::string WideToAnsiString(platform::Platform& os, const char16_t* text,
                             std::size_t limit = platform::kWsaProtocolLen + 1);

class TLSPChecker {
 public:
  explicit TLSPChecker(platform::Platform& os);

  // Over the fetched FProviders: every record's catalogue line appended to
  // `catalogue`, the base providers' ids to `ids`.
  void BuildBaseProviderList(int* base_count, std::array<std::uint32_t, kMaxBaseProviders>* ids,
                             std::string* catalogue);
  // The catalogue text, and for each base provider the entry to layer over.
  void PrintOVInstallingProviders(std::string* catalogue, std::string* layer_over);
  // The layered entries (ChainLen 0) as "\"PATH=NAME\"" items joined by
  // ";"; the client's own only with `include_own`. Answers the count.
  int ListLayeredProviders(bool include_own, std::string* list, std::string* error_text);
  int ListOtherLSPs(std::string* list, std::string* error_text);

  // The providers check with the web service (lsp/uLSPCheckerService.cpp,
  // in the library that links the service client). Each answers false with
  // the failure's text in `error_text` and never raises.
  //
  // checkLSPs2 for the other providers: "OK" without asking when there are
  // none, else the service's answer.
  bool CheckOtherLSPs(std::string& error_text, std::string& answer);
  // checkLSPs for the other providers: their verdicts replace `verdicts`;
  // none and no call when there are no other providers.
  bool CheckInstalledLSPs(std::string& error_text, std::vector<TCheckedLSP>& verdicts,
                          bool use_test_host, std::string_view base_address, bool use_https);
  // addClientLSPs with every layered provider (the client's own too), the
  // catalogue text and the layer-over text.
  bool RegisterInstalledLSPs(std::int32_t client_id, std::string& error_text);

  // The last choice of PrintOVInstallingProviders.
  [[nodiscard]] int LayerOverCount() const { return FLayerOverCount; }
  [[nodiscard]] std::uint32_t LayerOver(int i) const {
    return FLayerOver[static_cast<std::size_t>(i)];
  }

 private:
  platform::Platform& os_;
  int FProviderCount = 0;
  platform::WsaProtocolInfoW* FProviders = nullptr;
  std::array<std::uint32_t, 256> FLayerOver{};
  int FLayerOverCount = 0;
};

// One checker for one method.
void GetCatalogueAndLayerList(platform::Platform& os, std::string* catalogue,
                              std::string* layer_over);
int GetOtherLSPs(platform::Platform& os, std::string* list, std::string* error_text);
int GetLayeredLSPs(platform::Platform& os, bool include_own, std::string* list,
                   std::string* error_text);
bool CheckLSPsOnce(platform::Platform& os, std::string& error_text, std::string& answer);
bool CheckInstalledLSPsOnce(platform::Platform& os, std::string& error_text,
                            std::vector<TCheckedLSP>& verdicts, bool use_test_host,
                            std::string_view base_address, bool use_https);
bool RegisterLSPsOnce(platform::Platform& os, std::int32_t client_id, std::string& error_text);

}  // namespace ovsetup::lsp
