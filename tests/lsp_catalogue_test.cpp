// The Winsock catalogue: the simulated machine's catalogue and global memory,
// the analysis over a scripted catalogue, and IsOurLSPInstalled through its
// export shape.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "lsp/lsp_exports.h"
#include "lsp/lsp_provider_list.h"
#include "lsp/uLSPChecker.h"
#include "tests/support/default_machine.h"
#include "tests/support/host_process.h"
#include "tests/support/record_builder.h"
#include "tests/support/test_machine.h"
#include "tests/support/forwarding_platform.h"

namespace ovsetup::testing {
namespace {

using namespace platform;
using lsp::kOurLSPProviderId;
using host::Machine;
using nlohmann::json;
namespace fs = std::filesystem;

// Default provider for Record; Entry's default guid text spells these same fields, and the stock
// machines answer its path as mswsock.dll.
constexpr Guid kTcpGuid{0xE70F1AA0, 0xAB8B, 0x11CF, {0x8C, 0xA3, 0x00, 0x80, 0x5F, 0x48, 0xA1, 0x92}};
// Alpha and Beta differ only in the first field, so GuidText renders them as the two strings the
// layered-entry test expects.
constexpr Guid kAlphaGuid{0xAAAAAAAA, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr Guid kBetaGuid{0xBBBBBBBB, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

// Widens each byte to one char16_t with no code-page conversion, so it only makes sense for plain
// ASCII names.
std::u16string U16(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// A record with `chain` as its protocol chain (its length the ChainLen).
WsaProtocolInfoW Record(std::uint32_t id, std::string_view name, std::vector<std::uint32_t> chain,
                        const Guid& provider = kTcpGuid) {
  // Built from a default-constructed record, so every field not set below keeps whatever that
  // constructor gives it.
  WsaProtocolInfoW r;
  r.ProviderId = provider;
  r.dwCatalogEntryId = id;
  // ChainLen is the full vector length even when more than kMaxProtocolChain links are given and
  // only the first ones are stored.
  r.ProtocolChain.ChainLen = static_cast<std::int32_t>(chain.size());
  for (std::size_t i = 0; i < chain.size() && i < kMaxProtocolChain; ++i) {
    r.ProtocolChain.ChainEntries[i] = chain[i];
  }
  const std::u16string wide = U16(name);
  std::copy(wide.begin(), wide.end(), r.szProtocol);
  return r;
}
// A base entry's chain is just its own id with ChainLen 1, the shape the stock machines are
// checked to have. Layered gives an empty chain, so ChainLen 0.
WsaProtocolInfoW Base(std::uint32_t id, std::string_view name) { return Record(id, name, {id}); }
WsaProtocolInfoW Layered(std::uint32_t id, std::string_view name, const Guid& provider) {
  return Record(id, name, {}, provider);
}

// A catalogue answering as WSCEnumProtocols does, with failures and
// exceptions on chosen calls.
class ScriptedWinsock final : public Winsock {
 public:
  // Returned in this order and copied byte for byte into the caller's buffer.
  std::vector<WsaProtocolInfoW> records;
  std::map<std::string, std::u16string> paths;  // by GuidText
  // Keys are 1-based call numbers, matched against enum_calls after it is incremented.
  std::map<int, int> enum_errors;               // call number -> error
  // Zero never matches, because the counter is at least 1 by the time it is compared.
  int enum_throws_at = 0;                       // call number, 0 for none
  int path_throws_at = 0;
  // When set, a null buffer answers success with the length. This lets the empty-catalogue test
  // take the branch where the size probe does not fail.
  bool null_buffer_succeeds = false;            // answer 0 records, not WSAENOBUFS
  // Tests reset this to 0 between routines so that scripted call numbers line up again with each
  // routine's own first and second call.
  int enum_calls = 0;
  int path_calls = 0;

  // The protocol filter is ignored. Steps run as count, throw, scripted error, then size check.
  // Example with two records: a null buffer returns kSocketError with WSAENOBUFS and length set to
  // 2*sizeof. A buffer of that length gets both records and returns 2. An empty list with
  // null_buffer_succeeds false still refuses a null buffer, with length 0.
  int WSCEnumProtocols(const std::int32_t*, WsaProtocolInfoW* buffer, std::uint32_t* length,
                       int* error) override {
    ++enum_calls;
    if (enum_calls == enum_throws_at) throw std::runtime_error("catalogue gone");
    if (auto it = enum_errors.find(enum_calls); it != enum_errors.end()) {
      *error = it->second;
      return kSocketError;
    }
    const auto needed = static_cast<std::uint32_t>(records.size() * sizeof(WsaProtocolInfoW));
    if (buffer == nullptr && null_buffer_succeeds) {
      *length = needed;
      return 0;
    }
    if (buffer == nullptr || *length < needed) {
      *length = needed;
      *error = kWsaENoBufs;
      return kSocketError;
    }
    if (!records.empty()) std::memcpy(static_cast<void*>(buffer), records.data(), needed);
    return static_cast<int>(records.size());
  }
  // The length is in characters and must include the terminator: "c:\\a\\x.dll" is 10 characters
  // and needs 11. An unknown guid gives kWsaEInval. Too little room gives kWsaEFault without
  // reporting the size needed, and the buffer is left untouched.
  int WSCGetProviderPath(const Guid& provider, char16_t* path, int* length, int* error) override {
    ++path_calls;
    if (path_calls == path_throws_at) throw std::runtime_error("path gone");
    auto it = paths.find(GuidText(provider));
    if (it == paths.end()) {
      *error = kWsaEInval;
      return kSocketError;
    }
    if (*length < static_cast<int>(it->second.size() + 1)) {
      *error = kWsaEFault;
      return kSocketError;
    }
    std::copy(it->second.begin(), it->second.end(), path);
    path[it->second.size()] = u'\0';
    return 0;
  }
  // The analysis tests never install, so both catalogue changes are refused outright.
  int WSCInstallProvider(const Guid&, std::u16string_view, const WsaProtocolInfoW*,
                         std::uint32_t, int* error) override {
    *error = kWsaEInval;
    return kSocketError;
  }
  int WSCDeinstallProvider(const Guid&, int* error) override {
    *error = kWsaEInval;
    return kSocketError;
  }
};

// Global memory that knows which blocks are still out, and can refuse or
// throw.
class CountingMemory final : public Memory {
 public:
  // Wraps the machine's own memory and records every block handed out but not yet freed. The tests
  // end by checking that live is empty, which proves each allocation was released.
  explicit CountingMemory(Memory& inner) : inner_(inner) {}
  // Refusal happens before the inner memory is reached, so a refused call never adds to live.
  bool refuse = false;
  bool throw_on_alloc = false;
  // The throw comes before the erase, so a block whose release throws stays in live;
  // AFailedReleaseIsLoggedAndTheResultsKept frees such blocks itself.
  bool throw_on_free = false;
  std::set<void*> live;

  void* GlobalAlloc(std::uint32_t flags, std::size_t bytes, WinError* error) override {
    if (throw_on_alloc) throw std::runtime_error("catalogue gone");
    if (refuse) {
      *error = kErrorNotEnoughMemory;
      return nullptr;
    }
    void* block = inner_.GlobalAlloc(flags, bytes, error);
    // Only blocks actually handed out are tracked.
    if (block != nullptr) live.insert(block);
    return block;
  }
  void* GlobalFree(void* block, WinError* error) override {
    if (throw_on_free) throw std::runtime_error("heap gone");
    // The block leaves live before the inner free runs, whatever that free reports.
    live.erase(block);
    return inner_.GlobalFree(block, error);
  }

 private:
  Memory& inner_;
};

// A simulated machine with its Winsock and memory replaced.
class ScriptedPlatform final : public testing::ForwardingPlatform {
  // Declared before winsock and memory, matching the constructor's initialiser order. memory is
  // built from inner.Mem(), so it wraps the simulated machine's allocator.
  Platform& inner_;

 public:
  explicit ScriptedPlatform(Platform& inner) : inner_(inner), memory(inner.Mem()) {}
  ScriptedWinsock winsock;
  CountingMemory memory;

  // Only Winsock and Memory are replaced; every other call goes through Inner() to the wrapped
  // platform. Debug lines therefore still reach the recording host.
  Winsock& Sock() override { return winsock; }
  Memory& Mem() override { return memory; }

 protected:
  Platform& Inner() override { return inner_; }
};

class Analysis : public ::testing::Test {
 protected:
  // A Win32 NT 10.0 machine. os_ wraps its os(), so lines the analysis writes through os_ are read
  // back from host_.debug.
  Analysis() : host_(MakeMachine(kVerPlatformWin32Nt, 10, 0)), os_(host_.os()) {}
  std::vector<std::string>& debug() { return host_.debug; }
  // The debug lines holding `part`.
  std::vector<std::string> Lines(std::string_view part) {
    std::vector<std::string> found;
    for (const auto& l : host_.debug) {
      if (l.find(part) != std::string::npos) found.push_back(l);
    }
    return found;
  }

  RecordingPlatform host_;
  ScriptedPlatform os_;
};

// Of the five names, only the TCP/IP, UDP/IP and RAW/IP entries count as bases; IPv6 and RSVP do
// not. The three found bases are listed, in catalogue order, to be layered over.
TEST_F(Analysis, BaseEntriesOnlyLayerOverEachBaseAndListNothing) {
  os_.winsock.records = {Base(1001, "MSAFD Tcpip [TCP/IP]"), Base(1002, "MSAFD Tcpip [UDP/IP]"),
                         Base(1003, "MSAFD Tcpip [RAW/IP]"), Base(1004, "MSAFD Tcpip [TCP/IPv6]"),
                         Base(1005, "RSVP TCP Service Provider")};
  lsp::TLSPChecker checker(os_);
  // Starting both strings as "stale" shows the outputs are assigned, not appended to.
  std::string catalogue = "stale", layer_over = "stale";
  checker.PrintOVInstallingProviders(&catalogue, &layer_over);
  EXPECT_EQ(catalogue,
            "MSAFD Tcpip [TCP/IP] (1001)\r\nMSAFD Tcpip [UDP/IP] (1002)\r\n"
            "MSAFD Tcpip [RAW/IP] (1003)\r\nMSAFD Tcpip [TCP/IPv6] (1004)\r\n"
            "RSVP TCP Service Provider (1005)\r\n");
  EXPECT_EQ(layer_over, "1001\r\n1002\r\n1003\r\n");
  ASSERT_EQ(checker.LayerOverCount(), 3);
  EXPECT_EQ(checker.LayerOver(2), 1003u);
  EXPECT_EQ(debug(), (std::vector<std::string>{
                         "Adding MSAFD Tcpip [TCP/IP] to base provider list.",
                         "Adding MSAFD Tcpip [UDP/IP] to base provider list.",
                         "Adding MSAFD Tcpip [RAW/IP] to base provider list.",
                         "Not adding MSAFD Tcpip [TCP/IPv6] to base provider list.",
                         "Not adding RSVP TCP Service Provider to base provider list.",
                         "Adding 1001 to list to layer over",
                         "Adding 1002 to list to layer over",
                         "Adding 1003 to list to layer over",
                     }));
  // With no layered entries, listing other providers returns 0, empties both strings and writes no
  // debug line.
  debug().clear();
  std::string list = "stale", error = "stale";
  EXPECT_EQ(checker.ListOtherLSPs(&list, &error), 0);
  EXPECT_EQ(list, "");
  EXPECT_EQ(error, "");
  EXPECT_TRUE(debug().empty());
  // A catalogue read through GetProviders must leave no global block behind.
  EXPECT_TRUE(os_.memory.live.empty());
}

// A chain belongs to a base when the base's id appears among its links. The chain with the base at
// the highest position replaces that base in the layer-over list. Example: A {1500,1600,1001} has
// 1001 at position 2. C {1500,1600,1800,1001} has it at position 3, so C (2003) wins over A and B.
TEST_F(Analysis, TheDeepestChainOverABaseIsChosenTheFirstOfEqualDepths) {
  const auto A = Record(2001, "A over TCP", {1500, 1600, 1001});
  const auto B = Record(2002, "B over TCP", {1500, 1700, 1001});
  const auto C = Record(2003, "C over TCP", {1500, 1600, 1800, 1001});
  // Base at position 0 of a two-link chain still counts, since any position found beats none.
  const auto D = Record(2004, "D at the top", {1001, 1500});
  auto len1 = Record(2005, "ChainLen 1 naming the base", {1001});
  auto len0 = Record(2006, "ChainLen 0 naming the base", {});
  // The base id sits in the first slot, but ChainLen 0 means the link is not looked at.
  len0.ProtocolChain.ChainEntries[0] = 1001;
  auto overlong = Record(2007, "ChainLen 9, base at the last slot", {});
  overlong.ProtocolChain.ChainLen = 9;
  std::fill(std::begin(overlong.ProtocolChain.ChainEntries),
            std::end(overlong.ProtocolChain.ChainEntries), 1500u);
  // Slot 6 is the seventh and last stored link; ChainLen 9 is cut to the stored links, so the base
  // is still found there.
  overlong.ProtocolChain.ChainEntries[6] = 1001;
  auto negative = Record(2008, "ChainLen -3", {});
  negative.ProtocolChain.ChainLen = -3;
  negative.ProtocolChain.ChainEntries[0] = 1001;

  struct Case {
    const char* what;
    std::vector<WsaProtocolInfoW> chains;
    std::string chosen;
    // After every chain that holds the base, the line names the current choice and its position.
    // That is why equal depths repeat the first entry's line, and why B after C repeats C's line.
    std::vector<std::string> lines;
  } cases[] = {
      {"equal depths, A first", {A, B}, "2001",
       {"2001 is last installed over 1001. Position 2",
        "2001 is last installed over 1001. Position 2"}},
      {"equal depths, B first", {B, A}, "2002",
       {"2002 is last installed over 1001. Position 2",
        "2002 is last installed over 1001. Position 2"}},
      {"deeper one between", {A, C, B}, "2003",
       {"2001 is last installed over 1001. Position 2",
        "2003 is last installed over 1001. Position 3",
        "2003 is last installed over 1001. Position 3"}},
      {"base at the top of a chain", {D}, "2004", {"2004 is last installed over 1001. Position 0"}},
      {"ChainLen 0 and 1 never chosen", {len1, len0, negative}, "1001", {}},
      {"only seven links looked at", {overlong}, "2007",
       {"2007 is last installed over 1001. Position 6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    debug().clear();
    os_.winsock.records = {Base(1001, "MSAFD Tcpip [TCP/IP]"), Base(1002, "MSAFD Tcpip [UDP/IP]")};
    os_.winsock.records.insert(os_.winsock.records.end(), c.chains.begin(), c.chains.end());
    std::string catalogue, layer_over;
    lsp::GetCatalogueAndLayerList(os_, &catalogue, &layer_over);
    // Only base 1001's slot is replaced; 1002 has no chains over it and stays itself.
    EXPECT_EQ(layer_over, c.chosen + "\r\n1002\r\n");
    EXPECT_EQ(Lines("is last installed"), c.lines);
    EXPECT_EQ(Lines("to list to layer over"),
              (std::vector<std::string>{"Adding " + c.chosen + " to list to layer over",
                                        "Adding 1002 to list to layer over"}));
  }
  EXPECT_TRUE(os_.memory.live.empty());
}

// Base names are compared ignoring case, after trimming leading and trailing blanks and control
// characters. Spaces inside the name are not collapsed, and chain shape does not matter. The
// catalogue text shows the trimmed name, converted to the ANSI code page.
TEST_F(Analysis, BaseNamesByTrimmedNameInAnyCaseWhateverTheChain) {
  struct Case {
    std::u16string name;
    std::vector<std::uint32_t> chain;
    std::string line;  // in the catalogue text
    bool base;
  } cases[] = {
      {u"msafd tcpip [tcp/ip]", {1001}, "msafd tcpip [tcp/ip] (1001)\r\n", true},
      {u" \t MSAFD Tcpip [UDP/IP]\r\n\x01", {1001}, "MSAFD Tcpip [UDP/IP] (1001)\r\n", true},
      {u"MS.W95.SPI.RAW", {1001}, "MS.W95.SPI.RAW (1001)\r\n", true},
      {u"ms.w95.spi.tcp", {1001}, "ms.w95.spi.tcp (1001)\r\n", true},
      {u"MSAFD Tcpip [TCP/IP]", {}, "MSAFD Tcpip [TCP/IP] (1001)\r\n", true},
      {u"MSAFD Tcpip [RAW/IP]", {1500, 1001}, "MSAFD Tcpip [RAW/IP] (1001)\r\n", true},
      {u"MSAFD Tcpip [TCP/IPv6]", {1001}, "MSAFD Tcpip [TCP/IPv6] (1001)\r\n", false},
      {u"MSAFD  Tcpip [TCP/IP]", {1001}, "MSAFD  Tcpip [TCP/IP] (1001)\r\n", false},
      {u"MSAFD Tcpip [TCP/IP\u00e9]", {1001}, "MSAFD Tcpip [TCP/IP\xe9] (1001)\r\n", false},
      {u"  ", {1001}, " (1001)\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    debug().clear();
    // Record is given an empty name so that the wide test name, including characters outside
    // ASCII, is copied in unchanged.
    WsaProtocolInfoW r = Record(1001, "", c.chain);
    std::copy(c.name.begin(), c.name.end(), r.szProtocol);
    os_.winsock.records = {r};
    std::string catalogue, layer_over;
    lsp::GetCatalogueAndLayerList(os_, &catalogue, &layer_over);
    EXPECT_EQ(catalogue, c.line);
    // Drops the fixed " (1001)\r\n" suffix to get the name exactly as written in the debug line.
    const std::string name = c.line.substr(0, c.line.size() - std::strlen(" (1001)\r\n"));
    if (c.base) {
      EXPECT_EQ(layer_over, "1001\r\n");
      EXPECT_EQ(debug().front(), "Adding " + name + " to base provider list.");
    } else {
      EXPECT_EQ(layer_over, "");
      EXPECT_EQ(debug().front(), "Not adding " + name + " to base provider list.");
    }
  }
}

// Only entries with ChainLen 0 are layered; 1012 has two links and is never compared. Our own guid
// is left out of GetOtherLSPs but included by GetLayeredLSPs when asked, which is why the counts
// are 2 and 3. Names are kept untrimmed, as " Alpha " shows.
TEST_F(Analysis, LayeredEntriesWithTheirPathsOwnOnlyWhenAsked) {
  os_.winsock.records = {Base(1001, "MSAFD Tcpip [TCP/IP]"),
                         Layered(1010, "Orvalis LSP", kOurLSPProviderId),
                         Layered(1011, " Alpha ", kAlphaGuid),
                         Record(1012, "Alpha over TCP", {1011, 1001}, kAlphaGuid),
                         Layered(1013, "Beta", kBetaGuid)};
  os_.winsock.paths[GuidText(kOurLSPProviderId)] = u"%SystemRoot%\\system32\\OVLSPProxy.dll";
  os_.winsock.paths[GuidText(kAlphaGuid)] = u"c:\\a\\x.dll";
  const std::string ours = "Comparing our id {FB60D920-8456-43D4-BEE3-E2ADAEAD058C} to ";

  std::string list, error;
  // A failed path query logs what the path buffer still holds, then the query's error number, and
  // gives the item a " (PossiblePath)" marker after that leftover path. A successful query logs
  // nothing.
  EXPECT_EQ(lsp::GetOtherLSPs(os_, &list, &error), 2);
  // Beta's path could not be read: the buffer still holds Alpha's.
  const std::string others = "\"c:\\a\\x.dll= Alpha \";\"c:\\a\\x.dll (PossiblePath)=Beta\"";
  EXPECT_EQ(list, others);
  EXPECT_EQ(error, "");
  EXPECT_EQ(debug(), (std::vector<std::string>{
                         ours + "{FB60D920-8456-43D4-BEE3-E2ADAEAD058C}",
                         ours + "{AAAAAAAA-1111-2222-0102-030405060708}",
                         ours + "{BBBBBBBB-1111-2222-0102-030405060708}",
                         "c:\\a\\x.dll",
                         "10022",
                         "Other LSPs are Installed: " + others,
                     }));

  debug().clear();
  EXPECT_EQ(lsp::GetLayeredLSPs(os_, true, &list, &error), 3);
  // Our entry comes first because it is first in the catalogue; the others follow unchanged.
  const std::string all = "\"%SystemRoot%\\system32\\OVLSPProxy.dll=Orvalis LSP\";" + others;
  EXPECT_EQ(list, all);
  EXPECT_EQ(debug().back(), "Other LSPs are Installed: " + all);

  // A first entry whose path cannot be read has an empty one.
  os_.winsock.records = {Layered(1013, "Beta", kBetaGuid)};
  debug().clear();
  EXPECT_EQ(lsp::GetOtherLSPs(os_, &list, &error), 1);
  EXPECT_EQ(list, "\" (PossiblePath)=Beta\"");
  // The first line is the guid comparison; the second is the empty buffer logged by the failed
  // path query.
  EXPECT_EQ(debug()[1], "");
  EXPECT_TRUE(os_.memory.live.empty());
}

// Each item is wrapped in double quotes, and every quote inside it is doubled. Example: the name
// `"` becomes `""`, giving the item "c:\q.dll=""". ParseProviderItems undoes this, so a name
// carrying `";"` cannot split into a second item.
TEST_F(Analysis, ANameHoldingQuotesReadsBackAsTheOneItemWritten) {
  // Another product's name, whatever it holds, is one item of the list:
  // read back by every routine that sends or reports the providers, it
  // gives this provider and its name, and the next one as it is.
  struct Case {
    const char* name;
    const char* item;  // as the list holds it
  } cases[] = {
      {"say \"hi\" now", "\"c:\\q.dll=say \"\"hi\"\" now\""},
      {"\"", "\"c:\\q.dll=\"\"\""},
      {"\";\"c:\\evil.dll=Evil", "\"c:\\q.dll=\"\";\"\"c:\\evil.dll=Evil\""},
      {"end\"", "\"c:\\q.dll=end\"\"\""},
      {"plain", "\"c:\\q.dll=plain\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    os_.winsock.records = {Base(1001, "MSAFD Tcpip [TCP/IP]"), Layered(1011, c.name, kAlphaGuid),
                           Layered(1013, "Beta", kBetaGuid)};
    os_.winsock.paths[GuidText(kAlphaGuid)] = u"c:\\q.dll";
    os_.winsock.paths[GuidText(kBetaGuid)] = u"c:\\b.dll";
    std::string list, error;
    // Beta's path is scripted too, so both items are complete and the count is 2.
    EXPECT_EQ(lsp::GetOtherLSPs(os_, &list, &error), 2);
    EXPECT_EQ(list, std::string(c.item) + ";\"c:\\b.dll=Beta\"");
    const std::vector<lsp::ProviderItem> items = lsp::ParseProviderItems(list);
    ASSERT_EQ(items.size(), 2u) << list;
    EXPECT_EQ(items[0].path, "c:\\q.dll");
    EXPECT_EQ(items[0].name, c.name);
    EXPECT_EQ(items[1].path, "c:\\b.dll");
    EXPECT_EQ(items[1].name, "Beta");
  }
}

// Both ways an empty catalogue can answer the size probe must give the same empty results.
TEST_F(Analysis, EmptyCatalogueGivesEmptyTextsWithoutError) {
  for (bool null_buffer_succeeds : {false, true}) {
    SCOPED_TRACE(null_buffer_succeeds);
    os_.winsock.null_buffer_succeeds = null_buffer_succeeds;
    int count = -5;
    // Zero records still yield a non-null block, and FreeProviders both releases it and nulls the
    // caller's pointer.
    WsaProtocolInfoW* providers = lsp::GetProviders(os_, &count);
    EXPECT_NE(providers, nullptr);
    EXPECT_EQ(count, 0);
    lsp::FreeProviders(os_, &providers);
    EXPECT_EQ(providers, nullptr);

    std::string catalogue = "stale", layer_over = "stale", list = "stale", error = "stale";
    lsp::GetCatalogueAndLayerList(os_, &catalogue, &layer_over);
    EXPECT_EQ(catalogue, "");
    EXPECT_EQ(layer_over, "");
    EXPECT_EQ(lsp::GetOtherLSPs(os_, &list, &error), 0);
    EXPECT_EQ(list, "");
    EXPECT_EQ(error, "");
    EXPECT_TRUE(debug().empty());
    EXPECT_TRUE(os_.memory.live.empty());
  }
}

// Count reporting differs by case. A first-call failure or refused memory leaves count 0. A
// second-call failure passes on that call's kSocketError, seen as -1. Every case returns no
// records and keeps no block.
TEST_F(Analysis, UnreadableCatalogueIsNoCatalogueAndKeepsNoBlock) {
  struct Case {
    const char* what;
    std::map<int, int> enum_errors;
    bool refuse_memory;
    int count;
  } cases[] = {
      {"first call fails", {{1, kWsaNotInitialised}}, false, 0},
      {"no memory", {}, true, 0},
      {"second call fails", {{2, kWsaEProviderFailedInit}}, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh platform per case, so counters and scripted errors from one case cannot reach the
    // next.
    ScriptedPlatform os(host_.os());
    os.winsock.records = {Base(1001, "MSAFD Tcpip [TCP/IP]"),
                          Layered(1010, "Orvalis LSP", kOurLSPProviderId)};
    os.winsock.paths[GuidText(kOurLSPProviderId)] = u"C:\\OVLSPProxy.dll";
    os.winsock.enum_errors = c.enum_errors;
    os.memory.refuse = c.refuse_memory;
    int count = 7;
    EXPECT_EQ(lsp::GetProviders(os, &count), nullptr);
    EXPECT_EQ(count, c.count);

    std::string catalogue = "stale", layer_over = "stale", list = "stale", error = "stale";
    // Resetting the counter lets the scripted failure hit the same call number again, in this
    // routine as in GetProviders.
    os.winsock.enum_calls = 0;
    lsp::GetCatalogueAndLayerList(os, &catalogue, &layer_over);
    EXPECT_EQ(catalogue + layer_over, "");
    os.winsock.enum_calls = 0;
    EXPECT_EQ(lsp::GetLayeredLSPs(os, true, &list, &error), 0);
    EXPECT_EQ(list + error, "");
    EXPECT_TRUE(debug().empty());
    EXPECT_TRUE(os.memory.live.empty());

    RecordBuilder b;
    installer::ModuleState state;
    os.winsock.enum_calls = 0;
    EXPECT_EQ(installer::RunExport(os, state, b.record(), lsp::kIsOurLSPInstalledShape,
                                   lsp::IsOurLSPInstalledBody),
              0);
    // With no catalogue, the export logs an empty provider list between its opening line and its
    // verdict, and returns 0.
    EXPECT_EQ(debug(), (std::vector<std::string>{"Checking if OV LSP installed", "",
                                                 "LSP not installed"}));
    debug().clear();
  }
}

// The step name is the one GetProviders logs, spelled exactly as logged. The allocation throw
// carries the same message as the enumeration throws, so all three cases expect the same second
// line.
TEST_F(Analysis, AFailureInsideIsLoggedAtItsStepAndLosesNoBlock) {
  struct Case {
    const char* step;
    int enum_throws_at;
    bool alloc_throws;
  } cases[] = {
      {"WSCEnumProtocols1", 1, false},
      {"GlobalAlloc", 0, true},
      {"WscEnumProtocols2", 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    ScriptedPlatform os(host_.os());
    os.winsock.records = {Base(1001, "MSAFD Tcpip [TCP/IP]"),
                          Layered(1011, "Alpha", kAlphaGuid)};
    os.winsock.enum_throws_at = c.enum_throws_at;
    os.memory.throw_on_alloc = c.alloc_throws;
    std::string catalogue, layer_over;
    lsp::GetCatalogueAndLayerList(os, &catalogue, &layer_over);
    EXPECT_EQ(catalogue + layer_over, "");
    // GetCatalogueAndLayerList logs the step line and then the exception's message, and leaves
    // both texts empty.
    const std::string logged = std::string("GetProviders Exception (") + c.step + ")";
    EXPECT_EQ(debug(), (std::vector<std::string>{
                           logged, "Error during PrintOVInstallingProviders: catalogue gone"}));
    debug().clear();

    os.winsock.enum_calls = 0;
    std::string list = "stale", error;
    // GetOtherLSPs returns 0, empties the list and passes the message back in error, logging only
    // the step line.
    EXPECT_EQ(lsp::GetOtherLSPs(os, &list, &error), 0);
    EXPECT_EQ(list, "");
    EXPECT_EQ(error, "catalogue gone");
    EXPECT_EQ(debug(), std::vector<std::string>{logged});
    debug().clear();
    EXPECT_TRUE(os.memory.live.empty());
  }
}

// The second path query throws, so Alpha's item is kept and counted. The message goes to error,
// and the closing summary line is never written.
TEST_F(Analysis, AFailedPathQueryKeepsTheItemsBuiltSoFar) {
  os_.winsock.records = {Layered(1011, "Alpha", kAlphaGuid), Layered(1013, "Beta", kBetaGuid)};
  os_.winsock.paths[GuidText(kAlphaGuid)] = u"c:\\a\\x.dll";
  os_.winsock.path_throws_at = 2;
  std::string list, error;
  EXPECT_EQ(lsp::GetOtherLSPs(os_, &list, &error), 1);
  EXPECT_EQ(list, "\"c:\\a\\x.dll=Alpha\"");
  EXPECT_EQ(error, "path gone");
  EXPECT_TRUE(Lines("Other LSPs are Installed").empty());
  EXPECT_TRUE(os_.memory.live.empty());
}

// When the release throws, the texts already built are kept and the failure is logged. The
// provider block then stays in live.
TEST_F(Analysis, AFailedReleaseIsLoggedAndTheResultsKept) {
  os_.winsock.records = {Base(1001, "MSAFD Tcpip [TCP/IP]"), Layered(1011, "Alpha", kAlphaGuid)};
  os_.winsock.paths[GuidText(kAlphaGuid)] = u"c:\\a\\x.dll";
  os_.memory.throw_on_free = true;
  std::string catalogue, layer_over;
  lsp::GetCatalogueAndLayerList(os_, &catalogue, &layer_over);
  EXPECT_EQ(layer_over, "1001\r\n");
  EXPECT_EQ(std::vector<std::string>(debug().end() - 2, debug().end()),
            (std::vector<std::string>{"FreeProviders Exception",
                                      "Error during PrintOVInstallingProviders: heap gone"}));
  debug().clear();
  std::string list, error;
  EXPECT_EQ(lsp::GetOtherLSPs(os_, &list, &error), 1);
  EXPECT_EQ(list, "\"c:\\a\\x.dll=Alpha\"");
  EXPECT_EQ(error, "heap gone");
  EXPECT_EQ(debug().back(), "FreeProviders Exception");
  os_.memory.throw_on_free = false;
  // Iterates a copy, because each successful GlobalFree erases from live while the loop runs.
  for (void* block : std::set<void*>(os_.memory.live)) {
    WinError ignored = 0;
    (void)os_.memory.GlobalFree(block, &ignored);
  }
}

// The verdict rests only on the file name in the provider path, compared in its exact case,
// whatever the guid or display name. A display name containing the DLL name does not count, and an
// unreadable path counts as not installed. -1 means installed.
TEST_F(Analysis, IsOurLSPInstalledByTheDllNameInItsExactCase) {
  struct Case {
    Guid provider;
    std::string name;
    std::u16string path;  // empty: the path cannot be read
    std::int32_t result;
  } cases[] = {
      {kOurLSPProviderId, "Orvalis LSP", u"%SystemRoot%\\system32\\OVLSPProxy.dll", -1},
      {kOurLSPProviderId, "Orvalis LSP", u"c:\\windows\\system32\\ovlspproxy.dll", 0},
      {kAlphaGuid, "Older client", u"C:\\WINDOWS\\system32\\ZUDIZU.DLL", -1},
      {kAlphaGuid, "Older client", u"C:\\WINDOWS\\system32\\zudizu.dll", 0},
      {kAlphaGuid, "OVLSPProxy.dll bridge", u"c:\\a\\x.dll", -1},
      {kOurLSPProviderId, "Orvalis LSP", u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + std::string(c.path.begin(), c.path.end()));
    ScriptedPlatform os(host_.os());
    os.winsock.records = {Base(1001, "MSAFD Tcpip [TCP/IP]"), Layered(1010, c.name, c.provider)};
    if (!c.path.empty()) os.winsock.paths[GuidText(c.provider)] = c.path;
    RecordBuilder b;
    installer::ModuleState state;
    EXPECT_EQ(installer::RunExport(os, state, b.record(), lsp::kIsOurLSPInstalledShape,
                                   lsp::IsOurLSPInstalledBody),
              c.result);
    ASSERT_GE(debug().size(), 3u);
    EXPECT_EQ(debug().front(), "Checking if OV LSP installed");
    EXPECT_EQ(debug().back(), c.result == -1 ? "LSP installed" : "LSP not installed");
    // The list itself, just before the verdict.
    EXPECT_EQ(debug()[debug().size() - 2].front(), '"');
    EXPECT_TRUE(b.Untouched(0));
    // Neither answer puts anything into host_.boxes.
    EXPECT_TRUE(host_.boxes.empty());
    debug().clear();
  }
}

// Conversion uses the machine's ANSI code page, and characters with no mapping become '?'. It
// stops at the first NUL, or after 256 characters by default. An explicit limit such as 10 cuts
// sooner, and a null pointer gives an empty string.
TEST_F(Analysis, WideToAnsiStringInTheAnsiCodePageUpToTheNulOrTheLimit) {
  EXPECT_EQ(lsp::WideToAnsiString(os_, u"Caf\u00e9 \u4e2d"), "Caf\xe9 ?");
  EXPECT_EQ(lsp::WideToAnsiString(os_, u"one\0two"), "one");
  EXPECT_EQ(lsp::WideToAnsiString(os_, nullptr), "");
  const std::u16string unterminated(300, u'x');
  EXPECT_EQ(lsp::WideToAnsiString(os_, unterminated.data()), std::string(256, 'x'));
  EXPECT_EQ(lsp::WideToAnsiString(os_, unterminated.data(), 10), std::string(10, 'x'));

  // Two bytes a character in a double-byte code page: room for the first
  // two of three (and the half of the third that would fit is not taken).
  Machine japanese = MakeMachine(kVerPlatformWin32Nt, 10, 0);
  // Only the code page changes, so the same call now converts two bytes for each of these
  // characters.
  japanese.ansi_code_page = 932;
  RecordingPlatform p(std::move(japanese));
  EXPECT_EQ(lsp::WideToAnsiString(p.os(), u"\u65e5\u672c\u8a9e"), "\x93\xfa\x96\x7b");
  EXPECT_EQ(lsp::WideToAnsiString(p.os(), u"ab\u65e5\u672c"), "ab\x93\xfa\x96\x7b");
}

// The simulated machine's catalogue.

Machine MachineWith(json winsock, json winsock64 = nullptr) {
  // winsock64 is written only when given; without it a 64-bit process falls back to the winsock
  // list (see A64BitProcessSeesItsOwnCatalogue).
  Machine m = MakeMachine(kVerPlatformWin32Nt, 10, 0);
  m.document["winsock"] = std::move(winsock);
  if (!winsock64.is_null()) m.document["winsock64"] = std::move(winsock64);
  return m;
}

json Entry(std::uint32_t id, const char* name, const char* guid = "{E70F1AA0-AB8B-11CF-8CA3-00805F48A192}") {
  // The minimal fields a catalogue entry needs; the default guid text is kTcpGuid's.
  return json{{"provider_id", guid}, {"catalog_id", id}, {"protocol", name}};
}

// Follows the usual two-call pattern, asserting the size probe fails with WSAENOBUFS. The records
// vector is then sized from the length reported.
std::vector<WsaProtocolInfoW> Enumerate(Platform& os, const std::int32_t* protocols = nullptr) {
  std::uint32_t length = 0;
  int error = 0;
  EXPECT_EQ(os.Sock().WSCEnumProtocols(protocols, nullptr, &length, &error), kSocketError);
  EXPECT_EQ(error, kWsaENoBufs);
  std::vector<WsaProtocolInfoW> records(length / sizeof(WsaProtocolInfoW));
  const int n = os.Sock().WSCEnumProtocols(protocols, records.data(), &length, &error);
  EXPECT_EQ(n, static_cast<int>(records.size()));
  return records;
}

std::vector<std::uint32_t> Ids(const std::vector<WsaProtocolInfoW>& records) {
  std::vector<std::uint32_t> ids;
  for (const auto& r : records) ids.push_back(r.dwCatalogEntryId);
  return ids;
}

std::u16string ProviderPath(Platform& os, const Guid& provider) {
  // Zero-filled with room for 300 characters; the result is read up to the first NUL.
  char16_t path[300] = {};
  int room = 300;
  int error = 0;
  EXPECT_EQ(os.Sock().WSCGetProviderPath(provider, path, &room, &error), 0);
  return path;
}

// Each stock machine file yields its catalogue text unchanged in both 32- and 64-bit processes.
// The first three entries are always the bases to layer over, and no other layered provider is
// present.
TEST(HostWinsock, TheMachinesHoldThePlainCatalogueOfTheirWindows) {
  const std::string win10 =
      "MSAFD Tcpip [TCP/IP] (1001)\r\nMSAFD Tcpip [UDP/IP] (1002)\r\n"
      "MSAFD Tcpip [RAW/IP] (1003)\r\nMSAFD Tcpip [TCP/IPv6] (1004)\r\n"
      "MSAFD Tcpip [UDP/IPv6] (1005)\r\nMSAFD Tcpip [RAW/IPv6] (1006)\r\n"
      "Hyper-V RAW (1007)\r\nAF_UNIX (1008)\r\n"
      "RSVP TCPv6 Service Provider (1009)\r\nRSVP TCP Service Provider (1010)\r\n"
      "RSVP UDPv6 Service Provider (1011)\r\nRSVP UDP Service Provider (1012)\r\n";
  const std::string win7 =
      "MSAFD Tcpip [TCP/IP] (1001)\r\nMSAFD Tcpip [UDP/IP] (1002)\r\n"
      "MSAFD Tcpip [RAW/IP] (1003)\r\nMSAFD Tcpip [TCP/IPv6] (1004)\r\n"
      "MSAFD Tcpip [UDP/IPv6] (1005)\r\nMSAFD Tcpip [RAW/IPv6] (1006)\r\n"
      "RSVP TCPv6 Service Provider (1007)\r\nRSVP TCP Service Provider (1008)\r\n"
      "RSVP UDPv6 Service Provider (1009)\r\nRSVP UDP Service Provider (1010)\r\n";
  const std::string xp =
      "MSAFD Tcpip [TCP/IP] (1001)\r\nMSAFD Tcpip [UDP/IP] (1002)\r\n"
      "MSAFD Tcpip [RAW/IP] (1003)\r\nRSVP UDP Service Provider (1004)\r\n"
      "RSVP TCP Service Provider (1005)\r\n";
  struct Case {
    const char* file;
    const std::string& catalogue;
  } cases[] = {
      {"default.json", win10},
      {"windows-7-x64.json", win7},
      {"windows-xp-sp3.json", xp},
      {"server-2003-citrix.json", xp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Machine m;
    std::string error;
    // OVSETUP_MACHINES_DIR is a build-time macro naming the folder of machine files.
    ASSERT_TRUE(host::LoadMachineFile(fs::path(OVSETUP_MACHINES_DIR) / c.file, &m, &error)) << error;
    RecordingPlatform p(std::move(m));
    for (bool is64 : {false, true}) {
      p.os().SetProcessIs64Bit(is64);
      std::string catalogue, layer_over, list, lsp_error;
      lsp::GetCatalogueAndLayerList(p.os(), &catalogue, &layer_over);
      EXPECT_EQ(catalogue, c.catalogue);
      EXPECT_EQ(layer_over, "1001\r\n1002\r\n1003\r\n");
      EXPECT_EQ(lsp::GetOtherLSPs(p.os(), &list, &lsp_error), 0);
      // Every stock entry is a base entry: one link naming itself, version 2, a nonzero address
      // family.
      for (const WsaProtocolInfoW& r : Enumerate(p.os())) {
        EXPECT_EQ(r.ProtocolChain.ChainLen, 1);
        EXPECT_EQ(r.ProtocolChain.ChainEntries[0], r.dwCatalogEntryId);
        EXPECT_EQ(r.iVersion, 2);
        EXPECT_NE(r.iAddressFamily, 0);
      }
    }
    EXPECT_EQ(ProviderPath(p.os(), kTcpGuid), u"%SystemRoot%\\system32\\mswsock.dll");
    // A second stock provider guid, answered with the RSVP provider's path.
    EXPECT_EQ(ProviderPath(p.os(), Guid{0x9D60A9E0, 0x337A, 0x11D0,
                                        {0xBD, 0x88, 0x00, 0x00, 0xC0, 0x82, 0xE6, 0x9A}}),
              u"%SystemRoot%\\system32\\rsvpsp.dll");
  }
}

TEST(HostWinsock, TooSmallABufferIsRefusedWithTheLengthNeeded) {
  RecordingPlatform p(DefaultMachine());
  // The default machine holds twelve records, as the win10 text above lists.
  const std::uint32_t needed = 12 * sizeof(WsaProtocolInfoW);
  std::vector<unsigned char> bytes(needed + 100, 0xAB);
  auto* buffer = reinterpret_cast<WsaProtocolInfoW*>(bytes.data());
  struct Case {
    WsaProtocolInfoW* buffer;
    std::uint32_t length;
  } cases[] = {{nullptr, 0}, {nullptr, needed * 2}, {buffer, 0}, {buffer, needed - 1}};
  for (const Case& c : cases) {
    std::uint32_t length = c.length;
    int error = 0;
    EXPECT_EQ(p.os().Sock().WSCEnumProtocols(nullptr, c.buffer, &length, &error), kSocketError);
    EXPECT_EQ(error, kWsaENoBufs);
    EXPECT_EQ(length, needed);
  }
  // No refused call writes a single byte into the buffer.
  EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](unsigned char b) { return b == 0xAB; }));

  std::uint32_t length = needed;
  int error = 0;
  ASSERT_EQ(p.os().Sock().WSCEnumProtocols(nullptr, buffer, &length, &error), 12);
  // Every byte of the records written, past each name's end included; none
  // after them.
  const auto& tcp = buffer[0];
  EXPECT_EQ(std::u16string(tcp.szProtocol), u"MSAFD Tcpip [TCP/IP]");
  // The name "MSAFD Tcpip [TCP/IP]" is 20 characters long; every slot after it is zero rather than
  // left as 0xAB.
  EXPECT_TRUE(std::all_of(tcp.szProtocol + 20, std::end(tcp.szProtocol),
                          [](char16_t c) { return c == 0; }));
  EXPECT_EQ(tcp.dwServiceFlags2, 0u);
  EXPECT_EQ(tcp.iAddressFamily, 2);
  EXPECT_EQ(tcp.iSocketType, 1);
  EXPECT_EQ(tcp.iProtocol, 6);
  EXPECT_EQ(tcp.ProviderId, kTcpGuid);
  // Writing stops exactly at twelve records; the extra 100 bytes stay untouched.
  EXPECT_TRUE(std::all_of(bytes.begin() + needed, bytes.end(),
                          [](unsigned char b) { return b == 0xAB; }));

  // A null length pointer gives kWsaEFault instead of a size answer.
  EXPECT_EQ(p.os().Sock().WSCEnumProtocols(nullptr, buffer, nullptr, &error), kSocketError);
  EXPECT_EQ(error, kWsaEFault);
}

// The filter list ends with 0. An entry is kept if its protocol matches any listed number, and
// each RAW entry matches the whole range 0 to 255. Example: {17,0} keeps the UDP entries plus the
// two RAW ones. 256 is outside every range and keeps nothing.
TEST(HostWinsock, TheProtocolFilterSelectsByNumberAndRange) {
  RecordingPlatform p(DefaultMachine());
  struct Case {
    std::vector<std::int32_t> protocols;  // 0-terminated
    std::vector<std::uint32_t> ids;
  } cases[] = {
      // The RAW entries stand for protocols 0 to 255.
      {{6, 0}, {1001, 1003, 1004, 1006, 1009, 1010}},
      {{17, 0}, {1002, 1003, 1005, 1006, 1011, 1012}},
      {{255, 0}, {1003, 1006}},
      {{1, 0}, {1003, 1006, 1007}},
      {{256, 0}, {}},
      {{6, 17, 0}, {1001, 1002, 1003, 1004, 1005, 1006, 1009, 1010, 1011, 1012}},
  };
  for (const Case& c : cases) {
    std::uint32_t length = 0;
    int error = 0;
    EXPECT_EQ(p.os().Sock().WSCEnumProtocols(c.protocols.data(), nullptr, &length, &error),
              kSocketError);
    std::vector<WsaProtocolInfoW> records(length / sizeof(WsaProtocolInfoW));
    // With no matching entries the size probe reports 0, so no buffer is passed and the call is
    // still expected to fail.
    EXPECT_EQ(p.os().Sock().WSCEnumProtocols(c.protocols.data(),
                                             records.empty() ? nullptr : records.data(), &length,
                                             &error),
              records.empty() ? kSocketError : static_cast<int>(records.size()));
    EXPECT_EQ(Ids(records), c.ids) << c.protocols[0];
  }
}

// Room equal to the path length leaves no space for the terminator. The call then fails with
// kWsaEFault, reports length+1 and leaves the buffer as it was. Retrying with that reported room
// succeeds.
TEST(HostWinsock, ProviderPathOfAKnownProviderInRoomEnough) {
  RecordingPlatform p(DefaultMachine());
  const std::u16string expected = u"%SystemRoot%\\system32\\mswsock.dll";
  char16_t path[64];
  std::fill(std::begin(path), std::end(path), u'#');
  int room = static_cast<int>(expected.size());
  int error = 0;
  EXPECT_EQ(p.os().Sock().WSCGetProviderPath(kTcpGuid, path, &room, &error), kSocketError);
  EXPECT_EQ(error, kWsaEFault);
  EXPECT_EQ(room, static_cast<int>(expected.size() + 1));
  EXPECT_EQ(path[0], u'#');
  EXPECT_EQ(p.os().Sock().WSCGetProviderPath(kTcpGuid, path, &room, &error), 0);
  EXPECT_EQ(std::u16string(path), expected);

  room = 64;
  // A guid with no catalogue entry gives kWsaEInval.
  EXPECT_EQ(p.os().Sock().WSCGetProviderPath(kAlphaGuid, path, &room, &error), kSocketError);
  EXPECT_EQ(error, kWsaEInval);
}

// Each bad entry is dropped on its own while the good one beside it stays. Faults include a
// non-object entry, a missing id, a guid without braces, a catalog id outside 1 to 4294967295 or
// not an integer, and more than seven chain links. Over-long text, out-of-range numbers and a
// repeated id are dropped too.
TEST(HostWinsock, MalformedEntriesAreNotInTheCatalogue) {
  const json good = Entry(1001, "MSAFD Tcpip [TCP/IP]");
  auto with = [&](const char* key, json value) {
    json e = Entry(1002, "Bad");
    e[key] = std::move(value);
    return e;
  };
  json without_id = Entry(1002, "Bad");
  without_id.erase("catalog_id");
  json without_provider = Entry(1002, "Bad");
  without_provider.erase("provider_id");
  const json bad[] = {
      json("an entry"),
      json::array({1002}),
      without_id,
      without_provider,
      with("provider_id", "E70F1AA0-AB8B-11CF-8CA3-00805F48A192"),
      with("provider_id", 12),
      with("catalog_id", 0),
      with("catalog_id", -1),
      with("catalog_id", 4294967296),
      with("catalog_id", "1002"),
      with("catalog_id", 1002.5),
      with("chain", json::array({1, 2, 3, 4, 5, 6, 7, 8})),
      with("chain", json::array({"1002"})),
      with("chain", 1002),
      with("protocol", std::string(256, 'x')),
      with("protocol", 5),
      with("path", std::string(260, 'x')),
      with("service_flags1", -1),
      with("provider_flags", 4294967296),
      with("address_family", 2147483648),
      with("socket_type", "1"),
      Entry(1001, "Second with the id of the first"),
  };
  for (const json& b : bad) {
    SCOPED_TRACE(b.dump());
    RecordingPlatform p(MachineWith(json::array({good, b})));
    EXPECT_EQ(Ids(Enumerate(p.os())), std::vector<std::uint32_t>{1001});
  }
  // Limits themselves are fine.
  json widest = Entry(4294967295, "");
  widest["protocol"] = std::string(255, 'x');
  widest["path"] = std::string(259, 'x');
  widest["chain"] = json::array({1, 2, 3, 4, 5, 6, 7});
  widest["address_family"] = -2147483648;
  RecordingPlatform p(MachineWith(json::array({good, widest})));
  const auto records = Enumerate(p.os());
  ASSERT_EQ(Ids(records), (std::vector<std::uint32_t>{1001, 4294967295}));
  EXPECT_EQ(records[1].ProtocolChain.ChainLen, 7);
  EXPECT_EQ(records[1].iAddressFamily, -2147483648);

  // A winsock member that is not an array gives an empty catalogue. The size probe still fails,
  // with length 0.
  for (const json& member : {json("catalogue"), json::object()}) {
    RecordingPlatform none(MachineWith(member));
    std::uint32_t length = 99;
    int error = 0;
    EXPECT_EQ(none.os().Sock().WSCEnumProtocols(nullptr, nullptr, &length, &error), kSocketError);
    EXPECT_EQ(length, 0u);
  }
}

// A 64-bit process reads winsock64 when the machine has it; otherwise it reads the 32-bit list.
TEST(HostWinsock, A64BitProcessSeesItsOwnCatalogueWhenTheMachineHasOne) {
  RecordingPlatform both(MachineWith(json::array({Entry(1001, "Thirty-two")}),
                                     json::array({Entry(2001, "Sixty-four")})));
  EXPECT_EQ(Ids(Enumerate(both.os())), std::vector<std::uint32_t>{1001});
  both.os().SetProcessIs64Bit(true);
  EXPECT_EQ(Ids(Enumerate(both.os())), std::vector<std::uint32_t>{2001});

  RecordingPlatform one(MachineWith(json::array({Entry(1001, "Thirty-two")})));
  one.os().SetProcessIs64Bit(true);
  EXPECT_EQ(Ids(Enumerate(one.os())), std::vector<std::uint32_t>{1001});
}

// A machine file in a folder of its own, a copy of the default machine.
class MachineFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Folder named by process id and test name, so concurrent runs and separate tests never share
    // a file. Any leftover folder is removed first.
    dir_ = fs::temp_directory_path() /
           ("ovsetup-winsock-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    file_ = dir_ / "machine.json";
    fs::copy_file(fs::path(OVSETUP_MACHINES_DIR) / "default.json", file_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Read as raw bytes, so comparisons detect any change to the file at all.
  std::string Contents() const {
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_, file_;
  std::vector<std::string> debug_;
  // Each call builds a new platform over the same file, so state carried between instances can
  // only come from the file. Debug lines go to debug_; the other ports are left null.
  host::HostPlatform Platform() {
    return host::HostPlatform(file_, host::HostPorts{[this](std::string_view l) {
                                                       debug_.emplace_back(l);
                                                     },
                                                     nullptr, nullptr, nullptr});
  }
};

// An installed layered entry gets the next free id, 1013 after twelve stock entries, and keeps
// ChainLen 0. Chains installed next name it and take 1014 and 1015. Both survive into a new
// platform, where they replace bases 1001 and 1002 in the layer-over list while 1003 stays.
TEST_F(MachineFile, InstalledProvidersAreKeptUntilRemoved) {
  const std::u16string dll = u"%SystemRoot%\\system32\\OVLSPProxy.dll";
  {
    host::HostPlatform os = Platform();
    std::string error;
    ASSERT_TRUE(os.BeginCall(&error)) << error;
    const WsaProtocolInfoW layered = Layered(0, "Orvalis LSP", kOurLSPProviderId);
    int code = 0;
    ASSERT_EQ(os.Sock().WSCInstallProvider(kOurLSPProviderId, dll, &layered, 1, &code), 0);
    // The chains name the layered entry's id as it was given.
    const std::vector<WsaProtocolInfoW> records = Enumerate(os);
    ASSERT_EQ(records.size(), 13u);
    EXPECT_EQ(records.back().dwCatalogEntryId, 1013u);
    EXPECT_EQ(records.back().ProtocolChain.ChainLen, 0);
    EXPECT_EQ(records.back().ProviderId, kOurLSPProviderId);
    const Guid chains_id{0x11111111, 0x2222, 0x3333, {4, 5, 6, 7, 8, 9, 10, 11}};
    const WsaProtocolInfoW chains[] = {Record(0, "Orvalis over [TCP/IP]", {1013, 1001}),
                                       Record(0, "Orvalis over [UDP/IP]", {1013, 1002})};
    ASSERT_EQ(os.Sock().WSCInstallProvider(chains_id, dll, chains, 2, &code), 0);
    ASSERT_TRUE(os.EndCall(&error)) << error;
  }
  {
    host::HostPlatform os = Platform();
    std::string error;
    ASSERT_TRUE(os.BeginCall(&error)) << error;
    const std::vector<WsaProtocolInfoW> records = Enumerate(os);
    ASSERT_EQ(Ids(records).back(), 1015u);
    EXPECT_EQ(records[13].ProtocolChain.ChainLen, 2);
    EXPECT_EQ(records[13].ProtocolChain.ChainEntries[0], 1013u);
    EXPECT_EQ(std::u16string(records[14].szProtocol), u"Orvalis over [UDP/IP]");
    EXPECT_EQ(ProviderPath(os, kOurLSPProviderId), dll);
    std::string catalogue, layer_over;
    lsp::GetCatalogueAndLayerList(os, &catalogue, &layer_over);
    EXPECT_EQ(layer_over, "1014\r\n1015\r\n1003\r\n");
    std::string list;
    // Our own provider is the only layered entry, so no other provider is counted.
    EXPECT_EQ(lsp::GetOtherLSPs(os, &list, &error), 0);
    ASSERT_TRUE(os.EndCall(&error)) << error;
  }

  host::HostPlatform os = Platform();
  installer::ModuleState state;
  RecordBuilder b;
  // The export runs without BeginCall here, on a fresh platform over the file, and still sees the
  // entries written earlier.
  EXPECT_EQ(installer::RunExport(os, state, b.record(), lsp::kIsOurLSPInstalledShape,
                                 lsp::IsOurLSPInstalledBody),
            -1);
  EXPECT_EQ(debug_.back(), "LSP installed");

  std::string error;
  ASSERT_TRUE(os.BeginCall(&error)) << error;
  int code = 0;
  // Removal by guid works once. A second attempt finds nothing and fails with kWsaEInval, and the
  // export then reports not installed.
  EXPECT_EQ(os.Sock().WSCDeinstallProvider(kOurLSPProviderId, &code), 0);
  EXPECT_EQ(os.Sock().WSCDeinstallProvider(kOurLSPProviderId, &code), kSocketError);
  EXPECT_EQ(code, kWsaEInval);
  ASSERT_TRUE(os.EndCall(&error)) << error;
  EXPECT_EQ(installer::RunExport(os, state, b.record(), lsp::kIsOurLSPInstalledShape,
                                 lsp::IsOurLSPInstalledBody),
            0);
  EXPECT_EQ(debug_.back(), "LSP not installed");
}

// Every refusal gives kWsaEInval and leaves the file byte for byte as it was. This includes a good
// record followed by a bad one: the deinstall that fails afterwards shows nothing partial was
// kept.
TEST_F(MachineFile, ARefusedInstallChangesNothing) {
  const std::u16string dll = u"C:\\lsp.dll";
  const WsaProtocolInfoW good = Layered(0, "Fine", kAlphaGuid);
  WsaProtocolInfoW long_chain = Record(0, "Eight links", {});
  long_chain.ProtocolChain.ChainLen = 8;
  WsaProtocolInfoW unterminated = Record(0, "", {});
  // Filling every character slot leaves the name without a terminating NUL.
  std::fill(std::begin(unterminated.szProtocol), std::end(unterminated.szProtocol), u'x');
  struct Case {
    const char* what;
    Guid provider;
    std::u16string path;
    std::vector<WsaProtocolInfoW> records;
  } cases[] = {
      {"already installed", kTcpGuid, dll, {good}},
      {"no records", kAlphaGuid, dll, {}},
      {"no path", kAlphaGuid, u"", {good}},
      {"path too long", kAlphaGuid, std::u16string(260, u'x'), {good}},
      {"a chain too long after a good one", kAlphaGuid, dll, {good, long_chain}},
      {"a name without its end", kAlphaGuid, dll, {good, unterminated}},
  };
  const std::string before = Contents();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    host::HostPlatform os = Platform();
    std::string error;
    ASSERT_TRUE(os.BeginCall(&error)) << error;
    int code = 0;
    EXPECT_EQ(os.Sock().WSCInstallProvider(c.provider, c.path, c.records.data(),
                                           static_cast<std::uint32_t>(c.records.size()), &code),
              kSocketError);
    EXPECT_EQ(code, kWsaEInval);
    EXPECT_EQ(os.Sock().WSCDeinstallProvider(kAlphaGuid, &code), kSocketError);
    EXPECT_EQ(Enumerate(os).size(), 12u);
    ASSERT_TRUE(os.EndCall(&error)) << error;
    EXPECT_EQ(Contents(), before);
  }
}

// The install lands in the 64-bit list the process sees, taking the next id there (2002). The
// 32-bit list is unchanged.
TEST(HostWinsock, A64BitProcessInstallsIntoTheCatalogueItSees) {
  RecordingPlatform p(MachineWith(json::array({Entry(1001, "Thirty-two")}),
                                  json::array({Entry(2001, "Sixty-four")})));
  p.os().SetProcessIs64Bit(true);
  const WsaProtocolInfoW layered = Layered(0, "Orvalis LSP", kOurLSPProviderId);
  int code = 0;
  ASSERT_EQ(p.os().Sock().WSCInstallProvider(kOurLSPProviderId, u"C:\\OVLSPProxy64.dll", &layered,
                                             1, &code),
            0);
  EXPECT_EQ(Ids(Enumerate(p.os())), (std::vector<std::uint32_t>{2001, 2002}));
  p.os().SetProcessIs64Bit(false);
  EXPECT_EQ(Ids(Enumerate(p.os())), std::vector<std::uint32_t>{1001});
}

// The export as the installer reaches it: by name, from the built library,
// on a machine file.
class ThroughTheHost : public HostProcessTest {};

// RunHost runs the built host program, which reports the result on stdout and its debug lines on
// stderr. The default machine gives 0.
TEST_F(ThroughTheHost, IsOurLSPInstalledOnAMachineFile) {
  const HostRun plain = RunHost({"call", "IsOurLSPInstalled"});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_EQ(plain.out, "call IsOurLSPInstalled\nresult 0\n");
  EXPECT_NE(plain.err.find("] LSP not installed\n"), std::string::npos) << plain.err;

  std::ifstream in(fs::path(OVSETUP_MACHINES_DIR) / "default.json");
  json machine = json::parse(in);
  // A copy of the default machine, with our layered entry appended under id 1013.
  machine["winsock"].push_back(json{{"provider_id", GuidText(kOurLSPProviderId)},
                                    {"catalog_id", 1013},
                                    {"chain", json::array()},
                                    {"protocol", "Orvalis LSP"},
                                    {"path", "%SystemRoot%\\system32\\OVLSPProxy.dll"}});
  const fs::path file = dir_ / "with-lsp.json";
  std::ofstream(file) << machine.dump(2);
  const std::string before = Read(file);
  const HostRun ours = RunHost({"call", "IsOurLSPInstalled", "--machine", file.string()});
  ASSERT_EQ(ours.exit_code, 0) << ours.err;
  EXPECT_EQ(ours.out, "call IsOurLSPInstalled\nresult -1\n");
  EXPECT_NE(ours.err.find("] \"%SystemRoot%\\system32\\OVLSPProxy.dll=Orvalis LSP\"\n"),
            std::string::npos)
      << ours.err;
  EXPECT_NE(ours.err.find("] LSP installed\n"), std::string::npos) << ours.err;
  // Checking the answer must leave the machine file unchanged.
  EXPECT_EQ(Read(file), before);
}

// Blocks come back zero-filled, and even a zero-byte request gets a block. Only a pointer exactly
// as handed out, and not yet freed, can be freed. Anything else is returned unchanged with
// kErrorInvalidHandle.
TEST(HostMemory, BlocksAreZeroFilledAndOnlyTheyCanBeFreed) {
  host::HostMemory memory;
  WinError error = 0;
  auto* block = static_cast<unsigned char*>(memory.GlobalAlloc(kGptr, 4096, &error));
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(std::all_of(block, block + 4096, [](unsigned char b) { return b == 0; }));
  void* empty = memory.GlobalAlloc(kGptr, 0, &error);
  EXPECT_NE(empty, nullptr);

  int not_a_block = 0;
  // Success returns null; failure returns the pointer given. This holds for a foreign address and
  // for an address inside a block.
  EXPECT_EQ(memory.GlobalFree(&not_a_block, &error), &not_a_block);
  EXPECT_EQ(error, kErrorInvalidHandle);
  EXPECT_EQ(memory.GlobalFree(block + 1, &error), block + 1);
  // Cleared first, to show a successful free leaves the error untouched at 0.
  error = 0;
  EXPECT_EQ(memory.GlobalFree(block, &error), nullptr);
  EXPECT_EQ(error, 0u);
  // A second free of the same block is refused like any foreign pointer.
  EXPECT_EQ(memory.GlobalFree(block, &error), block);
  EXPECT_EQ(error, kErrorInvalidHandle);
  EXPECT_EQ(memory.GlobalFree(nullptr, &error), nullptr);
  EXPECT_EQ(memory.GlobalFree(empty, &error), nullptr);

  error = 0;
  // Half the address space cannot be given, so the call returns null with kErrorNotEnoughMemory
  // instead of throwing.
  EXPECT_EQ(memory.GlobalAlloc(kGptr, static_cast<std::size_t>(-1) / 2, &error), nullptr);
  EXPECT_EQ(error, kErrorNotEnoughMemory);
}

}  // namespace
}  // namespace ovsetup::testing
