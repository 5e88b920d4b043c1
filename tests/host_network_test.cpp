// The simulated machine's network: the domains, controllers and accounts of
// its "network" member and the rights of its "account_rights" member, as
// read from the machine file and as the network-management and
// account-rights facilities answer from them.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/host/network_directory.h"
#include "platform/network_management.h"
#include "tests/support/default_machine.h"
#include "tests/support/test_machine.h"

namespace ovsetup::testing {
namespace {

using namespace platform;
using namespace platform::host;
using nlohmann::json;
namespace fs = std::filesystem;

// Renders an optional 16-byte hash as 32 lowercase hex digits, high half of each byte first, or as
// "none" when the hash is absent. This lets expectations be compared as plain text. For example,
// byte 0x3A gives b >> 4 = 3 and b & 15 = 10, so it is written as "3a".
std::string HashText(const std::optional<std::array<std::uint8_t, 16>>& hash) {
  if (!hash) return "none";
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::uint8_t b : *hash) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

// Reads the default machine's document with that machine's own ANSI code page. It checks that
// domains keep the order the file lists them in, and that a domain without a controller reads as
// an empty controller with no accounts.
TEST(NetworkDirectory, TheDefaultMachinesNetworkAsItsFileHasIt) {
  const Machine m = DefaultMachine();
  NetworkDirectory d;
  std::string error;
  // ASSERT rather than EXPECT, so a failed read stops the test before the domains vector is
  // indexed.
  ASSERT_TRUE(ReadNetworkDirectory(m.document, m.ansi_code_page, &d, &error)) << error;
  ASSERT_EQ(d.domains.size(), 2u);
  EXPECT_EQ(d.domains[0].name, "ORVALIS");
  EXPECT_EQ(d.domains[0].controller, "ORV-DC01");
  EXPECT_EQ(d.domains[1].name, "WORKGROUP");
  EXPECT_EQ(d.domains[1].controller, "");
  EXPECT_TRUE(d.domains[1].accounts.empty());

  // The hashes are MD4 of the UTF-16LE passwords the tests log on with.
  struct Case {
    std::string_view name;
    std::uint32_t privilege, kind;
    std::string_view hash;
  } cases[] = {
      {"Administrator", kUserPrivAdmin, kFilterNormalAccount, "d9ca93c4f1e1cc200fbb5019344c7d88"},
      {"deployadmin", kUserPrivAdmin, kFilterNormalAccount, "b3efbe45f24d691ef4c784b571e30c1e"},
      {"jsmith", kUserPrivUser, kFilterNormalAccount, "eedda263c67ab531bf82162abbe10f93"},
      {"Guest", kUserPrivGuest, kFilterNormalAccount, "none"},
      {"ORV-WS01$", kUserPrivUser, kFilterWorkstationTrustAccount, "none"},
  };
  // Accounts keep file order, so cases[i] pairs with accounts[i]. The size is asserted first so
  // that indexing cases stays in range.
  const auto& accounts = d.domains[0].accounts;
  ASSERT_EQ(accounts.size(), std::size(cases));
  for (std::size_t i = 0; i < accounts.size(); ++i) {
    EXPECT_EQ(accounts[i].name, cases[i].name);
    EXPECT_EQ(accounts[i].privilege, cases[i].privilege) << cases[i].name;
    EXPECT_EQ(accounts[i].kind, cases[i].kind) << cases[i].name;
    // Comparing through HashText makes an absent hash show as "none", which is what the Guest and
    // workstation-trust accounts carry.
    EXPECT_EQ(HashText(accounts[i].nt_hash), cases[i].hash) << cases[i].name;
  }

  // The stored key is the canonical spelling, as the spelling test below shows. Lookup with the
  // all-lowercase spelling still finds it, so the map's key comparison ignores letter case.
  ASSERT_EQ(d.account_rights.size(), 1u);
  EXPECT_EQ(d.account_rights.at("seservicelogonright"),
            std::vector<std::string>{"NT AUTHORITY\\NETWORK SERVICE"});
}

// FindDomain matches a whole name ignoring case only, so a trailing space already misses.
// FindController first drops one or two leading backslashes, so "\\\\" alone becomes empty and
// finds nothing. The two lookups do not cross: a domain name finds no controller, and a controller
// name finds no domain.
TEST(NetworkDirectory, LookupsIgnoreCaseAndTheControllersBackslashes) {
  const Machine m = DefaultMachine();
  NetworkDirectory d;
  std::string error;
  ASSERT_TRUE(ReadNetworkDirectory(m.document, m.ansi_code_page, &d, &error)) << error;
  struct Case {
    std::string_view name;
    const char* domain;  // FindDomain's, then FindController's
    const char* controlled;
  } cases[] = {
      {"ORVALIS", "ORVALIS", nullptr},    {"orvalis", "ORVALIS", nullptr},
      {"WorkGroup", "WORKGROUP", nullptr}, {"ORV-DC01", nullptr, "ORVALIS"},
      {"\\\\orv-dc01", nullptr, "ORVALIS"}, {"\\ORV-DC01", nullptr, "ORVALIS"},
      {"ORV-DC02", nullptr, nullptr},     {"", nullptr, nullptr},
      {"\\\\", nullptr, nullptr},         {"ORVALIS ", nullptr, nullptr},
  };
  // Maps a null result to "(none)", so that a missing match and an expected miss compare, and
  // print, as ordinary strings.
  auto name = [](const NetworkDomain* domain) { return domain ? domain->name : "(none)"; };
  for (const auto& c : cases) {
    // Both lookups are tried for every name, so each row also proves what the other lookup must
    // not find.
    EXPECT_EQ(name(d.FindDomain(c.name)), c.domain ? c.domain : "(none)") << c.name;
    EXPECT_EQ(name(d.FindController(c.name)), c.controlled ? c.controlled : "(none)") << c.name;
  }
}

// Each document carries exactly one fault. The error must quote the JSON path of the faulty member
// and contain a phrase naming the rule. Unknown fields are refused, even close misspellings.
// Duplicate domain and account names, a controller shared by two domains, and a right spelled
// twice are all caught when they differ only in letter case.
TEST(NetworkDirectory, BadMembersAreRefusedWithThePathAtFault) {
  // Thirty-two copies of a valid hex digit. The cases append a 33rd digit, or replace the last
  // digit with 'g', so that only the length or only the alphabet breaks the rule.
  const std::string hash(32, 'a');
  struct Case {
    json document;
    std::string_view path;  // the message names it
    std::string_view what;
  } cases[] = {
      {{{"network", json::array()}}, "'network'", "must be an object"},
      {{{"network", {{"domain", json::array()}}}}, "'network.domain'", "not a field"},
      {{{"network", {{"domains", json::object()}}}}, "'network.domains'", "must be an array"},
      {{{"network", {{"domains", {1}}}}}, "'network.domains[0]'", "must be an object"},
      {{{"network", {{"domains", {json::object()}}}}}, "'network.domains[0].name'", "missing"},
      {{{"network", {{"domains", {{{"name", ""}}}}}}}, "'network.domains[0].name'", "empty"},
      {{{"network", {{"domains", {{{"name", 7}}}}}}}, "'network.domains[0].name'", "string"},
      {{{"network", {{"domains", {{{"name", std::string(257, 'D')}}}}}}},
       "'network.domains[0].name'", "longer than 256"},
      {{{"network", {{"domains", {{{"name", "A\\B"}}}}}}}, "'network.domains[0].name'",
       "backslash"},
      {{{"network", {{"domains", {{{"name", "A\tB"}}}}}}}, "'network.domains[0].name'",
       "control character"},
      {{{"network", {{"domains", {{{"name", "\xE2\x82\xAC\xE4\xB8\xAD"}}}}}}},
       "'network.domains[0].name'", "code page 1252 cannot hold"},
      {{{"network", {{"domains", {{{"name", "A"}, {"controler", "DC"}}}}}}},
       "'network.domains[0].controler'", "not a field"},
      {{{"network", {{"domains", {{{"name", "A"}, {"controller", "\\\\DC"}}}}}}},
       "'network.domains[0].controller'", "backslash"},
      {{{"network", {{"domains", {{{"name", "A"}}, {{"name", "a"}}}}}}},
       "'network.domains[1].name'", "already"},
      {{{"network",
         {{"domains", {{{"name", "A"}, {"controller", "DC"}}, {{"name", "B"}, {"controller", "dc"}}}}}}},
       "'network.domains[1].controller'", "another domain"},
      {{{"network", {{"domains", {{{"name", "A"}, {"accounts", json::object()}}}}}}},
       "'network.domains[0].accounts'", "must be an array"},
      {{{"network", {{"domains", {{{"name", "A"}, {"accounts", {{{"privilege", "user"}}}}}}}}}},
       "'network.domains[0].accounts[0].name'", "missing"},
      {{{"network",
         {{"domains", {{{"name", "A"}, {"accounts", {{{"name", "u"}}, {{"name", "U"}}}}}}}}}},
       "'network.domains[0].accounts[1].name'", "already"},
      {{{"network",
         {{"domains", {{{"name", "A"}, {"accounts", {{{"name", "u"}, {"privilege", "root"}}}}}}}}}},
       "'network.domains[0].accounts[0].privilege'", "one of \"guest\", \"user\", \"admin\""},
      {{{"network",
         {{"domains", {{{"name", "A"}, {"accounts", {{{"name", "u"}, {"privilege", 2}}}}}}}}}},
       "'network.domains[0].accounts[0].privilege'", "one of"},
      {{{"network",
         {{"domains", {{{"name", "A"}, {"accounts", {{{"name", "u"}, {"kind", "trust"}}}}}}}}}},
       "'network.domains[0].accounts[0].kind'", "one of \"normal\""},
      {{{"network",
         {{"domains",
           {{{"name", "A"}, {"accounts", {{{"name", "u"}, {"password", "secret"}}}}}}}}}},
       "'network.domains[0].accounts[0].password'", "not a field"},
      {{{"network",
         {{"domains",
           {{{"name", "A"}, {"accounts", {{{"name", "u"}, {"nt_hash", std::string(31, 'a')}}}}}}}}}},
       "'network.domains[0].accounts[0].nt_hash'", "32 hex digits"},
      {{{"network",
         {{"domains",
           {{{"name", "A"}, {"accounts", {{{"name", "u"}, {"nt_hash", hash + "0"}}}}}}}}}},
       "'network.domains[0].accounts[0].nt_hash'", "32 hex digits"},
      {{{"network",
         {{"domains", {{{"name", "A"},
                        {"accounts", {{{"name", "u"}, {"nt_hash", hash.substr(1) + "g"}}}}}}}}}},
       "'network.domains[0].accounts[0].nt_hash'", "32 hex digits"},
      {{{"network",
         {{"domains", {{{"name", "A"}, {"accounts", {{{"name", "u"}, {"nt_hash", nullptr}}}}}}}}}},
       "'network.domains[0].accounts[0].nt_hash'", "32 hex digits"},
      {{{"account_rights", json::array()}}, "'account_rights'", "must be an object"},
      {{{"account_rights", {{"SeDebugPrivilege", json::array()}}}},
       "'account_rights.SeDebugPrivilege'", "not an account right"},
      {{{"account_rights", {{"SeServiceLogonRight", "NT AUTHORITY\\NETWORK SERVICE"}}}},
       "'account_rights.SeServiceLogonRight'", "must be an array"},
      {{{"account_rights", {{"SeServiceLogonRight", json::array()}, {"seservicelogonright", json::array()}}}},
       "'account_rights.seservicelogonright'", "other letter case"},
      {{{"account_rights", {{"SeServiceLogonRight", {"A\\b", "a\\B"}}}}},
       "'account_rights.SeServiceLogonRight[1]'", "listed already"},
      {{{"account_rights", {{"SeServiceLogonRight", {"\\b"}}}}},
       "'account_rights.SeServiceLogonRight[0]'", "DOMAIN"},
      {{{"account_rights", {{"SeServiceLogonRight", {"A\\"}}}}},
       "'account_rights.SeServiceLogonRight[0]'", "DOMAIN"},
      {{{"account_rights", {{"SeServiceLogonRight", {"A\\b\\c"}}}}},
       "'account_rights.SeServiceLogonRight[0]'", "DOMAIN"},
      {{{"account_rights", {{"SeServiceLogonRight", {""}}}}},
       "'account_rights.SeServiceLogonRight[0]'", "empty"},
      {{{"account_rights", {{"SeServiceLogonRight", {std::string(514, 'a')}}}}},
       "'account_rights.SeServiceLogonRight[0]'", "longer than 513"},
  };
  // Holder strings must be non-empty, at most 513 characters, and either a bare name or exactly
  // one non-empty DOMAIN and one non-empty name around a single backslash. "\\b", "A\\" and
  // "A\\b\\c" each break that form.
  for (const auto& c : cases) {
    NetworkDirectory d;
    // A placeholder domain is seeded before each read. It is checked again after the failed read
    // to show that the output is neither cleared nor partly filled.
    d.domains.emplace_back();  // kept as it was on failure
    std::string error;
    // Code page 1252 is passed directly here, since there is no machine; the euro and CJK name
    // case depends on it. Dumping the document in the message identifies the failing row.
    EXPECT_FALSE(ReadNetworkDirectory(c.document, 1252, &d, &error)) << c.document.dump();
    EXPECT_NE(error.find(c.path), std::string::npos) << error;
    EXPECT_NE(error.find(c.what), std::string::npos) << error;
    EXPECT_EQ(d.domains.size(), 1u);
  }
}

// kNetworkMaxItems bounds the domain list, each domain's account list, the accounts summed over
// the whole network, and each right's holder list. With half the bound in each of two domains, the
// total stays within the bound. With one more in each, the total exceeds it, but the first domain
// alone is still within it, so the error names domains[1].
TEST(NetworkDirectory, ListsBeyondTheirBoundsAreRefused) {
  // Each list at its bound is read; one more is refused.
  auto domains = [](std::size_t n) {
    json list = json::array();
    // Names D0, D1 and so on are distinct, so the duplicate-name rule never fires before the
    // length rule.
    for (std::size_t i = 0; i < n; ++i) list.push_back({{"name", "D" + std::to_string(i)}});
    return json{{"network", {{"domains", list}}}};
  };
  auto accounts = [](std::size_t per_domain, std::size_t domains) {
    json list = json::array();
    for (std::size_t i = 0; i < domains; ++i) {
      json accounts = json::array();
      for (std::size_t j = 0; j < per_domain; ++j) {
        accounts.push_back({{"name", "u" + std::to_string(j)}});
      }
      list.push_back({{"name", "D" + std::to_string(i)}, {"accounts", accounts}});
    }
    return json{{"network", {{"domains", list}}}};
  };
  auto holders = [](std::size_t n) {
    json list = json::array();
    // Each holder has the DOMAIN\name form and is distinct. The document has no network member, so
    // holders are not matched against known domains when the file is read.
    for (std::size_t i = 0; i < n; ++i) list.push_back("D\\u" + std::to_string(i));
    return json{{"account_rights", {{"SeBatchLogonRight", list}}}};
  };
  struct Case {
    json document;
    const char* path;  // null: read
  } cases[] = {
      {domains(kNetworkMaxItems), nullptr},
      {domains(kNetworkMaxItems + 1), "'network.domains'"},
      {accounts(kNetworkMaxItems, 1), nullptr},
      {accounts(kNetworkMaxItems + 1, 1), "'network.domains[0].accounts'"},
      // The whole network is bounded too, not only each domain.
      {accounts(kNetworkMaxItems / 2, 2), nullptr},
      {accounts(kNetworkMaxItems / 2 + 1, 2), "'network.domains[1].accounts'"},
      {holders(kNetworkMaxItems), nullptr},
      {holders(kNetworkMaxItems + 1), "'account_rights.SeBatchLogonRight'"},
  };
  for (const auto& c : cases) {
    NetworkDirectory d;
    std::string error;
    // The result is not asserted, so both the accepted and the refused rows reach their own
    // checks.
    const bool read = ReadNetworkDirectory(c.document, 1252, &d, &error);
    if (c.path == nullptr) {
      EXPECT_TRUE(read) << error;
    } else {
      EXPECT_FALSE(read);
      EXPECT_NE(error.find(c.path), std::string::npos) << error;
    }
  }
}

TEST(NetworkDirectory, TextIsTheMachinesCodePageBothWays) {
  // "Jürgen" in a domain of "Müller": UTF-8 in the file, code page 1252
  // in the directory, UTF-8 again when the rights are written back.
  const json document = {
      {"network",
       {{"domains", {{{"name", "M\xC3\xBCller"}, {"accounts", {{{"name", "J\xC3\xBCrgen"}}}}}}}}},
      {"account_rights", {{"SeBatchLogonRight", {"M\xC3\xBCller\\J\xC3\xBCrgen"}}}},
      {"other", 1}};
  // The unrelated "other" member is ignored by the reader, and the write-back below leaves it in
  // place.
  NetworkDirectory d;
  std::string error;
  ASSERT_TRUE(ReadNetworkDirectory(document, 1252, &d, &error)) << error;
  // The two-byte UTF-8 letter becomes a single code page 1252 byte in the directory.
  EXPECT_EQ(d.domains.at(0).name, "M\xFCller");
  EXPECT_EQ(d.domains.at(0).accounts.at(0).name, "J\xFCrgen");
  // Only the ASCII letters differ in case here. The check shows that case-insensitive lookup also
  // works on the converted 1252 bytes.
  EXPECT_NE(d.FindDomain("M\xFCLLER"), nullptr);
  EXPECT_EQ(d.account_rights.at("SeBatchLogonRight").at(0), "M\xFCller\\J\xFCrgen");

  // A holder is added in memory, so the write must produce a right that was not in the file.
  d.account_rights["SeServiceLogonRight"].push_back("M\xFCller\\J\xFCrgen");
  json written = document;
  // WriteAccountRights rebuilds only the "account_rights" member, turning the 1252 text back into
  // UTF-8. The "network" and "other" members come out equal to the input.
  WriteAccountRights(d, 1252, &written);
  EXPECT_EQ(written["other"], 1);
  EXPECT_EQ(written["network"], document["network"]);
  // Rights are written as one member per map entry, each holding its list of holders in UTF-8.
  EXPECT_EQ(written["account_rights"],
            json({{"SeBatchLogonRight", {"M\xC3\xBCller\\J\xC3\xBCrgen"}},
                  {"SeServiceLogonRight", {"M\xC3\xBCller\\J\xC3\xBCrgen"}}}));
  // A round trip: reading the written document gives back exactly the in-memory rights.
  NetworkDirectory again;
  ASSERT_TRUE(ReadNetworkDirectory(written, 1252, &again, &error)) << error;
  EXPECT_EQ(again.account_rights, d.account_rights);
}

// The reader replaces a right's key with the spelling KnownAccountRight returns for it. That
// function matches names ignoring case, and returns an empty string for an unknown or empty name.
TEST(NetworkDirectory, RightsAreSpelledTheAuthoritysWay) {
  const json document = {{"account_rights", {{"seservicelogonright", {"A\\b"}}}}};
  NetworkDirectory d;
  std::string error;
  ASSERT_TRUE(ReadNetworkDirectory(document, 1252, &d, &error)) << error;
  ASSERT_EQ(d.account_rights.size(), 1u);
  EXPECT_EQ(d.account_rights.begin()->first, "SeServiceLogonRight");
  EXPECT_EQ(KnownAccountRight("SEBATCHLOGONRIGHT"), "SeBatchLogonRight");
  EXPECT_EQ(KnownAccountRight("SeDebugPrivilege"), "");
  EXPECT_EQ(KnownAccountRight(""), "");
}

// ParseMachine applies the network and rights rules while loading. Members of "network" outside
// the directory's own fields, such as "routes" and "offline", still load. A bad "proxy", a
// 31-digit hash and an unknown right name each refuse the load, naming their path.
TEST(NetworkDirectory, AMachineIsCheckedWhenLoadedAndTheInternetsFieldsAreLeftToIt) {
  const json original = json::parse(DefaultMachineText());
  struct Case {
    const char* pointer;
    json value;
    const char* path;  // null: loads
  } cases[] = {
      {"/network/routes",
       {{{"host", "service.ovsetup.test"}, {"port", 443}, {"to", "127.0.0.1:40124"}}},
       nullptr},
      {"/network/offline", true, nullptr},
      {"/network/proxy", "none", "'network.proxy'"},
      {"/network/domains/0/accounts/2/nt_hash", "eedda263c67ab531bf82162abbe10f9",
       "'network.domains[0].accounts[2].nt_hash'"},
      {"/account_rights/SeServiceLogonRights", json::array(),
       "'account_rights.SeServiceLogonRights'"},
  };
  for (const auto& c : cases) {
    json document = original;
    // On a non-const json, operator[] with a json_pointer creates any missing members along the
    // pointer. It overwrites a value that is already there, such as the third account's hash.
    document[json::json_pointer(c.pointer)] = c.value;
    Machine m;
    std::string error;
    const bool loaded = ParseMachine(document.dump(), ".", &m, &error);
    if (c.path == nullptr) {
      ASSERT_TRUE(loaded) << c.pointer << ": " << error;
      NetworkDirectory d;
      // After a successful load the directory still reads both domains, so the added members do
      // not disturb it.
      ASSERT_TRUE(ReadNetworkDirectory(m.document, m.ansi_code_page, &d, &error)) << error;
      EXPECT_EQ(d.domains.size(), 2u);
    } else {
      EXPECT_FALSE(loaded) << c.pointer;
      EXPECT_NE(error.find(c.path), std::string::npos) << error;
    }
  }
}

using Names = std::vector<std::string>;

// A workstation-trust account named after this computer makes it a member of ORVALIS. The empty
// domain then stands for that domain, and the computer's own name, without the '$', joins the
// server list next to the controller and ORV-WS01.
TEST(HostNetworkManagement, TheBrowserListsDomainsAndServers) {
  Machine m = DefaultMachine();
  // This computer is a member of ORVALIS through a trust account of its name.
  m.document["network"]["domains"][0]["accounts"].push_back(
      {{"name", "DESKTOP-OV10$"}, {"kind", "workstation_trust"}});
  RecordingPlatform p(std::move(m));
  NetworkManagement& net = p.os().NetApi();
  // Every type bit except domain enumeration, so the call lists servers rather than domains.
  constexpr std::uint32_t kAll = 0xFFFFFFFF & ~kSvTypeDomainEnum;
  struct Case {
    std::string_view server;
    std::uint32_t type;
    std::string_view domain;
    WinError error;
    Names names;
  } cases[] = {
      {"", kSvTypeDomainEnum, "", kErrorSuccess, {"ORVALIS", "WORKGROUP"}},
      {"\\\\desktop-ov10", kSvTypeDomainEnum, "", kErrorSuccess, {"ORVALIS", "WORKGROUP"}},
      {"ORV-DC01", kSvTypeDomainEnum, "ORVALIS", kErrorSuccess, {"ORVALIS", "WORKGROUP"}},
      {"\\\\NOWHERE", kSvTypeDomainEnum, "", kErrorBadNetPath, {"untouched"}},
      {"", kSvTypeDomainCtrl, "orvalis", kErrorSuccess, {"ORV-DC01"}},
      {"", kSvTypeWorkstation, "ORVALIS", kErrorSuccess, {"ORV-DC01", "ORV-WS01", "DESKTOP-OV10"}},
      {"", kAll, "", kErrorSuccess, {"ORV-DC01", "ORV-WS01", "DESKTOP-OV10"}},
      {"", kSvTypeServer, "WORKGROUP", kErrorSuccess, {}},
      {"", kSvTypeServer, "ELSEWHERE", kErrorNoBrowserServersFound, {"untouched"}},
  };
  for (const auto& c : cases) {
    // The sentinel shows that a failing call leaves the output alone. A success replaces the whole
    // list, which becomes empty for WORKGROUP, a domain with no servers.
    Names names{"untouched"};
    // Domain enumeration ignores the domain argument. The server may be empty, this computer's
    // name, or a controller; an unknown server gives kErrorBadNetPath before anything is listed.
    EXPECT_EQ(net.ServerEnum(c.server, c.type, c.domain, &names), c.error) << c.server << c.type;
    EXPECT_EQ(names, c.names) << c.server << " " << c.type << " " << c.domain;
  }
  // A null output pointer is refused rather than written through.
  EXPECT_EQ(net.ServerEnum("", kSvTypeDomainEnum, "", nullptr), kErrorInvalidParameter);
}

// GetDCName returns the controller with two leading backslashes. The domain is matched ignoring
// case, and the server may be empty, this computer's name or the controller, with or without
// backslashes. A domain that has no controller, is unknown, or is empty (here naming no domain)
// gives kNerrDCNotFound.
TEST(HostNetworkManagement, ADomainsControllerOrNone) {
  RecordingPlatform p(DefaultMachine());
  NetworkManagement& net = p.os().NetApi();
  struct Case {
    std::string_view server, domain;
    WinError error;
    std::string controller;
  } cases[] = {
      {"", "ORVALIS", kErrorSuccess, "\\\\ORV-DC01"},
      {"", "orvalis", kErrorSuccess, "\\\\ORV-DC01"},
      {"DESKTOP-OV10", "ORVALIS", kErrorSuccess, "\\\\ORV-DC01"},
      {"\\\\ORV-DC01", "ORVALIS", kErrorSuccess, "\\\\ORV-DC01"},
      {"", "WORKGROUP", kNerrDCNotFound, "untouched"},
      {"", "ELSEWHERE", kNerrDCNotFound, "untouched"},
      // The default machine is in no domain of the network.
      {"", "", kNerrDCNotFound, "untouched"},
      {"\\\\NOWHERE", "ORVALIS", kErrorBadNetPath, "untouched"},
  };
  for (const auto& c : cases) {
    std::string controller = "untouched";
    // An unknown server is refused with kErrorBadNetPath, even when the domain exists, so the
    // server is checked before the domain.
    EXPECT_EQ(net.GetDCName(c.server, c.domain, &controller), c.error) << c.server << c.domain;
    EXPECT_EQ(controller, c.controller) << c.server << " " << c.domain;
  }
}

// UserEnum addressed to a controller lists its domain's accounts in file order, keeping only
// accounts of the filter's kind. A filter of 0 keeps every kind. The empty server lists this
// computer's own users, which come from outside the network member. A domain name is not accepted
// as a server.
TEST(HostNetworkManagement, AServersAccountsByFilterAndTheirPrivileges) {
  RecordingPlatform p(DefaultMachine());
  NetworkManagement& net = p.os().NetApi();
  const Names normal{"Administrator", "deployadmin", "jsmith", "Guest"};
  struct Case {
    std::string_view server;
    std::uint32_t filter;
    WinError error;
    Names names;
  } cases[] = {
      {"\\\\ORV-DC01", kFilterNormalAccount, kErrorSuccess, normal},
      {"orv-dc01", kFilterNormalAccount, kErrorSuccess, normal},
      {"ORV-DC01", kFilterWorkstationTrustAccount, kErrorSuccess, {"ORV-WS01$"}},
      {"ORV-DC01", 0, kErrorSuccess,
       {"Administrator", "deployadmin", "jsmith", "Guest", "ORV-WS01$"}},
      {"ORV-DC01", 0x0020, kErrorSuccess, {}},  // no server trusts
      // This computer's own users.
      {"", kFilterNormalAccount, kErrorSuccess, {"Administrator", "alex", "sam"}},
      {"\\\\DESKTOP-OV10", kFilterWorkstationTrustAccount, kErrorSuccess, {}},
      {"ORVALIS", kFilterNormalAccount, kErrorBadNetPath, {"untouched"}},  // a domain, no server
      {"\\\\ORV-DC02", kFilterNormalAccount, kErrorBadNetPath, {"untouched"}},
  };
  for (const auto& c : cases) {
    Names names{"untouched"};
    EXPECT_EQ(net.UserEnum(c.server, c.filter, &names), c.error) << c.server;
    EXPECT_EQ(names, c.names) << c.server << " " << c.filter;
  }

  // UserGetPrivilege finds the user ignoring case. A workstation-trust account reports user
  // privilege. On this computer, only local users are found, so a domain account such as jsmith
  // gives kNerrUserNotFound.
  struct Privilege {
    std::string_view server, user;
    WinError error;
    std::uint32_t privilege;
  } privileges[] = {
      {"\\\\ORV-DC01", "Administrator", kErrorSuccess, kUserPrivAdmin},
      {"ORV-DC01", "DEPLOYADMIN", kErrorSuccess, kUserPrivAdmin},
      {"ORV-DC01", "jsmith", kErrorSuccess, kUserPrivUser},
      {"ORV-DC01", "Guest", kErrorSuccess, kUserPrivGuest},
      {"ORV-DC01", "ORV-WS01$", kErrorSuccess, kUserPrivUser},
      {"ORV-DC01", "alex", kNerrUserNotFound, 99},
      {"ORV-DC01", "", kNerrUserNotFound, 99},
      {"", "Administrator", kErrorSuccess, kUserPrivAdmin},
      {"", "alex", kErrorSuccess, kUserPrivUser},
      {"", "jsmith", kNerrUserNotFound, 99},
      {"\\\\NOWHERE", "jsmith", kErrorBadNetPath, 99},
  };
  for (const auto& c : privileges) {
    // The value 99 is a sentinel: it remains after every failing call, so failures never write the
    // output.
    std::uint32_t privilege = 99;
    EXPECT_EQ(net.UserGetPrivilege(c.server, c.user, &privilege), c.error) << c.user;
    EXPECT_EQ(privilege, c.privilege) << c.server << " " << c.user;
  }
}

// The platform kind alone decides refusal. Even with the default network and rights present, both
// facilities answer kErrorCallNotImplemented.
TEST(HostNetworkManagement, Windows9xHasNeitherTheCallsNorAnAuthority) {
  Machine m = MakeMachine(kVerPlatformWin32Windows, 4, 10);
  // The default document is copied in, so the network data is present and cannot be the reason for
  // the refusals.
  m.document = DefaultMachine().document;
  RecordingPlatform p(std::move(m));
  Names names;
  std::string controller;
  EXPECT_EQ(p.os().NetApi().ServerEnum("", kSvTypeDomainEnum, "", &names),
            kErrorCallNotImplemented);
  EXPECT_EQ(p.os().NetApi().GetDCName("", "ORVALIS", &controller), kErrorCallNotImplemented);
  EXPECT_EQ(p.os().Lsa().EnumerateAccountsWithUserRight("", "SeServiceLogonRight", &names),
            kErrorCallNotImplemented);
}

// The document is spoiled only after the platform is built. Each call still returns
// kErrorInvalidData and leaves its output untouched, so every call reads the directory afresh.
// Adding a right is refused as well, although the bad member lies in the network and not in the
// rights.
TEST(HostNetworkManagement, AMemberSpoiledInMemoryIsRefusedByEachCall) {
  RecordingPlatform p(DefaultMachine());
  p.machine().document["network"]["domains"][0]["accounts"][0]["nt_hash"] = "xyz";
  Names names{"untouched"};
  std::uint32_t privilege = 99;
  EXPECT_EQ(p.os().NetApi().UserEnum("ORV-DC01", 0, &names), kErrorInvalidData);
  EXPECT_EQ(p.os().NetApi().UserGetPrivilege("ORV-DC01", "jsmith", &privilege),
            kErrorInvalidData);
  EXPECT_EQ(p.os().Lsa().AddAccountRights("", "ORVALIS\\jsmith", "SeServiceLogonRight"),
            kErrorInvalidData);
  EXPECT_EQ(names, Names{"untouched"});
  EXPECT_EQ(privilege, 99u);
}

// Rights can be enumerated only on this computer: the empty name or its own name, in any case,
// with or without backslashes. Every other machine, the controller included, gives
// kRpcServerUnavailable. Right names are matched ignoring case; a known right with no holders
// gives an empty list, and an unknown right gives kErrorNoSuchPrivilege.
TEST(HostAccountRights, EnumerateOnThisComputerOnly) {
  RecordingPlatform p(DefaultMachine());
  AccountRights& lsa = p.os().Lsa();
  struct Case {
    std::string_view machine, right;
    WinError error;
    Names accounts;
  } cases[] = {
      {"", "SeServiceLogonRight", kErrorSuccess, {"NT AUTHORITY\\NETWORK SERVICE"}},
      {"DESKTOP-OV10", "seservicelogonright", kErrorSuccess, {"NT AUTHORITY\\NETWORK SERVICE"}},
      {"\\\\desktop-ov10", "SeServiceLogonRight", kErrorSuccess,
       {"NT AUTHORITY\\NETWORK SERVICE"}},
      {"", "SeBatchLogonRight", kErrorSuccess, {}},  // held by none
      {"", "SeLogonAsService", kErrorNoSuchPrivilege, {"untouched"}},
      {"", "SeDebugPrivilege", kErrorNoSuchPrivilege, {"untouched"}},
      {"ORV-DC01", "SeServiceLogonRight", kRpcServerUnavailable, {"untouched"}},
      {"\\\\DESKTOP-OV11", "SeServiceLogonRight", kRpcServerUnavailable, {"untouched"}},
  };
  for (const auto& c : cases) {
    Names accounts{"untouched"};
    EXPECT_EQ(lsa.EnumerateAccountsWithUserRight(c.machine, c.right, &accounts), c.error)
        << c.machine << " " << c.right;
    EXPECT_EQ(accounts, c.accounts) << c.machine << " " << c.right;
  }
}

// AddAccountRights resolves the account and stores it in the directory's own spelling.
// "orvalis\\DEPLOYADMIN" becomes "ORVALIS\\deployadmin", and "desktop-ov10\\alex" becomes
// "DESKTOP-OV10\\alex". A bare name resolves only to this computer's users or to well-known names.
// "NETWORK SERVICE" therefore matches the stored "NT AUTHORITY\\NETWORK SERVICE", while a domain
// account given without its domain maps to none.
TEST(HostAccountRights, AddingNamesTheAccountAsTheAuthorityDoesAndOnlyOnce) {
  RecordingPlatform p(DefaultMachine());
  AccountRights& lsa = p.os().Lsa();
  struct Case {
    std::string_view machine, account, right;
    WinError error;
  } cases[] = {
      {"DESKTOP-OV10", "orvalis\\DEPLOYADMIN", "SeServiceLogonRight", kErrorSuccess},
      {"", "ORVALIS\\deployadmin", "SeServiceLogonRight", kErrorSuccess},  // held already
      {"", "NETWORK SERVICE", "SeServiceLogonRight", kErrorSuccess},          // held already
      {"", "desktop-ov10\\alex", "SeBatchLogonRight", kErrorSuccess},
      {"", "Everyone", "SeNetworkLogonRight", kErrorSuccess},
      {"", "ORVALIS\\nobody", "SeServiceLogonRight", kErrorNoneMapped},
      {"", "ELSEWHERE\\jsmith", "SeServiceLogonRight", kErrorNoneMapped},
      {"", "jsmith", "SeServiceLogonRight", kErrorNoneMapped},  // a domain's, not this computer's
      {"", "ORVALIS\\", "SeServiceLogonRight", kErrorNoneMapped},
      {"", "", "SeServiceLogonRight", kErrorNoneMapped},
      {"", "ORVALIS\\jsmith", "SeLogonAsService", kErrorNoSuchPrivilege},
      {"ORV-DC01", "ORVALIS\\jsmith", "SeServiceLogonRight", kRpcServerUnavailable},
  };
  // The rows run in order, and later rows rely on earlier ones. The second row finds the first
  // row's holder already present, so it returns success without adding a duplicate.
  for (const auto& c : cases) {
    EXPECT_EQ(lsa.AddAccountRights(c.machine, c.account, c.right), c.error)
        << c.machine << " " << c.account << " " << c.right;
  }
  Names accounts;
  ASSERT_EQ(lsa.EnumerateAccountsWithUserRight("", "SeServiceLogonRight", &accounts),
            kErrorSuccess);
  // New holders are appended after the holders already listed. The repeated add left a single
  // entry.
  EXPECT_EQ(accounts, (Names{"NT AUTHORITY\\NETWORK SERVICE", "ORVALIS\\deployadmin"}));
  // A successful add writes straight into the in-memory machine document, with one member per
  // right.
  EXPECT_EQ(p.machine().document["account_rights"],
            json({{"SeBatchLogonRight", {"DESKTOP-OV10\\alex"}},
                  {"SeNetworkLogonRight", {"Everyone"}},
                  {"SeServiceLogonRight",
                   {"NT AUTHORITY\\NETWORK SERVICE", "ORVALIS\\deployadmin"}}}));
}

TEST(HostAccountRights, AnAddedRightIsKeptInTheMachineFile) {
  // The folder name includes the process id, so concurrent runs of this test use separate files.
  const fs::path folder =
      fs::temp_directory_path() / ("ovsetup-network-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path file = folder / "machine.json";
  std::string error;
  ASSERT_TRUE(SaveMachineFile(file, DefaultMachine(), &error)) << error;

  // Each call builds a fresh HostPlatform from the file, so anything the second call sees must
  // have been saved by the first. Because ASSERT returns only from the lambda, a failed BeginCall
  // skips the body and the EndCall, while the test goes on.
  auto call = [&](auto&& body) {
    HostPlatform os(file, HostPorts{});
    ASSERT_TRUE(os.BeginCall(&error)) << error;
    body(os.Lsa());
    ASSERT_TRUE(os.EndCall(&error)) << error;
  };
  call([](AccountRights& lsa) {
    EXPECT_EQ(lsa.AddAccountRights("DESKTOP-OV10", "ORVALIS\\jsmith", "SeServiceLogonRight"),
              kErrorSuccess);
  });
  call([](AccountRights& lsa) {
    Names accounts;
    ASSERT_EQ(lsa.EnumerateAccountsWithUserRight("", "SeServiceLogonRight", &accounts),
              kErrorSuccess);
    EXPECT_EQ(accounts, (Names{"NT AUTHORITY\\NETWORK SERVICE", "ORVALIS\\jsmith"}));
    // Held already: nothing to write.
    EXPECT_EQ(lsa.AddAccountRights("", "orvalis\\JSMITH", "SeServiceLogonRight"), kErrorSuccess);
  });
  Machine saved;
  ASSERT_TRUE(LoadMachineFile(file, &saved, &error)) << error;
  // The reloaded file holds exactly one added holder, in the directory's spelling. This shows that
  // the repeated add wrote no second entry.
  EXPECT_EQ(saved.document["account_rights"],
            json({{"SeServiceLogonRight", {"NT AUTHORITY\\NETWORK SERVICE", "ORVALIS\\jsmith"}}}));
  // The network itself is as it was.
  EXPECT_EQ(saved.document["network"], DefaultMachine().document["network"]);
  // The temporary folder is removed only when the test reaches its end.
  fs::remove_all(folder);
}

}  // namespace
}  // namespace ovsetup::testing
