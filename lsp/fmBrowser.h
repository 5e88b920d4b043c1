// The page dialog: the page the service named, shown in the system's web
// browser; its links to http://continue/ and http://cancel/ close it with
// modal result 1 or 2.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace ovsetup::lsp {

class TfrmBrowser final : public platform::FormEvents {
 public:
  TfrmBrowser();

  [[nodiscard]] platform::Form& Model() { return form_; }
  [[nodiscard]] const platform::Form& Model() const { return form_; }
  void SetCaption(std::string_view caption);
  // Where WebBrowser1 goes when the form shows.
  void Navigate(std::string_view url);

  // Runs the form on the platform's dialogs; its modal result. Throws
  // installer::OSFailure when it cannot be shown.
  int ShowModal(platform::Platform& os);

  // WebBrowser1BeforeNavigate2: the address without its first seven
  // characters and its last; "cancel" stops and closes with 2,
  // "continue" with 1, anything else goes on.
  bool OnBeforeNavigate(platform::Form& form, platform::Control& browser,
                        const std::string& url) override;

 private:
  platform::Form form_;
};

}  // namespace ovsetup::lsp
