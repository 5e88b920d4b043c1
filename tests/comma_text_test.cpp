// The comma-text splitter that reads the ParameterText naming a service and
// its program (and the files to brand).
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "installer/comma_text.h"

namespace ovsetup::testing {
namespace {

using installer::SplitCommaText;
using Items = std::vector<std::string>;

// Each row states one rule of the splitter. Blanks and commas separate items, quotes group them,
// and a doubled quote inside quotes yields one quote. A NUL ends the input even where the
// string_view goes on past it.
TEST(SplitCommaText, ItemsAsTheListSyntaxReadsThem) {
  using namespace std::string_view_literals;
  struct Case {
    const char* what;
    std::string_view text;
    Items items;
  } cases[] = {
      {"a comma and a blank", "Svc, svc.exe", {"Svc", "svc.exe"}},
      {"a blank inside a name splits it", "My Service,svc.exe", {"My", "Service", "svc.exe"}},
      {"quotes keep blanks and commas", "\"My Service\",svc.exe", {"My Service", "svc.exe"}},
      {"a quoted comma", "\"a,b\" c", {"a,b", "c"}},
      {"a doubled quote is one", "\"say \"\"hi\"\"\",x", {"say \"hi\"", "x"}},
      {"empty quotes are an empty item", "\"\",x", {"", "x"}},
      {"a trailing comma adds an empty item", "Svc,", {"Svc", ""}},
      {"blanks after a trailing comma add none", "Svc, ", {"Svc"}},
      {"blanks around a comma", "  a  ,  b  ", {"a", "b"}},
      {"leading and trailing blanks", "   a b   ", {"a", "b"}},
      {"two commas hold an empty item", "a,,b", {"a", "", "b"}},
      {"a leading comma", ",a", {"", "a"}},
      {"a lone comma", ",", {"", ""}},
      {"tabs and control characters are blanks", "a\tb\x01" "c\r\nd\x1f" "e", {"a", "b", "c", "d", "e"}},
      {"bytes from 0x80 are item characters", "\xe9t\xe9,\xa0x\xff", {"\xe9t\xe9", "\xa0x\xff"}},
      {"a quote inside an item is kept", "a\"b c", {"a\"b", "c"}},
      {"text after a closing quote is the next item", "\"a\"b", {"a", "b"}},
      {"an unterminated quote runs to the end", "x,\"abc def", {"x", "abc def"}},
      {"a NUL ends the text", "a,b\0c,d"sv, {"a", "b"}},
      {"a NUL at the start", "\0a,b"sv, {}},
      {"empty text", "", {}},
      {"blanks alone", " \t ", {}},
  };
  // The trace names the failing row, since the items alone rarely show which rule broke.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SplitCommaText(c.text), c.items);
  }
}

// A round trip: each item is quoted, with its inner quotes doubled, and the items are joined by
// commas. By the first test's rules that text must split back into the exact list, leading and
// trailing blanks, commas, quotes and empty items included.
TEST(SplitCommaText, QuotedItemsJoinedSplitBackToThemselves) {
  const Items lists[] = {
      {"My Service", "C:\\Program Files\\svc.exe"},
      {"", "a,b", "say \"hi\"", " lead", "trail ", "\t"},
      {"\xe9", ",", "\"", "\"\""},
  };
  for (const Items& items : lists) {
    std::string text;
    for (const std::string& item : items) {
      if (!text.empty()) text += ',';
      text += '"';
      // Doubling is what the splitter undoes. The item say "hi" is written as "say ""hi""" in the
      // text, and the two quoted commas of the third list stay inside their items.
      for (char ch : item) text += ch == '"' ? std::string("\"\"") : std::string(1, ch);
      text += '"';
    }
    SCOPED_TRACE(text);
    EXPECT_EQ(SplitCommaText(text), items);
  }
}

}  // namespace
}  // namespace ovsetup::testing
