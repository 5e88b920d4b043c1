// A platform that hands every facility to another one. A test platform
// derives from it, names the platform it stands on in Inner(), and overrides
// only the facilities it scripts, so that a facility added to the platform
// is one line here rather than one in every test.
#pragma once

#include <string>

#include "platform/platform.h"

namespace ovsetup::testing {

class ForwardingPlatform : public platform::Platform {
 public:
  platform::DebugOutput& Debug() override { return Inner().Debug(); }
  platform::MessageBoxes& Boxes() override { return Inner().Boxes(); }
  platform::VersionInfo& Version() override { return Inner().Version(); }
  platform::Registry& Reg() override { return Inner().Reg(); }
  platform::ComRuntime& Com() override { return Inner().Com(); }
  platform::Files& Fs() override { return Inner().Fs(); }
  platform::Locale& Loc() override { return Inner().Loc(); }
  platform::Profiles& Ini() override { return Inner().Ini(); }
  platform::Shell& Sh() override { return Inner().Sh(); }
  platform::Internet& Net() override { return Inner().Net(); }
  platform::Threads& Thr() override { return Inner().Thr(); }
  platform::Clock& Time() override { return Inner().Time(); }
  platform::Accounts& Acct() override { return Inner().Acct(); }
  platform::Winsock& Sock() override { return Inner().Sock(); }
  platform::Memory& Mem() override { return Inner().Mem(); }
  platform::Resources& Res() override { return Inner().Res(); }
  platform::Modules& Mod() override { return Inner().Mod(); }
  platform::Processes& Proc() override { return Inner().Proc(); }
  platform::Services& Svc() override { return Inner().Svc(); }
  platform::Windowing& Wnd() override { return Inner().Wnd(); }
  platform::Privileges& Priv() override { return Inner().Priv(); }
  platform::System& Sys() override { return Inner().Sys(); }
  platform::CommandLine& Cmd() override { return Inner().Cmd(); }
  platform::ResourceFiles& ResFiles() override { return Inner().ResFiles(); }
  platform::FileVersions& FileVer() override { return Inner().FileVer(); }
  platform::Trust& Wintrust() override { return Inner().Wintrust(); }
  platform::Dialogs& Dlg() override { return Inner().Dlg(); }
  platform::Inventory& Inv() override { return Inner().Inv(); }
  platform::NetworkManagement& NetApi() override { return Inner().NetApi(); }
  platform::AccountRights& Lsa() override { return Inner().Lsa(); }
  platform::SecuritySupport& Sspi() override { return Inner().Sspi(); }
  bool BeginCall(std::string* error) override { return Inner().BeginCall(error); }
  bool EndCall(std::string* error) override { return Inner().EndCall(error); }

 protected:
  // The platform everything not overridden goes to.
  virtual platform::Platform& Inner() = 0;
};

}  // namespace ovsetup::testing
