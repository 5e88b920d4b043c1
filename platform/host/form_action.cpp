/*
 * Turns one line of words into a FormAction and back again. Split breaks the text into words.
 * ParseFormAction looks up the first word in the read-only kVerbs table, checks how many words
 * follow against that verb's range, and fills in the control and value. FormatFormAction finds the
 * table row by kind and quotes each word, so the text it writes splits back into the same words.
 */
#include "platform/host/form_action.h"

#include <array>
#include <vector>

namespace ovsetup::platform::host {
namespace {

// One row per verb: its word, the kind it yields, the allowed count of words after it, and the
// usage shown in error messages.
struct Verb {
  const char* word;
  FormActionKind kind;
  int min_words;  // after the verb
  int max_words;
  const char* usage;
};

constexpr std::array<Verb, 10> kVerbs = {{
    {"press", FormActionKind::kPress, 1, 1, "press CONTROL"},
    {"enter", FormActionKind::kEnter, 0, 0, "enter"},
    {"escape", FormActionKind::kEscape, 0, 0, "escape"},
    {"close", FormActionKind::kClose, 0, 0, "close"},
    {"type", FormActionKind::kType, 2, 2, "type CONTROL TEXT"},
    {"pick", FormActionKind::kPick, 2, 2, "pick CONTROL ENTRY"},
    {"tick", FormActionKind::kTick, 1, 1, "tick CONTROL"},
    {"untick", FormActionKind::kUntick, 1, 1, "untick CONTROL"},
    {"select", FormActionKind::kSelect, 2, 2, "select CONTROL ROW"},
    {"follow", FormActionKind::kFollow, 1, 2, "follow [CONTROL] LINK"},
}};

// False when a quote is left open.
bool Split(std::string_view line, std::vector<std::string>* words) {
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
      // Marking the word as started here lets "" produce an empty word instead of nothing, so
      // `press ""` reaches the empty-control check in ParseFormAction.
      quoted = true;
      in_word = true;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      // A word is pushed only when one was started, so a run of blanks yields no empty words.
      if (in_word) words->push_back(std::move(current));
      current.clear();
      in_word = false;
    } else {
      current.push_back(c);
      in_word = true;
    }
  }
  if (quoted) return false;
  if (in_word) words->push_back(std::move(current));
  return true;
}

const Verb* FindVerb(std::string_view word) {
  for (const Verb& v : kVerbs) {
    if (word == v.word) return &v;
  }
  return nullptr;
}

// One word as Split reads it back: quoted when it is empty or holds a
// blank, a quote or a backslash.
std::string Quote(std::string_view word) {
  // A word that Split would read back unchanged is left bare; an empty word must be quoted, or it
  // would vanish on reading.
  if (!word.empty() && word.find_first_of(" \t\r\n\"\\") == std::string_view::npos) {
    return std::string(word);
  }
  std::string out = "\"";
  for (char c : word) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

}  // namespace

bool IsFormActionVerb(std::string_view word) { return FindVerb(word) != nullptr; }

bool ParseFormAction(std::string_view text, FormAction* action, std::string* error) {
  if (text.size() > kMaxFormActionLength) {
    *error = "the action is longer than " + std::to_string(kMaxFormActionLength) + " bytes";
    return false;
  }
  if (text.find('\0') != std::string_view::npos) {
    *error = "the action holds a NUL character";
    return false;
  }
  std::vector<std::string> words;
  if (!Split(text, &words)) {
    *error = "a quote is left open in the action";
    return false;
  }
  if (words.empty()) {
    *error = "the action is empty";
    return false;
  }
  const Verb* verb = FindVerb(words[0]);
  if (verb == nullptr) {
    // The first word is no secret: it is meant to be a verb.
    *error = "'" + words[0].substr(0, 40) +
             "' is not an action (press, enter, escape, close, type, pick, tick, untick, "
             "select, follow)";
    return false;
  }
  // For example, `type User "a b"` splits into three words, so given is 2, which is inside type's
  // range of 2 to 2.
  const int given = static_cast<int>(words.size()) - 1;
  if (given < verb->min_words || given > verb->max_words) {
    *error = std::string("expected ") + verb->usage;
    return false;
  }
  FormAction parsed;
  parsed.kind = verb->kind;
  // With one word, that word is the link; with two, the first is the control. words.back() is the
  // link in both cases.
  if (verb->kind == FormActionKind::kFollow) {
    if (given == 2) parsed.control = words[1];
    parsed.value = words.back();
  } else if (given >= 1) {
    parsed.control = words[1];
    if (given == 2) parsed.value = words[2];
  }
  // Only follow may lack a control; for the other verbs a quoted empty name is refused here.
  if (verb->min_words > 0 && parsed.control.empty() && verb->kind != FormActionKind::kFollow) {
    *error = std::string("expected ") + verb->usage + " with a control's name";
    return false;
  }
  *action = std::move(parsed);
  return true;
}

std::string FormatFormAction(const FormAction& action, std::string_view shown_value) {
  const Verb* verb = nullptr;
  for (const Verb& v : kVerbs) {
    if (v.kind == action.kind) verb = &v;
  }
  std::string out = verb->word;
  switch (action.kind) {
    case FormActionKind::kEnter:
    case FormActionKind::kEscape:
    case FormActionKind::kClose:
      break;
    case FormActionKind::kPress:
    case FormActionKind::kTick:
    case FormActionKind::kUntick:
      out += " " + Quote(action.control);
      break;
    case FormActionKind::kFollow:
      if (!action.control.empty()) out += " " + Quote(action.control);
      // The shown value is written instead of action.value, so a masked password edit is never
      // written out in clear.
      out += " " + Quote(shown_value);
      break;
    case FormActionKind::kType:
    case FormActionKind::kPick:
    case FormActionKind::kSelect:
      out += " " + Quote(action.control) + " " + Quote(shown_value);
      break;
  }
  return out;
}

}  // namespace ovsetup::platform::host
