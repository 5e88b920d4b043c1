// The installer's call record, through which every export reads and writes
// installer variables. Owned by the installer: the library never allocates
// or frees it, nor any buffer it points to.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

// Eleven machine words. In the 32-bit product this is the installer's 44-byte
// block; a 64-bit build keeps the same fields in the same order, each
// pointer-sized. The fields marked reserved belong to the installer and are
// never read or written.
struct TInstallerCallRecord {
  std::uintptr_t Reserved0;
  std::uintptr_t Reserved1;
  std::uintptr_t Reserved2;
  std::uintptr_t NameSlotSize;   // bytes in one slot of the name table
  std::uintptr_t ValueSlotSize;  // bytes in one slot of the value table
  std::intptr_t VariableCount;   // variables held in the two tables
  char* NameTable;               // first byte of the name table
  char* ValueTable;              // first byte of the value table
  std::uintptr_t Reserved8;
  std::uintptr_t Reserved9;
  const char* ParameterText;     // NUL-terminated text given with the call
};
}

// The record carries no capacity for its tables. What an installer and the
// library agree on instead: at every call the tables have room for this many
// variables beyond VariableCount, and no export appends more than this many
// in one call (GetBranding, the one export that could, sets up to it and
// logs what it left out).
namespace ovsetup::installer {
inline constexpr std::size_t kNewVariablesPerCall = 64;
}  // namespace ovsetup::installer

static_assert(sizeof(TInstallerCallRecord) == 11 * sizeof(void*));
static_assert(offsetof(TInstallerCallRecord, NameSlotSize) == 3 * sizeof(void*));
static_assert(offsetof(TInstallerCallRecord, VariableCount) == 5 * sizeof(void*));
static_assert(offsetof(TInstallerCallRecord, NameTable) == 6 * sizeof(void*));
static_assert(offsetof(TInstallerCallRecord, ParameterText) == 10 * sizeof(void*));
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(TInstallerCallRecord) == 44, "the installer's record is 44 bytes");
static_assert(offsetof(TInstallerCallRecord, NameSlotSize) == 12);
static_assert(offsetof(TInstallerCallRecord, ValueSlotSize) == 16);
static_assert(offsetof(TInstallerCallRecord, VariableCount) == 20);
static_assert(offsetof(TInstallerCallRecord, NameTable) == 24);
static_assert(offsetof(TInstallerCallRecord, ValueTable) == 28);
static_assert(offsetof(TInstallerCallRecord, ParameterText) == 40);
#endif
