// A program with one top-level window, for the Wine tests of StopService2's
// process fallback:
//
//   window_program close FOLDER    closes on WM_CLOSE
//   window_program ignore FOLDER   takes WM_CLOSE and stays
//
// It writes FOLDER\ready once its window is there, FOLDER\asked when a
// WM_CLOSE arrives and FOLDER\ended when it ends by itself, so the test can
// tell a window closed from a process terminated. It ends by itself after
// two minutes.
#include <cstdio>
#include <string>

#include <windows.h>

namespace {

std::string folder;
bool ignore_close = false;

void Mark(const char* name) {
  if (FILE* file = std::fopen((folder + "\\" + name).c_str(), "w")) std::fclose(file);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_CLOSE:
      Mark("asked");
      if (!ignore_close) DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(window, message, wparam, lparam);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::printf("usage: window_program close|ignore FOLDER\n");
    return 2;
  }
  ignore_close = std::string(argv[1]) == "ignore";
  folder = argv[2];
  WNDCLASSA window_class{};
  window_class.lpfnWndProc = WindowProc;
  window_class.hInstance = GetModuleHandleA(nullptr);
  window_class.lpszClassName = "ovsetup-wine-window";
  if (!RegisterClassA(&window_class)) return 1;
  HWND window = CreateWindowExA(0, window_class.lpszClassName, "ovsetup wine window",
                                WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                                window_class.hInstance, nullptr);
  if (window == nullptr) {
    std::printf("CreateWindowExA failed: %lu\n", GetLastError());
    return 1;
  }
  SetTimer(window, 1, 120000, nullptr);
  Mark("ready");
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    if (message.message == WM_TIMER) break;
    DispatchMessageA(&message);
  }
  Mark("ended");
  return 0;
}
