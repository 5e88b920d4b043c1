#include "installer/uWise.h"

#include <cstring>
#include <optional>

namespace ovsetup::installer {
namespace {

bool Usable(const TInstallerCallRecord* record) {
  return record != nullptr && record->NameTable != nullptr && record->ValueTable != nullptr &&
         record->VariableCount >= 0 && record->NameSlotSize > 0 && record->ValueSlotSize > 0;
}

// A name holding a NUL has no key: a slot would hold it cut at the NUL, an
// entry that no get finds and that each set would append again.
std::optional<std::string> BuildKey(std::string_view name) {
  if (name.size() > kMaxVariableNameLength || name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string key;
  key.reserve(name.size() + 2);
  key.push_back('%');
  key.append(name);
  key.push_back('%');
  return key;
}

// Length of the NUL-terminated text in a slot, never reading past it.
std::size_t SlotLength(const char* slot, std::size_t slot_size) {
  const void* nul = std::memchr(slot, '\0', slot_size);
  return nul == nullptr ? slot_size : static_cast<std::size_t>(static_cast<const char*>(nul) - slot);
}

// The index of the first name slot holding `key`, or -1.
std::intptr_t FindSlot(const TInstallerCallRecord* record, const std::string& key) {
  const std::size_t slot_size = record->NameSlotSize;
  for (std::intptr_t i = 0; i < record->VariableCount; ++i) {
    const char* slot = record->NameTable + static_cast<std::size_t>(i) * slot_size;
    if (SlotLength(slot, slot_size) == key.size() &&
        std::memcmp(slot, key.data(), key.size()) == 0) {
      return i;
    }
  }
  return -1;
}

void WriteSlot(char* slot, std::size_t slot_size, std::string_view text) {
  const std::size_t length = std::min(text.size(), slot_size - 1);
  std::memcpy(slot, text.data(), length);
  slot[length] = '\0';
}

}  // namespace

std::string GetInstallerVariable(const TInstallerCallRecord* record, std::string_view name) {
  if (!Usable(record)) return {};
  auto key = BuildKey(name);
  if (!key) return {};
  const std::intptr_t index = FindSlot(record, *key);
  if (index < 0) return {};
  const char* slot = record->ValueTable + static_cast<std::size_t>(index) * record->ValueSlotSize;
  return std::string(slot, SlotLength(slot, record->ValueSlotSize));
}

SetOutcome SetInstallerVariable(TInstallerCallRecord* record, std::string_view name,
                                std::string_view value, bool may_append) {
  if (!Usable(record)) return SetOutcome::kRefused;
  auto key = BuildKey(name);
  if (!key) return SetOutcome::kRefused;
  const std::intptr_t found = FindSlot(record, *key);
  if (found >= 0) {
    WriteSlot(record->ValueTable + static_cast<std::size_t>(found) * record->ValueSlotSize,
              record->ValueSlotSize, value);
    return SetOutcome::kReplaced;
  }
  if (key->size() + 1 > record->NameSlotSize) return SetOutcome::kRefused;
  if (!may_append) return SetOutcome::kNoRoom;
  const auto index = static_cast<std::size_t>(record->VariableCount);
  WriteSlot(record->NameTable + index * record->NameSlotSize, record->NameSlotSize, *key);
  WriteSlot(record->ValueTable + index * record->ValueSlotSize, record->ValueSlotSize, value);
  record->VariableCount += 1;
  return SetOutcome::kAppended;
}

}  // namespace ovsetup::installer
