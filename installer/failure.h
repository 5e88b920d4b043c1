// Failures inside the library: exceptions carrying a message. No failure
// leaves an export; each export catches them at its top.
#pragma once

#include <stdexcept>
#include <string>

#include "platform/win_error.h"

namespace ovsetup::installer {

class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  // The name a report gives the kind of failure ("Exception", "EOSError"),
  // as in "Error in RegisterKLSP - EOSError:...".
  [[nodiscard]] virtual const char* ClassName() const noexcept { return "Exception"; }
};

// A refused operating-system call: "System Error.  Code: %d.\r\n%s", or
// "A call to an OS function failed" when the system gave no error number.
class OSFailure : public Failure {
 public:
  explicit OSFailure(platform::WinError code);
  platform::WinError code() const { return code_; }
  [[nodiscard]] const char* ClassName() const noexcept override { return "EOSError"; }

 private:
  platform::WinError code_;
};

// Throws the OSFailure of `code` unless it is success.
inline void CheckOS(platform::WinError code) {
  if (code != platform::kErrorSuccess) throw OSFailure(code);
}

// The quiet stop of an operation that gives up without a message of its
// own ("Operation aborted").
class AbortFailure : public Failure {
 public:
  AbortFailure() : Failure("Operation aborted") {}
};

// ClassName of a Failure; "EOutOfMemory" for an allocation that failed, and
// "Exception" for any other exception.
[[nodiscard]] const char* ExceptionClassName(const std::exception& failure) noexcept;

}  // namespace ovsetup::installer
