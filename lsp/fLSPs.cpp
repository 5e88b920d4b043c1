#include "lsp/fLSPs.h"

#include "installer/failure.h"

namespace ovsetup::lsp {

TfrmLSPs::TfrmLSPs() {
  form_.name = "frmLSPs";
  form_.class_name = "TfrmLSPs";
}

void TfrmLSPs::SetCaption(std::string_view caption) { form_.caption = std::string(caption); }

void TfrmLSPs::AddLSP(std::string_view, std::string_view, std::string_view, std::string_view,
                      std::string_view) {}

void TfrmLSPs::ClearLSPs() {}

int TfrmLSPs::ShowModal(platform::Platform& os) {
  int result = platform::kMrNone;
  const platform::WinError error = os.Dlg().ShowModal(form_, *this, &result);
  if (error != platform::kErrorSuccess) throw installer::OSFailure(error);
  return result;
}

platform::Colour TfrmLSPs::ItemTextColour(const platform::Form&, const platform::Control&, int,
                                          bool) {
  return platform::kClDefault;
}

platform::Colour TfrmLSPs::SubItemTextColour(const platform::Form&, const platform::Control&,
                                             int, int) {
  return platform::kClDefault;
}

}  // namespace ovsetup::lsp
