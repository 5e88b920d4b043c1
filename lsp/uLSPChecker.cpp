/*
 * Reads the Winsock protocol catalogue into a GlobalAlloc block and turns it into text: a
 * catalogue listing, the entry to layer over for each system TCP/IP base provider, and a list of
 * the layered providers with their DLL paths. GetProviders fetches the block and FreeProviders
 * releases it. Each TLSPChecker method that reads the catalogue fetches it afresh into FProviders
 * and frees it before returning, also when an exception passes through, so no block outlives a
 * call. Provider names are converted from wide text to the ANSI code page and compared with a
 * fixed table of base names, ignoring letter case.
 */
#include "lsp/uLSPChecker.h"

#include <algorithm>
#include <exception>
#include <string_view>

#include "lsp/lsp_provider_list.h"

namespace ovsetup::lsp {
namespace {

using platform::WsaProtocolInfoW;

// The system's own TCP/IP base providers, of the NT line and of Windows 9x.
constexpr std::string_view kBaseProviderNames[] = {
    "MSAFD Tcpip [TCP/IP]", "MSAFD Tcpip [UDP/IP]", "MSAFD Tcpip [RAW/IP]",
    "MS.w95.spi.tcp",       "MS.w95.spi.udp",       "MS.w95.spi.raw",
};

// Room, in wide characters, of the path buffer given to WSCGetProviderPath, and the limit
// WideToAnsiString looks at when it converts that buffer.
constexpr int kProviderPathRoom = 256;

// Blanks and control characters (every byte up to ' ') off both ends.
std::string Trimmed(const std::string& text) {
  const auto kept = [](char c) { return static_cast<unsigned char>(c) > ' '; };
  const auto first = std::find_if(text.begin(), text.end(), kept);
  const auto last = std::find_if(text.rbegin(), text.rend(), kept).base();
  // With no kept character, first is end and last is begin, so an empty or all-blank text gives an
  // empty string; e.g. "\tMS.w95.spi.tcp \r" gives "MS.w95.spi.tcp".
  return first < last ? std::string(first, last) : std::string();
}

std::string Upper(platform::Platform& os, std::string text) {
  os.Loc().ToUpper(text.data(), static_cast<std::uint32_t>(text.size()));
  return text;
}

// Letter case ignored as the machine's locale folds it.
bool IsBaseProviderName(platform::Platform& os, const std::string& name) {
  // Both sides go through the same locale upper-casing, so "msafd tcpip [tcp/ip]" matches the
  // first table entry.
  const std::string wanted = Upper(os, name);
  return std::any_of(std::begin(kBaseProviderNames), std::end(kBaseProviderNames),
                     [&](std::string_view base) { return Upper(os, std::string(base)) == wanted; });
}

}  // namespace

platform::WsaProtocolInfoW* GetProviders(platform::Platform& os, int* count) {
  *count = 0;
  std::uint32_t length = 0;
  // step names the stage reached, so the exception log says which call raised.
  const char* step = "WSCEnumProtocols1";
  WsaProtocolInfoW* providers = nullptr;
  try {
    int error = 0;
    // The first call passes no buffer only to learn the needed byte count in length; failing with
    // WSAENOBUFS is the expected answer, while any other failure gives null with count 0.
    if (os.Sock().WSCEnumProtocols(nullptr, nullptr, &length, &error) == platform::kSocketError &&
        error != platform::kWsaENoBufs) {
      return nullptr;
    }
    step = "GlobalAlloc";
    platform::WinError alloc_error = 0;
    providers = static_cast<WsaProtocolInfoW*>(os.Mem().GlobalAlloc(platform::kGptr, length,
                                                                    &alloc_error));
    if (providers == nullptr) return nullptr;
    step = "WscEnumProtocols2";
    // room keeps the allocated size because the second call may write another value into length;
    // e.g. a block of three records caps the count at 3 even if the call reports more.
    const std::uint32_t room = length;
    const int result = os.Sock().WSCEnumProtocols(nullptr, providers, &length, &error);
    if (result == platform::kSocketError) {
      *count = result;
      FreeProviders(os, &providers);
      return nullptr;
    }
    // Never more records than the block holds, whatever the answer says.
    *count = std::min(result, static_cast<int>(room / sizeof(WsaProtocolInfoW)));
    return providers;
  } catch (...) {
    os.Debug().Write(std::string("GetProviders Exception (") + step + ")");
    // The block is nobody else's yet: it goes with the failure.
    if (providers != nullptr) {
      platform::WinError ignored = 0;
      (void)os.Mem().GlobalFree(providers, &ignored);
    }
    throw;
  }
}

void FreeProviders(platform::Platform& os, platform::WsaProtocolInfoW** providers) {
  // Null is a no-op, so every exit path can call this whether or not the fetch produced a block.
  if (*providers == nullptr) return;
  try {
    platform::WinError error = 0;
    (void)os.Mem().GlobalFree(*providers, &error);
    *providers = nullptr;
  } catch (...) {
    os.Debug().Write("FreeProviders Exception");
    throw;
  }
}

std::string WideToAnsiString(platform::Platform& os, const char16_t* text, std::size_t limit) {
  if (text == nullptr) return std::string();
  const std::size_t length =
      static_cast<std::size_t>(std::find(text, text + limit, u'\0') - text);
  // The conversion's room is two bytes more than the wide length: of a
  // longer ANSI form (a double-byte code page) the characters that fit
  // whole are kept.
  const std::size_t room = length + 2;
  std::string converted;
  // Starts from the whole text and drops one wide character per round until the ANSI form fits
  // room; e.g. four wide characters (room 6) that become eight bytes in a double-byte code page
  // fail at taken 4 and fit at taken 3 with six bytes. An empty text converts to nothing and stops
  // at once.
  for (std::size_t taken = length;; --taken) {
    if (os.Loc().WideCharToMultiByte(platform::kCpAcp, std::u16string_view(text, taken),
                                     &converted) != platform::kErrorSuccess) {
      // Any conversion failure gives an empty string, not a partial one.
      return std::string();
    }
    if (converted.size() <= room) break;
  }
  // Cut at the first NUL, if there is one, so the result holds no embedded terminator.
  return converted.substr(0, converted.find('\0'));
}

TLSPChecker::TLSPChecker(platform::Platform& os) : os_(os) {}

void TLSPChecker::BuildBaseProviderList(int* base_count,
                                        std::array<std::uint32_t, kMaxBaseProviders>* ids,
                                        std::string* catalogue) {
  *base_count = 0;
  // Zero-filled, so slots past base_count hold 0.
  ids->fill(0);
  for (int i = 0; i < FProviderCount; ++i) {
    const WsaProtocolInfoW& record = FProviders[i];
    const std::string name = Trimmed(WideToAnsiString(os_, record.szProtocol));
    *catalogue += name + " (" + std::to_string(record.dwCatalogEntryId) + ")\r\n";
    if (IsBaseProviderName(os_, name)) {
      os_.Debug().Write("Adding " + name + " to base provider list.");
      // Past kMaxBaseProviders matches the id is not stored, so ids never overflows and base_count
      // stays at most 256.
      if (*base_count < kMaxBaseProviders) {
        (*ids)[static_cast<std::size_t>((*base_count)++)] = record.dwCatalogEntryId;
      }
    } else {
      os_.Debug().Write("Not adding " + name + " to base provider list.");
    }
  }
}

void TLSPChecker::PrintOVInstallingProviders(std::string* catalogue, std::string* layer_over) {
  // Both outputs are cleared first, so after a failure they hold only what was appended before it.
  catalogue->clear();
  layer_over->clear();
  try {
    try {
      // BuildBaseProviderList reads FProviders, so the fetch must come first.
      FProviders = GetProviders(os_, &FProviderCount);
      if (FProviders != nullptr) {
        int base_count = 0;
        std::array<std::uint32_t, kMaxBaseProviders> base_ids{};
        BuildBaseProviderList(&base_count, &base_ids, catalogue);
        // Reset only when the catalogue was read; LayerOverCount and LayerOver report this choice
        // afterwards.
        FLayerOverCount = 0;
        for (int b = 0; b < base_count; ++b) {
          const std::uint32_t base = base_ids[static_cast<std::size_t>(b)];
          int best_pos = -1;
          std::int64_t best_id = -1;
          for (int r = 0; r < FProviderCount; ++r) {
            const WsaProtocolInfoW& record = FProviders[r];
            const int chain_len = record.ProtocolChain.ChainLen;
            // Skips layered entries (0) and base entries (1): only chains of two or more links can
            // lie over a base provider.
            if (chain_len <= 1) continue;
            // Capped at kMaxProtocolChain so the search stays inside the ChainEntries array.
            const int depth = std::min(chain_len, platform::kMaxProtocolChain);
            const std::uint32_t* links = record.ProtocolChain.ChainEntries;
            const auto found = std::find(links, links + depth, base);
            if (found == links + depth) continue;
            // Deeper wins; of equal depths the first in catalogue order.
            if (const int pos = static_cast<int>(found - links); pos > best_pos) {
              // E.g. chains [A, base] and [B, A, base] give positions 1 and 2, so B's record is
              // chosen for that base.
              best_pos = pos;
              best_id = record.dwCatalogEntryId;
            }
            os_.Debug().Write(std::to_string(best_id) + " is last installed over " +
                              std::to_string(base) + ". Position " + std::to_string(best_pos));
          }
          // With no chain over it, the base provider's own id is the entry to layer over.
          const std::uint32_t chosen = best_id != -1 ? static_cast<std::uint32_t>(best_id) : base;
          FLayerOver[static_cast<std::size_t>(FLayerOverCount)] = chosen;
          *layer_over += std::to_string(chosen) + "\r\n";
          os_.Debug().Write("Adding " + std::to_string(chosen) + " to list to layer over");
          ++FLayerOverCount;
        }
      }
    } catch (...) {
      // Frees the block and passes the exception on; the outer handler logs only std::exception
      // kinds, and any other kind leaves the method.
      FreeProviders(os_, &FProviders);
      throw;
    }
    FreeProviders(os_, &FProviders);
  } catch (const std::exception& failure) {
    os_.Debug().Write(std::string("Error during PrintOVInstallingProviders: ") + failure.what());
  }
}

int TLSPChecker::ListLayeredProviders(bool include_own, std::string* list,
                                      std::string* error_text) {
  list->clear();
  error_text->clear();
  int count = 0;
  try {
    FProviders = GetProviders(os_, &FProviderCount);
    // A catalogue that cannot be read gives 0 with no error text.
    if (FProviders == nullptr) return 0;
    try {
      // One buffer for every entry: a failed path query leaves it holding
      // the path an earlier entry was given.
      char16_t path[kProviderPathRoom] = {};
      for (int r = 0; r < FProviderCount; ++r) {
        const WsaProtocolInfoW& record = FProviders[r];
        // Only layered entries (ChainLen 0) are listed; chains and base entries are skipped.
        if (record.ProtocolChain.ChainLen != platform::kLayeredProtocol) continue;
        os_.Debug().Write("Comparing our id " + platform::GuidText(kOurLSPProviderId) + " to " +
                          platform::GuidText(record.ProviderId));
        // The client's own entry is recognised by its provider GUID, not by its name.
        if (!include_own && record.ProviderId == kOurLSPProviderId) continue;
        // room is reset for each entry because the call writes into it.
        int room = kProviderPathRoom;
        int error = 0;
        const int result = os_.Sock().WSCGetProviderPath(record.ProviderId, path, &room, &error);
        const std::string dll = WideToAnsiString(os_, path, kProviderPathRoom);
        const std::string name = WideToAnsiString(os_, record.szProtocol);
        std::string separator = "=";
        // A failed query keeps the item but marks the path as uncertain, e.g. "C:\X.dll
        // (PossiblePath)=Name" in place of "C:\X.dll=Name".
        if (result == platform::kSocketError) {
          os_.Debug().Write(dll);
          os_.Debug().Write(std::to_string(error));
          separator = " (PossiblePath)=";
        }
        // A separator goes before every item but the first, giving "a";"b".
        if (count > 0) *list += ';';
        // Another product's name may hold a quote: doubled, it cannot end
        // the item and make items of its own.
        *list += QuoteProviderItem(dll + separator + name);
        ++count;
      }
    } catch (...) {
      FreeProviders(os_, &FProviders);
      throw;
    }
    FreeProviders(os_, &FProviders);
    if (count > 0) os_.Debug().Write("Other LSPs are Installed: " + *list);
    return count;
  } catch (const std::exception& failure) {
    *error_text = failure.what();
    // A std::exception answers the items counted so far, with its text; list keeps those items,
    // and the inner handler has already freed the block.
    return count;
  }
}

int TLSPChecker::ListOtherLSPs(std::string* list, std::string* error_text) {
  return ListLayeredProviders(false, list, error_text);
}

void GetCatalogueAndLayerList(platform::Platform& os, std::string* catalogue,
                              std::string* layer_over) {
  TLSPChecker checker(os);
  checker.PrintOVInstallingProviders(catalogue, layer_over);
}

int GetOtherLSPs(platform::Platform& os, std::string* list, std::string* error_text) {
  TLSPChecker checker(os);
  return checker.ListOtherLSPs(list, error_text);
}

int GetLayeredLSPs(platform::Platform& os, bool include_own, std::string* list,
                   std::string* error_text) {
  TLSPChecker checker(os);
  return checker.ListLayeredProviders(include_own, list, error_text);
}

}  // namespace ovsetup::lsp
