// Perl-compatible regular expressions over PCRE2's 8-bit API, for text in
// the user's ANSI code page: which bytes are letters, digits and word
// characters, and which are case pairs, comes from that code page, not from
// the C library's locale.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/locale.h"

namespace ovsetup::installdata {

// PCRE2's character tables, in the layout pcre2_maketables builds: lower
// case (256 bytes), flipped case (256), ten class bitmaps of 32 bytes
// (space, hex digit, digit, upper, lower, word, graph, print, punctuation,
// control), then one type byte per character.
inline constexpr std::size_t kCharacterTablesSize = 256 + 256 + 320 + 256;
using CharacterTables = std::array<std::uint8_t, kCharacterTablesSize>;

// The tables of the locale's ANSI code page. A case pair is taken only when
// it holds both ways (the upper case of x is y and the lower case of y is
// x), so that caseless matching never equates a letter with a stranger.
[[nodiscard]] CharacterTables BuildCharacterTables(platform::Locale& locale);

// One compiled pattern, always caseless. Raises installer::Failure when the
// pattern does not compile.
class TPerlRegEx {
 public:
  TPerlRegEx(std::string_view pattern, platform::Locale& locale);
  ~TPerlRegEx();
  TPerlRegEx(const TPerlRegEx&) = delete;
  TPerlRegEx& operator=(const TPerlRegEx&) = delete;

  // Searches `subject` for the first match that is not empty; anywhere in
  // it unless the pattern anchors itself. An empty subject never matches.
  [[nodiscard]] bool Match(std::string_view subject);
  // After a match: the text of the named group, empty when it took no part.
  [[nodiscard]] std::string NamedGroup(std::string_view name) const;
  // After a match: the text the whole pattern matched.
  [[nodiscard]] std::string MatchedText() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether `pattern` matches somewhere in `subject` (see TPerlRegEx::Match).
[[nodiscard]] bool MatchesPattern(platform::Locale& locale, std::string_view pattern,
                                  std::string_view subject);

}  // namespace ovsetup::installdata
