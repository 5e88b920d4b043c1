// Install scripts as ovsetup-host reads them. A script is either taken,
// each step naming a line it came from in order, or refused with the line
// at fault; nothing else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "host/export_index.h"
#include "host/script.h"

using namespace ovsetup::hostapp;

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
      case ScriptStep::Kind::kEcho:
        break;
    }
  }

  std::vector<std::string> words;
  (void)SplitWords(text, &words);
  return 0;
}
