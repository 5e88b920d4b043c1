#include "host/variables.h"

#include <cstring>

namespace ovsetup::hostapp {

void VariableTable::Set(const std::string& name, const std::string& value) {
  for (Variable& v : variables_) {
    if (v.name == name) {
      v.value = value;
      return;
    }
  }
  variables_.push_back({name, value});
}

const std::string* VariableTable::Find(const std::string& name) const {
  for (const Variable& v : variables_) {
    if (v.name == name) return &v.value;
  }
  return nullptr;
}

namespace {

void Put(char* slot, std::size_t size, const std::string& text) {
  const std::size_t length = std::min(text.size(), size - 1);
  std::memcpy(slot, text.data(), length);
  slot[length] = '\0';
}

std::string Take(const char* slot, std::size_t size) {
  const void* nul = std::memchr(slot, '\0', size);
  const std::size_t length =
      nul == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(nul) - slot);
  return std::string(slot, length);
}

}  // namespace

CallTables::CallTables(const VariableTable& table, std::size_t headroom,
                       const std::string* parameter)
    : capacity_(table.All().size() + headroom),
      names_(capacity_ * table.name_slot_size(), '\0'),
      values_(capacity_ * table.value_slot_size(), '\0') {
  const std::size_t ns = table.name_slot_size();
  const std::size_t vs = table.value_slot_size();
  std::size_t i = 0;
  for (const Variable& v : table.All()) {
    Put(&names_[i * ns], ns, "%" + v.name + "%");
    Put(&values_[i * vs], vs, v.value);
    ++i;
  }
  record_.NameSlotSize = ns;
  record_.ValueSlotSize = vs;
  record_.VariableCount = static_cast<std::intptr_t>(table.All().size());
  record_.NameTable = names_.data();
  record_.ValueTable = values_.data();
  if (parameter != nullptr) {
    parameter_ = *parameter;
    record_.ParameterText = parameter_.c_str();
  }
}

bool CallTables::ReadBack(VariableTable* table, std::string* error) const {
  if (record_.VariableCount < 0 || static_cast<std::size_t>(record_.VariableCount) > capacity_) {
    *error = "the call left a variable count of " + std::to_string(record_.VariableCount) +
             " in tables with room for " + std::to_string(capacity_);
    return false;
  }
  VariableTable result(table->name_slot_size(), table->value_slot_size());
  const std::size_t ns = table->name_slot_size();
  const std::size_t vs = table->value_slot_size();
  for (std::size_t i = 0; i < static_cast<std::size_t>(record_.VariableCount); ++i) {
    std::string key = Take(&names_[i * ns], ns);
    std::string name = key;
    if (name.size() >= 2 && name.front() == '%' && name.back() == '%') {
      name = name.substr(1, name.size() - 2);
    }
    // Two slots with one name: the installer reads the first, so keep it.
    if (result.Find(name) == nullptr) result.Set(name, Take(&values_[i * vs], vs));
  }
  *table = std::move(result);
  return true;
}

std::vector<Variable> Changes(const VariableTable& before, const VariableTable& after) {
  std::vector<Variable> changes;
  for (const Variable& v : after.All()) {
    const std::string* old = before.Find(v.name);
    if (old == nullptr || *old != v.value) changes.push_back(v);
  }
  return changes;
}

}  // namespace ovsetup::hostapp
