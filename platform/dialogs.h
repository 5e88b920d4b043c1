// Modal forms. A form is a model: its controls with kind, name, text,
// position and size, enabling, default and cancel buttons, list rows; the
// platform shows it and runs it until it closes, and its answer is the
// modal result. What a form does on its events (which rows are drawn red,
// where the browser may go, which controls a tick enables) is portable code
// handed in as FormEvents, so it reads and is tested the same without any
// window.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win_error.h"

namespace ovsetup::platform {

// Modal results, with the run time's values.
inline constexpr int kMrNone = 0;
inline constexpr int kMrOk = 1;
inline constexpr int kMrCancel = 2;
inline constexpr int kMrAbort = 3;
inline constexpr int kMrRetry = 4;
inline constexpr int kMrIgnore = 5;
inline constexpr int kMrYes = 6;
inline constexpr int kMrNo = 7;

// A colour as Windows writes it (0x00BBGGRR), or one of the system's
// colours: kSystemColour with the GetSysColor index in the low byte.
using Colour = std::uint32_t;
inline constexpr Colour kSystemColour = 0xFF000000u;
inline constexpr Colour kClBlack = 0x000000u;
inline constexpr Colour kClRed = 0x0000FFu;
inline constexpr Colour kClWhite = 0xFFFFFFu;
inline constexpr Colour kClWindowText = kSystemColour | 8;     // COLOR_WINDOWTEXT
inline constexpr Colour kClWindow = kSystemColour | 5;         // COLOR_WINDOW
inline constexpr Colour kClHighlightText = kSystemColour | 14; // COLOR_HIGHLIGHTTEXT
inline constexpr Colour kClBtnFace = kSystemColour | 15;       // COLOR_BTNFACE
// No colour of its own: the control's usual one.
inline constexpr Colour kClDefault = 0x20000000u;

enum class ControlKind {
  kPanel,     // a container; its children name it as parent
  kLabel,     // static text
  kMemo,      // multi-line text, read-only here
  kButton,    // push button
  kEdit,      // one-line text box
  kComboBox,  // editable drop-down list
  kCheckBox,
  kListView,  // report-style list: columns and rows
  kBrowser,   // the system's web browser control
};

// How a control fills its parent: the remaining room is taken in the order
// the controls are listed (top and bottom first, then left and right, then
// client), inside the parent's border width.
enum class Align { kNone, kTop, kBottom, kLeft, kRight, kClient };

// Anchors: which sides keep their distance when the parent resizes.
inline constexpr std::uint8_t kAnchorLeft = 1;
inline constexpr std::uint8_t kAnchorTop = 2;
inline constexpr std::uint8_t kAnchorRight = 4;
inline constexpr std::uint8_t kAnchorBottom = 8;

struct Bounds {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
};

struct ListColumn {
  std::string caption;
  bool auto_size = true;  // sized to its widest text
  int width = 0;          // when not auto-sized
};

// One entry of a drop-down list; the tag is the caller's.
struct ListItem {
  std::string text;
  std::int32_t tag = 0;
};

struct Control {
  ControlKind kind = ControlKind::kLabel;
  std::string name;    // "Button1", "lvLSPs"
  std::string parent;  // the panel it sits in; empty for the form itself
  // The caption (button, label, check box), the text (edit, combo box), or
  // the lines of a memo joined with "\r\n".
  std::string text;
  Bounds bounds;  // in the parent's client area
  Align align = Align::kNone;
  std::uint8_t anchors = kAnchorLeft | kAnchorTop;
  bool enabled = true;
  bool visible = true;

  // Buttons: a non-zero modal result closes the form with it when pressed.
  bool is_default = false;  // pressed by Enter
  bool is_cancel = false;   // pressed by Esc
  int modal_result = kMrNone;

  // Looks.
  Colour colour = kClDefault;
  Colour font_colour = kClDefault;
  bool bold = false;
  int font_height = 0;  // pixels; 0 takes the form's
  bool word_wrap = false;
  bool border = true;   // a memo or edit's frame
  int border_width = 0; // a panel's inner margin
  bool bevel = false;   // panels: a raised frame

  char password_char = 0;  // edits: the mask character
  bool checked = false;    // check boxes

  // Drop-down lists: the entries and the chosen one (-1: none, the text is
  // typed). `drop_down` asks the platform to open the list; it clears it.
  std::vector<ListItem> items;
  int item_index = -1;
  bool drop_down = false;

  // List views: columns, rows (the caption then the sub-items), the
  // selected row (-1: none).
  std::vector<ListColumn> columns;
  std::vector<std::vector<std::string>> rows;
  int selected_row = -1;
  bool read_only = true;

  // Browsers: the address to go to when the form shows, then the address
  // of the page shown.
  std::string location;
};

enum class FormPosition { kDefault, kScreenCenter };
enum class FormBorder { kSizeable, kDialog };
enum class FormState { kNormal, kMaximised };

struct Form {
  std::string name;        // "frmLSPs"
  std::string class_name;  // "TfrmLSPs"
  std::string caption;
  // The outer size, or with `client_size` the client area's.
  int width = 0;
  int height = 0;
  bool client_size = false;
  FormPosition position = FormPosition::kDefault;
  FormBorder border = FormBorder::kSizeable;
  FormState state = FormState::kNormal;
  Colour colour = kClBtnFace;
  std::string font_name = "MS Sans Serif";
  int font_height = 11;  // pixels
  bool show_icon = true;
  // In z-order: a parent before its children.
  std::vector<Control> controls;
  // Set by an event handler (or a button's modal result) to close the form.
  int modal_result = kMrNone;
  // The hourglass while an event handler works.
  bool busy = false;

  [[nodiscard]] Control* Find(std::string_view control_name);
  [[nodiscard]] const Control* Find(std::string_view control_name) const;
  // Find, or a std::logic_error naming the missing control: a handler
  // asking for a control its form lacks is a fault in the form's code.
  Control& At(std::string_view control_name);
};

// What a form does. The platform calls these on the form's thread while
// it runs; after each one it shows what the handler changed in the model
// (texts, enabling, entries, ticks) and closes the form when the handler
// set its modal result.
class FormEvents {
 public:
  virtual ~FormEvents() = default;

  // Before the form first shows.
  virtual void OnShow(Form& form) { (void)form; }
  // A button pressed (after which a button's own modal result closes the
  // form), a box ticked or cleared.
  virtual void OnClick(Form& form, Control& control) {
    (void)form;
    (void)control;
  }
  // An edit's or drop-down list's text changed: typed, or an entry picked.
  virtual void OnChange(Form& form, Control& control) {
    (void)form;
    (void)control;
  }
  // The text colour of a list row's caption; kClDefault leaves it as the
  // list draws it.
  virtual Colour ItemTextColour(const Form& form, const Control& list, int row, bool selected) {
    (void)form;
    (void)list;
    (void)row;
    (void)selected;
    return kClDefault;
  }
  // The text colour of a row's sub-item (1 is the first after the caption).
  virtual Colour SubItemTextColour(const Form& form, const Control& list, int row, int column) {
    (void)form;
    (void)list;
    (void)row;
    (void)column;
    return kClDefault;
  }
  // Before the browser goes to `url`, also the first time: true lets it
  // go; false stops it (the handler may then close the form).
  virtual bool OnBeforeNavigate(Form& form, Control& browser, const std::string& url) {
    (void)form;
    (void)browser;
    (void)url;
    return true;
  }
  // The form closes, with form.modal_result already set.
  virtual void OnClose(Form& form) { (void)form; }
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Shows `form` modally and runs it until it closes; `modal_result` gets
  // its answer (kMrCancel when the window was closed). The model keeps the
  // last state the user left (typed texts, ticks, picks). An error when
  // the form cannot be shown; the handlers then have not run.
  virtual WinError ShowModal(Form& form, FormEvents& events, int* modal_result) = 0;
  // Lets the process handle the window messages it has pending
  // (Application.ProcessMessages).
  virtual void ProcessMessages() = 0;
};

}  // namespace ovsetup::platform
