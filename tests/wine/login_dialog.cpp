// The deployer login dialog as a real window under Wine, on a virtual X
// display: its caption, texts and masked password as a person sees them,
// the local-system tick switching the account fields off and OK on (and
// back), and each way of closing it with its result. A capture of the
// window as first shown is kept.
//
//   ovsetup_login_dialog.exe SCREENSHOT_FOLDER
//
// Outside a domain the network browser has nothing to list (Wine's
// NetServerEnum answers ERROR_NO_BROWSER_SERVERS_FOUND): the form shows
// with an empty domain list, its failure to list domains reported as the
// debug line an unattended install gets.
//
// A thread of the program plays the user while the main thread runs the
// form, as tests/wine/dialogs.cpp does.
#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "installer/uSetupCommon.h"
#include "platform/win32/win32_platform.h"
#include "service/ServiceLogin.h"
#include "tests/wine/checks.h"
#include "tests/wine/form_windows.h"

#include <windows.h>

namespace {

using ovsetup::testing::CaptureWindow;
using ovsetup::testing::Checks;
using ovsetup::testing::FindChild;
using ovsetup::testing::WindowPixels;
using ovsetup::testing::WriteBmp;

constexpr DWORD kFindTimeoutMs = 8000;
constexpr DWORD kCloseTimeoutMs = 8000;
constexpr const char* kCaption = "Deployer Login";
constexpr const char* kLocalSystemText = "Login using Local System Account";

// The first with the product title given in place of the product's name.
const char* const kLabels[] = {
    "Test Product Deployer requires a Domain Administrator Account in order to Deploy Remote "
    "Components.",
    "Please enter a Domain, Username and Password that the Deployer service will login as.",
    "Domain :",
    "User :",
    "Password :",
    "(Selecting this option means that Deployment of Remote Components may fail due to lack of "
    "Access Rights)",
};

enum class Action { kTickThenOk, kPressCancel, kEscape, kCloseBox };

// The window as the screen shows it, as a 24-bit BMP.
bool Capture(HWND form, const std::string& path) {
  WindowPixels pixels;
  return CaptureWindow(form, &pixels) && WriteBmp(path, pixels);
}

// What the player saw, each with whether it held; read after the form went.
struct Play {
  Action action = Action::kPressCancel;
  std::string screenshot;
  bool found = false;
  bool closed = false;
  std::atomic<bool> returned{false};
  std::vector<std::pair<std::string, bool>> seen;
  void See(const std::string& what, bool ok) { seen.emplace_back(what, ok); }
};

bool Enabled(HWND hwnd) { return hwnd != nullptr && IsWindowEnabled(hwnd) != FALSE; }

// The account fields and OK as the tick leaves them.
void SeeEnabling(Play& p, HWND form, bool ticked, const std::string& when) {
  const HWND fields[] = {FindChild(form, "ComboBox", nullptr, 0),
                         FindChild(form, "ComboBox", nullptr, 1), FindChild(form, "Edit", nullptr),
                         FindChild(form, "Button", "Validate User")};
  const char* names[] = {"domain list", "user list", "password edit", "Validate User"};
  for (int i = 0; i < 4; ++i) {
    p.See(when + ": " + names[i] + (ticked ? " disabled" : " enabled"),
          fields[i] != nullptr && Enabled(fields[i]) == !ticked);
  }
  p.See(when + ": OK " + (ticked ? "enabled" : "disabled"),
        Enabled(FindChild(form, "Button", "OK")) == ticked);
}

void Click(HWND button) {
  // Sent, not posted: the handler has run when this returns.
  SendMessageA(button, BM_CLICK, 0, 0);
  Sleep(150);
}

void Key(HWND form, WPARAM key) {
  GUITHREADINFO gui = {};
  gui.cbSize = sizeof gui;
  HWND target = form;
  if (GetGUIThreadInfo(GetWindowThreadProcessId(form, nullptr), &gui) &&
      gui.hwndFocus != nullptr) {
    target = gui.hwndFocus;
  }
  PostMessageA(target, WM_KEYDOWN, key, 1);
  PostMessageA(target, WM_KEYUP, key, 0xC0000001);
}

DWORD WINAPI Player(void* param) {
  auto& p = *static_cast<Play*>(param);
  const DWORD start = GetTickCount();
  HWND form = nullptr;
  while (GetTickCount() - start < kFindTimeoutMs) {
    form = FindWindowA(nullptr, kCaption);
    if (form != nullptr && IsWindowVisible(form)) break;
    form = nullptr;
    if (p.returned) return 0;
    Sleep(50);
  }
  if (form == nullptr) return 0;
  p.found = true;
  Sleep(400);
  if (!p.screenshot.empty()) {
    p.See("captured to " + p.screenshot, Capture(form, p.screenshot));
  }

  // Found by its caption: the window's title is the form's.
  for (const char* text : kLabels) {
    p.See(std::string("a label reads \"") + text + "\"",
          FindChild(form, "Static", text) != nullptr);
  }
  const HWND tick = FindChild(form, "Button", kLocalSystemText);
  p.See("the local system check box is there", tick != nullptr);
  const HWND password = FindChild(form, "Edit", nullptr);
  p.See("the password edit masks with '*'",
        password != nullptr && SendMessageA(password, EM_GETPASSWORDCHAR, 0, 0) == '*');
  SeeEnabling(p, form, false, "as shown");

  switch (p.action) {
    case Action::kTickThenOk:
      Click(tick);
      SeeEnabling(p, form, true, "ticked");
      Click(tick);
      SeeEnabling(p, form, false, "unticked");
      Click(tick);
      SeeEnabling(p, form, true, "ticked again");
      PostMessageA(FindChild(form, "Button", "OK"), BM_CLICK, 0, 0);
      break;
    case Action::kPressCancel:
      PostMessageA(FindChild(form, "Button", "Cancel"), BM_CLICK, 0, 0);
      break;
    case Action::kEscape:
      Key(form, VK_ESCAPE);
      break;
    case Action::kCloseBox:
      PostMessageA(form, WM_SYSCOMMAND, SC_CLOSE, 0);
      break;
  }
  while (GetTickCount() - start < kFindTimeoutMs + kCloseTimeoutMs) {
    if (!IsWindow(form)) {
      p.closed = true;
      return 0;
    }
    Sleep(50);
  }
  // Never left waiting: the form goes, and the case fails.
  PostMessageA(form, WM_CLOSE, 0, 0);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s SCREENSHOT_FOLDER\n", argv[0]);
    return 2;
  }
  setvbuf(stdout, nullptr, _IONBF, 0);
  const std::string shots = argv[1];
  CreateDirectoryA(shots.c_str(), nullptr);
  ovsetup::platform::win32::Win32Platform os;
  // Unattended: the domain list's failure is a debug line, not a box that
  // would wait for a click.
  ovsetup::installer::ModuleState module;
  module.Unattended = true;
  Checks checks;

  struct Case {
    const char* name;
    Action action;
    int result;
  };
  const Case cases[] = {
      {"tick_then_ok", Action::kTickThenOk, 1},
      {"cancel_button", Action::kPressCancel, 2},
      {"escape", Action::kEscape, 2},
      {"close_box", Action::kCloseBox, 2},
  };
  for (const Case& c : cases) {
    ovsetup::service::TfrmServiceLogin form(os, module);
    form.SetAppTitle("Test Product Deployer");
    Play p;
    p.action = c.action;
    if (c.action == Action::kTickThenOk) p.screenshot = shots + "\\deployer_login.bmp";
    HANDLE thread = CreateThread(nullptr, 0, Player, &p, 0, nullptr);
    int result = -1;
    std::string failure;
    try {
      result = form.ShowModal();
    } catch (const std::exception& e) {
      failure = e.what();
    }
    p.returned = true;
    if (thread != nullptr) {
      WaitForSingleObject(thread, kFindTimeoutMs + kCloseTimeoutMs + 1000);
      CloseHandle(thread);
    }
    const std::string name = c.name;
    checks.ExpectTrue(name + ": shown" + (failure.empty() ? "" : ", not " + failure),
                      failure.empty());
    checks.ExpectTrue(name + ": the window appeared", p.found);
    checks.ExpectTrue(name + ": the window went", p.closed);
    for (const auto& [what, ok] : p.seen) checks.ExpectTrue(name + ": " + what, ok);
    checks.ExpectTrue(name + ": modal result " + std::to_string(result) + ", wanted " +
                          std::to_string(c.result),
                      result == c.result);
    if (c.action == Action::kTickThenOk) {
      checks.ExpectTrue(name + ": the local system account is chosen",
                        form.UseLocalSystemAccount());
      checks.ExpectTrue(name + ": the user name is \"\\\" from the empty fields",
                        form.GetServiceUserName() == "\\");
    }
  }
  return checks.Finish();
}
