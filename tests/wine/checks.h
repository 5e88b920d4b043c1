// The tally of a program of checks run on either backend (natively, and
// under Wine): each failed check prints one line, the summary the last.
#pragma once

#include <cstdio>
#include <string>

#include "platform/win_error.h"

namespace ovsetup::testing {

class Checks {
 public:
  void Expect(const std::string& what, platform::WinError got, platform::WinError want) {
    if (got == want) {
      ++passed_;
      return;
    }
    ++failed_;
    std::printf("FAIL %s: got %u, Windows gives %u\n", what.c_str(), static_cast<unsigned>(got),
                static_cast<unsigned>(want));
  }
  void ExpectTrue(const std::string& what, bool ok) {
    if (ok) {
      ++passed_;
      return;
    }
    ++failed_;
    std::printf("FAIL %s\n", what.c_str());
  }
  void Skip(const std::string& what) { std::printf("skipped: %s\n", what.c_str()); }
  // The summary line; the program's exit status.
  int Finish() const {
    std::printf("%d passed, %d failed\n", passed_, failed_);
    return failed_ == 0 ? 0 : 1;
  }

 private:
  int passed_ = 0;
  int failed_ = 0;
};

}  // namespace ovsetup::testing
