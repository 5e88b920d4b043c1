#include "platform/host/dialogs.h"

#include "platform/host/host_platform.h"

namespace ovsetup::platform::host {

WinError HostDialogs::ShowModal(Form& form, FormEvents& events, int* modal_result) {
  (void)owner_;
  events.OnShow(form);
  form.modal_result = kMrCancel;
  events.OnClose(form);
  *modal_result = form.modal_result;
  return kErrorSuccess;
}

}  // namespace ovsetup::platform::host
