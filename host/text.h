// Installer variables are ANSI text in the machine's code page; the host's
// terminal, arguments, scripts and JSON are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ovsetup::hostapp {

class TextCodec {
 public:
  explicit TextCodec(std::uint32_t code_page) : code_page_(code_page) {}
  // ANSI -> UTF-8 for showing.
  [[nodiscard]] std::string ToUtf8(const std::string& ansi) const;
  // UTF-8 -> ANSI; false when the code page cannot represent the text.
  [[nodiscard]] bool FromUtf8(const std::string& utf8, std::string* ansi) const;
  std::uint32_t code_page() const { return code_page_; }

 private:
  std::uint32_t code_page_;
};

// Control characters as escapes (\r, \n, \t, \xNN), so a value stays on its
// line.
[[nodiscard]] std::string EscapeControls(const std::string& text);

// The lines of a text as a terminal shows them: broken at CR LF, CR, LF,
// and at the vertical tab and form feed, which move to a new line too. A
// break at the very end starts no line of its own; an empty text is one
// empty line.
[[nodiscard]] std::vector<std::string_view> SplitShownLines(std::string_view text);

}  // namespace ovsetup::hostapp
