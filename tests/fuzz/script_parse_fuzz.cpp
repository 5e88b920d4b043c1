// Install scripts as ovsetup-host reads them. A script is either taken,
// each step naming a line it came from in order, or refused with the line
// at fault; nothing else. An echo prints its line as written after the
// word echo.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/export_index.h"
#include "host/script.h"
#include "platform/host/form_action.h"

using namespace ovsetup::hostapp;

namespace {

// Line `number` (from 1) as the parser reads it: split at LF, blanks and CR
// taken off both ends.
std::string LineOf(const std::string& text, int number) {
  std::size_t start = 0;
  for (int n = 1; n < number; ++n) start = text.find('\n', start) + 1;
  std::string line = text.substr(start, text.find('\n', start) - start);
  const std::size_t first = line.find_first_not_of(" \t\r");
  if (first == std::string::npos) return {};
  return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<ScriptStep> steps;
  std::string error;
  if (!ParseScript(text, &steps, &error)) {
    if (error.rfind("line ", 0) != 0) std::abort();
    return 0;
  }
  if (!error.empty()) std::abort();
  int last = 0;
  for (const ScriptStep& step : steps) {
    if (step.line <= last) std::abort();
    last = step.line;
    switch (step.kind) {
      case ScriptStep::Kind::kAssign:
        if (!IsVariableName(step.name)) std::abort();
        break;
      case ScriptStep::Kind::kCall:
        if (!FindExportKind(step.name)) std::abort();
        break;
      case ScriptStep::Kind::kAnswer:
        if (step.answers.empty()) std::abort();
        break;
      case ScriptStep::Kind::kFormAnswer: {
        // A form's answer is taken only as an action the form reads.
        ovsetup::platform::host::FormAction action;
        std::string why;
        if (!ovsetup::platform::host::ParseFormAction(step.text, &action, &why)) std::abort();
        break;
      }
      case ScriptStep::Kind::kEcho: {
        // The line is the word echo (however quoted), then the text.
        const std::string line = LineOf(text, step.line);
        if (line.size() < step.text.size() ||
            line.compare(line.size() - step.text.size(), step.text.size(), step.text) != 0) {
          std::abort();
        }
        // Blanks and CRs between the word and the text are not printed.
        std::string word = line.substr(0, line.size() - step.text.size());
        word.erase(word.find_last_not_of(" \t\r") + 1);
        std::vector<std::string> verb;
        if (!SplitWords(word, &verb) || verb != std::vector<std::string>{"echo"}) {
          std::abort();
        }
        break;
      }
    }
  }

  std::vector<std::string> words;
  (void)SplitWords(text, &words);
  return 0;
}
