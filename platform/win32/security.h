// The security support provider interface of Windows: the library loaded by
// LoadLibraryA, its SecurityFunctionTableA wrapped as the platform's table.
#pragma once

#include "platform/security.h"

namespace ovsetup::platform::win32 {

class Win32SecuritySupport final : public SecuritySupport {
 public:
  WinError LoadSecurityLibrary(std::string_view name, ModuleHandle* module) override;
  SecurityFunctionTable* InitSecurityInterface(ModuleHandle module, WinError* error) override;
  WinError FreeSecurityLibrary(ModuleHandle module) override;
};

}  // namespace ovsetup::platform::win32
