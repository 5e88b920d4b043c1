// A library standing in for the product where ovsetup-host is tested on
// what an export writes: its login export writes an account and passwords,
// as the product's will, so the host's output can be checked for them.
#include <cstring>
#include <string>

#include "installer/export.h"

namespace {

// Replaces or appends a variable as the installer's routine does; the host
// gives every call room to append.
void Set(TInstallerCallRecord* record, const char* name, const char* value) {
  const std::string key = std::string("%") + name + "%";
  std::intptr_t i = 0;
  while (i < record->VariableCount &&
         std::strcmp(record->NameTable + i * record->NameSlotSize, key.c_str()) != 0) {
    ++i;
  }
  if (i == record->VariableCount) {
    std::strcpy(record->NameTable + i * record->NameSlotSize, key.c_str());
    ++record->VariableCount;
  }
  std::strcpy(record->ValueTable + i * record->ValueSlotSize, value);
}

}  // namespace

OVSETUP_EXPORT std::int32_t OVSETUP_STDCALL GetDeployerLoginDetails(TInstallerCallRecord* record) {
  Set(record, "USERNAME", "svc-deployer");
  Set(record, "PASSWORD", "d3ployer-secret");
  Set(record, "ProxyPassword", "pr0xy-secret");
  Set(record, "LOCALSYSACC", "0");
  return -1;
}
