// The body of StopService2, run by its entry point
// (installer/umain_winsvc.cpp).
#pragma once

#include <cstdint>

#include "installer/uSetupCommon.h"

namespace ovsetup::winsvc {

// StopService2: "ParameterText" names the service and its executable; -1
// once the stop was tried, 0 when it could not be. The debug output alone.
inline constexpr installer::ExportShape kStopService2Shape{
    "Error in StopService - ", 0, installer::FailureReport::kDebugOnly, false};
std::int32_t StopService2Body(installer::ExportContext& ctx);

}  // namespace ovsetup::winsvc
