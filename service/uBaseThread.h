// The base of the library's worker threads: a platform thread that can be
// created suspended, a loop that runs a task every TaskInterval seconds
// until termination is asked for, settings for descendants, and logging
// through an optional IDebugLogger.
//
// Virtual operations called by the constructor and the destructor
// (InitializeThread, FinalizeThread) run this class's own version there, as
// C++ dispatches; descendants that need work at those points do it in their
// own constructor and destructor.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace ovsetup::service {

// A destination for the log lines of threads. Each operation takes the
// writing thread's id, the writer's class name, the routine (source), the
// message and a level.
class IDebugLogger {
 public:
  virtual ~IDebugLogger() = default;

  virtual void WriteText(std::uint32_t thread_id, std::string_view class_name,
                         std::string_view source, std::string_view message,
                         std::int32_t level) = 0;
  virtual void WriteTrace(std::uint32_t thread_id, std::string_view class_name,
                          std::string_view source, std::string_view message,
                          std::int32_t level) = 0;
  virtual void WriteDebug(std::uint32_t thread_id, std::string_view class_name,
                          std::string_view source, std::string_view message,
                          std::int32_t level) = 0;
  virtual void WriteInfo(std::uint32_t thread_id, std::string_view class_name,
                         std::string_view source, std::string_view message,
                         std::int32_t level) = 0;
  virtual void WriteNotice(std::uint32_t thread_id, std::string_view class_name,
                           std::string_view source, std::string_view message,
                           std::int32_t level) = 0;
  virtual void WriteWarning(std::uint32_t thread_id, std::string_view class_name,
                            std::string_view source, std::string_view message,
                            std::int32_t level) = 0;
  virtual void WriteError(std::uint32_t thread_id, std::string_view class_name,
                          std::string_view source, std::string_view message,
                          std::int32_t level) = 0;
  virtual void WriteFatal(std::uint32_t thread_id, std::string_view class_name,
                          std::string_view source, std::string_view message,
                          std::int32_t level) = 0;
};

// Local time as a day count since 30 December 1899 (a TDateTime).
[[nodiscard]] double NowAsDateTime(platform::Platform& os);

class TBaseThread {
 public:
  TBaseThread(const TBaseThread&) = delete;
  TBaseThread& operator=(const TBaseThread&) = delete;
  // Asks the thread to end, starts it if it never was and waits for it.
  virtual ~TBaseThread();

  // Starts a thread created suspended; false when the platform cannot.
  bool Resume();
  void Terminate() { terminated_ = true; }
  [[nodiscard]] bool Terminated() const { return terminated_; }
  // 0 until the thread has started.
  [[nodiscard]] std::uint32_t ThreadID() const { return thread_id_; }
  [[nodiscard]] std::string_view ClassName() const { return class_name_; }

  void SetFileName(std::string_view name);
  [[nodiscard]] const std::string& FileName() const { return file_name_; }
  [[nodiscard]] double StartTime() const { return start_time_; }
  [[nodiscard]] double EndTime() const { return end_time_; }

  // Settings kept for descendants.
  virtual void SetIntegerSetting(std::int32_t value) { integer_setting_ = value; }
  virtual void SetTextSetting(std::string_view value) { text_setting_ = value; }
  virtual void SetSecondTextSetting(std::string_view value) { second_text_setting_ = value; }
  virtual void SetBooleanSetting(bool value) { boolean_setting_ = value; }

  // Seconds between two runs of DoThreadTask.
  std::int32_t TaskInterval = 0;

 protected:
  // A thread created suspended starts only at Resume (or, with termination
  // already asked for, at destruction, ending without running Execute).
  // One that is not starts at AfterConstruction, which the most derived
  // constructor calls last: the body calls the descendant's operations, so
  // it must not run before the descendant is whole.
  TBaseThread(platform::Platform& os, bool create_suspended, IDebugLogger* logger,
              std::string_view file_name, std::string_view class_name);
  void AfterConstruction();
  // Asks the thread to end, starts it if it never was, and waits for it. A
  // descendant whose thread may be running calls it first in its
  // destructor, for the same reason.
  void EndThread();

  void LogInfo(std::string_view source, std::string_view message, std::int32_t level);
  void LogError(std::string_view source, std::string_view message, std::int32_t level);

  // The thread's body: DoThreadTask every TaskInterval seconds, HandleData
  // when a send interval has passed, until termination is asked for.
  virtual void Execute();
  virtual void InitializeThread() {}
  virtual void FinalizeThread() {}
  // Whether the descendant's data is due to be sent; never in the base.
  virtual bool SendIntervalPassed() { return false; }
  virtual void HandleData(bool final) { (void)final; }
  virtual void DoThreadTask() {}
  virtual void ThreadStarting();
  virtual void ThreadFinishing();

  platform::Platform& os_;
  // The client identifier of descendants that send data; never set here.
  std::int32_t FClientID = 0;

 private:
  static void Body(void* self);

  std::string class_name_;
  bool create_suspended_ = true;
  std::uint32_t buffer_setting_ = 1048576;
  std::uint32_t retry_setting_ = 200;
  std::string file_name_;
  bool boolean_setting_ = false;
  std::string text_setting_;
  std::string second_text_setting_;
  double start_time_ = 0;
  double end_time_ = 0;
  IDebugLogger* logger_ = nullptr;
  std::int32_t integer_setting_ = 0;

  // Set once Start has answered; the body may run before that.
  std::atomic<platform::ThreadHandle> thread_{0};
  bool started_ = false;
  bool ended_ = false;
  std::atomic<bool> terminated_{false};
  std::atomic<std::uint32_t> thread_id_{0};
};

}  // namespace ovsetup::service
