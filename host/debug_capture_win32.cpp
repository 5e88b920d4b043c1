#include "host/debug_capture.h"

#include <cstring>

#include <windows.h>

#include "platform/win32/unique_handle.h"

namespace ovsetup::hostapp {

using platform::win32::UniqueKernelHandle;
using platform::win32::UniqueMappedView;

namespace {

// The protocol's fixed objects: the buffer (the writer's process id, then
// its NUL-terminated text) and the two events that pass it back and forth.
constexpr const char* kBufferName = "DBWIN_BUFFER";
constexpr const char* kBufferReadyName = "DBWIN_BUFFER_READY";
constexpr const char* kDataReadyName = "DBWIN_DATA_READY";
constexpr DWORD kBufferSize = 4096;

// Flush waits this long for its marker to come round.
constexpr DWORD kFlushTimeoutMs = 5000;

// Creates a named object that must be new: one that exists belongs to a
// debug viewer already running, which would then get only some lines.
bool CreateOwned(HANDLE handle, const char* name, UniqueKernelHandle* out, std::string* why) {
  const DWORD error = ::GetLastError();
  out->reset(handle);
  if (!*out) {
    *why = std::string("cannot create ") + name + " (error " + std::to_string(error) + ")";
    return false;
  }
  if (error == ERROR_ALREADY_EXISTS) {
    *why = std::string("another debug viewer is running (") + name + " exists)";
    return false;
  }
  return true;
}

}  // namespace

struct DebugCapture::State {
  Sink sink;
  DWORD self = ::GetCurrentProcessId();
  UniqueKernelHandle buffer_ready;
  UniqueKernelHandle data_ready;
  UniqueKernelHandle mapping;
  UniqueMappedView view;
  UniqueKernelHandle stop;     // manual reset: ends the reader
  UniqueKernelHandle flushed;  // the reader saw the flush marker
  std::string marker;          // the text Flush writes; set before the reader starts
  // A plain Windows thread: the 32-bit build's compiler (win32 thread
  // model, for the DLL's sake) has no std::thread.
  UniqueKernelHandle reader;

  static DWORD WINAPI ReadThread(LPVOID self) {
    static_cast<State*>(self)->Read();
    return 0;
  }

  void Read() {
    const auto* buffer = static_cast<const char*>(view.get());
    const HANDLE waits[2] = {data_ready.get(), stop.get()};
    for (;;) {
      ::SetEvent(buffer_ready.get());
      if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return;
      DWORD pid = 0;
      std::memcpy(&pid, buffer, sizeof pid);
      const char* text = buffer + sizeof pid;
      const std::string line(text, strnlen(text, kBufferSize - sizeof pid));
      // Other programs' lines are theirs; only this process's are the
      // library's.
      if (pid != self) continue;
      if (line == marker) {
        ::SetEvent(flushed.get());
      } else {
        sink(line);
      }
    }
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
  if (!CreateOwned(::CreateEventA(nullptr, FALSE, FALSE, kBufferReadyName), kBufferReadyName,
                   &state->buffer_ready, why_not) ||
      !CreateOwned(::CreateEventA(nullptr, FALSE, FALSE, kDataReadyName), kDataReadyName,
                   &state->data_ready, why_not) ||
      !CreateOwned(::CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                        kBufferSize, kBufferName),
                   kBufferName, &state->mapping, why_not)) {
    return nullptr;
  }
  state->view.reset(::MapViewOfFile(state->mapping.get(), FILE_MAP_READ, 0, 0, kBufferSize));
  state->stop.reset(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
  state->flushed.reset(::CreateEventA(nullptr, FALSE, FALSE, nullptr));
  if (!state->view || !state->stop || !state->flushed) {
    *why_not = "cannot set up the debug buffer (error " + std::to_string(::GetLastError()) + ")";
    return nullptr;
  }
  state->marker = "\x01ovsetup-host flush " + std::to_string(state->self);
  state->reader.reset(::CreateThread(nullptr, 0, &State::ReadThread, state.get(), 0, nullptr));
  if (!state->reader) {
    *why_not = "cannot start the debug reader (error " + std::to_string(::GetLastError()) + ")";
    return nullptr;
  }
  return std::unique_ptr<DebugCapture>(new DebugCapture(std::move(state)));
}

DebugCapture::~DebugCapture() {
  ::SetEvent(state_->stop.get());
  if (state_->reader) ::WaitForSingleObject(state_->reader.get(), INFINITE);
}

void DebugCapture::Flush() {
  // OutputDebugStringA waits until the reader has taken the previous line,
  // so once the marker arrives every earlier line has gone to the sink.
  ::OutputDebugStringA(state_->marker.c_str());
  ::WaitForSingleObject(state_->flushed.get(), kFlushTimeoutMs);
}

}  // namespace ovsetup::hostapp
