// The run time's split of a command line into the program and its
// arguments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/command_line.h"

namespace ovsetup::platform {
namespace {

TEST(SplitParameters, BlanksSeparateAndQuotesGroupAndGo) {
  using List = std::vector<std::string>;
  struct Case {
    std::string line;
    List items;
  } cases[] = {
      {"setup.exe", {"setup.exe"}},
      {"\"C:\\Temp dir\\setup.exe\" /S /CN KEY",
       {"C:\\Temp dir\\setup.exe", "/S", "/CN", "KEY"}},
      {"  setup.exe\t/s  \r\n/cn   ", {"setup.exe", "/s", "/cn"}},
      // Quotes group anywhere in an argument and are taken out.
      {"x /CN \"ORV 42\"", {"x", "/CN", "ORV 42"}},
      {"x a\"b c\"d", {"x", "ab cd"}},
      // No backslash is special, unlike a C program's split.
      {"x \"a\\\" b", {"x", "a\\", "b"}},
      // An argument of nothing but a pair of quotes is passed over; one
      // quote left open runs to the end.
      {"x \"\" y", {"x", "y"}},
      {"x \"\"\"\" y", {"x", "y"}},
      {"x \"open to the end", {"x", "open to the end"}},
      {"x \"\"\"", {"x", ""}},
      // Control characters are blanks; bytes above 0x7F belong to names.
      {"x\x01y \xE9t\xE9", {"x", "y", "\xE9t\xE9"}},
      {"", {}},
      {"   ", {}},
      {std::string("x /S\0 /V1", 9), {"x", "/S"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitParameters(c.line), c.items) << c.line;
  }
}

}  // namespace
}  // namespace ovsetup::platform
