// The security support provider interface of Windows: the library loaded by
// LoadLibraryA, its SecurityFunctionTableA wrapped as the platform's table.
#pragma once

#include <map>
#include <memory>

#include "platform/security.h"

namespace ovsetup::platform::win32 {

class Win32SecuritySupport final : public SecuritySupport {
 public:
  Win32SecuritySupport();
  ~Win32SecuritySupport() override;
  Win32SecuritySupport(const Win32SecuritySupport&) = delete;
  Win32SecuritySupport& operator=(const Win32SecuritySupport&) = delete;

  WinError LoadSecurityLibrary(std::string_view name, ModuleHandle* module) override;
  SecurityFunctionTable* InitSecurityInterface(ModuleHandle module, WinError* error) override;
  WinError FreeSecurityLibrary(ModuleHandle module) override;

 private:
  // One wrapped table per loaded library, dropped when its last load is
  // freed: the table it calls through is the library's own.
  struct Loaded {
    int loads = 0;
    std::unique_ptr<SecurityFunctionTable> table;
  };
  std::map<ModuleHandle, Loaded> loaded_;
};

}  // namespace ovsetup::platform::win32
