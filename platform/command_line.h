// The process's own command line (GetCommandLineA), and the run time's
// split of it into the program and its arguments (ParamStr).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ovsetup::platform {

class CommandLine {
 public:
  virtual ~CommandLine() = default;

  // GetCommandLineA: the line the process was started with, program first.
  [[nodiscard]] virtual std::string GetCommandLineA() = 0;
};

// The command line split as the run time's ParamStr does it: arguments are
// separated by blanks (any character up to a space); double quotes group
// and are taken out, anywhere in an argument; an argument that is nothing
// but quotes ("") is passed over; no backslash is special. Item 0 is the
// program, the arguments follow. A NUL ends the line.
[[nodiscard]] std::vector<std::string> SplitParameters(std::string_view command_line);

}  // namespace ovsetup::platform
