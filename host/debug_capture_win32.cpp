#include "host/debug_capture.h"

#include <cstring>

#include <windows.h>

namespace ovsetup::hostapp {

namespace {

// What OutputDebugStringA raises; some MinGW headers lack the name.
constexpr DWORD kDebugPrintException = 0x40010006;

// A line longer than this is cut: system viewers' buffer holds 4096 bytes
// with the writer's process id, so no viewer shows more either.
constexpr std::size_t kMaxLine = 4096;

// The one capture of the process (a vectored handler has no argument of its
// own), read and changed only under the lock: lines of the library's own
// worker threads come on those threads, and the capture may end while one
// is being written.
DebugCapture::State* g_active = nullptr;
volatile LONG g_lock = 0;

class SpinLock {
 public:
  SpinLock() {
    while (::InterlockedExchange(&g_lock, 1) != 0) ::Sleep(0);
  }
  ~SpinLock() { ::InterlockedExchange(&g_lock, 0); }
  SpinLock(const SpinLock&) = delete;
  SpinLock& operator=(const SpinLock&) = delete;
};

}  // namespace

struct DebugCapture::State {
  Sink sink;
  void* handler = nullptr;

  static LONG CALLBACK OnException(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD* record = pointers != nullptr ? pointers->ExceptionRecord : nullptr;
    if (record == nullptr || record->ExceptionCode != kDebugPrintException ||
        record->NumberParameters < 2) {
      return EXCEPTION_CONTINUE_SEARCH;
    }
    const auto* text = reinterpret_cast<const char*>(record->ExceptionInformation[1]);
    if (text != nullptr) {
      // The length counts the NUL; the text is read no further than it.
      std::size_t length = static_cast<std::size_t>(record->ExceptionInformation[0]);
      if (length > kMaxLine) length = kMaxLine;
      const std::string line(text, strnlen(text, length));
      SpinLock held;
      if (g_active != nullptr) g_active->sink(line);
    }
    // Not handled here: OutputDebugStringA goes on to the system's viewers.
    return EXCEPTION_CONTINUE_SEARCH;
  }
};

DebugCapture::DebugCapture(std::unique_ptr<State> state) : state_(std::move(state)) {}

std::unique_ptr<DebugCapture> DebugCapture::Start(Sink sink, std::string* why_not) {
  if (::IsDebuggerPresent()) {
    *why_not = "a debugger is attached and receives the debug output";
    return nullptr;
  }
  auto state = std::make_unique<State>();
  state->sink = std::move(sink);
  {
    SpinLock held;
    if (g_active != nullptr) {
      *why_not = "the debug output is captured already";
      return nullptr;
    }
    g_active = state.get();
  }
  state->handler = ::AddVectoredExceptionHandler(1, &State::OnException);
  if (state->handler == nullptr) {
    SpinLock held;
    g_active = nullptr;
    *why_not = "cannot add the debug handler (error " + std::to_string(::GetLastError()) + ")";
    return nullptr;
  }
  return std::unique_ptr<DebugCapture>(new DebugCapture(std::move(state)));
}

DebugCapture::~DebugCapture() {
  ::RemoveVectoredExceptionHandler(state_->handler);
  // A line being written on another thread ends before the state goes.
  SpinLock held;
  g_active = nullptr;
}

}  // namespace ovsetup::hostapp
