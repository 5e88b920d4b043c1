#include "host/variables.h"

#include <cctype>
#include <cstring>
#include <string_view>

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

bool VariableTable::Check(const std::string& name, const std::string& value,
                          std::string* error) const {
  if (name.size() + 3 > name_slot_size_) {
    *error = "the name " + name + " does not fit a name slot of " +
             std::to_string(name_slot_size_) +
             " bytes (with its two % signs and the NUL; see --name-slot)";
    return false;
  }
  // The value is never quoted: it may be a password.
  if (value.find('\0') != std::string::npos) {
    *error = "the value of " + name + " holds a NUL character, which would end it early";
    return false;
  }
  if (value.size() + 1 > value_slot_size_) {
    *error = "the value of " + name + " is longer than the " +
             std::to_string(value_slot_size_ - 1) + " bytes its slot holds (see --value-slot)";
    return false;
  }
  return true;
}

bool VariableTable::Assign(const std::string& name, const std::string& value,
                           std::string* error) {
  if (!Check(name, value, error)) return false;
  Set(name, value);
  return true;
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
      values_(capacity_ * table.value_slot_size(), '\0'),
      given_(table.name_slot_size(), table.value_slot_size()) {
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
  // What the slots hold, which is what the export can change: a variable
  // the slots cut is not one the export set.
  std::string ignored;
  (void)ReadBack(&given_, &ignored);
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

bool IsSecretName(const std::string& name) {
  static constexpr std::string_view kWord = "PASSWORD";
  for (std::size_t i = 0; i + kWord.size() <= name.size(); ++i) {
    std::size_t j = 0;
    while (j < kWord.size() &&
           std::toupper(static_cast<unsigned char>(name[i + j])) == kWord[j]) {
      ++j;
    }
    if (j == kWord.size()) return true;
  }
  return false;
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
