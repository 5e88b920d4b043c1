// The verdict dialog: the providers the service knows something about, one
// row each, drawn red when the service says they conflict or are malware;
// the user continues (modal result 1) or cancels the installation.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace ovsetup::lsp {

class TfrmLSPs final : public platform::FormEvents {
 public:
  // The form as its resource defines it; the icon cleared.
  TfrmLSPs();

  [[nodiscard]] platform::Form& Model() { return form_; }
  [[nodiscard]] const platform::Form& Model() const { return form_; }
  void SetCaption(std::string_view caption);

  // One row: the caption, then the sub-items in column order.
  void AddLSP(std::string_view name, std::string_view type, std::string_view description,
              std::string_view conflict, std::string_view workaround);
  void ClearLSPs();

  // Runs the form on the platform's dialogs; its modal result. Throws
  // installer::OSFailure when it cannot be shown.
  int ShowModal(platform::Platform& os);

  // The drawing rule of lvLSPs: a selected row's caption in the highlight
  // text colour; otherwise red when its "Conflicts" text is "Yes" or its
  // type is "Malware", else black. Sub-items follow the red/black rule
  // whatever the selection.
  platform::Colour ItemTextColour(const platform::Form& form, const platform::Control& list,
                                  int row, bool selected) override;
  platform::Colour SubItemTextColour(const platform::Form& form, const platform::Control& list,
                                     int row, int column) override;

 private:
  platform::Form form_;
};

}  // namespace ovsetup::lsp
