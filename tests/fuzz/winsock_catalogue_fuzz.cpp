// A machine's Winsock catalogue member from any JSON: what enumerates is a
// set of whole records (each chain at most seven links, each name ended,
// each id once) whose providers all have a path; the analysis lists one
// catalogue line per record and one item per layered record; a provider
// installed and removed again leaves the catalogue as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lsp/uLSPChecker.h"
#include "platform/host/host_platform.h"

namespace {

namespace host = ovsetup::platform::host;
namespace lsp = ovsetup::lsp;
using namespace ovsetup::platform;

// Enumeration takes two calls: the first, with no buffer, must fail with the no-buffers error and
// give a length that is a whole number of records; the second fills that many records and must
// return their count. An empty catalogue returns before the second call.
std::vector<WsaProtocolInfoW> Enumerate(Platform& os) {
  std::uint32_t length = 0;
  int error = 0;
  if (os.Sock().WSCEnumProtocols(nullptr, nullptr, &length, &error) != kSocketError ||
      error != kWsaENoBufs || length % sizeof(WsaProtocolInfoW) != 0) {
    std::abort();
  }
  std::vector<WsaProtocolInfoW> records(length / sizeof(WsaProtocolInfoW));
  if (records.empty()) return records;
  if (os.Sock().WSCEnumProtocols(nullptr, records.data(), &length, &error) !=
      static_cast<int>(records.size())) {
    std::abort();
  }
  return records;
}

// Counts every occurrence of part; overlapping ones count too, since each search resumes one past
// the previous hit.
std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Parsed with exceptions off, so bytes that are not JSON come back discarded and are skipped.
  nlohmann::json member = nlohmann::json::parse(data, data + size, nullptr, false);
  if (member.is_discarded()) return 0;
  // A member that is neither a catalogue nor nothing cannot be installed into.
  const bool installable = member.is_array() || member.is_null();
  // The JSON becomes the machine's "winsock" member, and the platform is built on that machine
  // with default ports.
  host::Machine machine;
  machine.document["winsock"] = std::move(member);
  host::HostPlatform os(std::move(machine), host::HostPorts{});

  const std::vector<WsaProtocolInfoW> records = Enumerate(os);
  std::set<std::uint32_t> ids;
  std::size_t layered = 0;
  std::uint32_t highest = 0;
  bool ours_present = false;
  // Every record must have a chain length in 0..kMaxProtocolChain, a NUL in its name, a nonzero id
  // seen once, and a provider whose path can be looked up; the loop also counts layered records,
  // keeps the highest id and notes whether our provider is already there.
  for (const WsaProtocolInfoW& r : records) {
    const int chain = r.ProtocolChain.ChainLen;
    if (chain < 0 || chain > kMaxProtocolChain) std::abort();
    bool ended = false;
    // The flag stays true once a NUL appears anywhere in the fixed name buffer.
    for (char16_t c : r.szProtocol) ended = ended || c == u'\0';
    if (!ended || r.dwCatalogEntryId == 0 || !ids.insert(r.dwCatalogEntryId).second) {
      std::abort();
    }
    if (chain == kLayeredProtocol) ++layered;
    if (r.dwCatalogEntryId > highest) highest = r.dwCatalogEntryId;
    if (r.ProviderId == lsp::kOurLSPProviderId) ours_present = true;
    char16_t path[260];
    int room = 260;
    int error = 0;
    if (os.Sock().WSCGetProviderPath(r.ProviderId, path, &room, &error) != 0) std::abort();
  }

  std::string catalogue, layer_over, list, error_text;
  lsp::GetCatalogueAndLayerList(os, &catalogue, &layer_over);
  // The catalogue text holds at least one CRLF per record.
  if (Count(catalogue, "\r\n") < records.size()) std::abort();
  // The layered listing counts exactly the layered records and reports no error text.
  const int listed = lsp::GetLayeredLSPs(os, true, &list, &error_text);
  if (listed != static_cast<int>(layered) || !error_text.empty()) std::abort();

  WsaProtocolInfoW ours;
  ours.ProviderId = lsp::kOurLSPProviderId;
  std::memcpy(ours.szProtocol, u"Orvalis LSP", sizeof u"Orvalis LSP");
  int error = 0;
  // Installs a single record under our provider id with a fixed DLL path.
  const int installed =
      os.Sock().WSCInstallProvider(lsp::kOurLSPProviderId, u"C:\\OVLSPProxy.dll", &ours, 1, &error);
  // With our provider already present, or the highest id at the 32-bit maximum so no next id
  // exists, the install is refused with the invalid-argument error.
  if (ours_present || highest == 0xFFFFFFFFu) {
    if (installed != kSocketError || error != kWsaEInval) std::abort();
    return 0;
  }
  if (!installable) {
    if (installed != kSocketError || error != 11003) std::abort();  // WSANO_RECOVERY
    return 0;
  }
  if (installed != 0) std::abort();
  // After the install there is one more record, last, with chain length 0 and id 1001 when the
  // highest was at most 1000, else highest + 1: a highest of 7 gives 1001, a highest of 1500 gives
  // 1501.
  const std::vector<WsaProtocolInfoW> with_ours = Enumerate(os);
  if (with_ours.size() != records.size() + 1 ||
      with_ours.back().dwCatalogEntryId != (highest <= 1000 ? 1001 : highest + 1) ||
      with_ours.back().ProtocolChain.ChainLen != 0) {
    std::abort();
  }
  // Removing the provider must restore the original enumeration byte for byte.
  if (os.Sock().WSCDeinstallProvider(lsp::kOurLSPProviderId, &error) != 0) std::abort();
  const std::vector<WsaProtocolInfoW> after = Enumerate(os);
  if (after.size() != records.size() ||
      (!after.empty() &&
       std::memcmp(after.data(), records.data(), after.size() * sizeof(WsaProtocolInfoW)) != 0)) {
    std::abort();
  }
  return 0;
}
