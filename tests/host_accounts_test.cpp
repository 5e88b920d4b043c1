// The simulated machine's accounts and computer name, and the SID text they
// are looked up by.
#include <cstring>

#include <gtest/gtest.h>

#include "platform/accounts.h"
#include "tests/support/default_machine.h"
#include "tests/support/test_machine.h"

namespace ovsetup::testing {
namespace {

using namespace platform;


// Each case pairs a text with its canonical form, or nothing when refused: a lowercase 's' and
// leading zeros are accepted, a hex authority that fits 32 bits prints as decimal and a larger one
// as "0x" plus twelve hex digits, and up to fifteen sub-authorities are taken.
TEST(SidText, CanonicalFormOrNothing) {
  struct Case {
    std::string_view text;
    std::optional<std::string> canonical;
  } cases[] = {
      {"S-1-5-18", "S-1-5-18"},
      {"s-1-5-18", "S-1-5-18"},
      {"S-1-5-018", "S-1-5-18"},
      {"S-1-0x5-18", "S-1-5-18"},
      {"S-1-0x100000000-1", "S-1-0x000100000000-1"},
      {"S-1-5-21-1004336348-1177238915-682003330-1001",
       "S-1-5-21-1004336348-1177238915-682003330-1001"},
      {"S-1-5", "S-1-5"},
      {"S-1-5-4294967295", "S-1-5-4294967295"},
      {"S-1-5-4294967296", std::nullopt},      // a sub-authority is 32 bits
      {"S-1-0x1000000000000-1", std::nullopt},  // the authority 48
      {"S-1-1-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", "S-1-1-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15"},
      {"S-1-1-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", std::nullopt},
      {"S-2-5-18", std::nullopt},
      {"S-1-5-", std::nullopt},
      {"S-1--5", std::nullopt},
      {"S-1-5-18 ", std::nullopt},
      {"X-1-5-18", std::nullopt},
      {"", std::nullopt},
      {"S-", std::nullopt},
      {"S-1-5-0x12", std::nullopt},
  };
  for (const auto& c : cases) {
    // The input text is printed with any mismatch so the failing case can be seen.
    EXPECT_EQ(CanonicalSidText(c.text), c.canonical) << c.text;
  }
}

// One SID per account kind the default machine defines; the last case checks that a lowercase
// prefix still finds its user.
TEST(HostAccounts, EachKindOfTheDefaultMachineResolves) {
  RecordingPlatform p(DefaultMachine());
  struct Case {
    std::string_view sid, name, domain;
    std::uint32_t use;
  } cases[] = {
      {"S-1-5-18", "SYSTEM", "NT AUTHORITY", kSidTypeWellKnownGroup},
      {"S-1-5-19", "LOCAL SERVICE", "NT AUTHORITY", kSidTypeWellKnownGroup},
      {"S-1-5-20", "NETWORK SERVICE", "NT AUTHORITY", kSidTypeWellKnownGroup},
      {"S-1-5-32-544", "Administrators", "BUILTIN", kSidTypeAlias},
      {"S-1-5-21-1004336348-1177238915-682003330-513", "None", "DESKTOP-OV10", kSidTypeGroup},
      {"S-1-5-21-1004336348-1177238915-682003330-1001", "alex", "DESKTOP-OV10", kSidTypeUser},
      {"s-1-5-21-1004336348-1177238915-682003330-1002", "sam", "DESKTOP-OV10", kSidTypeUser},
  };
  for (const auto& c : cases) {
    AccountName account;
    ASSERT_EQ(p.os().Acct().LookupAccountSid(c.sid, &account), kErrorSuccess) << c.sid;
    EXPECT_EQ(account.name, c.name);
    EXPECT_EQ(account.domain, c.domain);
    EXPECT_EQ(account.use, c.use) << c.sid;
  }
}

// A well-formed SID with no account gives the none-mapped error, while malformed text, including a
// trailing dash, gives the invalid-SID error.
TEST(HostAccounts, UnknownSidsAndBadTextAreTheirOwnErrors) {
  RecordingPlatform p(DefaultMachine());
  AccountName account{"untouched", "untouched", 0};
  EXPECT_EQ(p.os().Acct().LookupAccountSid("S-1-5-21-1004336348-1177238915-682003330-1003",
                                           &account),
            kErrorNoneMapped);
  EXPECT_EQ(p.os().Acct().LookupAccountSid("not a sid", &account), kErrorInvalidSid);
  EXPECT_EQ(p.os().Acct().LookupAccountSid("S-1-5-18-", &account), kErrorInvalidSid);
  // The failed lookups left the output record as it was.
  EXPECT_EQ(account.name, "untouched");
  EXPECT_EQ(SystemMessage(kErrorNoneMapped),
            "No mapping between account names and security IDs was done.");
}

// Kinds given as the strings "computer" and "deleted_account" resolve to their SID types; entries
// whose kind is a number or an unknown word, that lack a domain, or that are a bare string are not
// found.
TEST(HostAccounts, KindsAreNamedAndMalformedEntriesLeftOut) {
  auto m = MakeMachine(2, 10, 0);
  m.document["accounts"] = nlohmann::json::parse(R"([
    {"sid": "S-1-5-21-1-2-3-1", "name": "pc", "domain": "CORP", "kind": "computer"},
    {"sid": "S-1-5-21-1-2-3-2", "name": "gone", "domain": "CORP", "kind": "deleted_account"},
    {"sid": "S-1-5-21-1-2-3-3", "name": "x", "domain": "CORP", "kind": 1},
    {"sid": "S-1-5-21-1-2-3-4", "name": "x", "domain": "CORP", "kind": "superuser"},
    {"sid": "S-1-5-21-1-2-3-5", "name": "x", "kind": "user"},
    "S-1-5-21-1-2-3-6",
    {"sid": "S-1-5-21-1-2-3-7", "name": "J\u00fcrgen", "domain": "CORP", "kind": "user"}
  ])");
  RecordingPlatform p(std::move(m));
  AccountName a;
  ASSERT_EQ(p.os().Acct().LookupAccountSid("S-1-5-21-1-2-3-1", &a), kErrorSuccess);
  EXPECT_EQ(a.use, kSidTypeComputer);
  ASSERT_EQ(p.os().Acct().LookupAccountSid("S-1-5-21-1-2-3-2", &a), kErrorSuccess);
  EXPECT_EQ(a.use, kSidTypeDeletedAccount);
  for (const char* sid : {"S-1-5-21-1-2-3-3", "S-1-5-21-1-2-3-4", "S-1-5-21-1-2-3-5",
                          "S-1-5-21-1-2-3-6"}) {
    EXPECT_EQ(p.os().Acct().LookupAccountSid(sid, &a), kErrorNoneMapped) << sid;
  }
  // Names come back in the machine's code page (1252 here).
  ASSERT_EQ(p.os().Acct().LookupAccountSid("S-1-5-21-1-2-3-7", &a), kErrorSuccess);
  // The non-ASCII character arrives as the single byte 0xFC.
  EXPECT_EQ(a.name, "J\xFCrgen");
}

// On success the size is set to the name's length without its NUL, 12 for this 12-character name.
TEST(HostComputerName, TheActiveNameWithWindowsBufferRules) {
  RecordingPlatform p(DefaultMachine());
  char buffer[32];
  std::uint32_t size = sizeof buffer;
  ASSERT_EQ(p.os().Acct().GetComputerName(buffer, &size), kErrorSuccess);
  EXPECT_EQ(size, 12u);
  EXPECT_STREQ(buffer, "DESKTOP-OV10");

  // Room for the characters but not the NUL: the size needed, NUL counted.
  std::memset(buffer, 'x', sizeof buffer);
  size = 12;
  // With room for only 12 bytes the call fails with the overflow error and leaves the buffer
  // untouched, as the first byte still being 'x' shows.
  EXPECT_EQ(p.os().Acct().GetComputerName(buffer, &size), kErrorBufferOverflow);
  EXPECT_EQ(size, 13u);
  EXPECT_EQ(buffer[0], 'x');
  // Thirteen bytes hold the name and its NUL, and the size is back to 12.
  size = 13;
  EXPECT_EQ(p.os().Acct().GetComputerName(buffer, &size), kErrorSuccess);
  EXPECT_EQ(size, 12u);
}

// Without the active computer name key in the registry the call returns the file-not-found code.
TEST(HostComputerName, AMachineWithoutTheActiveNameGivesTheRegistryError) {
  RecordingPlatform p(MakeMachine(2, 10, 0));
  char buffer[16];
  std::uint32_t size = sizeof buffer;
  EXPECT_EQ(p.os().Acct().GetComputerName(buffer, &size), kErrorFileNotFound);

  // Creating that key and writing its ComputerName value is enough for the name to be found.
  UniqueRegKey key;
  ASSERT_EQ(
      CreateKey(p.os().Reg(), kHkeyLocalMachine, kActiveComputerNameKey, kKeyAllAccess, &key),
      0u);
  ASSERT_EQ(WriteStringValue(p.os().Reg(), key.get(), "ComputerName", "LAB-3"), 0u);
  size = sizeof buffer;
  ASSERT_EQ(p.os().Acct().GetComputerName(buffer, &size), kErrorSuccess);
  EXPECT_STREQ(buffer, "LAB-3");
}

}  // namespace
}  // namespace ovsetup::testing
