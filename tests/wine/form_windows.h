// What the Wine dialog tests do to a form's window from the outside: find
// its controls, and capture it as the screen shows it.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include <windows.h>

namespace ovsetup::testing {

struct ChildSearch {
  const char* cls;
  const char* text;
  int index;
  HWND found;
};

// EnumChildWindows' callback: a named function, as a lambda's conversion
// would not give the 32-bit build's stdcall.
inline BOOL CALLBACK MatchChild(HWND hwnd, LPARAM lp) {
  auto* s = reinterpret_cast<ChildSearch*>(lp);
  char name[64] = {};
  GetClassNameA(hwnd, name, sizeof name);
  if (lstrcmpiA(name, s->cls) != 0) return TRUE;
  // A drop-down list's own edit is not one of the form's.
  char parent[64] = {};
  GetClassNameA(GetParent(hwnd), parent, sizeof parent);
  if (lstrcmpiA(parent, "ComboBox") == 0) return TRUE;
  if (s->text != nullptr) {
    char caption[256] = {};
    GetWindowTextA(hwnd, caption, sizeof caption);
    if (lstrcmpA(caption, s->text) != 0) return TRUE;
  }
  if (s->index-- > 0) return TRUE;
  s->found = hwnd;
  return FALSE;
}

// A control of the form by its class and, when given, its text: the
// index-th such.
inline HWND FindChild(HWND parent, const char* cls, const char* text, int index = 0) {
  ChildSearch search = {cls, text, index, nullptr};
  EnumChildWindows(parent, MatchChild, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A window's pixels as the screen shows them: 24-bit, bottom-up rows of
// `stride` bytes; `window` is where it stands on the screen.
struct WindowPixels {
  RECT window = {};
  int width = 0;
  int height = 0;
  int stride = 0;
  std::vector<unsigned char> bits;
};

inline bool CaptureWindow(HWND form, WindowPixels* pixels) {
  RECT wr;
  GetWindowRect(form, &wr);
  const int width = wr.right - wr.left;
  const int height = wr.bottom - wr.top;
  if (width <= 0 || height <= 0) return false;
  BITMAPINFO bi = {};
  bi.bmiHeader.biSize = sizeof bi.bmiHeader;
  bi.bmiHeader.biWidth = width;
  bi.bmiHeader.biHeight = height;
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 24;
  bi.bmiHeader.biCompression = BI_RGB;
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(screen, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool captured = false;
  if (bitmap != nullptr && bits != nullptr) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, wr.left, wr.top, SRCCOPY);
    GdiFlush();
    pixels->window = wr;
    pixels->width = width;
    pixels->height = height;
    pixels->stride = (width * 3 + 3) & ~3;
    const auto* first = static_cast<const unsigned char*>(bits);
    pixels->bits.assign(first, first + static_cast<std::size_t>(pixels->stride) * height);
    captured = true;
    SelectObject(memory, old);
  }
  if (bitmap != nullptr) DeleteObject(bitmap);
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return captured;
}

// The pixels as a BMP file a person can look at.
inline bool WriteBmp(const std::string& path, const WindowPixels& pixels) {
  std::ofstream out(path, std::ios::binary);
  if (!out) return false;
  BITMAPFILEHEADER file = {};
  BITMAPINFOHEADER info = {};
  info.biSize = sizeof info;
  info.biWidth = pixels.width;
  info.biHeight = pixels.height;
  info.biPlanes = 1;
  info.biBitCount = 24;
  info.biCompression = BI_RGB;
  info.biSizeImage = static_cast<DWORD>(pixels.bits.size());
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + info.biSizeImage;
  out.write(reinterpret_cast<const char*>(&file), sizeof file);
  out.write(reinterpret_cast<const char*>(&info), sizeof info);
  out.write(reinterpret_cast<const char*>(pixels.bits.data()),
            static_cast<std::streamsize>(pixels.bits.size()));
  return static_cast<bool>(out);
}

}  // namespace ovsetup::testing
