#include "lsp/fmBrowser.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "installer/failure.h"

namespace ovsetup::lsp {

namespace {

constexpr const char* kBrowserName = "WebBrowser1";

// The host part of a link to the form itself, as "http://" HOST "/": what
// is left after the scheme's seven characters and the final one. Shorter
// addresses leave nothing, which names no action.
std::string_view LinkTarget(std::string_view url) {
  constexpr std::size_t kSchemeLength = 7;  // "http://"
  if (url.size() < kSchemeLength + 1) return {};
  return url.substr(kSchemeLength, url.size() - kSchemeLength - 1);
}

}  // namespace

TfrmBrowser::TfrmBrowser() {
  form_.name = "frmBrowser";
  form_.class_name = "TfrmBrowser";
  form_.caption = "Orvalis";
  form_.width = 934;
  form_.height = 707;
  form_.position = platform::FormPosition::kDefault;
  form_.state = platform::FormState::kMaximised;
  form_.show_icon = true;

  platform::Control browser;
  browser.kind = platform::ControlKind::kBrowser;
  browser.name = kBrowserName;
  browser.align = platform::Align::kClient;
  // The client area of the form's usual frame; the platform lays it out.
  browser.bounds = {0, 0, 926, 680};
  form_.controls.push_back(std::move(browser));
}

void TfrmBrowser::SetCaption(std::string_view caption) { form_.caption = std::string(caption); }

void TfrmBrowser::Navigate(std::string_view url) {
  form_.At(kBrowserName).location = std::string(url);
}

int TfrmBrowser::ShowModal(platform::Platform& os) {
  int result = platform::kMrNone;
  const platform::WinError error = os.Dlg().ShowModal(form_, *this, &result);
  if (error != platform::kErrorSuccess) throw installer::OSFailure(error);
  return result;
}

bool TfrmBrowser::OnBeforeNavigate(platform::Form& form, platform::Control&,
                                   const std::string& url) {
  const std::string_view target = LinkTarget(url);
  if (target == "cancel") {
    form.modal_result = platform::kMrCancel;
    return false;
  }
  if (target == "continue") {
    form.modal_result = platform::kMrOk;
    return false;
  }
  return true;
}

}  // namespace ovsetup::lsp
