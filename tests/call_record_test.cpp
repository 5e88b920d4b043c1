// Reading and writing installer variables through the call record.
#include <gtest/gtest.h>

#include "installer/uSetupCommon.h"
#include "installer/uWise.h"
#include "tests/support/record_builder.h"
#include "tests/support/test_machine.h"

namespace ovsetup::installer {
namespace {

using testing::RecordBuilder;

TEST(GetInstallerVariable, FindsExactNamesOnly) {
  RecordBuilder b;
  b.Var("APPTITLE", "Orvalis Home").Var("MAINDIR", "C:\\Program Files\\OV").Var("EMPTY", "");
  struct Case {
    const char* name;
    const char* expected;
  } cases[] = {
      {"APPTITLE", "Orvalis Home"},
      {"MAINDIR", "C:\\Program Files\\OV"},
      {"EMPTY", ""},
      {"apptitle", ""},    // letter case matters
      {"APPTITL", ""},     // no prefix match
      {"APPTITLEX", ""},
      {"%APPTITLE%", ""},  // the library adds the percent signs itself
      {"MISSING", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetInstallerVariable(b.record(), c.name), c.expected) << c.name;
  }
}

TEST(GetInstallerVariable, DuplicateNamesUseTheLowerSlot) {
  RecordBuilder b;
  b.Var("X", "first").Var("X", "second");
  EXPECT_EQ(GetInstallerVariable(b.record(), "X"), "first");
  SetInstallerVariable(b.record(), "X", "changed");
  EXPECT_EQ(b.ValueSlot(0), "changed");
  EXPECT_EQ(b.ValueSlot(1), "second");
  EXPECT_EQ(b.record()->VariableCount, 2);
}

TEST(GetInstallerVariable, UnusableRecordsReadAsEmpty) {
  EXPECT_EQ(GetInstallerVariable(nullptr, "X"), "");
  RecordBuilder b;
  b.Var("X", "1");
  TInstallerCallRecord r = *b.record();
  r.VariableCount = -3;
  EXPECT_EQ(GetInstallerVariable(&r, "X"), "");
  r = *b.record();
  r.NameTable = nullptr;
  EXPECT_EQ(GetInstallerVariable(&r, "X"), "");
  r = *b.record();
  r.NameSlotSize = 0;
  EXPECT_EQ(GetInstallerVariable(&r, "X"), "");
}

TEST(GetInstallerVariable, ASlotWithoutTerminatorIsReadToItsEnd) {
  // A name slot filled to the brim with no NUL must not be read past.
  RecordBuilder b(8, 8);
  b.Raw("%ABCDEF%", "12345678");  // both exactly 8 bytes: no room for NUL
  EXPECT_EQ(GetInstallerVariable(b.record(), "ABCDEF"), "12345678");
}

TEST(SetInstallerVariable, ReplacesInPlaceOrAppends) {
  RecordBuilder b;
  b.Var("A", "1").Var("B", "2");
  SetInstallerVariable(b.record(), "B", "two");
  EXPECT_EQ(b.record()->VariableCount, 2);
  EXPECT_EQ(b.ValueSlot(1), "two");

  SetInstallerVariable(b.record(), "C", "three");
  EXPECT_EQ(b.record()->VariableCount, 3);
  EXPECT_EQ(b.NameSlot(2), "%C%");
  EXPECT_EQ(b.ValueSlot(2), "three");
  EXPECT_EQ(GetInstallerVariable(b.record(), "C"), "three");

  // A name differing in case is another variable.
  SetInstallerVariable(b.record(), "a", "lower");
  EXPECT_EQ(b.record()->VariableCount, 4);
  EXPECT_EQ(GetInstallerVariable(b.record(), "A"), "1");
  EXPECT_TRUE(b.Untouched(4));
}

TEST(SetInstallerVariable, FirstSetOnAnEmptyRecordWritesSlotZero) {
  RecordBuilder b;
  EXPECT_EQ(GetInstallerVariable(b.record(), "X"), "");
  SetInstallerVariable(b.record(), "X", "v");
  EXPECT_EQ(b.record()->VariableCount, 1);
  EXPECT_EQ(b.NameSlot(0), "%X%");
  EXPECT_EQ(GetInstallerVariable(b.record(), "X"), "v");
  EXPECT_TRUE(b.Untouched(1));
}

TEST(SetInstallerVariable, NeverWritesPastASlot) {
  RecordBuilder b(8, 6);
  b.Var("A", "x");
  // Replacing: the value is cut to the slot's size less its NUL.
  SetInstallerVariable(b.record(), "A", "abcdefghij");
  EXPECT_EQ(GetInstallerVariable(b.record(), "A"), "abcde");
  // Appending: the same for a new variable.
  SetInstallerVariable(b.record(), "B", "123456789");
  EXPECT_EQ(GetInstallerVariable(b.record(), "B"), "12345");
  // A value that fits exactly is kept whole.
  SetInstallerVariable(b.record(), "A", "vwxyz");
  EXPECT_EQ(GetInstallerVariable(b.record(), "A"), "vwxyz");
  // A name whose key does not fit a name slot is not appended at all.
  SetInstallerVariable(b.record(), "LONGNAME", "v");
  EXPECT_EQ(b.record()->VariableCount, 2);
  EXPECT_TRUE(b.Untouched(2));
  // Names past the key buffer are ignored on both sides.
  RecordBuilder wide(512, 16);
  const std::string huge(254, 'N');
  SetInstallerVariable(wide.record(), huge, "v");
  EXPECT_EQ(wide.record()->VariableCount, 0);
  SetInstallerVariable(wide.record(), std::string(253, 'N'), "v");
  EXPECT_EQ(wide.record()->VariableCount, 1);
}

TEST(SetInstallerVariable, ANameHoldingANulIsNeitherStoredNorFound) {
  // The slot would hold the name cut at the NUL: an entry no get can find,
  // so every set of it would take one more slot of the installer's table.
  RecordBuilder b;
  b.Var("A", "1");
  const std::string name("A\0B", 3);
  for (int i = 0; i < 3; ++i) SetInstallerVariable(b.record(), name, "v");
  EXPECT_EQ(b.record()->VariableCount, 1);
  EXPECT_TRUE(b.Untouched(1));
  EXPECT_EQ(GetInstallerVariable(b.record(), name), "");
  // Nor does it reach the variable named by its part before the NUL.
  SetInstallerVariable(b.record(), std::string("A\0", 2), "changed");
  EXPECT_EQ(GetInstallerVariable(b.record(), "A"), "1");
}

TEST(SetInstallerVariable, LeavesUnusableRecordsAlone) {
  SetInstallerVariable(nullptr, "X", "v");  // must not crash
  RecordBuilder b;
  TInstallerCallRecord r = *b.record();
  r.ValueSlotSize = 0;
  SetInstallerVariable(&r, "X", "v");
  EXPECT_EQ(r.VariableCount, 0);
  EXPECT_TRUE(b.Untouched(0));
}

TEST(ExportContext, OneCallAppendsNoMoreVariablesThanTheTablesHaveRoomFor) {
  // The installer's tables: two variables and room for exactly the new
  // ones a call may add, then one slot more: a write past the room lands
  // there, in the fill.
  RecordBuilder b(16, 16, 2 + kNewVariablesPerCall + 1);
  b.Var("A", "1").Var("B", "2");
  auto p = testing::RecordingPlatform(testing::MakeMachine(2, 10, 0));
  ModuleState module;
  const ExportShape shape{"", 0, FailureReport::kSilent, false};
  std::vector<std::pair<std::string, SetOutcome>> outcomes;
  const auto call = [&](const std::vector<std::string>& names) {
    outcomes.clear();
    return RunExport(p.os(), module, b.record(), shape, [&](ExportContext& ctx) {
      for (const std::string& name : names) outcomes.emplace_back(name, ctx.Set(name, "w"));
      return -1;
    });
  };
  std::vector<std::string> names;
  for (std::size_t i = 0; i < kNewVariablesPerCall; ++i) names.push_back("N" + std::to_string(i));
  // Past the room: new names have none, those there are still set, the
  // ones this call added included.
  for (const char* more : {"MORE", "A", "N0", "OTHER"}) names.push_back(more);
  EXPECT_EQ(call(names), -1);
  const auto full = static_cast<std::intptr_t>(2 + kNewVariablesPerCall);
  EXPECT_EQ(b.record()->VariableCount, full);
  EXPECT_TRUE(b.Untouched(static_cast<std::size_t>(full)));
  ASSERT_EQ(outcomes.size(), names.size());
  for (std::size_t i = 0; i < kNewVariablesPerCall; ++i) {
    EXPECT_EQ(outcomes[i].second, SetOutcome::kAppended) << outcomes[i].first;
  }
  const SetOutcome past[] = {SetOutcome::kNoRoom, SetOutcome::kReplaced, SetOutcome::kReplaced,
                             SetOutcome::kNoRoom};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(outcomes[kNewVariablesPerCall + i].second, past[i])
        << outcomes[kNewVariablesPerCall + i].first;
  }
  EXPECT_EQ(GetInstallerVariable(b.record(), "A"), "w");
  EXPECT_EQ(GetInstallerVariable(b.record(), "MORE"), "");

  // The room is the next call's again (here one slot, as the test's
  // tables have no more).
  b.record()->VariableCount -= 1;
  EXPECT_EQ(call({"AGAIN"}), -1);
  EXPECT_EQ(outcomes.at(0).second, SetOutcome::kAppended);
  EXPECT_EQ(GetInstallerVariable(b.record(), "AGAIN"), "w");

  EXPECT_EQ(SetInstallerVariable(b.record(), "Y", "1", /*may_append=*/false), SetOutcome::kNoRoom);
  EXPECT_EQ(SetInstallerVariable(nullptr, "Y", "1"), SetOutcome::kRefused);
}

TEST(LoadUnattendedFlag, OnlyOneMeansUnattended) {
  struct Case {
    const char* value;  // null: the variable is absent
    bool expected;
  } cases[] = {{"1", true}, {"0", false}, {"", false}, {"yes", false},
               {"true", false}, {" 1", false}, {"11", false}, {nullptr, false}};
  for (const Case& c : cases) {
    RecordBuilder b;
    if (c.value != nullptr) b.Var("UNATTENDED", c.value);
    ModuleState state;
    state.Unattended = !c.expected;  // must be overwritten either way
    LoadUnattendedFlag(state, b.record());
    EXPECT_EQ(state.Unattended, c.expected) << (c.value ? c.value : "(absent)");
    EXPECT_EQ(b.record()->VariableCount, c.value != nullptr ? 1 : 0);
  }
}

}  // namespace
}  // namespace ovsetup::installer
