#include "platform/win32/dialogs.h"

#include <windows.h>
#include <commctrl.h>
#include <ole2.h>

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/web_browser.h"

// The module the library was linked into: its window classes are its own.
extern "C" IMAGE_DOS_HEADER __ImageBase;

namespace ovsetup::platform::win32 {

namespace {

constexpr char kFormClass[] = "OvsetupForm";
constexpr char kPanelClass[] = "OvsetupPanel";
constexpr int kFirstControlId = 100;
constexpr int kMaxNesting = 32;
// Newer than the Windows 2000 headers' list view, by number.
constexpr DWORD kLvsExDoubleBuffer = 0x00010000;

HINSTANCE Module() { return reinterpret_cast<HINSTANCE>(&__ImageBase); }

COLORREF ToColorRef(Colour c) {
  if ((c & 0xFF000000u) == kSystemColour) return GetSysColor(static_cast<int>(c & 0xFFu));
  return static_cast<COLORREF>(c & 0x00FFFFFFu);
}

// Everything one shown form needs; reached from its windows' procedures
// through the form window's user data.
struct FormRun {
  Form& form;
  FormEvents& events;
  HWND window = nullptr;
  std::vector<HWND> windows;  // one per control, by index
  // What was last shown of a list's entries or rows, to rebuild a list
  // only when a handler changed it.
  std::vector<std::vector<ListItem>> shown_items;
  std::vector<std::vector<std::vector<std::string>>> shown_rows;
  // The size each parent had when first laid out, and each control's
  // bounds then: what the anchors keep their distances to.
  std::map<std::string, SIZE> design_parent;
  std::vector<Bounds> design;
  std::vector<bool> laid_out;
  std::map<std::pair<int, bool>, HFONT> fonts;
  std::map<COLORREF, HBRUSH> brushes;
  std::map<std::size_t, std::unique_ptr<WebBrowserHost>> browsers;
  bool syncing = false;   // the library changing a window: no change events
  bool closing = false;   // modal result set: the loop ends
  bool closed = false;    // OnClose has run
  std::exception_ptr failure;

  FormRun(Form& f, FormEvents& e) : form(f), events(e) {}
  ~FormRun() {
    for (auto& [key, font] : fonts) DeleteObject(font);
    for (auto& [key, brush] : brushes) DeleteObject(brush);
  }

  HFONT Font(int height, bool bold) {
    if (height <= 0) height = form.font_height > 0 ? form.font_height : 11;
    auto it = fonts.find({height, bold});
    if (it != fonts.end()) return it->second;
    HFONT font = CreateFontA(-height, 0, 0, 0, bold ? FW_BOLD : FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                             DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                             form.font_name.c_str());
    if (font == nullptr) font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    fonts[{height, bold}] = font;
    return font;
  }

  HBRUSH Brush(COLORREF colour) {
    auto it = brushes.find(colour);
    if (it != brushes.end()) return it->second;
    HBRUSH brush = CreateSolidBrush(colour);
    brushes[colour] = brush;
    return brush;
  }

  int IndexOf(HWND hwnd) const {
    for (std::size_t i = 0; i < windows.size(); ++i) {
      if (windows[i] == hwnd && hwnd != nullptr) return static_cast<int>(i);
    }
    return -1;
  }

  HWND ParentWindow(const std::string& name) const {
    if (name.empty()) return window;
    for (std::size_t i = 0; i < form.controls.size(); ++i) {
      if (form.controls[i].name == name && form.controls[i].kind == ControlKind::kPanel) {
        return windows[i];
      }
    }
    return window;
  }

  // The panel a control sits in; "" for the form, also when it names no
  // panel the form has.
  std::string ParentName(const Control& c) const {
    const Control* p = c.parent.empty() ? nullptr : form.Find(c.parent);
    return p != nullptr && p->kind == ControlKind::kPanel ? c.parent : std::string();
  }

  // A control's background: its own colour, else its parent's.
  COLORREF Background(const Control& c, int depth = 0) const {
    if (c.colour != kClDefault) return ToColorRef(c.colour);
    if (!c.parent.empty() && depth < kMaxNesting) {
      if (const Control* p = form.Find(c.parent)) return Background(*p, depth + 1);
    }
    return FormColour();
  }

  // Runs a handler; a failure is kept and closes the form.
  template <typename F>
  void Guard(F&& f) {
    if (failure) return;
    try {
      f();
    } catch (...) {
      failure = std::current_exception();
      form.modal_result = kMrCancel;
      Close();
    }
  }

  // Ends the modal loop; the posted message wakes it when the close was
  // decided inside a message sent from another thread or by the browser.
  void Close() {
    if (closing) return;
    closing = true;
    if (window != nullptr) PostMessageA(window, WM_NULL, 0, 0);
  }

  COLORREF FormColour() const {
    return form.colour == kClDefault ? GetSysColor(COLOR_BTNFACE) : ToColorRef(form.colour);
  }

  void Create();
  void Layout(const std::string& parent, RECT area, int depth = 0);
  void LayoutAll();
  SIZE TextSize(const Control& c);
  void PullAll();
  void PushAll();
  void AfterHandler();
  void FillList(std::size_t i);
  void FillCombo(std::size_t i);
  void Command(HWND from, WORD code);
  LRESULT Notify(NMHDR* header);
  LRESULT ControlColour(HDC dc, HWND control, bool edit);
  void Press(std::size_t i);
  void PressRole(bool default_button);
};

std::string WindowText(HWND hwnd) {
  const int length = GetWindowTextLengthA(hwnd);
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  const int got = GetWindowTextA(hwnd, text.data(), length + 1);
  text.resize(static_cast<std::size_t>(got > 0 ? got : 0));
  return text;
}

bool SameItems(const std::vector<ListItem>& a, const std::vector<ListItem>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const ListItem& x, const ListItem& y) {
                      return x.text == y.text && x.tag == y.tag;
                    });
}

FormRun* RunOf(HWND hwnd) {
  return reinterpret_cast<FormRun*>(GetWindowLongPtrA(GetAncestor(hwnd, GA_ROOT), GWLP_USERDATA));
}

void FormRun::Create() {
  const std::size_t count = form.controls.size();
  windows.assign(count, nullptr);
  shown_items.assign(count, {});
  shown_rows.assign(count, {});
  design.assign(count, {});
  laid_out.assign(count, false);
  for (std::size_t i = 0; i < count; ++i) {
    const Control& c = form.controls[i];
    HWND parent = ParentWindow(c.parent);
    DWORD style = WS_CHILD | WS_CLIPSIBLINGS;
    DWORD ex_style = 0;
    const char* cls = nullptr;
    int height = c.bounds.height;
    switch (c.kind) {
      case ControlKind::kPanel:
      case ControlKind::kBrowser:
        cls = kPanelClass;
        style |= WS_CLIPCHILDREN;
        ex_style |= WS_EX_CONTROLPARENT;
        break;
      case ControlKind::kLabel:
        cls = "STATIC";
        style |= c.word_wrap ? SS_LEFT : SS_LEFTNOWORDWRAP;
        style |= SS_NOPREFIX;
        break;
      case ControlKind::kMemo:
        cls = "EDIT";
        style |= ES_MULTILINE | ES_READONLY | ES_AUTOVSCROLL;
        if (!c.word_wrap) style |= ES_AUTOHSCROLL;
        if (c.border) ex_style |= WS_EX_CLIENTEDGE;
        break;
      case ControlKind::kButton:
        cls = "BUTTON";
        style |= WS_TABSTOP | (c.is_default ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        break;
      case ControlKind::kEdit:
        cls = "EDIT";
        style |= WS_TABSTOP | ES_AUTOHSCROLL;
        if (c.password_char != 0) style |= ES_PASSWORD;
        if (c.border) ex_style |= WS_EX_CLIENTEDGE;
        break;
      case ControlKind::kComboBox:
        cls = "COMBOBOX";
        style |= WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN | CBS_AUTOHSCROLL;
        // The height of a drop-down list's window is its open list's.
        height = c.bounds.height + 200;
        break;
      case ControlKind::kCheckBox:
        cls = "BUTTON";
        style |= WS_TABSTOP | BS_AUTOCHECKBOX;
        break;
      case ControlKind::kListView:
        cls = WC_LISTVIEWA;
        style |= WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS;
        if (!c.read_only) style |= LVS_EDITLABELS;
        ex_style |= WS_EX_CLIENTEDGE;
        break;
    }
    HWND hwnd = CreateWindowExA(ex_style, cls, "", style, c.bounds.left, c.bounds.top,
                                c.bounds.width, height, parent,
                                reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstControlId + i)),
                                Module(), nullptr);
    if (hwnd == nullptr) continue;
    windows[i] = hwnd;
    SendMessageA(hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(Font(c.font_height, c.bold)), FALSE);
    if (c.kind == ControlKind::kEdit && c.password_char != 0) {
      SendMessageA(hwnd, EM_SETPASSWORDCHAR, static_cast<unsigned char>(c.password_char), 0);
    }
    if (c.kind == ControlKind::kListView) {
      SendMessageA(hwnd, LVM_SETEXTENDEDLISTVIEWSTYLE, kLvsExDoubleBuffer, kLvsExDoubleBuffer);
      for (std::size_t col = 0; col < c.columns.size(); ++col) {
        LVCOLUMNA column = {};
        column.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        column.pszText = const_cast<char*>(c.columns[col].caption.c_str());
        column.cx = c.columns[col].auto_size ? 50 : c.columns[col].width;
        column.iSubItem = static_cast<int>(col);
        SendMessageA(hwnd, LVM_INSERTCOLUMNA, col, reinterpret_cast<LPARAM>(&column));
      }
      FillList(i);
    }
  }
}

// Aligned controls take their room in list order: top and bottom first,
// then left and right, then the client; the others keep their anchors.
void FormRun::Layout(const std::string& parent, RECT area, int depth) {
  // Panels that name each other as parents would nest without end.
  if (depth > kMaxNesting) return;
  const SIZE size = {area.right - area.left, area.bottom - area.top};
  auto [design_it, first] = design_parent.try_emplace(parent, size);
  const SIZE grown = {size.cx - design_it->second.cx, size.cy - design_it->second.cy};
  (void)first;
  std::vector<std::size_t> children;
  for (std::size_t i = 0; i < form.controls.size(); ++i) {
    if (ParentName(form.controls[i]) == parent) children.push_back(i);
  }
  auto place = [&](std::size_t i, Bounds b) {
    Control& c = form.controls[i];
    if (b.width < 0) b.width = 0;
    if (b.height < 0) b.height = 0;
    c.bounds = b;
    if (windows[i] == nullptr) return;
    const int height = c.kind == ControlKind::kComboBox ? b.height + 200 : b.height;
    MoveWindow(windows[i], b.left, b.top, b.width, height, TRUE);
    if (c.kind == ControlKind::kPanel || c.kind == ControlKind::kBrowser) {
      RECT inner = {c.border_width, c.border_width, b.width - c.border_width,
                    b.height - c.border_width};
      if (c.bevel) InflateRect(&inner, -1, -1);
      if (c.kind == ControlKind::kPanel) Layout(c.name, inner, depth + 1);
      auto browser = browsers.find(i);
      if (browser != browsers.end()) browser->second->Resize(b.width, b.height);
    }
  };
  for (int pass = 0; pass < 3; ++pass) {
    for (std::size_t i : children) {
      const Control& c = form.controls[i];
      const int w = area.right - area.left;
      const int h = area.bottom - area.top;
      if (pass == 0 && c.align == Align::kTop) {
        place(i, {area.left, area.top, w, c.bounds.height});
        area.top += c.bounds.height;
      } else if (pass == 0 && c.align == Align::kBottom) {
        place(i, {area.left, area.bottom - c.bounds.height, w, c.bounds.height});
        area.bottom -= c.bounds.height;
      } else if (pass == 1 && c.align == Align::kLeft) {
        place(i, {area.left, area.top, c.bounds.width, h});
        area.left += c.bounds.width;
      } else if (pass == 1 && c.align == Align::kRight) {
        place(i, {area.right - c.bounds.width, area.top, c.bounds.width, h});
        area.right -= c.bounds.width;
      } else if (pass == 2 && c.align == Align::kClient) {
        place(i, {area.left, area.top, w, h});
      } else if (pass == 2 && c.align == Align::kNone) {
        if (!laid_out[i]) {
          design[i] = c.bounds;
          laid_out[i] = true;
        }
        Bounds b = design[i];
        const bool left = (c.anchors & kAnchorLeft) != 0;
        const bool right = (c.anchors & kAnchorRight) != 0;
        const bool top = (c.anchors & kAnchorTop) != 0;
        const bool bottom = (c.anchors & kAnchorBottom) != 0;
        if (left && right) {
          b.width += grown.cx;
        } else if (right) {
          b.left += grown.cx;
        } else if (!left) {
          b.left += grown.cx / 2;
        }
        if (top && bottom) {
          b.height += grown.cy;
        } else if (bottom) {
          b.top += grown.cy;
        } else if (!top) {
          b.top += grown.cy / 2;
        }
        if (c.kind == ControlKind::kLabel && !c.word_wrap) {
          // A label that does not wrap is as wide as its text.
          const SIZE text = TextSize(c);
          if (text.cx > b.width) b.width = text.cx;
          if (text.cy > b.height) b.height = text.cy;
        }
        place(i, b);
      }
    }
  }
}

SIZE FormRun::TextSize(const Control& c) {
  SIZE size = {0, 0};
  HDC dc = GetDC(window);
  if (dc == nullptr) return size;
  HGDIOBJ old = SelectObject(dc, Font(c.font_height, c.bold));
  RECT rect = {0, 0, 0, 0};
  DrawTextA(dc, c.text.c_str(), static_cast<int>(c.text.size()), &rect,
            DT_CALCRECT | DT_NOPREFIX | DT_LEFT);
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  size.cx = rect.right - rect.left;
  size.cy = rect.bottom - rect.top;
  return size;
}

void FormRun::LayoutAll() {
  RECT client;
  GetClientRect(window, &client);
  Layout("", client);
}

void FormRun::FillCombo(std::size_t i) {
  Control& c = form.controls[i];
  HWND hwnd = windows[i];
  SendMessageA(hwnd, CB_RESETCONTENT, 0, 0);
  for (const ListItem& item : c.items) {
    const LRESULT at = SendMessageA(hwnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.text.c_str()));
    if (at >= 0) SendMessageA(hwnd, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(item.tag));
  }
  shown_items[i] = c.items;
}

void FormRun::FillList(std::size_t i) {
  Control& c = form.controls[i];
  HWND hwnd = windows[i];
  const bool was_syncing = std::exchange(syncing, true);
  SendMessageA(hwnd, WM_SETREDRAW, FALSE, 0);
  SendMessageA(hwnd, LVM_DELETEALLITEMS, 0, 0);
  for (std::size_t r = 0; r < c.rows.size(); ++r) {
    const std::vector<std::string>& row = c.rows[r];
    LVITEMA item = {};
    item.mask = LVIF_TEXT;
    item.iItem = static_cast<int>(r);
    item.pszText = const_cast<char*>(row.empty() ? "" : row[0].c_str());
    const LRESULT at = SendMessageA(hwnd, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
    if (at < 0) continue;
    for (std::size_t s = 1; s < row.size() && s < std::max<std::size_t>(c.columns.size(), 1); ++s) {
      LVITEMA sub = {};
      sub.iSubItem = static_cast<int>(s);
      sub.pszText = const_cast<char*>(row[s].c_str());
      SendMessageA(hwnd, LVM_SETITEMTEXTA, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&sub));
    }
  }
  for (std::size_t col = 0; col < c.columns.size(); ++col) {
    if (!c.columns[col].auto_size) continue;
    // The widest of its texts and its caption (with the header's margins,
    // which the list's own "use header" sizing leaves out on some systems).
    SendMessageA(hwnd, LVM_SETCOLUMNWIDTH, col, LVSCW_AUTOSIZE);
    const LRESULT content = SendMessageA(hwnd, LVM_GETCOLUMNWIDTH, col, 0);
    const LRESULT caption = SendMessageA(hwnd, LVM_GETSTRINGWIDTHA, 0,
                                         reinterpret_cast<LPARAM>(c.columns[col].caption.c_str()));
    SendMessageA(hwnd, LVM_SETCOLUMNWIDTH, col, std::max<LRESULT>(content, caption + 16));
  }
  shown_rows[i] = c.rows;
  SendMessageA(hwnd, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(hwnd, nullptr, TRUE);
  syncing = was_syncing;
}

// What the user changed, into the model.
void FormRun::PullAll() {
  for (std::size_t i = 0; i < form.controls.size(); ++i) {
    Control& c = form.controls[i];
    HWND hwnd = windows[i];
    if (hwnd == nullptr) continue;
    switch (c.kind) {
      case ControlKind::kEdit:
        c.text = WindowText(hwnd);
        break;
      case ControlKind::kComboBox: {
        const LRESULT sel = SendMessageA(hwnd, CB_GETCURSEL, 0, 0);
        c.item_index = sel == CB_ERR ? -1 : static_cast<int>(sel);
        c.text = WindowText(hwnd);
        break;
      }
      case ControlKind::kCheckBox:
        c.checked = SendMessageA(hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED;
        break;
      case ControlKind::kListView: {
        const LRESULT sel = SendMessageA(hwnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
        c.selected_row = sel < 0 ? -1 : static_cast<int>(sel);
        break;
      }
      default:
        break;
    }
  }
}

// What the handlers changed, onto the windows.
void FormRun::PushAll() {
  syncing = true;
  if (WindowText(window) != form.caption) SetWindowTextA(window, form.caption.c_str());
  for (std::size_t i = 0; i < form.controls.size(); ++i) {
    Control& c = form.controls[i];
    HWND hwnd = windows[i];
    if (hwnd == nullptr) continue;
    if (c.kind == ControlKind::kComboBox && !SameItems(shown_items[i], c.items)) FillCombo(i);
    if (c.kind == ControlKind::kListView && shown_rows[i] != c.rows) FillList(i);
    switch (c.kind) {
      case ControlKind::kLabel:
      case ControlKind::kMemo:
      case ControlKind::kButton:
      case ControlKind::kEdit:
      case ControlKind::kCheckBox:
        if (WindowText(hwnd) != c.text) SetWindowTextA(hwnd, c.text.c_str());
        break;
      case ControlKind::kComboBox: {
        const LRESULT sel = SendMessageA(hwnd, CB_GETCURSEL, 0, 0);
        const int want = c.item_index >= 0 && c.item_index < static_cast<int>(c.items.size())
                             ? c.item_index
                             : -1;
        if (sel != want) SendMessageA(hwnd, CB_SETCURSEL, static_cast<WPARAM>(want), 0);
        if (WindowText(hwnd) != c.text) SetWindowTextA(hwnd, c.text.c_str());
        break;
      }
      case ControlKind::kListView: {
        const LRESULT sel = SendMessageA(hwnd, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
        if (sel != c.selected_row) {
          LVITEMA state = {};
          state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
          state.state = 0;
          SendMessageA(hwnd, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&state));
          if (c.selected_row >= 0 && c.selected_row < static_cast<int>(c.rows.size())) {
            state.state = LVIS_SELECTED | LVIS_FOCUSED;
            SendMessageA(hwnd, LVM_SETITEMSTATE, static_cast<WPARAM>(c.selected_row),
                         reinterpret_cast<LPARAM>(&state));
          }
        }
        break;
      }
      default:
        break;
    }
    if (c.kind == ControlKind::kCheckBox) {
      const bool on = SendMessageA(hwnd, BM_GETCHECK, 0, 0) == BST_CHECKED;
      if (on != c.checked) SendMessageA(hwnd, BM_SETCHECK, c.checked ? BST_CHECKED : BST_UNCHECKED, 0);
    }
    if ((IsWindowEnabled(hwnd) != FALSE) != c.enabled) EnableWindow(hwnd, c.enabled ? TRUE : FALSE);
    const bool shown = (GetWindowLongPtrA(hwnd, GWL_STYLE) & WS_VISIBLE) != 0;
    if (shown != c.visible) ShowWindow(hwnd, c.visible ? SW_SHOWNA : SW_HIDE);
    if (c.kind == ControlKind::kComboBox && c.drop_down) {
      c.drop_down = false;
      SendMessageA(hwnd, CB_SHOWDROPDOWN, TRUE, 0);
    }
  }
  syncing = false;
}

void FormRun::AfterHandler() {
  PushAll();
  if (form.modal_result != kMrNone) Close();
  SetCursor(LoadCursorA(nullptr, form.busy ? IDC_WAIT : IDC_ARROW));
}

void FormRun::Press(std::size_t i) {
  Control& c = form.controls[i];
  if (!c.enabled || !c.visible) return;
  PullAll();
  Guard([&] { events.OnClick(form, c); });
  // The button's own result, unless its handler chose one.
  if (!failure && c.kind == ControlKind::kButton && c.modal_result != kMrNone &&
      form.modal_result == kMrNone) {
    form.modal_result = c.modal_result;
  }
  AfterHandler();
}

// Enter and Esc: the default or the cancel button, if the form has one.
void FormRun::PressRole(bool default_button) {
  for (std::size_t i = 0; i < form.controls.size(); ++i) {
    const Control& c = form.controls[i];
    if (c.kind != ControlKind::kButton) continue;
    if (default_button ? c.is_default : c.is_cancel) {
      Press(i);
      return;
    }
  }
}

void FormRun::Command(HWND from, WORD code) {
  const int index = IndexOf(from);
  if (index < 0 || syncing || closing) return;
  Control& c = form.controls[static_cast<std::size_t>(index)];
  switch (c.kind) {
    case ControlKind::kButton:
    case ControlKind::kCheckBox:
      if (code == BN_CLICKED) Press(static_cast<std::size_t>(index));
      break;
    case ControlKind::kEdit:
      if (code == EN_CHANGE) {
        PullAll();
        Guard([&] { events.OnChange(form, c); });
        AfterHandler();
      }
      break;
    case ControlKind::kComboBox:
      if (code == CBN_EDITCHANGE || code == CBN_SELCHANGE) {
        PullAll();
        if (code == CBN_SELCHANGE && c.item_index >= 0 &&
            c.item_index < static_cast<int>(c.items.size())) {
          // The edit shows the pick only after this notice.
          c.text = c.items[static_cast<std::size_t>(c.item_index)].text;
        }
        Guard([&] { events.OnChange(form, c); });
        AfterHandler();
      }
      break;
    default:
      break;
  }
}

LRESULT FormRun::Notify(NMHDR* header) {
  const int index = IndexOf(header->hwndFrom);
  if (index < 0) return 0;
  Control& c = form.controls[static_cast<std::size_t>(index)];
  if (c.kind != ControlKind::kListView) return 0;
  if (header->code == LVN_ITEMCHANGED) {
    if (!syncing) {
      const LRESULT sel =
          SendMessageA(header->hwndFrom, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED);
      c.selected_row = sel < 0 ? -1 : static_cast<int>(sel);
    }
    return 0;
  }
  if (header->code != static_cast<UINT>(NM_CUSTOMDRAW)) return 0;
  auto* draw = reinterpret_cast<NMLVCUSTOMDRAW*>(header);
  const DWORD stage = draw->nmcd.dwDrawStage;
  if (stage == CDDS_PREPAINT) return CDRF_NOTIFYITEMDRAW;
  if (stage != CDDS_ITEMPREPAINT && stage != (CDDS_ITEMPREPAINT | CDDS_SUBITEM)) {
    return CDRF_DODEFAULT;
  }
  const int row = static_cast<int>(draw->nmcd.dwItemSpec);
  Colour colour = kClDefault;
  if (stage == CDDS_ITEMPREPAINT || draw->iSubItem == 0) {
    // The item's state, not the draw state: the list reports a selected
    // row as such even when it is not focused.
    const bool selected =
        (SendMessageA(header->hwndFrom, LVM_GETITEMSTATE, static_cast<WPARAM>(row), LVIS_SELECTED) &
         LVIS_SELECTED) != 0;
    Guard([&] { colour = events.ItemTextColour(form, c, row, selected); });
  } else {
    Guard([&] { colour = events.SubItemTextColour(form, c, row, draw->iSubItem); });
  }
  if (failure) PostMessageA(window, WM_NULL, 0, 0);
  if (colour != kClDefault) draw->clrText = ToColorRef(colour);
  return stage == CDDS_ITEMPREPAINT ? CDRF_NOTIFYSUBITEMDRAW : CDRF_DODEFAULT;
}

LRESULT FormRun::ControlColour(HDC dc, HWND control, bool edit) {
  const int index = IndexOf(control);
  if (index < 0) return 0;
  const Control& c = form.controls[static_cast<std::size_t>(index)];
  COLORREF back;
  if (edit && c.colour == kClDefault) {
    back = GetSysColor(COLOR_WINDOW);
  } else {
    back = Background(c);
  }
  SetTextColor(dc, c.font_colour == kClDefault ? GetSysColor(COLOR_WINDOWTEXT) : ToColorRef(c.font_colour));
  SetBkColor(dc, back);
  return reinterpret_cast<LRESULT>(Brush(back));
}

// Messages the form and its panels share: the controls' notices reach
// whichever window is their parent.
bool CommonMessage(FormRun* run, UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
  if (run == nullptr) return false;
  switch (msg) {
    case WM_COMMAND:
      if (lp != 0) {
        run->Command(reinterpret_cast<HWND>(lp), HIWORD(wp));
      } else if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) {
        // Enter and Esc, as the dialog manager reports them.
        if (!run->closing) run->PressRole(LOWORD(wp) == IDOK);
      }
      *result = 0;
      return true;
    case WM_NOTIFY:
      *result = run->Notify(reinterpret_cast<NMHDR*>(lp));
      return true;
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
      *result = run->ControlColour(reinterpret_cast<HDC>(wp), reinterpret_cast<HWND>(lp), false);
      return *result != 0;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
      *result = run->ControlColour(reinterpret_cast<HDC>(wp), reinterpret_cast<HWND>(lp), true);
      return *result != 0;
    case WM_SETCURSOR:
      if (run->form.busy) {
        SetCursor(LoadCursorA(nullptr, IDC_WAIT));
        *result = TRUE;
        return true;
      }
      return false;
    default:
      return false;
  }
}

LRESULT PanelMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  FormRun* run = RunOf(hwnd);
  LRESULT result = 0;
  if (CommonMessage(run, msg, wp, lp, &result)) return result;
  if (msg == WM_ERASEBKGND && run != nullptr) {
    const int index = run->IndexOf(hwnd);
    RECT rect;
    GetClientRect(hwnd, &rect);
    COLORREF back = run->FormColour();
    if (index >= 0) back = run->Background(run->form.controls[static_cast<std::size_t>(index)]);
    FillRect(reinterpret_cast<HDC>(wp), &rect, run->Brush(back));
    if (index >= 0 && run->form.controls[static_cast<std::size_t>(index)].bevel) {
      DrawEdge(reinterpret_cast<HDC>(wp), &rect, BDR_RAISEDINNER, BF_RECT);
    }
    return 1;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

LRESULT FormMessage(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTA*>(lp);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* run = reinterpret_cast<FormRun*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  LRESULT result = 0;
  if (CommonMessage(run, msg, wp, lp, &result)) return result;
  if (run != nullptr) {
    switch (msg) {
      case WM_CLOSE:
        // The close box: the form's answer is cancel unless a handler
        // already gave one.
        if (run->form.modal_result == kMrNone) run->form.modal_result = kMrCancel;
        run->Close();
        return 0;
      case WM_SIZE:
        if (!run->windows.empty()) run->LayoutAll();
        return 0;
      case WM_ERASEBKGND: {
        RECT rect;
        GetClientRect(hwnd, &rect);
        FillRect(reinterpret_cast<HDC>(wp), &rect, run->Brush(run->FormColour()));
        return 1;
      }
      default:
        break;
    }
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// Nothing may unwind through the system's code: a failure of ours in a
// window's message is kept like a handler's, and the form closes.
LRESULT Contained(LRESULT (*handle)(HWND, UINT, WPARAM, LPARAM), HWND hwnd, UINT msg, WPARAM wp,
                  LPARAM lp) {
  try {
    return handle(hwnd, msg, wp, lp);
  } catch (...) {
    if (FormRun* run = RunOf(hwnd)) {
      if (!run->failure) run->failure = std::current_exception();
      run->form.modal_result = kMrCancel;
      run->Close();
    }
    return DefWindowProcA(hwnd, msg, wp, lp);
  }
}

LRESULT CALLBACK PanelProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return Contained(PanelMessage, hwnd, msg, wp, lp);
}

LRESULT CALLBACK FormProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return Contained(FormMessage, hwnd, msg, wp, lp);
}

// The classes live as long as a form is shown: the library may be loaded
// and unloaded by each call, and a class left registered would point into
// a module no longer there.
class Classes {
 public:
  Classes() {
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof wc;
    wc.hInstance = Module();
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpfnWndProc = FormProc;
    wc.lpszClassName = kFormClass;
    wc.hIcon = LoadIconA(nullptr, IDI_APPLICATION);
    form_ = RegisterClassExA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    wc.lpfnWndProc = PanelProc;
    wc.lpszClassName = kPanelClass;
    wc.hIcon = nullptr;
    panel_ = RegisterClassExA(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
    error_ = form_ && panel_ ? kErrorSuccess : GetLastError();
    ++depth_;
  }
  ~Classes() {
    if (--depth_ == 0) {
      UnregisterClassA(kFormClass, Module());
      UnregisterClassA(kPanelClass, Module());
    }
  }
  Classes(const Classes&) = delete;
  Classes& operator=(const Classes&) = delete;
  [[nodiscard]] WinError error() const { return error_; }

 private:
  static inline int depth_ = 0;
  bool form_ = false;
  bool panel_ = false;
  WinError error_ = kErrorSuccess;
};

class OleSession {
 public:
  OleSession() : ok_(SUCCEEDED(OleInitialize(nullptr))) {}
  ~OleSession() {
    if (ok_) OleUninitialize();
  }
  OleSession(const OleSession&) = delete;
  OleSession& operator=(const OleSession&) = delete;

 private:
  bool ok_;
};

bool HasBrowser(const Form& form) {
  for (const Control& c : form.controls) {
    if (c.kind == ControlKind::kBrowser) return true;
  }
  return false;
}

}  // namespace

WinError Win32Dialogs::ShowModal(Form& form, FormEvents& events, int* modal_result) {
  *modal_result = kMrCancel;
  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&icc);
  std::unique_ptr<OleSession> ole;
  if (HasBrowser(form)) ole = std::make_unique<OleSession>();
  Classes classes;
  if (classes.error() != kErrorSuccess) return classes.error();

  FormRun run(form, events);
  form.modal_result = kMrNone;
  DWORD style = WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  DWORD ex_style = WS_EX_CONTROLPARENT;
  if (form.border == FormBorder::kSizeable) {
    style |= WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
  } else {
    ex_style |= WS_EX_DLGMODALFRAME;
  }
  if (!form.show_icon) ex_style |= WS_EX_DLGMODALFRAME;
  int width = form.width > 0 ? form.width : CW_USEDEFAULT;
  int height = form.height > 0 ? form.height : CW_USEDEFAULT;
  if (form.client_size && form.width > 0 && form.height > 0) {
    RECT rect = {0, 0, form.width, form.height};
    AdjustWindowRectEx(&rect, style, FALSE, ex_style);
    width = rect.right - rect.left;
    height = rect.bottom - rect.top;
  }
  int x = CW_USEDEFAULT;
  int y = CW_USEDEFAULT;
  if (form.position == FormPosition::kScreenCenter && width != CW_USEDEFAULT &&
      height != CW_USEDEFAULT) {
    x = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
    y = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
    if (x < 0) x = 0;
    if (y < 0) y = 0;
  }
  // The installer's window waits while the form runs.
  HWND owner = GetActiveWindow();
  SetLastError(kErrorSuccess);
  run.window = CreateWindowExA(ex_style, kFormClass, form.caption.c_str(), style, x, y, width,
                               height, owner, nullptr, Module(), &run);
  if (run.window == nullptr) {
    // No window (no desktop to show it on, as under Wine without a
    // display): the system's reason, or that no window could be made.
    const WinError error = GetLastError();
    return error != kErrorSuccess ? error : static_cast<WinError>(ERROR_INVALID_WINDOW_HANDLE);
  }
  SendMessageA(run.window, WM_SETFONT, reinterpret_cast<WPARAM>(run.Font(0, false)), FALSE);
  if (form.show_icon) {
    HICON icon = LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(1));
    if (icon == nullptr) icon = LoadIconA(nullptr, IDI_APPLICATION);
    SendMessageA(run.window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    SendMessageA(run.window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
  }
  run.Create();
  // Browsers first: a form whose browser cannot be made is not shown.
  for (std::size_t i = 0; i < form.controls.size(); ++i) {
    if (form.controls[i].kind != ControlKind::kBrowser || run.windows[i] == nullptr) continue;
    auto host = std::make_unique<WebBrowserHost>();
    Control* browser = &form.controls[i];
    const WinError made = host->Create(
        run.windows[i],
        [&run, browser](const std::string& url) {
          bool go = true;
          run.Guard([&] { go = run.events.OnBeforeNavigate(run.form, *browser, url); });
          run.AfterHandler();
          return go && !run.closing;
        },
        [browser](const std::string& url) { browser->location = url; });
    if (made != kErrorSuccess) {
      run.browsers.clear();
      DestroyWindow(run.window);
      return made;
    }
    run.browsers[i] = std::move(host);
  }
  run.LayoutAll();

  run.Guard([&] { events.OnShow(form); });
  run.AfterHandler();
  if (owner != nullptr) EnableWindow(owner, FALSE);
  if (!run.closing) {
    ShowWindow(run.window, form.state == FormState::kMaximised ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL);
    for (std::size_t i = 0; i < form.controls.size(); ++i) {
      HWND hwnd = run.windows[i];
      if (hwnd != nullptr && form.controls[i].visible) ShowWindow(hwnd, SW_SHOWNA);
    }
    UpdateWindow(run.window);
    // The first control that takes the keyboard.
    for (std::size_t i = 0; i < form.controls.size(); ++i) {
      HWND hwnd = run.windows[i];
      if (hwnd != nullptr && (GetWindowLongPtrA(hwnd, GWL_STYLE) & WS_TABSTOP) != 0 &&
          IsWindowVisible(hwnd) && IsWindowEnabled(hwnd)) {
        SetFocus(hwnd);
        break;
      }
    }
    for (auto& [i, host] : run.browsers) {
      const std::string& location = form.controls[i].location;
      if (!location.empty()) host->Navigate(location);
      if (run.closing) break;
    }
  }

  MSG msg;
  bool quit = false;
  WPARAM quit_code = 0;
  while (!run.closing) {
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) {
      quit = true;
      quit_code = msg.wParam;
      if (form.modal_result == kMrNone) form.modal_result = kMrCancel;
      break;
    }
    if (got == -1) break;
    if (!IsDialogMessageA(run.window, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
  if (form.modal_result == kMrNone) form.modal_result = kMrCancel;
  run.PullAll();
  if (!run.closed) {
    run.closed = true;
    run.Guard([&] { events.OnClose(form); });
  }
  *modal_result = form.modal_result;

  // The owner back before the form goes, so that Windows activates it and
  // not some other program's window.
  if (owner != nullptr) {
    EnableWindow(owner, TRUE);
    SetActiveWindow(owner);
  }
  for (auto& [i, host] : run.browsers) host->Destroy();
  run.browsers.clear();
  SetWindowLongPtrA(run.window, GWLP_USERDATA, 0);
  DestroyWindow(run.window);
  if (quit) PostQuitMessage(static_cast<int>(quit_code));
  if (run.failure) std::rethrow_exception(run.failure);
  return kErrorSuccess;
}

void Win32Dialogs::ProcessMessages() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
}

}  // namespace ovsetup::platform::win32
