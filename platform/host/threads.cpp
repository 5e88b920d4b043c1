// Threads of the simulated machine: real threads of this process. A handle
// is an entry of a table that the thread and its waiters share, so a thread
// may outlive its handle (CloseHandle on a running thread) and a handle its
// thread.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/host/host_platform.h"

namespace ovsetup::platform::host {
namespace {

struct Run {
  std::mutex mutex;
  std::condition_variable ended_signal;
  bool ended = false;
};

// Thread ids as Windows gives them: small numbers, never 0, unique while
// the thread lives.
std::uint32_t NextThreadId() {
  static std::atomic<std::uint32_t> next{0x1000};
  return next.fetch_add(4);
}

}  // namespace

struct HostThreads::State {
  std::mutex mutex;
  std::map<ThreadHandle, std::shared_ptr<Run>> runs;
  ThreadHandle next_handle = 0x100;
};

HostThreads::HostThreads() : state_(std::make_unique<State>()) {}
HostThreads::~HostThreads() = default;

std::uint32_t HostThreads::CurrentThreadId() {
  thread_local const std::uint32_t id = NextThreadId();
  return id;
}

WinError HostThreads::Start(ThreadBody body, void* argument, ThreadHandle* thread) {
  if (body == nullptr) return kErrorInvalidParameter;
  auto run = std::make_shared<Run>();
  try {
    std::thread worker([run, body, argument] {
      body(argument);
      std::lock_guard lock(run->mutex);
      run->ended = true;
      run->ended_signal.notify_all();
    });
    worker.detach();
  } catch (const std::system_error&) {
    return kErrorNotEnoughMemory;
  }
  std::lock_guard lock(state_->mutex);
  const ThreadHandle handle = state_->next_handle;
  state_->next_handle += 4;
  state_->runs.emplace(handle, std::move(run));
  *thread = handle;
  return kErrorSuccess;
}

std::uint32_t HostThreads::Wait(ThreadHandle thread, std::uint32_t milliseconds) {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(state_->mutex);
    auto it = state_->runs.find(thread);
    if (it == state_->runs.end()) return kWaitFailed;
    run = it->second;
  }
  std::unique_lock lock(run->mutex);
  if (milliseconds == kInfinite) {
    run->ended_signal.wait(lock, [&] { return run->ended; });
    return kWaitObject0;
  }
  const bool ended = run->ended_signal.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                                [&] { return run->ended; });
  return ended ? kWaitObject0 : kWaitTimeout;
}

WinError HostThreads::Close(ThreadHandle thread) {
  std::lock_guard lock(state_->mutex);
  return state_->runs.erase(thread) == 1 ? kErrorSuccess : kErrorInvalidHandle;
}

}  // namespace ovsetup::platform::host
