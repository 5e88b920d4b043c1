// The loaded library: the platform and the state that live from load to
// unload, and how an entry point runs an export's body on them. The entry
// points themselves are spread over the umain*.cpp files, one per subsystem,
// all compiled into the shared library.
#pragma once

#include <cstdint>

#include "installer/call_record.h"
#include "installer/uSetupCommon.h"

namespace ovsetup::installer {

platform::Platform& ModulePlatform();
ModuleState& ModuleStateOf();

// RunExport on the module's platform and state.
std::int32_t RunModuleExport(TInstallerCallRecord* record, const ExportShape& shape,
                             std::int32_t (*body)(ExportContext&));

}  // namespace ovsetup::installer
