// Forms on the simulated machine: shown through the loading program's form
// port (ovsetup-host prints them and takes the user's or the script's
// actions); without one, a form takes its cancel action so nothing waits.
#pragma once

#include "platform/dialogs.h"

namespace ovsetup::platform::host {

class HostPlatform;

class HostDialogs final : public Dialogs {
 public:
  explicit HostDialogs(HostPlatform& owner) : owner_(owner) {}
  WinError ShowModal(Form& form, FormEvents& events, int* modal_result) override;
  void ProcessMessages() override {}

 private:
  HostPlatform& owner_;
};

}  // namespace ovsetup::platform::host
