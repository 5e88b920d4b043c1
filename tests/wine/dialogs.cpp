// The two dialogs of the providers check as real windows under Wine, on a
// virtual X display: the verdict list, captured and its red rows checked
// by their pixels, closed by each of the ways a user closes it; the page
// dialog over pages this program writes, whose links close it.
//
//   ovsetup_dialogs.exe SCREENSHOT_FOLDER PAGE_FOLDER pages|no-pages
//
// "no-pages" where the browser control cannot show a page (Wine without
// its Gecko engine): the cases that follow a page's link are skipped.
//
// A thread of the program plays the user: it waits for the form's window
// (never longer than a few seconds), captures it and acts on it with the
// messages a click or a key gives, while the main thread runs the form.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "installer/failure.h"
#include "lsp/fLSPs.h"
#include "lsp/fmBrowser.h"
#include "platform/win32/win32_platform.h"
#include "tests/wine/checks.h"
#include "tests/wine/form_windows.h"

#include <windows.h>
#include <commctrl.h>

namespace {

using ovsetup::testing::CaptureWindow;
using ovsetup::testing::Checks;
using ovsetup::testing::FindChild;
using ovsetup::testing::WindowPixels;
using ovsetup::testing::WriteBmp;

enum class Action { kPressContinue, kEnter, kPressCancel, kEscape, kCloseBox, kNone };

constexpr DWORD kFindTimeoutMs = 8000;
constexpr DWORD kCloseTimeoutMs = 8000;

struct Drive {
  std::string caption;
  Action action = Action::kNone;
  std::string screenshot;  // where to write the capture; empty: none
  // Filled by the driver.
  bool found = false;
  bool closed = false;
  bool captured = false;
  bool forced = false;
  bool maximised = false;  // still open at the deadline: closed by the driver
  std::atomic<bool> shown_returned{false};
  // Per list row and per checked column (the caption, the description):
  // how many red and how many dark text pixels it has.
  std::vector<std::vector<std::pair<int, int>>> row_pixels;
};

// The window as the screen shows it, into a 24-bit bottom-up bitmap; then
// the red and dark pixels in each row's caption and description.
void Capture(HWND form, Drive& d) {
  WindowPixels shot;
  if (!CaptureWindow(form, &shot)) return;
  const RECT wr = shot.window;
  const int width = shot.width;
  const int height = shot.height;
  const int stride = shot.stride;
  const unsigned char* pixels = shot.bits.data();
  d.captured = true;
  if (!d.screenshot.empty() && WriteBmp(d.screenshot, shot)) {
    std::printf("screenshot: %s\n", d.screenshot.c_str());
  }

  HWND list = FindChild(form, WC_LISTVIEWA, nullptr);
  const int rows = list == nullptr ? 0 : static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
  for (int row = 0; row < rows; ++row) {
    std::vector<std::pair<int, int>> columns;
    for (int column : {0, 2}) {
      RECT r = {};
      r.top = column;
      r.left = column == 0 ? LVIR_LABEL : LVIR_BOUNDS;
      SendMessageA(list, column == 0 ? LVM_GETITEMRECT : LVM_GETSUBITEMRECT,
                   static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&r));
      MapWindowPoints(list, nullptr, reinterpret_cast<POINT*>(&r), 2);
      int red = 0;
      int dark = 0;
      for (int y = r.top - wr.top; y < r.bottom - wr.top; ++y) {
        if (y < 0 || y >= height) continue;
        const unsigned char* line = pixels + static_cast<std::size_t>(height - 1 - y) * stride;
        for (int x = r.left - wr.left; x < r.right - wr.left; ++x) {
          if (x < 0 || x >= width) continue;
          const int b = line[x * 3];
          const int g = line[x * 3 + 1];
          const int rr = line[x * 3 + 2];
          if (rr >= 150 && g <= 100 && b <= 100) ++red;
          if (rr <= 110 && g <= 110 && b <= 110) ++dark;
        }
      }
      columns.emplace_back(red, dark);
    }
    d.row_pixels.push_back(columns);
  }
}

DWORD WINAPI Driver(void* param) {
  auto& d = *static_cast<Drive*>(param);
  const DWORD start = GetTickCount();
  HWND form = nullptr;
  while (GetTickCount() - start < kFindTimeoutMs) {
    form = FindWindowA(nullptr, d.caption.c_str());
    if (form != nullptr && IsWindowVisible(form)) break;
    form = nullptr;
    if (d.shown_returned) return 0;
    Sleep(50);
  }
  if (form == nullptr) return 0;
  d.found = true;
  d.maximised = IsZoomed(form) != FALSE;
  // Painted: the form thread has gone idle with nothing left to draw.
  Sleep(400);
  if (!d.screenshot.empty()) Capture(form, d);
  switch (d.action) {
    case Action::kPressContinue:
      PostMessageA(FindChild(form, "Button", "Continue"), BM_CLICK, 0, 0);
      break;
    case Action::kPressCancel:
      PostMessageA(FindChild(form, "Button", "Cancel"), BM_CLICK, 0, 0);
      break;
    case Action::kEnter:
    case Action::kEscape: {
      // To the control with the keyboard focus, as a key press goes.
      GUITHREADINFO gui = {};
      gui.cbSize = sizeof gui;
      HWND target = form;
      if (GetGUIThreadInfo(GetWindowThreadProcessId(form, nullptr), &gui) &&
          gui.hwndFocus != nullptr) {
        target = gui.hwndFocus;
      }
      const WPARAM key = d.action == Action::kEnter ? VK_RETURN : VK_ESCAPE;
      PostMessageA(target, WM_KEYDOWN, key, 1);
      PostMessageA(target, WM_KEYUP, key, 0xC0000001);
      break;
    }
    case Action::kCloseBox:
      PostMessageA(form, WM_SYSCOMMAND, SC_CLOSE, 0);
      break;
    case Action::kNone:
      break;
  }
  while (GetTickCount() - start < kFindTimeoutMs + kCloseTimeoutMs) {
    if (!IsWindow(form)) {
      d.closed = true;
      return 0;
    }
    Sleep(50);
  }
  // Never left waiting: the form goes, and the case fails.
  d.forced = true;
  PostMessageA(form, WM_CLOSE, 0, 0);
  return 0;
}

// Runs `show` on this thread while the driver plays the user.
template <typename Show>
int RunDriven(Drive& d, Show show) {
  HANDLE thread = CreateThread(nullptr, 0, Driver, &d, 0, nullptr);
  int result = -1;
  try {
    result = show();
  } catch (...) {
    d.shown_returned = true;
    if (thread != nullptr) {
      WaitForSingleObject(thread, kFindTimeoutMs + kCloseTimeoutMs + 1000);
      CloseHandle(thread);
    }
    throw;
  }
  d.shown_returned = true;
  if (thread != nullptr) {
    WaitForSingleObject(thread, kFindTimeoutMs + kCloseTimeoutMs + 1000);
    CloseHandle(thread);
  }
  return result;
}

void VerdictCases(Checks& checks, ovsetup::platform::Platform& os, const std::string& shots) {
  struct Case {
    const char* name;
    Action action;
    int result;
  };
  const Case cases[] = {
      {"continue_button", Action::kPressContinue, 1}, {"enter", Action::kEnter, 1},
      {"cancel_button", Action::kPressCancel, 2},     {"escape", Action::kEscape, 2},
      {"close_box", Action::kCloseBox, 2},
  };
  for (const Case& c : cases) {
    ovsetup::lsp::TfrmLSPs form;
    form.SetCaption(std::string("Verdicts ") + c.name);
    form.ClearLSPs();
    form.AddLSP("conflict.dll", "Unknown", "Conflicts with the client", "Yes", "Remove it");
    form.AddLSP("malware.dll", "Malware", "Known malware", "No", "");
    form.AddLSP("valid.dll", "Valid", "A valid provider", "No", "");
    // One run with the conflict row selected: its caption is then in the
    // selection's colours, not red. (How its sub-items look is the list's
    // own choice: Wine draws the whole selected row in the selection's
    // colours, Windows only the caption.)
    const bool select_first = c.action == Action::kPressCancel;
    if (select_first) form.Model().At("lvLSPs").selected_row = 0;
    Drive d;
    d.caption = form.Model().caption;
    d.action = c.action;
    if (c.action == Action::kPressContinue || c.action == Action::kPressCancel) {
      d.screenshot = shots + "\\lsps_" + c.name + ".bmp";
    }
    int result = -1;
    try {
      result = RunDriven(d, [&] { return form.ShowModal(os); });
    } catch (const std::exception& e) {
      checks.ExpectTrue(std::string(c.name) + ": shown, not " + e.what(), false);
      continue;
    }
    checks.ExpectTrue(std::string(c.name) + ": the window appeared", d.found);
    checks.ExpectTrue(std::string(c.name) + ": the window went", d.closed && !d.forced);
    checks.ExpectTrue(std::string(c.name) + ": modal result " + std::to_string(result) +
                          ", wanted " + std::to_string(c.result),
                      result == c.result);
    if (d.screenshot.empty()) continue;
    checks.ExpectTrue(std::string(c.name) + ": captured", d.captured);
    checks.ExpectTrue(std::string(c.name) + ": three rows in the capture",
                      d.row_pixels.size() == 3);
    if (d.row_pixels.size() != 3) continue;
    const char* column_names[] = {"caption", "description"};
    for (int row = 0; row < 3; ++row) {
      for (int col = 0; col < 2; ++col) {
        const auto [red, dark] = d.row_pixels[row][col];
        std::printf("%s row %d %s: %d red, %d dark pixels\n", c.name, row, column_names[col], red,
                    dark);
        const std::string what = std::string(c.name) + ": row " + std::to_string(row) + " " +
                                 column_names[col];
        if (row == 0 && select_first) {
          if (col == 0) checks.ExpectTrue(what + " (selected) not red", red == 0);
        } else if (row < 2) {
          checks.ExpectTrue(what + " drawn red", red >= 10 && dark < red);
        } else {
          checks.ExpectTrue(what + " drawn dark, not red", red == 0 && dark >= 10);
        }
      }
    }
  }
}

// A form of the kinds the login dialogs use: a drop-down list with tagged
// entries, a masked edit enabled by a tick, a label the handlers write.
class Probe final : public ovsetup::platform::FormEvents {
 public:
  Probe() {
    using ovsetup::platform::Control;
    using ovsetup::platform::ControlKind;
    form.name = "frmProbe";
    form.caption = "Facility probe";
    form.width = 320;
    form.height = 180;
    form.client_size = true;
    form.border = ovsetup::platform::FormBorder::kDialog;
    form.position = ovsetup::platform::FormPosition::kScreenCenter;
    auto add = [&](ControlKind kind, const char* name, const char* text,
                   ovsetup::platform::Bounds bounds) -> Control& {
      Control c;
      c.kind = kind;
      c.name = name;
      c.text = text;
      c.bounds = bounds;
      form.controls.push_back(c);
      return form.controls.back();
    };
    add(ControlKind::kLabel, "lblState", "label", {10, 10, 300, 16});
    add(ControlKind::kComboBox, "cbDomain", "", {10, 34, 200, 21}).items = {{"alpha", 7},
                                                                             {"beta", 9}};
    Control& password = add(ControlKind::kEdit, "edtPassword", "", {10, 62, 200, 21});
    password.password_char = '*';
    password.enabled = false;
    add(ControlKind::kCheckBox, "chkRemember", "Remember", {10, 90, 200, 17});
    Control& ok = add(ControlKind::kButton, "btnOK", "OK", {10, 140, 75, 25});
    ok.is_default = true;
    ok.modal_result = ovsetup::platform::kMrOk;
    ok.anchors = ovsetup::platform::kAnchorRight | ovsetup::platform::kAnchorBottom;
    add(ControlKind::kButton, "btnThrow", "Throw", {100, 140, 75, 25});
  }

  void OnShow(ovsetup::platform::Form& f) override {
    ++shows;
    f.At("lblState").text = "shown";
  }
  void OnClick(ovsetup::platform::Form& f, ovsetup::platform::Control& c) override {
    if (c.name == "btnThrow") throw std::runtime_error("handler failed");
    if (c.name != "chkRemember") return;
    f.At("edtPassword").enabled = c.checked;
    f.At("cbDomain").drop_down = c.checked;
    f.At("lblState").text = c.checked ? "ticked" : "cleared";
  }
  void OnChange(ovsetup::platform::Form& f, ovsetup::platform::Control& c) override {
    if (c.name == "edtPassword") f.At("lblState").text = "typed " + c.text;
    if (c.name == "cbDomain" && c.item_index >= 0) {
      f.At("lblState").text =
          "picked " + c.text + " tag " +
          std::to_string(c.items[static_cast<std::size_t>(c.item_index)].tag);
    }
  }
  void OnClose(ovsetup::platform::Form&) override { ++closes; }

  ovsetup::platform::Form form;
  int shows = 0;
  int closes = 0;
};

std::string TextOf(HWND hwnd) {
  char text[256] = {};
  SendMessageA(hwnd, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
  return text;
}

// The player of the probe: what it saw after each step.
struct ProbePlay {
  bool throw_case = false;
  bool found = false;
  std::vector<std::pair<std::string, bool>> seen;
  std::atomic<bool> returned{false};
  void See(const std::string& what, bool ok) { seen.emplace_back(what, ok); }
};

DWORD WINAPI PlayProbe(void* param) {
  auto& p = *static_cast<ProbePlay*>(param);
  const DWORD start = GetTickCount();
  HWND form = nullptr;
  while (GetTickCount() - start < kFindTimeoutMs && !p.returned) {
    form = FindWindowA(nullptr, "Facility probe");
    if (form != nullptr && IsWindowVisible(form)) break;
    form = nullptr;
    Sleep(50);
  }
  if (form == nullptr) return 0;
  p.found = true;
  HWND label = FindChild(form, "Static", nullptr);
  HWND combo = FindChild(form, "ComboBox", nullptr);
  HWND edit = FindChild(form, "Edit", "");
  HWND tick = FindChild(form, "Button", "Remember");
  if (p.throw_case) {
    PostMessageA(FindChild(form, "Button", "Throw"), BM_CLICK, 0, 0);
  } else {
    // Each message is sent: the handler has run, and its changes are on
    // the windows, when it returns.
    p.See("OnShow's text shown", TextOf(label) == "shown");
    p.See("the masked edit starts disabled", IsWindowEnabled(edit) == FALSE);
    SendMessageA(tick, BM_CLICK, 0, 0);
    p.See("the tick enables the edit", IsWindowEnabled(edit) != FALSE);
    p.See("the tick's handler wrote the label", TextOf(label) == "ticked");
    p.See("the handler opened the list", SendMessageA(combo, CB_GETDROPPEDSTATE, 0, 0) != 0);
    SendMessageA(combo, CB_SHOWDROPDOWN, FALSE, 0);
    SendMessageA(edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("secret"));
    p.See("typing runs OnChange with the text", TextOf(label) == "typed secret");
    p.See("the edit masks its text",
          static_cast<char>(SendMessageA(edit, EM_GETPASSWORDCHAR, 0, 0)) == '*');
    SendMessageA(combo, WM_KEYDOWN, VK_DOWN, 0);
    p.See("picking an entry runs OnChange with its text and tag (label: " + TextOf(label) + ")",
          TextOf(label) == "picked alpha tag 7");
    // Grown, the form keeps the anchored button at its distances from the
    // right and the bottom.
    HWND ok = FindChild(form, "Button", "OK");
    RECT before;
    GetWindowRect(ok, &before);
    MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&before), 2);
    RECT outer;
    GetWindowRect(form, &outer);
    SetWindowPos(form, nullptr, 0, 0, outer.right - outer.left + 40, outer.bottom - outer.top + 30,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT after;
    GetWindowRect(ok, &after);
    MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&after), 2);
    p.See("the anchored button moved with the right and bottom edges",
          after.left - before.left == 40 && after.top - before.top == 30 &&
              after.right - after.left == before.right - before.left);
    SendMessageA(ok, BM_CLICK, 0, 0);
  }
  while (GetTickCount() - start < kFindTimeoutMs + kCloseTimeoutMs) {
    if (!IsWindow(form)) return 0;
    Sleep(50);
  }
  p.See("the form closed", false);
  PostMessageA(form, WM_CLOSE, 0, 0);
  return 0;
}

void FacilityCases(Checks& checks, ovsetup::platform::Platform& os) {
  for (bool throw_case : {false, true}) {
    Probe probe;
    ProbePlay play;
    play.throw_case = throw_case;
    HANDLE thread = CreateThread(nullptr, 0, PlayProbe, &play, 0, nullptr);
    int result = -1;
    ovsetup::platform::WinError error = 0;
    std::string thrown;
    try {
      error = os.Dlg().ShowModal(probe.form, probe, &result);
    } catch (const std::runtime_error& e) {
      thrown = e.what();
    }
    play.returned = true;
    if (thread != nullptr) {
      WaitForSingleObject(thread, kFindTimeoutMs + kCloseTimeoutMs + 1000);
      CloseHandle(thread);
    }
    const std::string name = throw_case ? "probe, a handler throws: " : "probe: ";
    checks.ExpectTrue(name + "the window appeared", play.found);
    for (const auto& [what, ok] : play.seen) checks.ExpectTrue(name + what, ok);
    checks.ExpectTrue(name + "the window is gone", FindWindowA(nullptr, "Facility probe") == nullptr);
    checks.ExpectTrue(name + "OnShow ran once", probe.shows == 1);
    if (throw_case) {
      checks.ExpectTrue(name + "the handler's failure comes out of ShowModal, not \"" + thrown + "\"",
                        thrown == "handler failed");
      continue;
    }
    checks.Expect(name + "shown", error, 0);
    checks.ExpectTrue(name + "modal result 1 from the OK button", result == 1);
    checks.ExpectTrue(name + "OnClose ran once", probe.closes == 1);
    const ovsetup::platform::Form& f = probe.form;
    checks.ExpectTrue(name + "the model keeps the typed text", f.Find("edtPassword")->text == "secret");
    checks.ExpectTrue(name + "the model keeps the tick", f.Find("chkRemember")->checked);
    checks.ExpectTrue(name + "the model keeps the pick",
                      f.Find("cbDomain")->item_index == 0 && f.Find("cbDomain")->text == "alpha");
    checks.ExpectTrue(name + "drop_down was cleared", !f.Find("cbDomain")->drop_down);
    checks.ExpectTrue(name + "the model has the anchored button where it went",
                      f.Find("btnOK")->bounds.left == 50 && f.Find("btnOK")->bounds.top == 170);
  }
}

bool WritePage(const std::string& path, const std::string& target) {
  std::ofstream out(path, std::ios::binary);
  out << "<html><head>";
  if (!target.empty()) out << "<meta http-equiv=\"refresh\" content=\"1;url=" << target << "\">";
  out << "</head><body><p>Providers were found.</p>"
      << "<a href=\"http://continue/\">Continue</a> <a href=\"http://cancel/\">Cancel</a>"
      << "</body></html>\n";
  return static_cast<bool>(out);
}

void BrowserCases(Checks& checks, ovsetup::platform::Platform& os, const std::string& shots,
                  const std::string& pages, bool show_pages) {
  struct Case {
    const char* name;
    const char* address;  // where the form goes first ("" : the page)
    const char* link;     // where the page goes on by itself
    Action action;
    int result;
  };
  // The link addresses, first as the form's own first navigation (the
  // handler runs before that one too), then followed from a page.
  const Case cases[] = {
      {"first_continue", "http://continue/", "", Action::kNone, 1},
      {"first_cancel", "http://cancel/", "", Action::kNone, 2},
      {"page_continue", "", "http://continue/", Action::kNone, 1},
      {"page_cancel", "", "http://cancel/", Action::kNone, 2},
      // Closing the window is cancelling, whatever the page.
      {"close_box", "", "", Action::kCloseBox, 2},
  };
  for (const Case& c : cases) {
    if (*c.link != '\0' && !show_pages) {
      checks.Skip(std::string("page dialog ") + c.name +
                  ": the browser control shows no pages here (no Gecko engine)");
      continue;
    }
    std::string address = c.address;
    if (address.empty()) {
      const std::string page = pages + "\\" + c.name + ".html";
      if (!WritePage(page, c.link)) {
        checks.ExpectTrue(std::string(c.name) + ": page written", false);
        continue;
      }
      address = "file:///" + page;
    }
    ovsetup::lsp::TfrmBrowser form;
    form.SetCaption(std::string("Page ") + c.name);
    form.Navigate(address);
    // One run with the conflict row selected: its caption is then in the
    // selection's colours, not red. (How its sub-items look is the list's
    // own choice: Wine draws the whole selected row in the selection's
    // colours, Windows only the caption.)
    const bool select_first = c.action == Action::kPressCancel;
    if (select_first) form.Model().At("lvLSPs").selected_row = 0;
    Drive d;
    d.caption = form.Model().caption;
    d.action = c.action;
    // The first navigation closes the form before it has drawn anything.
    if (*c.address == '\0') d.screenshot = shots + "\\browser_" + c.name + ".bmp";
    int result = -1;
    try {
      result = RunDriven(d, [&] { return form.ShowModal(os); });
    } catch (const ovsetup::installer::OSFailure& e) {
      // The system gives no browser control: the form says so and is not
      // shown; nothing else can be checked here.
      checks.Skip(std::string("page dialog: the browser control could not be made (") + e.what() +
                  ")");
      return;
    }
    checks.ExpectTrue(std::string(c.name) + ": closed by its link or the user, not at the deadline",
                      !d.forced);
    if (d.found) checks.ExpectTrue(std::string(c.name) + ": shown maximised", d.maximised);
    checks.ExpectTrue(std::string(c.name) + ": modal result " + std::to_string(result) +
                          ", wanted " + std::to_string(c.result),
                      result == c.result);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s SCREENSHOT_FOLDER PAGE_FOLDER pages|no-pages|no-browser\n",
                 argv[0]);
    return 2;
  }
  setvbuf(stdout, nullptr, _IONBF, 0);
  const std::string shots = argv[1];
  const std::string pages = argv[2];
  CreateDirectoryA(shots.c_str(), nullptr);
  CreateDirectoryA(pages.c_str(), nullptr);
  ovsetup::platform::win32::Win32Platform os;
  Checks checks;
  FacilityCases(checks, os);
  VerdictCases(checks, os, shots);
  const std::string mode = argv[3];
  if (mode == "no-browser") {
    // Under emulation the browser control's own threads take the process
    // down with them (32-bit Wine under qemu-user).
    checks.Skip("the page dialog: not run here");
  } else {
    BrowserCases(checks, os, shots, pages, mode == "pages");
  }
  return checks.Finish();
}
