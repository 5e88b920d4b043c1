#include "lsp/fmBrowser.h"

#include "installer/failure.h"

namespace ovsetup::lsp {

TfrmBrowser::TfrmBrowser() {
  form_.name = "frmBrowser";
  form_.class_name = "TfrmBrowser";
}

void TfrmBrowser::SetCaption(std::string_view caption) { form_.caption = std::string(caption); }

void TfrmBrowser::Navigate(std::string_view) {}

int TfrmBrowser::ShowModal(platform::Platform& os) {
  int result = platform::kMrNone;
  const platform::WinError error = os.Dlg().ShowModal(form_, *this, &result);
  if (error != platform::kErrorSuccess) throw installer::OSFailure(error);
  return result;
}

bool TfrmBrowser::OnBeforeNavigate(platform::Form&, platform::Control&, const std::string&) {
  return true;
}

}  // namespace ovsetup::lsp
