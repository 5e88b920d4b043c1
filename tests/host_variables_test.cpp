// ovsetup-host's variable table: what it lets into the call record, and what
// it counts as set by an export.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "host/variables.h"

namespace ovsetup::hostapp {
namespace {

TEST(VariableTable, LetsInOnlyWhatItsSlotsHoldWhole) {
  struct Case {
    std::string name, value;
    const char* says;  // empty: taken
  } cases[] = {
      {"ABCDE", "1234567", ""},           // "%ABCDE%" and 7 bytes, each with its NUL: 8
      {"ABCDEF", "x", "the name ABCDEF does not fit a name slot of 8 bytes"},
      {"PASSWORD", "x", "the name PASSWORD does not fit"},
      {"ABCDE", "s3cret-p", "the value of ABCDE is longer than the 7 bytes its slot holds"},
      {"ABCDE", std::string("s3\0et", 5), "the value of ABCDE holds a NUL"},
      {"ABCDE", "", ""},
  };
  for (const Case& c : cases) {
    VariableTable table(8, 8);
    std::string error;
    const bool taken = table.Assign(c.name, c.value, &error);
    EXPECT_EQ(taken, std::string(c.says).empty()) << c.name << " " << error;
    EXPECT_EQ(table.Find(c.name) != nullptr, taken) << c.name;
    if (!taken) {
      EXPECT_NE(error.find(c.says), std::string::npos) << error;
      EXPECT_EQ(error.find("s3"), std::string::npos) << "the value is shown: " << error;
    }
  }
}

TEST(VariableTable, NamesForAPasswordAreSecret) {
  for (const char* name : {"PASSWORD", "ProxyPassword", "DB_PASSWORD_2", "password"}) {
    EXPECT_TRUE(IsSecretName(name)) << name;
  }
  for (const char* name : {"USERNAME", "PASS", "WORD", "PASSWOR", ""}) {
    EXPECT_FALSE(IsSecretName(name)) << name;
  }
}

// A value the slots cut is what the export was given: reading it back
// unchanged is no change of the export's.
TEST(CallTables, ChangesCountFromWhatTheExportWasGiven) {
  VariableTable table(16, 8);
  table.Set("LONG", "longer than seven");
  table.Set("SHORT", "fits");
  CallTables tables(table, 4, nullptr);
  EXPECT_EQ(*tables.given().Find("LONG"), "longer ");

  VariableTable after = table;
  std::string error;
  ASSERT_TRUE(tables.ReadBack(&after, &error)) << error;
  EXPECT_TRUE(Changes(tables.given(), after).empty());

  // What the export writes is a change.
  TInstallerCallRecord* record = tables.record();
  std::snprintf(record->ValueTable + 1 * record->ValueSlotSize, 8, "%s", "new");
  ASSERT_TRUE(tables.ReadBack(&after, &error)) << error;
  const auto changes = Changes(tables.given(), after);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].name, "SHORT");
  EXPECT_EQ(changes[0].value, "new");
}

}  // namespace
}  // namespace ovsetup::hostapp
