// A call record with tables of a chosen size, as an installer would hand it.
#pragma once

#include <string>
#include <vector>

#include "installer/call_record.h"

namespace ovsetup::testing {

class RecordBuilder {
 public:
  RecordBuilder(std::size_t name_slot = 64, std::size_t value_slot = 64, std::size_t capacity = 16);
  // Appends a raw slot pair; `name` is stored as given (with its percent signs).
  RecordBuilder& Raw(const std::string& name, const std::string& value);
  // Appends variable NAME as the installer stores it ("%NAME%").
  RecordBuilder& Var(const std::string& name, const std::string& value) {
    return Raw("%" + name + "%", value);
  }
  TInstallerCallRecord* record() { return &record_; }
  // The text in name or value slot `i`.
  std::string NameSlot(std::size_t i) const;
  std::string ValueSlot(std::size_t i) const;
  // Whether any byte past the tables' used slots was written.
  bool Untouched(std::size_t from_slot) const;

 private:
  std::size_t name_slot_, value_slot_, capacity_;
  std::vector<char> names_, values_;
  TInstallerCallRecord record_{};
};

}  // namespace ovsetup::testing
