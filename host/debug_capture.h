// Windows only: the host's own debug viewer. The library writes its debug
// lines with OutputDebugStringA, which with no debugger attached hands them
// to whoever owns the DBWIN_BUFFER shared memory (the protocol of system
// debug viewers). The host takes that role for its own process, so a call's
// debug lines reach its outcome as they do through the simulated machine's
// port.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace ovsetup::hostapp {

class DebugCapture {
 public:
  // Called on the capture's own thread, one line at a time, in order.
  using Sink = std::function<void(const std::string& line)>;

  // Starts capturing; null with the reason when it cannot: a debugger is
  // attached (it receives the lines instead), or another debug viewer owns
  // the buffer already.
  static std::unique_ptr<DebugCapture> Start(Sink sink, std::string* why_not);
  ~DebugCapture();
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;

  // Returns once every line this process wrote before the call has gone to
  // the sink (or after a few seconds, if the channel stopped answering).
  void Flush();

  struct State;

 private:
  explicit DebugCapture(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ovsetup::hostapp
