// A form's action from any text: read or refused with a message, nothing
// else; one that reads is written back to words that read to the same
// action, and a refusal never quotes what followed the verb.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/host/form_action.h"

using namespace ovsetup::platform::host;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  FormAction action{FormActionKind::kTick, "untouched", "untouched"};
  std::string error;
  if (!ParseFormAction(text, &action, &error)) {
    if (error.empty() || action.control != "untouched" || action.value != "untouched") {
      std::abort();
    }
    return 0;
  }
  if (!error.empty()) std::abort();
  const std::string again = FormatFormAction(action);
  FormAction back;
  if (!ParseFormAction(again, &back, &error) || back.kind != action.kind ||
      back.control != action.control || back.value != action.value) {
    std::abort();
  }
  return 0;
}
