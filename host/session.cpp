/*
 * Runs a library's exports one at a time and answers the callbacks the library makes during a
 * call: debug lines, message boxes, forms and shell opens. Call points current_ at the caller's
 * CallOutcome while the export runs, so each callback records into the outcome of the running
 * call; outside a call, callbacks still print or answer but record nothing. Box and form answers
 * are taken first from the queued deques, then from the terminal when prompting is on and stdin is
 * a terminal, and otherwise from a default. On non-Windows builds, thunks attach this Session to
 * the library and the destructor detaches it. On Windows, a DebugCapture feeds OnDebug and is
 * flushed after each export returns.
 */
#include "host/session.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>

#include "host/export_index.h"
#include "installer/export.h"

#if defined(_WIN32)
#include <io.h>
#include <process.h>
#define OV_ISATTY _isatty
#define OV_FILENO _fileno
#define OV_GETPID _getpid
#else
#include <unistd.h>
#define OV_ISATTY isatty
#define OV_FILENO fileno
#define OV_GETPID getpid
#endif

#include <nlohmann/json.hpp>

#include "host/form_text.h"
#include "host/text.h"

#if defined(_WIN32)
#include "host/debug_capture.h"
#else
#include "platform/host/host_port.h"
#endif

namespace ovsetup::hostapp {

namespace {

// The button ids are the Windows ID values, from IDOK (1) to IDNO (7). This one table serves both
// ButtonByName and ButtonName.
constexpr std::pair<const char*, int> kButtons[] = {
    {"OK", 1}, {"CANCEL", 2}, {"ABORT", 3}, {"RETRY", 4}, {"IGNORE", 5}, {"YES", 6}, {"NO", 7},
};

// The first button of each MB_ button set: what a user pressing Enter gets.
int DefaultButton(std::uint32_t style) {
  // Only the low four bits are read. A style of 0x24 has a low nibble of 4, which gives 6 (YES).
  switch (style & 0xF) {
    case 2: return 3;  // MB_ABORTRETRYIGNORE
    case 3:            // MB_YESNOCANCEL
    case 4: return 6;  // MB_YESNO
    case 5: return 4;  // MB_RETRYCANCEL
    default: return 1;
  }
}

// Lists the buttons a terminal prompt offers, in order. Sets it does not know offer only OK.
std::vector<int> Buttons(std::uint32_t style) {
  switch (style & 0xF) {
    case 1: return {1, 2};
    case 2: return {3, 4, 5};
    case 3: return {6, 7, 2};
    case 4: return {6, 7};
    case 5: return {4, 2};
    default: return {1};
  }
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

#if !defined(_WIN32)
// context is the Session given in OvHostPorts, and each thunk forwards to the matching member.
void DebugThunk(void* context, const char* line) { static_cast<Session*>(context)->OnDebug(line); }
std::int32_t BoxThunk(void* context, const char* text, const char* caption, std::uint32_t style) {
  return static_cast<Session*>(context)->OnBox(text, caption, style);
}
void ShellThunk(void* context, const char* verb, const char* file, const char* parameters,
                const char* directory, std::int32_t show) {
  static_cast<Session*>(context)->OnShellOpened(
      {verb, file, parameters, directory, static_cast<int>(show)});
}
const char* FormThunk(void* context, const char* state) {
  return static_cast<Session*>(context)->OnForm(state);
}
#endif

// What the form's cancel action is, as a user reads it.
std::string CancelWords(const std::string& cancel_action, const nlohmann::json& form) {
  // rfind(..., 0) == 0 tests for a prefix. Given "press btnCancel" and a control named btnCancel
  // with the text Cancel, this gives "pressing Cancel"; with no match it gives "pressing
  // btnCancel".
  if (cancel_action.rfind("press ", 0) == 0) {
    const std::string name = cancel_action.substr(6);
    for (const auto& c : form.value("controls", nlohmann::json::array())) {
      if (c.value("name", std::string()) == name) {
        return "pressing " + EscapeControls(c.value("text", name));
      }
    }
    return "pressing " + EscapeControls(name);
  }
  return "closing the window";
}

}  // namespace

int ButtonByName(const std::string& name) {
  // Matching ignores case: "yes" becomes YES, which is 6.
  const std::string upper = Upper(name);
  for (const auto& [known, id] : kButtons) {
    if (upper == known) return id;
  }
  return 0;
}

std::string ButtonName(int id) {
  for (const auto& [known, number] : kButtons) {
    if (number == id) return known;
  }
  // An id not in the table prints as its number, so 42 gives "42".
  return std::to_string(id);
}

Session::Session(std::unique_ptr<Library> library, SessionOptions options)
    : library_(std::move(library)),
      options_(options),
      variables_(options.name_slot_size, options.value_slot_size),
      tables_(options.name_slot_size, options.value_slot_size, options.headroom) {
#if !defined(_WIN32)
  // Ports are registered only when the library exports the attach function. The struct carries its
  // own size, with this as context.
  if (auto attach = reinterpret_cast<OvHostAttachFn>(library_->Find(OVSETUP_HOST_ATTACH_NAME))) {
    OvHostPorts ports{sizeof(OvHostPorts), this, DebugThunk, BoxThunk, ShellThunk, FormThunk};
    attach(&ports);
  }
#else
  std::string why_not;
  // debug_capture_ is declared last, so it is destroyed first, before the members its callback
  // uses.
  debug_capture_ = DebugCapture::Start([this](const std::string& line) { OnDebug(line.c_str()); },
                                       &why_not);
  if (!debug_capture_) {
    std::fprintf(stderr, "ovsetup-host: the library's debug output is not captured: %s\n",
                 why_not.c_str());
  }
#endif
}

Session::~Session() {
#if !defined(_WIN32)
  if (auto attach = reinterpret_cast<OvHostAttachFn>(library_->Find(OVSETUP_HOST_ATTACH_NAME))) {
    // Attaching null tells the library to drop the ports before this Session is destroyed.
    attach(nullptr);
  }
#endif
}

void Session::OnDebug(const char* line) {
  if (options_.echo_debug) {
    // Flushing stdout before writing to stderr keeps the two streams in order on a shared
    // terminal.
    std::fflush(stdout);
    // Each line with the lead, so that no text of the library reads as a
    // line of the host's own ("set ...", "result ...").
    const int pid = static_cast<int>(OV_GETPID());
    for (std::string_view part : SplitShownLines(line)) {
      std::fprintf(stderr, "debug [%d] %.*s\n", pid, static_cast<int>(part.size()), part.data());
    }
    std::fflush(stderr);
  }
  // Only calls record debug text, and the line is stored unsplit.
  if (current_ != nullptr) current_->debug.emplace_back(line);
}

int Session::OnBox(const char* text, const char* caption, std::uint32_t style) {
  BoxEvent event{caption, text, style, 0};
  // Each box consumes one queued answer, in queue order.
  if (!answers_.empty()) {
    event.answer = answers_.front();
    answers_.pop_front();
  } else if (options_.prompt_on_terminal && OV_ISATTY(OV_FILENO(stdin))) {
    std::vector<int> buttons = Buttons(style);
    std::fprintf(stderr, "\n[%s]\n%s\n", caption, text);
    for (;;) {
      std::string names;
      for (int b : buttons) {
        if (!names.empty()) names += '/';
        names += ButtonName(b);
      }
      std::fprintf(stderr, "%s (Enter for %s): ", names.c_str(),
                   ButtonName(DefaultButton(style)).c_str());
      std::fflush(stderr);
      std::string line;
      // End of input or an empty line gives the default button. A name outside the set asks again:
      // for YES/NO, typing ok gives 1, which is not in {6, 7}.
      if (!std::getline(std::cin, line) || line.empty()) {
        event.answer = DefaultButton(style);
        break;
      }
      const int chosen = ButtonByName(line);
      if (std::find(buttons.begin(), buttons.end(), chosen) != buttons.end()) {
        event.answer = chosen;
        break;
      }
    }
  } else {
    // Without queued answers or a terminal, the default button keeps the run from blocking.
    event.answer = DefaultButton(style);
  }
  if (current_ != nullptr) {
    // Over a form, the box is printed with the form's next lines, after the
    // action that showed it.
    if (form_printer_ && options_.print_forms && options_.print_box_over_form) {
      // A box is only held for OnForm when a form is showing (form_printer_ exists) and printing
      // over forms is set up. The stored value is the index the box is about to take.
      boxes_over_form_.push_back(current_->boxes.size());
    }
    current_->boxes.push_back(event);
  }
  return event.answer;
}

const char* Session::OnForm(const char* state) {
  // Parsing does not throw. Bad JSON or a non-object returns null and records nothing.
  const nlohmann::json parsed = nlohmann::json::parse(state, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return nullptr;
  if (current_ != nullptr) current_->forms.emplace_back(state);
  // One FormPrinter lives from a form's first state until its closed state.
  if (!form_printer_) form_printer_ = std::make_unique<FormPrinter>();
  if (options_.print_forms) {
    const std::vector<std::string> lines = form_printer_->Lines(parsed);
    std::size_t at = 0;
    // An "action ..." first line is printed before the held boxes, so a box reads after the action
    // that showed it.
    if (!lines.empty() && lines[0].rfind("action ", 0) == 0) {
      std::printf("%s\n", lines[at++].c_str());
    }
    for (std::size_t index : boxes_over_form_) {
      if (current_ != nullptr && index < current_->boxes.size()) {
        options_.print_box_over_form(current_->boxes[index]);
        // printed stops the box from being printed again with the call's outcome.
        current_->boxes[index].printed = true;
      }
    }
    boxes_over_form_.clear();
    for (; at < lines.size(); ++at) std::printf("%s\n", lines[at].c_str());
    std::fflush(stdout);
  }
  if (parsed.value("state", std::string()) == "closed") {
    // A closed form returns null and leaves the queued form answers for the next form.
    form_printer_.reset();
    return nullptr;
  }
  if (!form_answers_.empty()) {
    // form_answer_ owns the returned text, which is why the pointer stays valid until OnForm runs
    // again.
    form_answer_ = std::move(form_answers_.front());
    form_answers_.pop_front();
    return form_answer_.c_str();
  }
  const std::string cancel = parsed.value("cancel_action", std::string("close"));
  const nlohmann::json form = parsed.value("form", nlohmann::json::object());
  if (options_.prompt_on_terminal && OV_ISATTY(OV_FILENO(stdin))) {
    std::fprintf(stderr,
                 "action (press CONTROL, enter, escape, close, type CONTROL TEXT, pick CONTROL "
                 "ENTRY, tick CONTROL, untick CONTROL, select CONTROL ROW, follow LINK; Enter "
                 "alone: %s): ",
                 cancel.c_str());
    std::fflush(stderr);
    std::string line;
    // An empty line falls through to the form's cancel action.
    if (std::getline(std::cin, line) && !line.empty()) {
      form_answer_ = line;
      return form_answer_.c_str();
    }
  }
  if (options_.print_forms) {
    std::printf("no answer: %s\n", CancelWords(cancel, form).c_str());
    std::fflush(stdout);
  }
  return nullptr;
}

void Session::OnShellOpened(ShellEvent event) {
  if (current_ != nullptr) current_->opened.push_back(std::move(event));
}

bool Session::Call(const std::string& name, const std::optional<std::string>& parameter,
                   CallOutcome* outcome, std::string* error) {
  const auto kind = FindExportKind(name);
  if (!kind) {
    *error = "unknown export " + name;
    return false;
  }
  void* address = library_->Find(name);
  if (address == nullptr) {
    *error = "the library does not export " + name;
    return false;
  }
  *outcome = CallOutcome{};
  // Clears indices left by an earlier call so that none of them point into this outcome.
  boxes_over_form_.clear();
  outcome->export_name = name;
  outcome->parameter = parameter;
  // Set after the outcome is reset, so callbacks record into a fresh outcome. Errors returned
  // earlier leave the outcome untouched.
  current_ = outcome;

  // Changes are counted from what the export was given, so only what it
  // did itself is reported; exports without a record change nothing.
  bool ok = true;
  switch (*kind) {
    case ExportKind::kRecordResult: {
      TInstallerCallRecord* record =
          tables_.Prepare(&variables_, parameter ? &*parameter : nullptr);
      auto fn = reinterpret_cast<std::int32_t(OVSETUP_STDCALL*)(TInstallerCallRecord*)>(address);
      outcome->result = fn(record);
      // When ReadBack fails, the export's result is still kept and current_ is still cleared.
      ok = tables_.ReadBack(&variables_, &outcome->changes, error);
      break;
    }
    case ExportKind::kNoArgResult: {
      auto fn = reinterpret_cast<std::int32_t(OVSETUP_STDCALL*)()>(address);
      outcome->result = fn();
      break;
    }
    case ExportKind::kNoArgNoResult: {
      auto fn = reinterpret_cast<void(OVSETUP_STDCALL*)()>(address);
      fn();
      break;
    }
    case ExportKind::kFourArgsNoResult: {
      auto fn = reinterpret_cast<void(OVSETUP_STDCALL*)(std::uint32_t, std::uint32_t,
                                                        std::uint32_t, std::uint32_t)>(address);
      fn(0, 0, 0, 0);
      break;
    }
  }
#if defined(_WIN32)
  // The flush runs before current_ is cleared, so the lines it delivers land in this call's
  // outcome.
  if (debug_capture_) debug_capture_->Flush();
#endif
  current_ = nullptr;
  return ok;
}

}  // namespace ovsetup::hostapp
