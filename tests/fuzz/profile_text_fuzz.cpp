// The profile writer's text edit over any existing file: after setting a
// key, a profile reader finds the value under that section and key, and
// every other line of the file is still there, in its order, byte for byte.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/profile_text.h"

namespace {

struct Line {
  std::string content;  // without its break
  std::string ending;   // "\r\n", "\n", or "" for a last line without one
};

std::vector<Line> Lines(std::string_view text) {
  std::vector<Line> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    if (lf == std::string_view::npos) {
      lines.push_back({std::string(text), ""});
      break;
    }
    const std::size_t end = lf > 0 && text[lf - 1] == '\r' ? lf - 1 : lf;
    lines.push_back({std::string(text.substr(0, end)), std::string(text.substr(end, lf + 1 - end))});
    text.remove_prefix(lf + 1);
  }
  return lines;
}

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && Blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && Blank(s.back())) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

std::optional<std::string_view> Header(std::string_view content) {
  content = Trim(content);
  if (content.size() < 2 || content.front() != '[') return std::nullopt;
  const std::size_t close = content.rfind(']');
  if (close == 0 || close == std::string_view::npos) return std::nullopt;
  return Trim(content.substr(1, close - 1));
}

// Where a profile reader finds `key` of `section`: the first section of
// that name, its first line "key=value". The header's line index and the
// key's, each absent when not found.
struct Found {
  std::optional<std::size_t> header, key;
  std::string value;
};

Found Read(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
  Found found;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto name = Header(lines[i].content);
    if (!found.header) {
      if (name && SameName(*name, Trim(section))) found.header = i;
      continue;
    }
    if (name) break;
    const std::size_t eq = lines[i].content.find('=');
    if (eq != std::string::npos && SameName(Trim(lines[i].content.substr(0, eq)), Trim(key))) {
      found.key = i;
      found.value = lines[i].content.substr(eq + 1);
      break;
    }
  }
  return found;
}

// Names and values a profile can hold as they are: one line, a key without
// '=' and not read as a section header.
bool Writable(std::string_view section, std::string_view key, std::string_view value) {
  auto one_line = [](std::string_view s) { return s.find_first_of("\r\n") == std::string_view::npos; };
  if (!one_line(section) || !one_line(key) || !one_line(value)) return false;
  if (Trim(section).empty() || Trim(key).empty() || key.find('=') != std::string_view::npos) {
    return false;
  }
  if (Header(key) || Header(std::string(key) + "=" + std::string(value))) return false;
  // A section name with ']' in it reads back as a shorter one.
  return Trim(section).find(']') == std::string_view::npos;
}

[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "profile text: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string section = in.ConsumeRandomLengthString(64);
  const std::string key = in.ConsumeRandomLengthString(64);
  const std::string value = in.ConsumeRandomLengthString(256);
  const std::string text = in.ConsumeRemainingBytesAsString();

  const std::string out = ovsetup::platform::host::UpdateProfileText(text, section, key, value);
  if (!Writable(section, key, value)) return 0;

  const std::vector<Line> before = Lines(text), after = Lines(out);
  const Found was = Read(before, section, key), now = Read(after, section, key);
  if (!now.key) Fault("the key set is not found");
  if (now.value != value) Fault("the key does not read back as the value set");

  // Take the new key line (and a new section's header) out of the result
  // and the old key line out of the original: the rest is the same lines.
  std::vector<Line> kept_before, kept_after;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (!was.key || i != *was.key) kept_before.push_back(before[i]);
  }
  for (std::size_t i = 0; i < after.size(); ++i) {
    if (i == *now.key || (!was.header && i == *now.header)) continue;
    kept_after.push_back(after[i]);
  }
  if (kept_before.size() != kept_after.size()) Fault("a line was lost or added");
  for (std::size_t i = 0; i < kept_before.size(); ++i) {
    if (kept_before[i].content != kept_after[i].content) Fault("a line changed");
    // Only a last line without a break may gain one.
    if (kept_before[i].ending != kept_after[i].ending && !kept_before[i].ending.empty()) {
      Fault("a line's break changed");
    }
  }
  return 0;
}
