// Forms as real windows, written with the Windows API: standard controls,
// a report-style list view drawn through custom drawing, and the system's
// web browser control.
#pragma once

#include "platform/dialogs.h"

namespace ovsetup::platform::win32 {

// A form runs on the calling thread, the installer's window disabled
// meanwhile. A handler that throws closes the form with kMrCancel, without
// OnClose, and its exception comes out of ShowModal once the window is
// gone: it never unwinds through the system's code.
class Win32Dialogs final : public Dialogs {
 public:
  WinError ShowModal(Form& form, FormEvents& events, int* modal_result) override;
  void ProcessMessages() override;
};

}  // namespace ovsetup::platform::win32
