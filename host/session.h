// One loaded library, one variable table and the boxes' answers: what an
// installer holds while its script runs.
#pragma once

#include <cstdint>
#include <functional>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/library.h"
#include "host/variables.h"

namespace ovsetup::hostapp {

class DebugCapture;
class FormPrinter;

struct BoxEvent {
  std::string caption;
  std::string text;
  std::uint32_t style = 0;
  int answer = 0;
  // Printed with the form it showed over (print_box_over_form), not again
  // with the call's outcome.
  bool printed = false;
};

// A document or address the library handed to the simulated shell.
struct ShellEvent {
  std::string verb;
  std::string file;
  std::string parameters;
  std::string directory;
  int show = 0;
};

struct CallOutcome {
  std::string export_name;
  std::optional<std::string> parameter;
  std::optional<std::int32_t> result;  // empty for exports without one
  std::vector<Variable> changes;
  std::vector<std::string> debug;
  std::vector<BoxEvent> boxes;
  // What the shell was asked to open during the call (the simulated
  // machine's shell reports each; Windows' own starts the program).
  std::vector<ShellEvent> opened;
  // Each state of each form shown during the call, in order, as the
  // library's form port gave it (JSON text).
  std::vector<std::string> forms;
};

// Button ids (IDOK...) by name and back; 0 for an unknown name.
[[nodiscard]] int ButtonByName(const std::string& name);
[[nodiscard]] std::string ButtonName(int id);

struct SessionOptions {
  std::size_t name_slot_size = 256;
  std::size_t value_slot_size = 4096;
  // Room given to each call beyond the variables already held: as many as
  // the library may append in one call.
  std::size_t headroom = installer::kNewVariablesPerCall;
  // Ask on the terminal when a box has no answer queued.
  bool prompt_on_terminal = true;
  // Print debug lines to standard error as they come.
  bool echo_debug = true;
  // Print forms on standard output as they show and change (the text
  // output; JSON has them in the call's outcome).
  bool print_forms = true;
  // Prints a box that shows while a form is showing, after the form's
  // action that showed it, so that it reads between the form's actions and
  // not after the form closed.
  std::function<void(const BoxEvent&)> print_box_over_form;
};

class Session {
 public:
  Session(std::unique_ptr<Library> library, SessionOptions options);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  VariableTable& variables() { return variables_; }
  std::deque<int>& answers() { return answers_; }
  // Actions for the forms that show, used in order (platform/host/form_action.h).
  std::deque<std::string>& form_answers() { return form_answers_; }

  // Calls export `name`. False with a message for a name outside the
  // index, one the library lacks, or a call that broke the record.
  bool Call(const std::string& name, const std::optional<std::string>& parameter,
            CallOutcome* outcome, std::string* error);

  // Port callbacks (called by the library during a call; on Windows,
  // OnDebug comes from the debug capture's thread while a call runs).
  void OnDebug(const char* line);
  int OnBox(const char* text, const char* caption, std::uint32_t style);
  void OnShellOpened(ShellEvent event);
  // A form's state; the next action, or null for the form's cancel action.
  // The text returned stays valid until the next call.
  const char* OnForm(const char* state);

 private:
  std::unique_ptr<Library> library_;
  SessionOptions options_;
  VariableTable variables_;
  RecordTables tables_;
  std::deque<int> answers_;
  std::deque<std::string> form_answers_;
  std::string form_answer_;  // what OnForm returned last
  std::unique_ptr<FormPrinter> form_printer_;  // the form showing now
  std::vector<std::size_t> boxes_over_form_;   // shown over it, not printed yet
  CallOutcome* current_ = nullptr;
#if defined(_WIN32)
  // Windows has no port: the library's debug lines are the process's debug
  // output. Null when it cannot be captured (the reason went to stderr).
  std::unique_ptr<DebugCapture> debug_capture_;
#endif
};

}  // namespace ovsetup::hostapp
