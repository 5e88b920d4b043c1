// The system's web browser control, hosted by hand in a child window: the
// few container interfaces it needs to activate in place, and its event
// interface for the navigations it is about to make.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "platform/win_error.h"

namespace ovsetup::platform::win32 {

class WebBrowserHost {
 public:
  // Asked before each navigation with its address; false cancels it.
  using BeforeNavigate = std::function<bool(const std::string& url)>;
  // Told the address of each page the control went to.
  using Navigated = std::function<void(const std::string& url)>;

  WebBrowserHost() = default;
  ~WebBrowserHost();
  WebBrowserHost(const WebBrowserHost&) = delete;
  WebBrowserHost& operator=(const WebBrowserHost&) = delete;

  // Creates the control inside `window` (filling its client area); an
  // error when the system has no browser control to give.
  WinError Create(HWND window, BeforeNavigate before, Navigated navigated);
  WinError Navigate(const std::string& url);
  void Resize(int width, int height);
  // Deactivates and releases the control; safe to call twice.
  void Destroy();

 private:
  class Site;
  Site* site_ = nullptr;
};

}  // namespace ovsetup::platform::win32
