// The text edit of WritePrivateProfileString: how a profile file changes
// when one key is set. Kept apart from the file access so that it can be
// compared with Windows on its own.
#include "platform/host/profile_text.h"

#include <vector>

namespace ovsetup::platform::host {

namespace {

struct Line {
  std::string_view content;  // without its line break
  std::string_view ending;   // "\r\n", "\n" or "" (the last line)
};

std::vector<Line> SplitLines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.push_back({text.substr(start), {}});
      break;
    }
    std::size_t content_end = end;
    if (content_end > start && text[content_end - 1] == '\r') --content_end;
    lines.push_back({text.substr(start, content_end - start),
                     text.substr(content_end, end + 1 - content_end)});
    start = end + 1;
  }
  return lines;
}

// Windows compares the names without regard to letter case.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The name of a section header line ("[name]"), or nothing.
bool SectionName(std::string_view content, std::string_view* name) {
  content = Trim(content);
  if (content.empty() || content.front() != '[') return false;
  const std::size_t close = content.rfind(']');
  if (close == std::string_view::npos || close == 0) return false;
  *name = Trim(content.substr(1, close - 1));
  return true;
}

// The key of a "key=value" line, or nothing.
bool KeyName(std::string_view content, std::string_view* name) {
  const std::size_t eq = content.find('=');
  if (eq == std::string_view::npos) return false;
  *name = Trim(content.substr(0, eq));
  return true;
}

}  // namespace

std::string UpdateProfileText(std::string_view text, std::string_view section,
                              std::string_view key, std::string_view value) {
  section = Trim(section);
  key = Trim(key);
  const std::vector<Line> lines = SplitLines(text);
  const std::string new_line = std::string(key) + "=" + std::string(value);

  std::size_t header = lines.size();  // the section's header line
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view name;
    if (SectionName(lines[i].content, &name) && SameName(name, section)) {
      header = i;
      break;
    }
  }

  std::string out;
  out.reserve(text.size() + new_line.size() + section.size() + 8);
  auto append = [&](const Line& line) {
    out.append(line.content);
    out.append(line.ending);
  };

  if (header == lines.size()) {
    out.assign(text);
    if (!out.empty() && out.back() != '\n') out += "\r\n";
    out += "[" + std::string(section) + "]\r\n" + new_line + "\r\n";
    return out;
  }

  // The section runs to the next header; its last line that is not blank is
  // where a new key goes.
  std::size_t end = header + 1;
  std::size_t last = header;
  std::size_t match = lines.size();
  for (; end < lines.size(); ++end) {
    std::string_view name;
    if (SectionName(lines[end].content, &name)) break;
    if (!Trim(lines[end].content).empty()) last = end;
    if (match == lines.size() && KeyName(lines[end].content, &name) &&
        SameName(name, key)) {
      match = end;
    }
  }

  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i == match) {
      std::string_view name;
      (void)KeyName(lines[i].content, &name);
      out.append(name);
      out += "=";
      out.append(value);
      out.append(lines[i].ending);
      continue;
    }
    append(lines[i]);
    if (match == lines.size() && i == last) {
      if (lines[i].ending.empty()) out += "\r\n";
      out += new_line + "\r\n";
    }
  }
  return out;
}

}  // namespace ovsetup::platform::host
