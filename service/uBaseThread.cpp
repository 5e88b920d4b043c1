/*
 * Runs a background thread that repeats one round every quarter second until asked to stop, logs
 * through an optional logger, and measures time as TDateTime day counts taken from the local
 * clock. The constructor only prepares and logs. The thread starts in AfterConstruction, or later
 * through Resume. The destructor goes through EndThread, which marks the thread as terminated and
 * waits for it to finish. Execute brackets its loop with ThreadStarting and ThreadFinishing, and
 * it calls HandleData one last time with true after the loop ends.
 */
#include "service/uBaseThread.h"

#include <cstdio>
#include <exception>

namespace ovsetup::service {
namespace {

constexpr double kSecondsPerDay = 86400.0;

// The gap in ticks is divided by the ticks in one day, so noon on 31 December 1899 gives 1.5. If
// the origin fails to convert, the origin stays 0.
double DaysOf(platform::FileTime time) {
  platform::FileTime origin = 0;
  // 30 December 1899, day 0 of a TDateTime.
  (void)platform::SystemTimeToFileTime(platform::SystemTime{1899, 12, 0, 30, 0, 0, 0, 0},
                                       &origin);
  const double ticks = static_cast<double>(time) - static_cast<double>(origin);
  return ticks / (static_cast<double>(platform::kFileTimeTicksPerSecond) * kSecondsPerDay);
}

std::string TimeText(platform::Platform& os) {
  const platform::SystemTime now = os.Time().LocalTime();
  char text[40];  // room for three full unsigned numbers
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", static_cast<unsigned>(now.hour),
                static_cast<unsigned>(now.minute), static_cast<unsigned>(now.second));
  return text;
}

std::string MessageOf(const std::exception& e) { return e.what(); }

}  // namespace

// When the conversion fails, this returns 0, which is the origin day itself.
double NowAsDateTime(platform::Platform& os) {
  platform::FileTime local = 0;
  if (!platform::SystemTimeToFileTime(os.Time().LocalTime(), &local)) return 0;
  return DaysOf(local);
}

// Failures here are logged and never thrown. The start and end times stay 0 until the thread runs.
TBaseThread::TBaseThread(platform::Platform& os, bool create_suspended, IDebugLogger* logger,
                         std::string_view file_name, std::string_view class_name)
    : os_(os), class_name_(class_name), create_suspended_(create_suspended), logger_(logger) {
  try {
    start_time_ = 0;
    end_time_ = 0;
    char line[32];
    std::snprintf(line, sizeof line, "ThreadID: %u", static_cast<unsigned>(thread_id_.load()));
    LogInfo("Create", line, 1);
    SetFileName(file_name);
    InitializeThread();
  } catch (const std::exception& e) {
    LogError("Create", MessageOf(e), 1);
  }
}

// The logger is cleared before EndThread, so anything the thread logs while it is being waited for
// is dropped.
TBaseThread::~TBaseThread() {
  try {
    LogInfo("Destroy", "", 1);
    FinalizeThread();
  } catch (const std::exception& e) {
    LogError("Destroy", MessageOf(e), 1);
  }
  logger_ = nullptr;
  EndThread();
}

void TBaseThread::AfterConstruction() {
  if (!create_suspended_) (void)Resume();
}

// The ended_ flag lets the destructor call this safely after an earlier call. If Resume fails,
// started_ stays false and nothing is waited for.
void TBaseThread::EndThread() {
  if (ended_) return;
  ended_ = true;
  // A thread never started is started now with termination asked for: it
  // ends at once without running Execute, and is waited for like any other.
  terminated_ = true;
  if (!started_) (void)Resume();
  if (started_) {
    (void)os_.Thr().Wait(thread_, platform::kInfinite);
    (void)os_.Thr().Close(thread_);
  }
}

// A thread starts at most once. When Start fails, this returns false and a later call can try
// again.
bool TBaseThread::Resume() {
  if (started_) return true;
  platform::ThreadHandle handle = 0;
  if (os_.Thr().Start(&TBaseThread::Body, this, &handle) != platform::kErrorSuccess) {
    return false;
  }
  thread_ = handle;
  started_ = true;
  return true;
}

// The id is stored before anything else, so every log from Execute carries it.
void TBaseThread::Body(void* self) {
  auto* thread = static_cast<TBaseThread*>(self);
  thread->thread_id_ = thread->os_.Thr().CurrentThreadId();
  if (thread->terminated_) return;
  thread->Execute();
}

void TBaseThread::SetFileName(std::string_view name) {
  if (name == file_name_) return;
  file_name_ = name;
  LogInfo("SetFileName", "FileName: " + file_name_, 1);
}

void TBaseThread::LogInfo(std::string_view source, std::string_view message,
                          std::int32_t level) {
  if (logger_ != nullptr) logger_->WriteInfo(thread_id_, ClassName(), source, message, level);
}

void TBaseThread::LogError(std::string_view source, std::string_view message,
                           std::int32_t level) {
  if (logger_ != nullptr) logger_->WriteError(thread_id_, ClassName(), source, message, level);
}

// The result of Initialize is ignored. ThreadFinishing pairs it with Uninitialize.
void TBaseThread::ThreadStarting() {
  (void)os_.Com().Initialize();
  start_time_ = NowAsDateTime(os_);
}

void TBaseThread::ThreadFinishing() {
  os_.Com().Uninitialize();
  end_time_ = NowAsDateTime(os_);
}

void TBaseThread::Execute() {
  try {
    double last_task = NowAsDateTime(os_);
    double last_loop = last_task;
    double last_watch = NowAsDateTime(os_);
    ThreadStarting();
    while (!terminated_) {
      // All times here are days, so the difference is scaled to seconds, and a watch line is
      // logged about every 15 seconds.
      if ((NowAsDateTime(os_) - last_watch) * kSecondsPerDay > 15) {
        last_watch = NowAsDateTime(os_);
        LogInfo("Execute", "DebugWatch: " + TimeText(os_), 1);
      }
      // TaskInterval is read as seconds and turned into days, so 60 becomes about 0.000694.
      // Comparing against the end of the previous round runs the task at most once per round. The
      // first run comes one interval after the loop starts.
      if (last_task + TaskInterval / kSecondsPerDay <= last_loop) {
        if (!terminated_) DoThreadTask();
        last_task = last_loop;
      }
      if (!terminated_ && SendIntervalPassed()) HandleData(false);
      // Waiting on its own handle, which cannot signal while it runs, is
      // the pause between two rounds.
      if (!terminated_) (void)os_.Thr().Wait(thread_.load(), 250);
      last_loop = NowAsDateTime(os_);
    }
    // After termination, HandleData gets one final call with true.
    HandleData(true);
    ThreadFinishing();
  } catch (const std::exception& e) {
    LogError("Execute", MessageOf(e), 1);
    // A failure inside ThreadFinishing is swallowed, so the error logged is the first one.
    try {
      ThreadFinishing();
    } catch (const std::exception&) {
    }
  }
}

}  // namespace ovsetup::service
