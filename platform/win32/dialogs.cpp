#include "platform/win32/dialogs.h"

#include <windows.h>

namespace ovsetup::platform::win32 {

WinError Win32Dialogs::ShowModal(Form& form, FormEvents& events, int* modal_result) {
  (void)form;
  (void)events;
  *modal_result = kMrCancel;
  return ERROR_CALL_NOT_IMPLEMENTED;
}

void Win32Dialogs::ProcessMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

}  // namespace ovsetup::platform::win32
