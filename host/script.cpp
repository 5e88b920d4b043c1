/*
 * Turns an install script's text into ScriptStep values, one for each line that is neither blank
 * nor a '#' comment, and stops at the first bad line with an error naming that line's number. A
 * line whose first '=' comes before any space or tab is an assignment. Any other line is split by
 * SplitWords and chosen by its first word. echo, commandline and the form kind of answer keep the
 * rest of the line as written, located with FirstWordEnd, while the other verbs keep the split
 * words. Buttons, export names and form actions are checked here through ButtonByName,
 * FindExportKind and ParseFormAction, so a bad script fails before any step runs.
 */
#include "host/script.h"

#include <cctype>
#include <charconv>
#include <sstream>

#include "host/export_index.h"
#include "host/session.h"
#include "platform/host/form_action.h"

namespace ovsetup::hostapp {

// A quote may open in the middle of a word: a"b c"d gives the single word ab cd. Because the
// opening quote sets in_word, "" yields an empty word. For example, say "a \"b\"" x gives say, a
// "b" and x.
bool SplitWords(const std::string& line, std::vector<std::string>* words) {
  words->clear();
  std::string current;
  bool in_word = false, quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
        current.push_back(line[++i]);
      } else if (c == '"') {
        quoted = false;
      } else {
        current.push_back(c);
      }
    } else if (c == '"') {
      quoted = true;
      in_word = true;
    } else if (c == ' ' || c == '\t') {
      // Runs of blanks produce no empty words, because in_word is already false after the first
      // blank.
      if (in_word) words->push_back(current);
      current.clear();
      in_word = false;
    } else {
      current.push_back(c);
      in_word = true;
    }
  }
  // On an open quote, the words pushed so far stay in *words, but the caller gets false.
  if (quoted) return false;
  if (in_word) words->push_back(current);
  return true;
}

bool IsVariableName(const std::string& name) {
  if (name.empty() || name.size() > 253) return false;
  // The cast to unsigned char keeps bytes above 0x7F from reaching isalpha as negative values.
  if (!(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
  for (char c : name) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
  }
  return true;
}

namespace {

bool ParseInt(const std::string& text, std::int32_t* value) {
  const char* end = text.data() + text.size();
  // from_chars accepts a leading minus but not a plus sign or spaces. Text outside the int32 range
  // fails with result_out_of_range, and "-1x" fails the end check.
  auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return ec == std::errc() && ptr == end;
}

std::string Unquote(const std::string& value, bool* ok) {
  *ok = true;
  // A value that does not start with a quote is kept as is, later quotes included, so a"b stays
  // a"b and an empty value is allowed.
  if (value.empty() || value.front() != '"') return value;
  std::vector<std::string> words;
  // A quoted value must end in a quote and form exactly one word. "Orvalis Home" gives Orvalis
  // Home, while "a" "b" fails with two words.
  if (value.size() < 2 || value.back() != '"' || !SplitWords(value, &words) ||
      words.size() != 1) {
    *ok = false;
    return value;
  }
  return words[0];
}

// Where the first word of a line ends as it is written, its quotes and
// escapes included.
std::size_t FirstWordEnd(const std::string& line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
        ++i;
      } else if (c == '"') {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ' ' || c == '\t') {
      // The first blank outside quotes ends the word, so for "echo" hi the end is just after the
      // closing quote.
      return i;
    }
  }
  return line.size();
}

std::string Trim(const std::string& text) {
  // \r is trimmed too, so scripts with CRLF line ends parse like LF ones.
  std::size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string::npos) return {};
  std::size_t end = text.find_last_not_of(" \t\r");
  return text.substr(start, end - start + 1);
}

}  // namespace

bool ParseScript(const std::string& text, std::vector<ScriptStep>* steps, std::string* error) {
  // On failure, steps keeps the steps parsed before the bad line.
  steps->clear();
  std::istringstream in(text);
  std::string raw;
  int number = 0;
  auto fail = [&](const std::string& message) {
    *error = "line " + std::to_string(number) + ": " + message;
    return false;
  };
  while (std::getline(in, raw)) {
    ++number;
    const std::string line = Trim(raw);
    // Only a '#' at the start of the trimmed line marks a comment; a later '#' is part of a word.
    if (line.empty() || line[0] == '#') continue;
    ScriptStep step;
    step.line = number;

    const std::size_t equals = line.find('=');
    const std::size_t space = line.find_first_of(" \t");
    // A=1 B has '=' at 1 before the space at 3, so it assigns "1 B". In A =1 the space comes
    // first, so the line fails as the unknown command A.
    if (equals != std::string::npos && (space == std::string::npos || equals < space)) {
      step.kind = ScriptStep::Kind::kAssign;
      step.name = line.substr(0, equals);
      if (!IsVariableName(step.name)) return fail("'" + step.name + "' is not a variable name");
      bool ok = true;
      // Text after '=' is not left-trimmed. A= "x" keeps the value " \"x\"", because its first
      // character is a space rather than a quote.
      step.text = Unquote(line.substr(equals + 1), &ok);
      if (!ok) return fail("the value's quotes do not close");
      steps->push_back(step);
      continue;
    }

    std::vector<std::string> words;
    if (!SplitWords(line, &words)) return fail("a quote is left open");
    // A trimmed, non-empty line that split without an open quote always has a first word. A line
    // of just "" gives an empty verb, which fails as an unknown command. Verbs are case-sensitive.
    const std::string& verb = words[0];
    if (verb == "echo") {
      step.kind = ScriptStep::Kind::kEcho;
      // The rest of the line as written: the word itself may be quoted.
      step.text = Trim(line.substr(FirstWordEnd(line)));
    } else if (verb == "answer" && words.size() >= 2 &&
               platform::host::IsFormActionVerb(words[1])) {
      // The action is parsed here only to reject a bad one at load time; the parsed action is
      // discarded and the text is kept.
      step.kind = ScriptStep::Kind::kFormAnswer;
      // The rest of the line as written, read again by the form.
      step.text = Trim(line.substr(FirstWordEnd(line)));
      platform::host::FormAction action;
      std::string why;
      if (!platform::host::ParseFormAction(step.text, &action, &why)) return fail(why);
    } else if (verb == "answer") {
      step.kind = ScriptStep::Kind::kAnswer;
      // Any second word that is not a form verb falls to this branch and must be a button name.
      if (words.size() < 2) return fail("answer needs at least one button (OK, CANCEL, YES, NO...) or a form's action (press, type, pick, ...)");
      for (std::size_t i = 1; i < words.size(); ++i) {
        // Button names match in any case, so answer yes no works.
        const int id = ButtonByName(words[i]);
        if (id == 0) {
          return fail("'" + words[i] + "' is not a button (OK, CANCEL, YES, NO...)" +
                      (i == 1 ? " or a form's action (press, type, pick, ...)" : ""));
        }
        step.answers.push_back(id);
      }
    } else if (verb == "commandline") {
      step.kind = ScriptStep::Kind::kCommandLine;
      // The rest of the line as written, as the installer was started.
      step.text = Trim(line.substr(FirstWordEnd(line)));
    } else if (verb == "install") {
      step.kind = ScriptStep::Kind::kInstall;
      // Operands come from the split words, so a path with spaces needs quotes.
      if (words.size() != 3) return fail("install needs a FILE and where it goes on the machine");
      step.name = words[1];
      step.text = words[2];
    } else if (verb == "log") {
      step.kind = ScriptStep::Kind::kLog;
      if (words.size() != 3) return fail("log needs a FILE on the machine and one line of text");
      step.name = words[1];
      step.text = words[2];
    } else if (verb == "delete" || verb == "regdelete") {
      step.kind = verb == "delete" ? ScriptStep::Kind::kDelete : ScriptStep::Kind::kRegDelete;
      if (words.size() != 2) {
        return fail(verb + (verb == "delete" ? " needs one FILE on the machine"
                                             : " needs one registry KEY"));
      }
      step.name = words[1];
    } else if (verb == "show") {
      step.kind = ScriptStep::Kind::kShow;
      if (words.size() != 1) return fail("show takes nothing after it");
    } else if (verb == "call") {
      step.kind = ScriptStep::Kind::kCall;
      if (words.size() < 2) return fail("call needs an export name");
      step.name = words[1];
      // Export names are checked against the index at parse time, not against the loaded library.
      if (!FindExportKind(step.name)) return fail("unknown export " + step.name);
      for (std::size_t i = 2; i < words.size(); ++i) {
        if (words[i] == "--param") {
          if (i + 1 >= words.size()) return fail("--param needs a text");
          // A repeated --param replaces the earlier one.
          step.parameter = words[++i];
        } else if (words[i] == "stop-on") {
          std::int32_t value = 0;
          if (i + 1 >= words.size() || !ParseInt(words[i + 1], &value)) {
            return fail("stop-on needs a result number, such as -1 or 0");
          }
          // Each stop-on adds one value: stop-on -1 stop-on 0 gives {-1, 0}.
          step.stop_on.push_back(value);
          // Skips the number that was just consumed.
          ++i;
        } else {
          return fail("unexpected '" + words[i] + "' (expected --param TEXT or stop-on RESULT)");
        }
      }
    } else {
      return fail("unknown command '" + verb + "' (expected NAME=VALUE, call, answer, echo, commandline, install, show, log, delete or regdelete)");
    }
    steps->push_back(step);
  }
  return true;
}

}  // namespace ovsetup::hostapp
