// ovsetup-host's variable table: what it lets into the call record, and what
// it counts as set by an export.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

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

namespace ovsetup::hostapp {
namespace {

// The slots of one call, as an export sees them.
struct Slots {
  TInstallerCallRecord* record;
  std::string Name(std::intptr_t i) const { return record->NameTable + i * record->NameSlotSize; }
  std::string Value(std::intptr_t i) const {
    return std::string(record->ValueTable + i * record->ValueSlotSize,
                       strnlen(record->ValueTable + i * record->ValueSlotSize,
                               record->ValueSlotSize));
  }
  void SetName(std::intptr_t i, const char* text) {
    std::snprintf(record->NameTable + i * record->NameSlotSize, record->NameSlotSize, "%s", text);
  }
  void SetValue(std::intptr_t i, const char* text) {
    std::snprintf(record->ValueTable + i * record->ValueSlotSize, record->ValueSlotSize, "%s",
                  text);
  }
  void Append(const char* name, const char* value) {
    SetName(record->VariableCount, name);
    SetValue(record->VariableCount, value);
    ++record->VariableCount;
  }
};

std::string Listed(const std::vector<Variable>& variables) {
  std::string text;
  for (const Variable& v : variables) text += v.name + "=" + v.value + ";";
  return text;
}

// What an export does to the record, and the table and the changes the host
// takes from it; each case runs on a table kept over earlier calls, so the
// slots are the ones the calls before left.
TEST(RecordTables, ReadBackTakesWhatTheExportLeft) {
  struct Case {
    const char* does;
    void (*call)(Slots&);
    const char* table;    // after the call
    const char* changes;
  } cases[] = {
      {"nothing", [](Slots&) {}, "A=1;B=2;C=3;", ""},
      {"changes a value", [](Slots& s) { s.SetValue(1, "two"); }, "A=1;B=two;C=3;", "B=two;"},
      {"writes a value as it was", [](Slots& s) { s.SetValue(0, "1"); }, "A=1;B=2;C=3;", ""},
      {"appends", [](Slots& s) { s.Append("%D%", "4"); }, "A=1;B=2;C=3;D=4;", "D=4;"},
      {"appends a name held: the first slot wins",
       [](Slots& s) { s.Append("%B%", "late"); }, "A=1;B=2;C=3;", ""},
      {"appends one name twice", [](Slots& s) { s.Append("%D%", "x"); s.Append("%D%", "y"); },
       "A=1;B=2;C=3;D=x;", "D=x;"},
      {"appends a name without percent signs", [](Slots& s) { s.Append("E", "5"); },
       "A=1;B=2;C=3;E=5;", "E=5;"},
      {"renames a slot", [](Slots& s) { s.SetName(0, "%Z%"); }, "Z=1;B=2;C=3;", "Z=1;"},
      {"renames a slot to a later name", [](Slots& s) { s.SetName(0, "%C%"); s.SetValue(0, "9"); },
       "C=9;B=2;", "C=9;"},
      {"removes the last", [](Slots& s) { --s.record->VariableCount; }, "A=1;B=2;", ""},
      {"fills a value slot without its NUL",
       [](Slots& s) { std::memset(s.record->ValueTable + 2 * s.record->ValueSlotSize, 'x', 8); },
       "A=1;B=2;C=xxxxxxxx;", "C=xxxxxxxx;"},
  };
  for (const Case& c : cases) {
    VariableTable table(16, 8);
    RecordTables tables(16, 8, 4);
    table.Set("A", "1");
    table.Set("B", "2");
    table.Set("C", "3");
    std::vector<Variable> changes;
    std::string error;
    // An earlier call that changed nothing: the slots are kept from it.
    (void)tables.Prepare(&table, nullptr);
    ASSERT_TRUE(tables.ReadBack(&table, &changes, &error)) << error;
    ASSERT_TRUE(changes.empty());

    Slots slots{tables.Prepare(&table, nullptr)};
    c.call(slots);
    ASSERT_TRUE(tables.ReadBack(&table, &changes, &error)) << c.does << ": " << error;
    EXPECT_EQ(Listed(table.All()), c.table) << c.does;
    EXPECT_EQ(Listed(changes), c.changes) << c.does;
    for (const Variable& v : table.All()) {
      ASSERT_NE(table.Find(v.name), nullptr) << c.does << ": " << v.name;
      EXPECT_EQ(*table.Find(v.name), v.value) << c.does;
    }

    // The next call finds the table in its slots, percent signs and all,
    // and nothing past it.
    Slots next{tables.Prepare(&table, nullptr)};
    ASSERT_EQ(next.record->VariableCount, static_cast<std::intptr_t>(table.All().size()))
        << c.does;
    for (std::size_t i = 0; i < table.All().size(); ++i) {
      EXPECT_EQ(next.Name(i), "%" + table.All()[i].name + "%") << c.does;
      EXPECT_EQ(next.Value(i), table.All()[i].value) << c.does;
    }
    for (std::size_t i = table.All().size(); i < table.All().size() + 4; ++i) {
      EXPECT_EQ(next.Name(i), "") << c.does << ": headroom slot " << i;
    }
  }
}

// Each call's slots are compared with what the call before left in them, not
// with what the table first held: a value changed and changed back, a
// variable appended and then changed, a script's change undone by the
// export, and a slot changed at every call, long and short in turn, so that
// the copies kept of the slots are made anew many times over.
TEST(RecordTables, EachCallComparesWithWhatTheLastLeft) {
  struct Step {
    const char* does;
    const char* set_name;  // set by the script before the call, if any
    const char* set_value;
    void (*call)(Slots&);
    const char* changes;
    const char* table;  // after the call
  } steps[] = {
      {"changes B", nullptr, nullptr, [](Slots& s) { s.SetValue(1, "two"); }, "B=two;",
       "A=1;B=two;C=3;"},
      {"changes B back", nullptr, nullptr, [](Slots& s) { s.SetValue(1, "2"); }, "B=2;",
       "A=1;B=2;C=3;"},
      {"appends D", nullptr, nullptr, [](Slots& s) { s.Append("%D%", "4"); }, "D=4;",
       "A=1;B=2;C=3;D=4;"},
      {"changes D", nullptr, nullptr, [](Slots& s) { s.SetValue(3, "four"); }, "D=four;",
       "A=1;B=2;C=3;D=four;"},
      {"leaves D", nullptr, nullptr, [](Slots&) {}, "", "A=1;B=2;C=3;D=four;"},
      {"undoes the script's A", "A", "x", [](Slots& s) { s.SetValue(0, "1"); }, "A=1;",
       "A=1;B=2;C=3;D=four;"},
      {"keeps the script's B", "B", "bee", [](Slots&) {}, "", "A=1;B=bee;C=3;D=four;"},
  };
  VariableTable table(16, 8);
  RecordTables tables(16, 8, 4);
  table.Set("A", "1");
  table.Set("B", "2");
  table.Set("C", "3");
  std::string error;
  for (const Step& step : steps) {
    if (step.set_name != nullptr) table.Set(step.set_name, step.set_value);
    Slots slots{tables.Prepare(&table, nullptr)};
    step.call(slots);
    std::vector<Variable> changes;
    ASSERT_TRUE(tables.ReadBack(&table, &changes, &error)) << step.does << ": " << error;
    EXPECT_EQ(Listed(changes), step.changes) << step.does;
    EXPECT_EQ(Listed(table.All()), step.table) << step.does;
  }
  std::string a = "1";  // A as the calls leave it
  for (int call = 0; call < 200; ++call) {
    const char* c = call % 2 == 0 ? "seven.." : "s";
    Slots slots{tables.Prepare(&table, nullptr)};
    slots.SetValue(2, c);
    std::string expected;
    if (call % 3 == 0) {
      // Written as it was is no change; written otherwise is one.
      const std::string written = call % 2 == 0 ? "1" : "one";
      slots.SetValue(0, written.c_str());
      if (written != a) expected = "A=" + written + ";";
      a = written;
    }
    expected += std::string("C=") + c + ";";
    std::vector<Variable> changes;
    ASSERT_TRUE(tables.ReadBack(&table, &changes, &error)) << call << ": " << error;
    EXPECT_EQ(Listed(changes), expected) << call;
    EXPECT_EQ(*table.Find("A"), a) << call;
  }
}

// A script's changes between calls reach the slots; a call that breaks the
// record changes nothing, and the next is given the table again whole.
TEST(RecordTables, SetsBetweenCallsAndABrokenRecord) {
  VariableTable table(16, 8);
  RecordTables tables(16, 8, 2);
  for (int i = 0; i < 100; ++i) table.Set("V" + std::to_string(i), std::to_string(i));
  std::vector<Variable> changes;
  std::string error;
  (void)tables.Prepare(&table, nullptr);
  ASSERT_TRUE(tables.ReadBack(&table, &changes, &error)) << error;

  table.Set("V7", "seven");
  table.Set("NEW", "n");
  Slots slots{tables.Prepare(&table, nullptr)};
  EXPECT_EQ(slots.record->VariableCount, 101);
  EXPECT_EQ(slots.Value(7), "seven");
  EXPECT_EQ(slots.Name(100), "%NEW%");
  EXPECT_EQ(slots.Value(100), "n");

  // Two more than its room, and a value overwritten meanwhile.
  slots.SetValue(3, "scribble");
  slots.record->VariableCount += 3;
  EXPECT_FALSE(tables.ReadBack(&table, &changes, &error));
  EXPECT_NE(error.find("a variable count of 104 in tables with room for 103"), std::string::npos)
      << error;
  EXPECT_TRUE(changes.empty());
  EXPECT_EQ(*table.Find("V3"), "3");
  EXPECT_EQ(table.All().size(), 101u);

  Slots again{tables.Prepare(&table, nullptr)};
  EXPECT_EQ(again.record->VariableCount, 101);
  EXPECT_EQ(again.Value(3), "3");
  ASSERT_TRUE(tables.ReadBack(&table, &changes, &error)) << error;
  EXPECT_TRUE(changes.empty());
}

// Found by name through the index, whatever the size; setting a name again
// keeps its place.
TEST(VariableTable, ManyVariablesKeepTheirOrder) {
  VariableTable table(256, 4096);
  for (int i = 0; i < 10000; ++i) table.Set("N" + std::to_string(i), "v" + std::to_string(i));
  table.Set("N5000", "again");
  ASSERT_EQ(table.All().size(), 10000u);
  EXPECT_EQ(table.All()[5000].name, "N5000");
  EXPECT_EQ(table.All()[5000].value, "again");
  EXPECT_EQ(*table.Find("N9999"), "v9999");
  EXPECT_EQ(table.Find("n9999"), nullptr);  // names keep their case
  VariableTable copy = table;
  copy.Set("N1", "changed");
  EXPECT_EQ(*table.Find("N1"), "v1");
  EXPECT_EQ(*copy.Find("N1"), "changed");
}

}  // namespace
}  // namespace ovsetup::hostapp
