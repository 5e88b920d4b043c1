// The stand-in for the filtering-platform module InstDLLWFP.dll: the two
// entry points the setup library drives, AddParam (the command word) and
// ExecuteCommand (do it, answer a code). It installs no driver; what it
// suggests and how its commands end is read from, and what it did written
// to, the registry of the machine it runs on, HKLM
// "SOFTWARE\Orvalis\InstDLLWFP":
//
//   Suggestion       DWORD  what "getsuggestion" answers; absent: 3 (WFP) on
//                           Windows Vista and later, 1 (LSP) before
//   InstallResult    DWORD  what "install" answers (absent: 0, success)
//   UninstallResult  DWORD  what "uninstall" answers (absent: 0)
//   Installed        DWORD  written: 1 after a successful install, 0 after a
//                           successful uninstall
//   LastCommand      REG_SZ written: the last install or uninstall run
//
// "getsuggestion" only reads, so asking changes nothing on the machine.
// An unknown word answers ERROR_INVALID_FUNCTION; ExecuteCommand with no
// word, or after a word AddParam refused (NULL, or longer than any command),
// ERROR_INVALID_PARAMETER. A word is used by one ExecuteCommand.
//
// On Windows the registry is advapi32's. On the simulated machine the
// module cannot reach the machine by itself: the host's loader binds it to
// its registry through OvsetupHostBind (platform/host/host_bind.h), and an
// unbound module answers ERROR_NOT_READY.
#include <cstdint>
#include <cstring>

#if defined(_WIN32)
#include <windows.h>
#define INSTDLLWFP_EXPORT extern "C" __declspec(dllexport)
#define INSTDLLWFP_STDCALL __stdcall
#else
#include "platform/host/host_bind.h"
#define INSTDLLWFP_EXPORT extern "C" __attribute__((visibility("default")))
#define INSTDLLWFP_STDCALL
#endif

namespace {

constexpr std::uint32_t kErrorSuccess = 0;
constexpr std::uint32_t kErrorInvalidFunction = 1;
constexpr std::uint32_t kErrorFileNotFound = 2;
constexpr std::uint32_t kErrorInvalidData = 13;
constexpr std::uint32_t kErrorNotReady = 21;
constexpr std::uint32_t kErrorInvalidParameter = 87;

constexpr std::uintptr_t kHkeyLocalMachine = 0x80000002u;
constexpr std::uint32_t kKeyQueryValue = 0x0001;
constexpr std::uint32_t kKeySetValue = 0x0002;
constexpr std::uint32_t kRegSz = 1;
constexpr std::uint32_t kRegDword = 4;

constexpr const char* kStateKey = "SOFTWARE\\Orvalis\\InstDLLWFP";

constexpr std::uint32_t kSuggestLsp = 1;
constexpr std::uint32_t kSuggestWfp = 3;

// The longest command word ("getsuggestion" and room to spare); a longer
// text is refused unread past this.
constexpr std::size_t kMaxWord = 31;

// The word AddParam took, until ExecuteCommand uses it.
struct Pending {
  enum class State { kNone, kWord, kRefused } state = State::kNone;
  char word[kMaxWord + 1] = {};
};
Pending g_pending;

#if defined(_WIN32)

std::uint32_t OpenStateKey(bool create, std::uint32_t access, std::uintptr_t* key) {
  HKEY opened = nullptr;
  const LONG e = create ? RegCreateKeyExA(HKEY_LOCAL_MACHINE, kStateKey, 0, nullptr,
                                          REG_OPTION_NON_VOLATILE, access, nullptr, &opened,
                                          nullptr)
                        : RegOpenKeyExA(HKEY_LOCAL_MACHINE, kStateKey, 0, access, &opened);
  if (e == ERROR_SUCCESS) *key = reinterpret_cast<std::uintptr_t>(opened);
  return static_cast<std::uint32_t>(e);
}

std::uint32_t QueryValue(std::uintptr_t key, const char* name, std::uint32_t* type,
                         std::uint8_t* data, std::uint32_t* size) {
  DWORD t = 0;
  DWORD s = *size;
  const LONG e = RegQueryValueExA(reinterpret_cast<HKEY>(key), name, nullptr, &t, data, &s);
  *type = t;
  *size = s;
  return static_cast<std::uint32_t>(e);
}

std::uint32_t SetValue(std::uintptr_t key, const char* name, std::uint32_t type,
                       const std::uint8_t* data, std::uint32_t size) {
  return static_cast<std::uint32_t>(
      RegSetValueExA(reinterpret_cast<HKEY>(key), name, 0, type, data, size));
}

void CloseKey(std::uintptr_t key) { RegCloseKey(reinterpret_cast<HKEY>(key)); }

bool VistaOrLater() {
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExA(&info)) return true;
  return info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion >= 6;
}

#else

const OvsetupHostBinding* g_binding = nullptr;

std::uint32_t OpenStateKey(bool create, std::uint32_t access, std::uintptr_t* key) {
  if (g_binding == nullptr) return kErrorNotReady;
  return create ? g_binding->create_key(g_binding->context, kHkeyLocalMachine, kStateKey, access,
                                        key)
                : g_binding->open_key(g_binding->context, kHkeyLocalMachine, kStateKey, access,
                                      key);
}

std::uint32_t QueryValue(std::uintptr_t key, const char* name, std::uint32_t* type,
                         std::uint8_t* data, std::uint32_t* size) {
  if (g_binding == nullptr) return kErrorNotReady;
  return g_binding->query_value(g_binding->context, key, name, type, data, size);
}

std::uint32_t SetValue(std::uintptr_t key, const char* name, std::uint32_t type,
                       const std::uint8_t* data, std::uint32_t size) {
  if (g_binding == nullptr) return kErrorNotReady;
  return g_binding->set_value(g_binding->context, key, name, type, data, size);
}

void CloseKey(std::uintptr_t key) {
  if (g_binding != nullptr) (void)g_binding->close_key(g_binding->context, key);
}

bool VistaOrLater() {
  std::uint32_t platform_id = 0, major = 0, minor = 0, build = 0;
  if (g_binding == nullptr ||
      g_binding->get_version(g_binding->context, &platform_id, &major, &minor, &build) != 0) {
    return true;
  }
  return platform_id == 2 && major >= 6;
}

#endif

// Reads a DWORD of the state key: *value as stored, or `fallback` when the
// key or the value is absent. kErrorInvalidData for a value of another
// type or size, so a damaged setting never passes for a choice.
std::uint32_t ReadSetting(const char* name, std::uint32_t fallback, std::uint32_t* value) {
  std::uintptr_t key = 0;
  std::uint32_t e = OpenStateKey(false, kKeyQueryValue, &key);
  if (e == kErrorFileNotFound) {
    *value = fallback;
    return kErrorSuccess;
  }
  if (e != kErrorSuccess) return e;
  std::uint8_t data[4] = {};
  std::uint32_t type = 0;
  std::uint32_t size = sizeof data;
  e = QueryValue(key, name, &type, data, &size);
  CloseKey(key);
  if (e == kErrorFileNotFound) {
    *value = fallback;
    return kErrorSuccess;
  }
  if (e != kErrorSuccess) return e == 234 ? kErrorInvalidData : e;  // ERROR_MORE_DATA
  if (type != kRegDword || size != sizeof data) return kErrorInvalidData;
  *value = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
           static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
  return kErrorSuccess;
}

// Records a command run: "LastCommand", and "Installed" when it succeeded.
std::uint32_t Record(const char* command, bool succeeded, std::uint32_t installed) {
  std::uintptr_t key = 0;
  std::uint32_t e = OpenStateKey(true, kKeyQueryValue | kKeySetValue, &key);
  if (e != kErrorSuccess) return e;
  e = SetValue(key, "LastCommand", kRegSz, reinterpret_cast<const std::uint8_t*>(command),
               static_cast<std::uint32_t>(std::strlen(command) + 1));
  if (e == kErrorSuccess && succeeded) {
    const std::uint8_t data[4] = {static_cast<std::uint8_t>(installed), 0, 0, 0};
    e = SetValue(key, "Installed", kRegDword, data, sizeof data);
  }
  CloseKey(key);
  return e;
}

// "install" or "uninstall": the configured answer, the run recorded.
std::uint32_t RunCommand(const char* command, const char* result_name, std::uint32_t installed) {
  std::uint32_t result = 0;
  if (std::uint32_t e = ReadSetting(result_name, 0, &result)) return e;
  if (std::uint32_t e = Record(command, result == 0, installed)) return e;
  return result;
}

}  // namespace

// Takes the command word for the next ExecuteCommand. 0, or
// ERROR_INVALID_PARAMETER for a NULL or overlong word (then refused).
INSTDLLWFP_EXPORT std::int32_t INSTDLLWFP_STDCALL AddParam(const char* word) {
  g_pending = Pending{};
  if (word == nullptr) {
    g_pending.state = Pending::State::kRefused;
    return static_cast<std::int32_t>(kErrorInvalidParameter);
  }
  std::size_t length = 0;
  while (length <= kMaxWord && word[length] != '\0') ++length;
  if (length > kMaxWord) {
    g_pending.state = Pending::State::kRefused;
    return static_cast<std::int32_t>(kErrorInvalidParameter);
  }
  std::memcpy(g_pending.word, word, length);
  g_pending.state = Pending::State::kWord;
  return 0;
}

// Runs the word AddParam took: the suggestion for "getsuggestion", 0 or an
// error for "install" and "uninstall".
INSTDLLWFP_EXPORT std::int32_t INSTDLLWFP_STDCALL ExecuteCommand() {
  const Pending taken = g_pending;
  g_pending = Pending{};
  if (taken.state != Pending::State::kWord) {
    return static_cast<std::int32_t>(kErrorInvalidParameter);
  }
  std::uint32_t answer = kErrorInvalidFunction;
  if (std::strcmp(taken.word, "getsuggestion") == 0) {
    std::uint32_t suggestion = 0;
    const std::uint32_t e =
        ReadSetting("Suggestion", VistaOrLater() ? kSuggestWfp : kSuggestLsp, &suggestion);
    // A setting that cannot be read answers no valid suggestion: its error,
    // or invalid data for the few errors that would read as one.
    answer = e == kErrorSuccess ? suggestion : e > 4 ? e : kErrorInvalidData;
  } else if (std::strcmp(taken.word, "install") == 0) {
    answer = RunCommand("install", "InstallResult", 1);
  } else if (std::strcmp(taken.word, "uninstall") == 0) {
    answer = RunCommand("uninstall", "UninstallResult", 0);
  }
  return static_cast<std::int32_t>(answer);
}

#if !defined(_WIN32)
INSTDLLWFP_EXPORT void OvsetupHostBind(const OvsetupHostBinding* binding) {
  g_binding =
      binding != nullptr && binding->version == OVSETUP_HOST_BINDING_VERSION ? binding : nullptr;
}
#endif
