// The platform handed to the library's code: one object bundling every
// Windows facility the subsystems use. Nothing above this layer calls the
// operating system directly.
#pragma once

#include <string>

#include "platform/account_rights.h"
#include "platform/accounts.h"
#include "platform/clock.h"
#include "platform/com.h"
#include "platform/command_line.h"
#include "platform/debug_output.h"
#include "platform/dialogs.h"
#include "platform/file_versions.h"
#include "platform/files.h"
#include "platform/internet.h"
#include "platform/inventory.h"
#include "platform/locale.h"
#include "platform/memory.h"
#include "platform/message_box.h"
#include "platform/modules.h"
#include "platform/network_management.h"
#include "platform/privileges.h"
#include "platform/processes.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/resource_files.h"
#include "platform/resources.h"
#include "platform/security.h"
#include "platform/services.h"
#include "platform/shell.h"
#include "platform/system.h"
#include "platform/threads.h"
#include "platform/trust.h"
#include "platform/version_info.h"
#include "platform/windowing.h"
#include "platform/winsock.h"

namespace ovsetup::platform {

class Platform {
 public:
  virtual ~Platform() = default;

  virtual DebugOutput& Debug() = 0;
  virtual MessageBoxes& Boxes() = 0;
  virtual VersionInfo& Version() = 0;
  virtual Registry& Reg() = 0;
  virtual ComRuntime& Com() = 0;
  virtual Files& Fs() = 0;
  virtual Locale& Loc() = 0;
  virtual Profiles& Ini() = 0;
  virtual Shell& Sh() = 0;
  virtual Internet& Net() = 0;
  virtual Threads& Thr() = 0;
  virtual Clock& Time() = 0;
  virtual Accounts& Acct() = 0;
  virtual Winsock& Sock() = 0;
  virtual Memory& Mem() = 0;
  virtual Resources& Res() = 0;
  virtual Modules& Mod() = 0;
  virtual Processes& Proc() = 0;
  virtual Services& Svc() = 0;
  virtual Windowing& Wnd() = 0;
  virtual Privileges& Priv() = 0;
  virtual System& Sys() = 0;
  virtual CommandLine& Cmd() = 0;
  virtual ResourceFiles& ResFiles() = 0;
  virtual FileVersions& FileVer() = 0;
  virtual Trust& Wintrust() = 0;
  virtual Dialogs& Dlg() = 0;
  virtual Inventory& Inv() = 0;
  virtual NetworkManagement& NetApi() = 0;
  virtual AccountRights& Lsa() = 0;
  virtual SecuritySupport& Sspi() = 0;

  // Brackets one export call. A backend whose state lives outside the
  // process (the simulated machine) loads it here; returns false with a
  // message when it cannot, and the export then does no work.
  [[nodiscard]] virtual bool BeginCall(std::string* error) = 0;
  // Ends the call; saves what the call changed. Returns false with a
  // message when the changes could not be kept.
  [[nodiscard]] virtual bool EndCall(std::string* error) = 0;
};

}  // namespace ovsetup::platform
