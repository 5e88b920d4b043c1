// Windows only: the host's own debug viewer. The library writes its debug
// lines with OutputDebugStringA, which first raises the debug-print exception
// (DBG_PRINTEXCEPTION_C, the text's length and address as its arguments) so
// that a debugger can take the line, and only when nobody handles it passes
// the text on to system debug viewers. The host sees that exception in a
// vectored handler of its own process, on the thread that wrote the line, and
// lets it go on its way, so a viewer running beside the host still gets every
// line. A call's debug lines thus reach its outcome as they do through the
// simulated machine's port, in order and before the call returns.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace ovsetup::hostapp {

class DebugCapture {
 public:
  // Called on the thread that wrote the line, one line at a time; lines of
  // two threads never overlap.
  using Sink = std::function<void(const std::string& line)>;

  // Starts capturing; null with the reason when it cannot: a debugger is
  // attached (it takes the lines before any handler of the process), or the
  // handler cannot be added.
  static std::unique_ptr<DebugCapture> Start(Sink sink, std::string* why_not);
  ~DebugCapture();
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;

  // Lines reach the sink while they are written, so once a call returns they
  // all have; kept for the callers that mark the end of a call.
  void Flush() {}

  struct State;

 private:
  explicit DebugCapture(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ovsetup::hostapp
