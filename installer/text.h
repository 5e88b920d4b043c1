// Small text rules the subsystems share, for ANSI text compared the way the
// library's callers expect: letters A-Z and a-z alike, nothing else folded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ovsetup::installer {

[[nodiscard]] inline char AsciiLower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether `a` and `b` are the same text when ASCII letter case is ignored.
[[nodiscard]] inline bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

// Whether nothing is left of `text` once blanks and control characters
// (every byte up to ' ') are trimmed from its ends.
[[nodiscard]] inline bool IsBlankAfterTrim(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) > ' ') return false;
  }
  return true;
}

// Whether `text` is empty or spaces only.
[[nodiscard]] inline bool IsSpaces(std::string_view text) {
  return text.find_first_not_of(' ') == std::string_view::npos;
}

// `dir` with a backslash added unless it already ends in one ("\" for an
// empty `dir`).
[[nodiscard]] inline std::string WithBackslash(std::string_view dir) {
  std::string d(dir);
  if (d.empty() || d.back() != '\\') d += '\\';
  return d;
}

// `text` with its first `from`, compared ignoring ASCII letter case,
// replaced by `to`; unchanged when there is none.
[[nodiscard]] inline std::string ReplaceFirstIgnoringCase(std::string text, std::string_view from,
                                                          std::string_view to) {
  for (std::size_t i = 0; i + from.size() <= text.size(); ++i) {
    if (SameTextAscii(std::string_view(text).substr(i, from.size()), from)) {
      return text.replace(i, from.size(), to);
    }
  }
  return text;
}

}  // namespace ovsetup::installer
