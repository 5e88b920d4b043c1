// What a user does to a form, in words: the answers of the form port and of
// ovsetup-host's "answer" lines.
//
//   press CONTROL        a button, by name or caption
//   enter                the default button
//   escape               the cancel button; without one the window closes
//   close                the window's close box
//   type CONTROL TEXT    the text of an edit or drop-down list
//   pick CONTROL ENTRY   an entry of a drop-down list, by text or number
//   tick CONTROL         a check box ticked (untick: cleared), by name or
//   untick CONTROL       caption
//   select CONTROL ROW   a row of a list view, by caption or number
//   follow [CONTROL] LINK  a link of the page a browser shows, by address,
//                        text or number; CONTROL only when the form has
//                        more than one browser
//
// Words are split at blanks; double quotes group, and \" and \\ escape
// inside them. Numbers count from 0, as the form's model shows them; an
// entry or row whose text is the number is found first.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ovsetup::platform::host {

enum class FormActionKind {
  kPress,
  kEnter,
  kEscape,
  kClose,
  kType,
  kPick,
  kTick,
  kUntick,
  kSelect,
  kFollow,
};

struct FormAction {
  FormActionKind kind = FormActionKind::kClose;
  std::string control;  // empty for enter, escape, close, and follow without one
  std::string value;    // the text, entry, row or link
};

// The longest action taken; a longer text is refused whole.
inline constexpr std::size_t kMaxFormActionLength = 64 * 1024;

// Reads one action. False with a message naming what is wrong (never
// quoting the text, which may be a password being typed); `action` is then
// untouched.
[[nodiscard]] bool ParseFormAction(std::string_view text, FormAction* action, std::string* error);

// Whether `word` starts an action ("press", "type", ...), as opposed to a
// message box's button.
[[nodiscard]] bool IsFormActionVerb(std::string_view word);

// The action as words that read back to it, with `shown_value` in place of
// the value (the mask of a password edit, say).
[[nodiscard]] std::string FormatFormAction(const FormAction& action, std::string_view shown_value);
[[nodiscard]] inline std::string FormatFormAction(const FormAction& action) {
  return FormatFormAction(action, action.value);
}

}  // namespace ovsetup::platform::host
