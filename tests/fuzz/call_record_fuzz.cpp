// The call record's variable routines over records built from the input:
// slot sizes, slots the installer filled (with or without their NULs) and a
// run of sets and gets. After a set, a get of the same name gives the value
// cut to its slot; a set changes one value slot (and, when it appends, the
// name slot and the count) and nothing else; a get changes nothing. Each
// table is its own heap block of exactly the record's size, so a write past
// it is caught by AddressSanitizer.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "installer/uWise.h"

namespace {

using ovsetup::installer::GetInstallerVariable;
using ovsetup::installer::kMaxVariableNameLength;
using ovsetup::installer::SetInstallerVariable;

constexpr char kFill = '\x5A';  // what slots nobody wrote hold

[[noreturn]] void Fault(const char* what, const std::string& name) {
  std::fprintf(stderr, "call record: %s (a name of %zu bytes%s)\n", what, name.size(),
               name.find('\0') != std::string::npos ? ", with a NUL" : "");
  std::abort();
}

struct Tables {
  std::size_t name_slot, value_slot, capacity;
  std::unique_ptr<char[]> names, values;

  Tables(std::size_t ns, std::size_t vs, std::size_t cap)
      : name_slot(ns),
        value_slot(vs),
        capacity(cap),
        names(new char[ns * cap]),
        values(new char[vs * cap]) {
    std::memset(names.get(), kFill, ns * cap);
    std::memset(values.get(), kFill, vs * cap);
  }
  std::string Names() const { return std::string(names.get(), name_slot * capacity); }
  std::string Values() const { return std::string(values.get(), value_slot * capacity); }
};

// A slot's text: up to its NUL, or the whole slot when it has none.
std::string SlotText(const char* slot, std::size_t size) {
  return std::string(slot, strnlen(slot, size));
}

// Which slots differ between two copies of a table.
std::vector<std::size_t> ChangedSlots(const std::string& before, const std::string& after,
                                      std::size_t slot) {
  std::vector<std::size_t> changed;
  for (std::size_t i = 0; i < before.size(); i += slot) {
    if (before.compare(i, slot, after, i, slot) != 0) changed.push_back(i / slot);
  }
  return changed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const auto name_slot = in.ConsumeIntegralInRange<std::size_t>(1, 300);
  const auto value_slot = in.ConsumeIntegralInRange<std::size_t>(1, 300);
  const auto filled = in.ConsumeIntegralInRange<std::size_t>(0, 6);
  const auto operations = in.ConsumeIntegralInRange<std::size_t>(1, 8);
  // Room for every operation to append.
  Tables t(name_slot, value_slot, filled + operations);

  TInstallerCallRecord record{};
  record.NameSlotSize = name_slot;
  record.ValueSlotSize = value_slot;
  record.NameTable = t.names.get();
  record.ValueTable = t.values.get();
  std::vector<std::string> names;  // names an installer would have given
  for (std::size_t i = 0; i < filled; ++i) {
    // Slots as the installer left them: usually "%NAME%" and a value, but
    // a slot may also be full to its last byte with no NUL.
    std::string name = in.ConsumeRandomLengthString(name_slot + 4);
    const bool wrap = in.ConsumeBool();
    if (wrap) name = "%" + name + "%";
    std::string value = in.ConsumeRandomLengthString(value_slot + 4);
    std::memcpy(t.names.get() + i * name_slot, name.c_str(), std::min(name.size() + 1, name_slot));
    std::memcpy(t.values.get() + i * value_slot, value.c_str(),
                std::min(value.size() + 1, value_slot));
    if (wrap) names.push_back(name.substr(1, name.size() - 2));
  }
  record.VariableCount = static_cast<std::intptr_t>(filled);

  for (std::size_t op = 0; op < operations && in.remaining_bytes() > 0; ++op) {
    std::string name = in.ConsumeBool() && !names.empty()
                           ? names[in.ConsumeIntegralInRange<std::size_t>(0, names.size() - 1)]
                           : in.ConsumeRandomLengthString(260);
    const std::string names_before = t.Names(), values_before = t.Values();
    const std::intptr_t count_before = record.VariableCount;

    if (in.ConsumeBool()) {
      (void)GetInstallerVariable(&record, name);
      if (t.Names() != names_before || t.Values() != values_before ||
          record.VariableCount != count_before) {
        Fault("a get changed the record", name);
      }
      continue;
    }

    const std::string value = in.ConsumeRandomLengthString(value_slot + 8);
    SetInstallerVariable(&record, name, value);
    const std::string names_after = t.Names(), values_after = t.Values();
    const auto changed_names = ChangedSlots(names_before, names_after, name_slot);
    const auto changed_values = ChangedSlots(values_before, values_after, value_slot);
    if (changed_values.size() > 1) Fault("a set changed more than one value", name);

    if (record.VariableCount == count_before + 1) {
      // Appended: the name slot of the old count holds the key.
      const auto index = static_cast<std::size_t>(count_before);
      if (changed_names.size() != 1 || changed_names[0] != index) {
        Fault("an append changed another name slot", name);
      }
      if (SlotText(t.names.get() + index * name_slot, name_slot) != "%" + name + "%") {
        Fault("an appended name slot does not hold the key", name);
      }
      if (!changed_values.empty() && changed_values[0] != index) {
        Fault("an append wrote another variable's value", name);
      }
      names.push_back(name);
    } else if (record.VariableCount != count_before) {
      Fault("a set changed the count by more than an append", name);
    } else if (!changed_names.empty()) {
      Fault("a set that did not append changed a name slot", name);
    }

    // A name past the key buffer, or holding a NUL (a slot would hold it
    // cut), is never stored.
    const std::string key = "%" + name + "%";
    const bool storable =
        name.size() <= kMaxVariableNameLength && name.find('\0') == std::string::npos;
    const bool appended = record.VariableCount == count_before + 1;
    if (!storable && (appended || !changed_values.empty())) Fault("a set stored a bad name", name);
    if (!storable) continue;
    if (!appended && changed_values.empty()) {
      // Nothing written: then the name was not there and its key does not
      // fit a slot, or the value it holds is already the one set.
      const std::string read = GetInstallerVariable(&record, name);
      std::string cut = value.substr(0, std::min(value.size(), value_slot - 1));
      cut = cut.substr(0, cut.find('\0'));
      if (read != cut && key.size() + 1 <= name_slot) Fault("a set of a name that fits was lost", name);
      continue;
    }
    std::string cut = value.substr(0, std::min(value.size(), value_slot - 1));
    cut = cut.substr(0, cut.find('\0'));
    const std::string read = GetInstallerVariable(&record, name);
    if (read != cut) {
      std::fprintf(stderr, "set %zu bytes into a %zu-byte slot, got %zu back (expected %zu)\n",
                   value.size(), value_slot, read.size(), cut.size());
      Fault("a get after a set does not give the value cut to its slot", name);
    }
  }
  return 0;
}
