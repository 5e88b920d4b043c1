// Reading and writing installer variables through the call record.
#pragma once

#include <string>
#include <string_view>

#include "installer/call_record.h"

namespace ovsetup::installer {

// The longest bare name: the stored key "%NAME%" fits a 256-byte buffer.
inline constexpr std::size_t kMaxVariableNameLength = 253;

// The value of variable `name` (bare, without the percent signs), or an empty
// string when no slot holds it (always for a name holding a NUL). Names
// match exactly, letter case included; when two slots hold the name, the
// lower one wins. Never fails: a record that is null, has a null table or a
// negative count reads as empty.
[[nodiscard]] std::string GetInstallerVariable(const TInstallerCallRecord* record,
                                               std::string_view name);

// What SetInstallerVariable did.
enum class SetOutcome {
  kReplaced,  // the variable was there: its value is the new one
  kAppended,  // a new variable at index VariableCount, and the count raised
  kNoRoom,    // a new variable, which the caller allowed no room for
  kRefused,   // a record or name that cannot be written (below)
};

// Replaces the value of `name` in place, or appends the variable at index
// VariableCount and raises the count, unless `may_append` is false. Never
// fails and never writes past a slot:
//  - a value longer than ValueSlotSize - 1 bytes is cut to that length (the
//    installer then holds the longest prefix that fits; the tail is lost);
//  - a name whose key "%NAME%" does not fit a name slot (or is longer than
//    kMaxVariableNameLength) is neither replaced nor appended, since a cut
//    name would be another variable; nor is a name holding a NUL;
//  - a record that is null, has a null table, a negative count or a zero
//    slot size is left untouched.
// The tables must have room for an appended variable; the record does not
// say how large they are, so the caller keeps within kNewVariablesPerCall
// appends a call (ExportContext::Set does) and the host gives that room.
SetOutcome SetInstallerVariable(TInstallerCallRecord* record, std::string_view name,
                                std::string_view value, bool may_append = true);

}  // namespace ovsetup::installer
