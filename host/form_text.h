// Forms as ovsetup-host prints them: the state the library's form port
// gives (JSON) as lines of text, the whole form when it shows and then
// only what each action changed.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace ovsetup::hostapp {

// The form's lines, grouped by what they show: the title first (key
// empty), then one group per control (key its name): its line, and for
// a memo its lines, a list view its columns and rows, a browser its page.
using FormLines = std::vector<std::pair<std::string, std::vector<std::string>>>;
[[nodiscard]] FormLines RenderForm(const nlohmann::json& form);

// One form's showing, printed as its states come.
class FormPrinter {
 public:
  // The lines to print for `state`: the whole form at first, then the
  // action taken or refused and the groups that changed, then how it closed.
  [[nodiscard]] std::vector<std::string> Lines(const nlohmann::json& state);

 private:
  FormLines last_;
  bool shown_ = false;
};

// The modal result's name (OK, CANCEL, ...).
[[nodiscard]] std::string ModalResultName(int result);

}  // namespace ovsetup::hostapp
