// The installer's side of the call record: the variable tables, sized and
// filled for each call, and read back after it.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "installer/call_record.h"

namespace ovsetup::hostapp {

struct Variable {
  std::string name;  // bare, without the percent signs
  std::string value;
};

class VariableTable {
 public:
  VariableTable(std::size_t name_slot_size, std::size_t value_slot_size)
      : name_slot_size_(name_slot_size), value_slot_size_(value_slot_size) {}

  // Sets a variable as the script does (replacing, or appending at the end).
  void Set(const std::string& name, const std::string& value);
  // Whether a variable the user gives reaches the export whole: false with a
  // message naming it, never showing its value, when the name ("%NAME%")
  // or the value would not fit its slot with the terminating NUL, or the
  // value holds a NUL, which would end it early.
  [[nodiscard]] bool Check(const std::string& name, const std::string& value,
                           std::string* error) const;
  // Check, then Set.
  [[nodiscard]] bool Assign(const std::string& name, const std::string& value,
                            std::string* error);
  [[nodiscard]] const std::vector<Variable>& All() const { return variables_; }
  [[nodiscard]] const std::string* Find(const std::string& name) const;

  std::size_t name_slot_size() const { return name_slot_size_; }
  std::size_t value_slot_size() const { return value_slot_size_; }

 private:
  std::size_t name_slot_size_;
  std::size_t value_slot_size_;
  std::vector<Variable> variables_;
};

// The tables of one call, with room for `headroom` new variables: the record
// carries no capacity, so the host gives every call more room than any
// export adds and checks the count afterwards.
class CallTables {
 public:
  CallTables(const VariableTable& table, std::size_t headroom, const std::string* parameter);
  TInstallerCallRecord* record() { return &record_; }
  // The variables as the export finds them, before it runs.
  [[nodiscard]] const VariableTable& given() const { return given_; }
  // Reads the tables back into `table`. False with a message when the call
  // left the record inconsistent (a count beyond the room it had).
  bool ReadBack(VariableTable* table, std::string* error) const;

 private:
  std::size_t capacity_;
  std::vector<char> names_;
  std::vector<char> values_;
  std::string parameter_;
  TInstallerCallRecord record_{};
  VariableTable given_;
};

// Variables named for a password ("PASSWORD" anywhere in the name, in any
// case), whose values are not shown unless asked for.
[[nodiscard]] bool IsSecretName(const std::string& name);

// The variables set or changed between `before` and `after`, in the order of
// the table.
[[nodiscard]] std::vector<Variable> Changes(const VariableTable& before,
                                            const VariableTable& after);

}  // namespace ovsetup::hostapp
