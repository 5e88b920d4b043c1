#include "platform/win32/security.h"

namespace ovsetup::platform::win32 {

WinError Win32SecuritySupport::LoadSecurityLibrary(std::string_view, ModuleHandle*) {
  return kErrorModNotFound;
}

SecurityFunctionTable* Win32SecuritySupport::InitSecurityInterface(ModuleHandle,
                                                                   WinError* error) {
  *error = kErrorProcNotFound;
  return nullptr;
}

WinError Win32SecuritySupport::FreeSecurityLibrary(ModuleHandle) { return kErrorInvalidHandle; }

}  // namespace ovsetup::platform::win32
