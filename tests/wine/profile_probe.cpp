// Profile writes and the ANSI code page's characters, printed the same way
// by both sides: built for Windows, the program asks the Win32 API
// (WritePrivateProfileStringA, GetStringTypeA, CharUpperBuffA,
// CharLowerBuffA); built natively, it asks the simulated machine's
// implementations of the same rules. scripts/wine-profile-probe.sh runs the
// Windows build under Wine and the native one, and compares what they print.
//
// Usage: profile_probe [CODE_PAGE]   (natively: the code page to describe;
//                                     on Windows the system's is used)
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include "platform/host/locale_table.h"
#include "platform/host/profile_text.h"
#endif

namespace {

struct Write {
  const char* section;
  const char* key;
  const char* value;
};

struct Case {
  const char* name;
  bool exists;          // whether the file is there before the writes
  const char* initial;  // its bytes
  std::vector<Write> writes;
};

const std::vector<Write> kShortcut = {
    {"InternetShortcut", "URL", "https://portal.example.com/"},
    {"InternetShortcut", "IconIndex", "0"},
    {"InternetShortcut", "IconFile", "C:\\Program Files\\OV\\icon.ico"},
};

const std::vector<Case> kCases = {
    {"new-file", false, "", kShortcut},
    {"empty-file", true, "", kShortcut},
    {"existing-section", true, "[InternetShortcut]\r\nURL=old\r\nIconIndex=5\r\n", kShortcut},
    {"other-sections", true,
     "; comment\r\n[Other]\r\na=1\r\n\r\n[InternetShortcut]\r\nURL=old\r\nHotKey=0\r\n\r\n"
     "[Last]\r\nb=2\r\n",
     kShortcut},
    {"keys-in-other-case", true, "[internetshortcut]\r\nurl=old\r\niconfile=x\r\n", kShortcut},
    {"section-last-without-newline", true, "[Other]\r\na=1\r\n[InternetShortcut]\r\nURL=old",
     kShortcut},
    {"key-last-without-newline", true, "[InternetShortcut]\r\nIconIndex=3", kShortcut},
    {"missing-section", true, "[Other]\r\na=1\r\n", kShortcut},
    {"missing-section-without-newline", true, "[Other]\r\na=1", kShortcut},
    {"spaces-around-names", true, "[ InternetShortcut ]\r\n URL = old \r\n", kShortcut},
    {"line-feeds-only", true, "[InternetShortcut]\nURL=old\nOther=1\n", kShortcut},
    {"blank-lines-before-next-section", true,
     "[InternetShortcut]\r\nURL=old\r\n\r\n\r\n[Next]\r\nc=3\r\n", kShortcut},
    {"section-twice", true, "[InternetShortcut]\r\nA=1\r\n[InternetShortcut]\r\nURL=old\r\n",
     kShortcut},
    {"text-before-any-section", true, "loose line\r\nk=v\r\n", kShortcut},
    {"comment-in-section", true, "[InternetShortcut]\r\n;URL=commented\r\nURL=old\r\n",
     kShortcut},
};

std::string Escape(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 0x20 || c >= 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

#if defined(_WIN32)

const char kFolder[] = "C:\\ovsetup-profile-probe";

std::string PathOf(const Case& c) { return std::string(kFolder) + "\\" + c.name + ".url"; }

void PutFile(const std::string& path, const std::string& bytes) {
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  ::CloseHandle(file);
}

std::string GetFile(const std::string& path) {
  HANDLE file = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  std::string bytes;
  char buffer[4096];
  DWORD read = 0;
  while (::ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read > 0) {
    bytes.append(buffer, read);
  }
  ::CloseHandle(file);
  return bytes;
}

std::string RunCase(const Case& c) {
  const std::string path = PathOf(c);
  ::DeleteFileA(path.c_str());
  if (c.exists) PutFile(path, c.initial);
  for (const Write& w : c.writes) {
    if (!::WritePrivateProfileStringA(w.section, w.key, w.value, path.c_str())) {
      return "<error " + std::to_string(::GetLastError()) + ">";
    }
  }
  // Windows keeps profiles in a cache; this makes it write them out.
  ::WritePrivateProfileStringA(nullptr, nullptr, nullptr, path.c_str());
  return GetFile(path);
}

struct CharacterInfo {
  unsigned code_page;
  unsigned short types[256];
  unsigned char upper[256], lower[256];
};

CharacterInfo Characters(unsigned) {
  CharacterInfo info{};
  info.code_page = ::GetACP();
  for (int i = 0; i < 256; ++i) {
    char byte = static_cast<char>(i);
    WORD type = 0;
    if (!::GetStringTypeA(LOCALE_SYSTEM_DEFAULT, CT_CTYPE1, &byte, 1, &type)) type = 0;
    info.types[i] = type;
    char u = byte, l = byte;
    ::CharUpperBuffA(&u, 1);
    ::CharLowerBuffA(&l, 1);
    info.upper[i] = static_cast<unsigned char>(u);
    info.lower[i] = static_cast<unsigned char>(l);
  }
  return info;
}

bool Prepare() {
  ::CreateDirectoryA(kFolder, nullptr);
  return true;
}

#else

std::string RunCase(const Case& c) {
  std::string text = c.initial;
  for (const Write& w : c.writes) {
    text = ovsetup::platform::host::UpdateProfileText(text, w.section, w.key, w.value);
  }
  return text;
}

struct CharacterInfo {
  unsigned code_page;
  unsigned short types[256];
  unsigned char upper[256], lower[256];
};

CharacterInfo Characters(unsigned code_page) {
  const auto table = ovsetup::platform::host::DescribeCodePage(code_page);
  CharacterInfo info{};
  info.code_page = code_page;
  for (int i = 0; i < 256; ++i) {
    info.types[i] = table.types[i];
    info.upper[i] = table.upper[i];
    info.lower[i] = table.lower[i];
  }
  return info;
}

bool Prepare() { return true; }

#endif

}  // namespace

int main(int argc, char** argv) {
  if (!Prepare()) return 2;
  for (const Case& c : kCases) {
    std::printf("profile %s: %s\n", c.name, Escape(RunCase(c)).c_str());
  }
  const unsigned asked = argc > 1 ? static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10)) : 1252;
  const CharacterInfo info = Characters(asked);
  std::printf("code-page %u\n", info.code_page);
  for (int i = 0; i < 256; ++i) {
    std::printf("byte %02X types %04X upper %02X lower %02X\n", i, info.types[i], info.upper[i],
                info.lower[i]);
  }
  return 0;
}
