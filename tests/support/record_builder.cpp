#include "tests/support/record_builder.h"

#include <algorithm>
#include <cstring>

namespace ovsetup::testing {

namespace {
constexpr char kFill = '\x5A';  // what unwritten bytes hold
}

RecordBuilder::RecordBuilder(std::size_t name_slot, std::size_t value_slot, std::size_t capacity)
    : name_slot_(name_slot),
      value_slot_(value_slot),
      capacity_(capacity),
      names_(name_slot * capacity, kFill),
      values_(value_slot * capacity, kFill) {
  record_.NameSlotSize = name_slot;
  record_.ValueSlotSize = value_slot;
  record_.VariableCount = 0;
  record_.NameTable = names_.data();
  record_.ValueTable = values_.data();
}

RecordBuilder& RecordBuilder::Raw(const std::string& name, const std::string& value) {
  const auto i = static_cast<std::size_t>(record_.VariableCount);
  std::memcpy(&names_[i * name_slot_], name.c_str(), std::min(name.size() + 1, name_slot_));
  std::memcpy(&values_[i * value_slot_], value.c_str(), std::min(value.size() + 1, value_slot_));
  record_.VariableCount += 1;
  return *this;
}

std::string RecordBuilder::NameSlot(std::size_t i) const {
  const char* slot = &names_[i * name_slot_];
  return std::string(slot, strnlen(slot, name_slot_));
}

std::string RecordBuilder::ValueSlot(std::size_t i) const {
  const char* slot = &values_[i * value_slot_];
  return std::string(slot, strnlen(slot, value_slot_));
}

bool RecordBuilder::Untouched(std::size_t from_slot) const {
  auto clean = [](const std::vector<char>& table, std::size_t from) {
    return std::all_of(table.begin() + static_cast<std::ptrdiff_t>(from), table.end(),
                       [](char c) { return c == kFill; });
  };
  return clean(names_, from_slot * name_slot_) && clean(values_, from_slot * value_slot_);
}

}  // namespace ovsetup::testing
