// The installer's side of the call record: the variable tables, sized and
// filled for each call, and read back after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "installer/call_record.h"

namespace ovsetup::hostapp {

struct Variable {
  std::string name;  // bare, without the percent signs
  std::string value;
};

class RecordTables;

// The installer's variables in the order they were first set, found by name
// through an index.
class VariableTable {
 public:
  VariableTable(std::size_t name_slot_size, std::size_t value_slot_size)
      : name_slot_size_(name_slot_size), value_slot_size_(value_slot_size) {}
  // A copy is new to every record's slots: all of it is written at its
  // first call.
  VariableTable(const VariableTable& other);
  VariableTable& operator=(const VariableTable& other);
  VariableTable(VariableTable&& other) noexcept;
  VariableTable& operator=(VariableTable&& other) noexcept;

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
  friend class RecordTables;

  void MarkStale(std::size_t position);
  void MarkAllStale();

  std::size_t name_slot_size_;
  std::size_t value_slot_size_;
  std::vector<Variable> variables_;
  std::unordered_map<std::string, std::size_t> index_;
  // Positions set since the record's slots last held them (all of them
  // when all_stale_), so a call rewrites only those.
  std::vector<std::size_t> stale_;
  std::vector<bool> is_stale_;
  bool all_stale_ = true;
};

// Zero-filled memory for a record's tables, growing and keeping what it
// holds. Where the system has them it is made of huge pages: a value slot
// is a page of its own in the installer's layout, and with small pages
// every slot a read-back looks at is a TLB miss of its own.
class SlotMemory {
 public:
  SlotMemory() = default;
  ~SlotMemory();
  SlotMemory(const SlotMemory&) = delete;
  SlotMemory& operator=(const SlotMemory&) = delete;

  char* data() { return data_; }
  const char* data() const { return data_; }
  // At least `size` bytes; those beyond the former size are zero.
  void Grow(std::size_t size);

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// The call record's tables of one variable table, kept from call to call:
// a call writes only the variables set since the last one, clears nothing
// it does not use, and reads back by comparing each slot with what it held.
// Room for `headroom` new variables beyond the table is there at every
// call; the record carries no capacity, so the count is checked afterwards.
class RecordTables {
 public:
  RecordTables(std::size_t name_slot_size, std::size_t value_slot_size, std::size_t headroom)
      : name_slot_size_(name_slot_size), value_slot_size_(value_slot_size), headroom_(headroom) {}
  RecordTables(const RecordTables&) = delete;
  RecordTables& operator=(const RecordTables&) = delete;

  // Brings the slots in line with `table` (whose slot sizes must be these)
  // and fills the record for a call. The table then holds what the slots
  // hold: a value the slot cuts is cut. The record stays valid until the
  // next Prepare.
  TInstallerCallRecord* Prepare(VariableTable* table, const std::string* parameter);
  // Reads the record back into `table` after the call, appending to
  // `changes` each variable set or changed, in the order of the table. Two
  // slots with one name: the first is the variable, as the installer reads
  // it. False with a message, the table unchanged, when the call left a
  // count beyond the room it had.
  [[nodiscard]] bool ReadBack(VariableTable* table, std::vector<Variable>* changes,
                              std::string* error);

 private:
  char* NameSlot(std::size_t i) { return names_.data() + i * name_slot_size_; }
  char* ValueSlot(std::size_t i) { return values_.data() + i * value_slot_size_; }
  void Write(std::size_t i, const Variable& v);
  // Keeps what slot i holds now as what it held before the call.
  void Remember(std::size_t i);
  // Keeps what the first `count` slots hold, and nothing else.
  void RememberAll(std::size_t count);
  // Makes the saved text anew once most of it is stale.
  void CompactSaved();
  // The table as the first `count` slots hold it, for the rare calls that
  // rename, remove or duplicate a variable.
  VariableTable ReadAll(std::size_t count);

  std::size_t name_slot_size_;
  std::size_t value_slot_size_;
  std::size_t headroom_;
  std::size_t slots_ = 0;  // allocated; at least room_
  std::size_t room_ = 0;   // given to the current call
  // Slots past the table's end that a call wrote: their first bytes are
  // cleared before the next call, so no stale name shows there.
  std::size_t written_end_ = 0;
  SlotMemory names_;
  SlotMemory values_;
  // What each slot of the table held before the call, up to its NUL and
  // with it, name then value, in one buffer: the read-back compares each
  // slot with it, reading it in order. A slot that changes is kept again
  // at the end, and the buffer made anew once most of it is stale.
  struct Saved {
    std::size_t at = 0;
    std::size_t name_bytes = 0;
    std::size_t value_bytes = 0;
  };
  std::vector<Saved> saved_;
  std::string saved_text_;
  std::size_t saved_stale_ = 0;  // bytes of saved_text_ no slot refers to
  std::string parameter_;
  TInstallerCallRecord record_{};
};

// The tables of one call made once, with room for `headroom` new variables.
class CallTables {
 public:
  CallTables(const VariableTable& table, std::size_t headroom, const std::string* parameter);
  TInstallerCallRecord* record() { return record_; }
  // The variables as the export finds them, before it runs.
  [[nodiscard]] const VariableTable& given() const { return given_; }
  // Reads the tables back into `table`. False with a message when the call
  // left the record inconsistent (a count beyond the room it had).
  bool ReadBack(VariableTable* table, std::string* error);

 private:
  VariableTable given_;
  RecordTables tables_;
  TInstallerCallRecord* record_;
};

// Variables named for a password ("PASSWORD" anywhere in the name, in any
// case), whose values are not shown unless asked for.
[[nodiscard]] bool IsSecretName(const std::string& name);

// The variables set or changed between `before` and `after`, in the order of
// the table.
[[nodiscard]] std::vector<Variable> Changes(const VariableTable& before,
                                            const VariableTable& after);

}  // namespace ovsetup::hostapp
