#include "host/variables.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <new>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace ovsetup::hostapp {

VariableTable::VariableTable(const VariableTable& other)
    : name_slot_size_(other.name_slot_size_),
      value_slot_size_(other.value_slot_size_),
      variables_(other.variables_),
      index_(other.index_) {}

VariableTable& VariableTable::operator=(const VariableTable& other) {
  if (this != &other) {
    name_slot_size_ = other.name_slot_size_;
    value_slot_size_ = other.value_slot_size_;
    variables_ = other.variables_;
    index_ = other.index_;
    MarkAllStale();
  }
  return *this;
}

VariableTable::VariableTable(VariableTable&& other) noexcept
    : name_slot_size_(other.name_slot_size_),
      value_slot_size_(other.value_slot_size_),
      variables_(std::move(other.variables_)),
      index_(std::move(other.index_)) {
  other.variables_.clear();
  other.index_.clear();
  other.MarkAllStale();
}

VariableTable& VariableTable::operator=(VariableTable&& other) noexcept {
  if (this != &other) {
    name_slot_size_ = other.name_slot_size_;
    value_slot_size_ = other.value_slot_size_;
    variables_ = std::move(other.variables_);
    index_ = std::move(other.index_);
    MarkAllStale();
    other.variables_.clear();
    other.index_.clear();
    other.MarkAllStale();
  }
  return *this;
}

void VariableTable::MarkStale(std::size_t position) {
  if (all_stale_) return;
  if (is_stale_.size() <= position) is_stale_.resize(variables_.size(), false);
  if (!is_stale_[position]) {
    is_stale_[position] = true;
    stale_.push_back(position);
  }
}

void VariableTable::MarkAllStale() {
  all_stale_ = true;
  stale_.clear();
  is_stale_.clear();
}

void VariableTable::Set(const std::string& name, const std::string& value) {
  if (auto it = index_.find(name); it != index_.end()) {
    variables_[it->second].value = value;
    MarkStale(it->second);
    return;
  }
  index_.emplace(name, variables_.size());
  variables_.push_back({name, value});
  MarkStale(variables_.size() - 1);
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
  auto it = index_.find(name);
  return it == index_.end() ? nullptr : &variables_[it->second].value;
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

// Whether a name slot holds "%NAME%" whole, as the host writes it.
bool NameSlotHolds(const char* slot, std::size_t size, std::string_view name) {
  return name.size() + 2 <= size && slot[0] == '%' &&
         std::memcmp(slot + 1, name.data(), name.size()) == 0 && slot[name.size() + 1] == '%' &&
         (name.size() + 2 == size || slot[name.size() + 2] == '\0');
}

// The variable name in a name slot: "%NAME%" without its percent signs.
std::string SlotName(const char* slot, std::size_t size) {
  std::string name = Take(slot, size);
  if (name.size() >= 2 && name.front() == '%' && name.back() == '%') {
    name = name.substr(1, name.size() - 2);
  }
  return name;
}

}  // namespace

namespace {

// Bytes a slot holds up to its NUL and with it (all of it without one).
std::size_t SlotBytes(const char* slot, std::size_t size) {
  const void* nul = std::memchr(slot, '\0', size);
  return nul == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(nul) - slot) + 1;
}

// How many slots ahead reading back asks for.
constexpr std::size_t kAhead = 16;

#if defined(__linux__)
// The huge page of x86-64 and of most other Linux systems; where pages are
// larger still, the memory is only aligned less than it could be.
constexpr std::size_t kHugePage = 2u << 20;
#endif

}  // namespace

SlotMemory::~SlotMemory() { std::free(data_); }

void SlotMemory::Grow(std::size_t size) {
  if (size <= size_) return;
#if defined(__linux__)
  // Whole huge pages, aligned to them, so the kernel can back every part
  // of the tables with one.
  const std::size_t bytes = (size + kHugePage - 1) / kHugePage * kHugePage;
  auto* grown = static_cast<char*>(std::aligned_alloc(kHugePage, bytes));
  if (grown != nullptr) (void)::madvise(grown, bytes, MADV_HUGEPAGE);  // a hint only
#else
  const std::size_t bytes = size;
  auto* grown = static_cast<char*>(std::malloc(bytes));
#endif
  if (grown == nullptr) throw std::bad_alloc();
  if (size_ != 0) std::memcpy(grown, data_, size_);
  std::memset(grown + size_, 0, bytes - size_);
  std::free(data_);
  data_ = grown;
  size_ = bytes;
}

void RecordTables::Write(std::size_t i, const Variable& v) {
  char* name = NameSlot(i);
  const std::size_t ns = name_slot_size_;
  // "%NAME%" cut to the slot, without building the string.
  std::size_t at = 0;
  if (at + 1 < ns) name[at++] = '%';
  const std::size_t length = std::min(v.name.size(), ns - 1 - at);
  std::memcpy(name + at, v.name.data(), length);
  at += length;
  if (at + 1 < ns) name[at++] = '%';
  name[at] = '\0';
  Put(ValueSlot(i), value_slot_size_, v.value);
}

TInstallerCallRecord* RecordTables::Prepare(VariableTable* table, const std::string* parameter) {
  const std::size_t n = table->variables_.size();
  room_ = n + headroom_;
  if (room_ > slots_) {
    // Grown by half again at least, so a table growing by a few variables
    // a call is not copied at every call.
    slots_ = std::max(room_, slots_ + slots_ / 2);
    names_.Grow(slots_ * name_slot_size_);
    values_.Grow(slots_ * value_slot_size_);
  }
  bool cut = false;
  auto write = [&](std::size_t i) {
    const Variable& v = table->variables_[i];
    Write(i, v);
    cut = cut || v.name.size() + 3 > name_slot_size_ || v.value.size() + 1 > value_slot_size_;
  };
  if (table->all_stale_) {
    for (std::size_t i = 0; i < n; ++i) write(i);
    RememberAll(n);
  } else {
    // Only appended to since the last call: new positions are all stale.
    if (saved_.size() < n) saved_.resize(n);
    for (std::size_t i : table->stale_) {
      write(i);
      Remember(i);
    }
    CompactSaved();
  }
  table->all_stale_ = false;
  table->stale_.clear();
  table->is_stale_.clear();
  if (cut) {
    // What the export is given is what the slots hold (the call still
    // gets all n slots; reading back sorts out names the cut made alike).
    *table = ReadAll(n);
    table->all_stale_ = false;
  }
  // A slot a former call appended to and that is headroom now: cleared,
  // as a new slot would be.
  for (std::size_t i = n; i < std::min(written_end_, room_); ++i) {
    NameSlot(i)[0] = '\0';
    ValueSlot(i)[0] = '\0';
  }
  written_end_ = n;

  record_ = TInstallerCallRecord{};
  record_.NameSlotSize = name_slot_size_;
  record_.ValueSlotSize = value_slot_size_;
  record_.VariableCount = static_cast<std::intptr_t>(n);
  record_.NameTable = names_.data();
  record_.ValueTable = values_.data();
  if (parameter != nullptr) {
    parameter_ = *parameter;
    record_.ParameterText = parameter_.c_str();
  }
  return &record_;
}

void RecordTables::Remember(std::size_t i) {
  Saved& saved = saved_[i];
  saved_stale_ += saved.name_bytes + saved.value_bytes;
  saved.at = saved_text_.size();
  saved.name_bytes = SlotBytes(NameSlot(i), name_slot_size_);
  saved.value_bytes = SlotBytes(ValueSlot(i), value_slot_size_);
  saved_text_.append(NameSlot(i), saved.name_bytes);
  saved_text_.append(ValueSlot(i), saved.value_bytes);
}

void RecordTables::RememberAll(std::size_t count) {
  saved_.assign(count, Saved{});
  saved_text_.clear();
  saved_stale_ = 0;
  for (std::size_t i = 0; i < count; ++i) Remember(i);
}

void RecordTables::CompactSaved() {
  if (saved_stale_ <= saved_text_.size() / 2) return;
  std::string text;
  text.reserve(saved_text_.size() - saved_stale_);
  for (Saved& saved : saved_) {
    const std::size_t at = text.size();
    text.append(saved_text_, saved.at, saved.name_bytes + saved.value_bytes);
    saved.at = at;
  }
  saved_text_ = std::move(text);
  saved_stale_ = 0;
}

VariableTable RecordTables::ReadAll(std::size_t count) {
  VariableTable result(name_slot_size_, value_slot_size_);
  for (std::size_t i = 0; i < count; ++i) {
    std::string name = SlotName(NameSlot(i), name_slot_size_);
    // Two slots with one name: the installer reads the first, so keep it.
    if (result.Find(name) == nullptr) result.Set(name, Take(ValueSlot(i), value_slot_size_));
  }
  return result;
}

bool RecordTables::ReadBack(VariableTable* table, std::vector<Variable>* changes,
                            std::string* error) {
  const std::intptr_t left = record_.VariableCount;
  if (left < 0 || static_cast<std::size_t>(left) > room_) {
    *error = "the call left a variable count of " + std::to_string(left) +
             " in tables with room for " + std::to_string(room_);
    // Whatever it wrote is not the table's: every slot is written again.
    table->MarkAllStale();
    written_end_ = std::max(written_end_, room_);
    return false;
  }
  const std::size_t count = static_cast<std::size_t>(left);
  written_end_ = std::max(written_end_, count);
  const std::size_t n = table->variables_.size();
  const std::size_t ns = name_slot_size_;
  const std::size_t vs = value_slot_size_;

  // The usual call keeps every name where it was and appends new ones:
  // found by comparing each slot with what it held, before anything is
  // changed.
  bool usual = count >= n && saved_.size() >= n;
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; usual && i < n; ++i) {
#if defined(__GNUC__)
    // Every value slot's first bytes share one offset in their page, so few
    // of them stay in any cache from one call to the next: asked for well
    // ahead, their misses overlap instead of following one another.
    if (i + kAhead < n) {
      __builtin_prefetch(ValueSlot(i + kAhead));
      __builtin_prefetch(NameSlot(i + kAhead));
    }
#endif
    const Saved& saved = saved_[i];
    const char* held = saved_text_.data() + saved.at;
    if (std::memcmp(NameSlot(i), held, saved.name_bytes) != 0) {
      usual = false;
    } else if (std::memcmp(ValueSlot(i), held + saved.name_bytes, saved.value_bytes) != 0) {
      changed.push_back(i);
    }
  }
  std::vector<Variable> added;
  if (usual && count > n) {
    std::unordered_set<std::string> names;
    for (std::size_t i = n; usual && i < count; ++i) {
      std::string name = SlotName(NameSlot(i), ns);
      usual = NameSlotHolds(NameSlot(i), ns, name) && table->Find(name) == nullptr &&
              names.insert(name).second;
      if (usual) added.push_back({std::move(name), Take(ValueSlot(i), vs)});
    }
  }
  if (usual) {
    for (std::size_t i : changed) {
      table->variables_[i].value = Take(ValueSlot(i), vs);
      changes->push_back(table->variables_[i]);
      Remember(i);
    }
    saved_.resize(count);
    for (Variable& v : added) {
      Remember(table->variables_.size());
      table->index_.emplace(v.name, table->variables_.size());
      table->variables_.push_back(v);
      changes->push_back(std::move(v));
    }
    CompactSaved();
    return true;
  }

  VariableTable result = ReadAll(count);
  for (const Variable& v : result.All()) {
    const std::string* old = table->Find(v.name);
    if (old == nullptr || *old != v.value) changes->push_back(v);
  }
  *table = std::move(result);  // its slots are written again at the next call
  return true;
}

CallTables::CallTables(const VariableTable& table, std::size_t headroom,
                       const std::string* parameter)
    : given_(table), tables_(table.name_slot_size(), table.value_slot_size(), headroom) {
  record_ = tables_.Prepare(&given_, parameter);
}

bool CallTables::ReadBack(VariableTable* table, std::string* error) {
  VariableTable result = given_;
  std::vector<Variable> ignored;
  if (!tables_.ReadBack(&result, &ignored, error)) return false;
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
