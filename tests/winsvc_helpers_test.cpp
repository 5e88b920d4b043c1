// The registry's test switch for the web service, and the computer name
// with its registry fallback.
#include <gtest/gtest.h>

#include "tests/support/default_machine.h"
#include "tests/support/fault_injection.h"
#include "tests/support/test_machine.h"
#include "winsvc/uLSPHelperProcs.h"

namespace ovsetup::testing {
namespace {

using namespace platform;

// Under HKLM, since Create always opens there.
constexpr std::string_view kSwitchKey = "Software\\brevik ltd\\Orvalis Dive";
constexpr std::string_view kNameKey =
    "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName";

// Opens or creates the key under HKLM; a failure is an EXPECT rather than an ASSERT, so the test
// goes on with an empty key.
UniqueRegKey Create(Registry& reg, std::string_view path) {
  UniqueRegKey key;
  EXPECT_EQ(CreateKey(reg, kHkeyLocalMachine, path, kKeyAllAccess, &key), kErrorSuccess) << path;
  return key;
}

// The ASSERT returns only from SetName; the calling test continues.
void SetName(Registry& reg, std::string_view path, std::string_view name) {
  UniqueRegKey key = Create(reg, path);
  ASSERT_EQ(WriteStringValue(reg, key.get(), "ComputerName", name), kErrorSuccess);
}

const std::string kTestBase = "http://" OVSETUP_TEST_HOST "/";
const std::string kTestBaseHttps = "https://" OVSETUP_TEST_HOST "/";

// The URL is set to the plain test base in every case, even with no key. Only a DWORD of four
// bytes turns the switch on, and only when nonzero, so 0x80000000 ("high bits") counts as on. A
// missing value is off without an error, while a missing key, another type or a short DWORD each
// give their own message.
TEST(GetSoapTestURL, TheSwitchAsStored) {
  struct Case {
    const char* what;
    bool make_key;
    std::uint32_t type;          // kRegNone: no value
    std::vector<std::uint8_t> data;
    bool on;
    std::string error;
  } cases[] = {
      {"no key", false, kRegNone, {}, false,
       "Unable to GetSoapTestURL from registry. Couldn't open Registry Key"},
      {"no value", true, kRegNone, {}, false, ""},
      {"0", true, kRegDword, {0, 0, 0, 0}, false, ""},
      {"1", true, kRegDword, {1, 0, 0, 0}, true, ""},
      {"high bits", true, kRegDword, {0, 0, 0, 0x80}, true, ""},
      {"a string", true, kRegSz, {'1', 0}, false,
       "GetSoapTestURL. Error: Invalid data type for 'SoapTestURL'"},
      {"binary", true, kRegBinary, {1, 0, 0, 0}, false,
       "GetSoapTestURL. Error: Invalid data type for 'SoapTestURL'"},
      {"a short DWORD", true, kRegDword, {1, 0}, false,
       "GetSoapTestURL. Error: Failed to get data for 'SoapTestURL'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A 32-bit process on 64-bit Windows: the switch lives in WOW6432Node,
    // which the registry's own view takes care of.
    RecordingPlatform p(MakeMachine(2, 10, 0, "", kVerNtWorkstation, true));
    if (c.make_key) {
      UniqueRegKey key = Create(p.os().Reg(), kSwitchKey);
      if (c.type != kRegNone) {
        ASSERT_EQ(p.os().Reg().SetValue(key.get(), "SoapTestURL", c.type, c.data.data(),
                                        static_cast<std::uint32_t>(c.data.size())),
                  kErrorSuccess);
      }
    }
    // Seeded with "stale" to show that the function overwrites both outputs.
    std::string url = "stale", error = "stale";
    EXPECT_EQ(winsvc::GetSoapTestURL(p.os(), false, url, error), c.on);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(url, kTestBase);
  }
}

// The first argument only picks the scheme; with no switch stored, the result is false either way.
TEST(GetSoapTestURL, TheUrlIsTheTestHostInEitherScheme) {
  RecordingPlatform p(MakeMachine(2, 10, 0));
  std::string url, error;
  EXPECT_FALSE(winsvc::GetSoapTestURL(p.os(), true, url, error));
  EXPECT_EQ(url, kTestBaseHttps);
  EXPECT_FALSE(winsvc::GetSoapTestURL(p.os(), false, url, error));
  EXPECT_EQ(url, kTestBase);
}

TEST(GetSoapTestURL, AFailingReadIsReportedAndTheSwitchOff) {
  RecordingPlatform p(MakeMachine(2, 10, 0));
  {
    UniqueRegKey key = Create(p.os().Reg(), kSwitchKey);
    ASSERT_EQ(WriteDwordValue(p.os().Reg(), key.get(), "SoapTestURL", 1), kErrorSuccess);
  }
  FaultyPlatform faulty(p.os());
  // With the registry query made to fail with access denied, the stored switch of 1 must read as
  // off, with the same message as a short DWORD.
  faulty.registry().Fail(RegOp::kQuery, 1, kErrorAccessDenied, true);
  std::string url, error;
  EXPECT_FALSE(winsvc::GetSoapTestURL(faulty, true, url, error));
  EXPECT_EQ(error, "GetSoapTestURL. Error: Failed to get data for 'SoapTestURL'");
}

// The system's name is used only when it is 1 to 14 characters and not blank; otherwise the stored
// ComputerName applies. A key without its value, or no key at all, yields an empty name and still
// no error.
TEST(ReadComputerName, TheSystemsNameOrTheRegistrys) {
  struct Case {
    const char* what;
    std::optional<std::string> active;  // nothing: no ActiveComputerName
    std::optional<std::string> stored;  // nothing: no ComputerName key
    std::string name;
  } cases[] = {
      {"the system's", "OFFICE-PC7", "CONFIGURED", "OFFICE-PC7"},
      {"14 characters fit", "ABCDEFGHIJKLMN", "CONFIGURED", "ABCDEFGHIJKLMN"},
      {"15 do not", "ABCDEFGHIJKLMNO", "CONFIGURED", "CONFIGURED"},
      {"blank", "   ", "CONFIGURED", "CONFIGURED"},
      {"none from the system", std::nullopt, "CONFIGURED", "CONFIGURED"},
      {"neither", std::nullopt, std::nullopt, ""},
      {"blank and no stored value", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingPlatform p(MakeMachine(2, 10, 0));
    if (c.active) SetName(p.os().Reg(), kActiveComputerNameKey, *c.active);
    if (c.stored) {
      // An empty stored string stands for the key existing without its value.
      if (c.stored->empty()) {
        Create(p.os().Reg(), kNameKey);  // the key without its value
      } else {
        SetName(p.os().Reg(), kNameKey, *c.stored);
      }
    }
    std::string error = "stale", name = "stale";
    winsvc::ReadComputerName(p.os(), error, name);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(error, "");
  }
}

TEST(ReadComputerName, TheDefaultMachinesName) {
  RecordingPlatform p(DefaultMachine());
  std::string error, name;
  winsvc::ReadComputerName(p.os(), error, name);
  // The name DefaultMachine carries.
  EXPECT_EQ(name, "DESKTOP-OV10");
  EXPECT_EQ(error, "");
}

// A stored DWORD clears the name and gives an error without the "GetSoapTestURL" style prefix.
TEST(ReadComputerName, AStoredNameOfAnotherTypeIsTheError) {
  RecordingPlatform p(MakeMachine(2, 10, 0));
  {
    UniqueRegKey key = Create(p.os().Reg(), kNameKey);
    ASSERT_EQ(WriteDwordValue(p.os().Reg(), key.get(), "ComputerName", 7), kErrorSuccess);
  }
  std::string error, name = "stale";
  winsvc::ReadComputerName(p.os(), error, name);
  EXPECT_EQ(name, "");
  EXPECT_EQ(error, "Invalid data type for 'ComputerName'");
}

}  // namespace
}  // namespace ovsetup::testing
