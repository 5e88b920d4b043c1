#include "platform/host/paths.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace ovsetup::platform::host {
namespace fs = std::filesystem;

namespace {

bool ValidName(std::string_view name) {
  for (unsigned char c : name) {
    if (c < 0x20 || c == '<' || c == '>' || c == ':' || c == '"' || c == '|' || c == '?' ||
        c == '*' || c == '/') {
      return false;
    }
  }
  return true;
}

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// Whether a name is already of the 8.3 form and so has no short name of its
// own: at most 8 characters, one dot at most with at most 3 after it, and
// none of the characters a short name cannot hold.
bool IsShortForm(std::string_view name) {
  const std::size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != ext.npos) {
    return false;
  }
  for (unsigned char c : name) {
    if (c == ' ' || c == '+' || c == ',' || c == ';' || c == '=' || c == '[' || c == ']' ||
        c >= 0x80) {
      return false;
    }
  }
  return true;
}

// The stem and extension a long name's short name is made from, as Windows
// makes them: upper case, blanks and dots dropped from the stem (the last
// dot starts the extension), the characters a short name cannot hold made
// "_", the stem cut to 6 characters and the extension to 3.
std::pair<std::string, std::string> ShortBasis(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos || dot == 0 ? "" : name.substr(dot + 1);
  auto clean = [](std::string_view part, std::size_t limit) {
    std::string out;
    for (unsigned char c : part) {
      if (out.size() == limit) break;
      if (c == ' ' || c == '.') continue;
      if (c == '+' || c == ',' || c == ';' || c == '=' || c == '[' || c == ']' || c >= 0x80) {
        out += '_';
      } else {
        out += static_cast<char>(std::toupper(c));
      }
    }
    return out;
  };
  return {clean(stem, 6), clean(ext, 3)};
}

// The entry of `folder` whose generated short name is `name` ("PROGRA~2");
// empty when there is none.
std::string MatchShortName(const fs::path& folder, const std::string& name) {
  const std::size_t tilde = name.find('~');
  if (tilde == std::string::npos || tilde == 0 || tilde > 6) return {};
  const std::string wanted = Upper(name);
  for (const auto& [long_name, short_name] : ShortNames(folder)) {
    if (short_name == wanted) return long_name;
  }
  return {};
}

// The entry of `folder` matching `name` without regard to case, or by its
// short name, or `name`.
std::string MatchEntry(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  if (fs::exists(folder / name, ec)) return name;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string candidate = entry.path().filename().string();
    if (EqualsIgnoreCase(candidate, name)) return candidate;
  }
  if (std::string long_name = MatchShortName(folder, name); !long_name.empty()) {
    return long_name;
  }
  return name;
}

}  // namespace

// The long names needing a short one are numbered ~1, ~2, ... per stem and
// extension in the order of their names (Windows numbers them in the order
// they were made; a folder made in name order, as the machine's folders
// are, gets the same numbers).
std::map<std::string, std::string> ShortNames(const fs::path& folder) {
  std::vector<std::string> long_names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::string candidate = entry.path().filename().string();
    if (!IsShortForm(candidate)) long_names.push_back(std::move(candidate));
  }
  std::sort(long_names.begin(), long_names.end(),
            [](const std::string& a, const std::string& b) { return Upper(a) < Upper(b); });
  std::map<std::pair<std::string, std::string>, int> numbers;
  std::map<std::string, std::string> names;
  for (const std::string& candidate : long_names) {
    const auto basis = ShortBasis(candidate);
    if (basis.first.empty()) continue;
    const int number = ++numbers[basis];
    std::string short_name = basis.first + "~" + std::to_string(number);
    if (!basis.second.empty()) short_name += "." + basis.second;
    names[candidate] = std::move(short_name);
  }
  return names;
}

WinError ResolvePath(const Machine& machine, std::string_view path, fs::path* real) {
  if (path.size() >= 4 && path.substr(0, 4) == "\\\\?\\") path.remove_prefix(4);
  if (path.size() > 260) return kErrorFilenameExcedRange;
  std::string text(path);
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  if (text.rfind("\\\\", 0) == 0) return kErrorBadNetPath;

  char drive = 'C';
  std::string_view rest = text;
  if (rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]))) {
    drive = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
    rest.remove_prefix(2);
  }
  auto mapped = machine.drives.find(drive);
  if (mapped == machine.drives.end()) return kErrorPathNotFound;

  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= rest.size()) {
    std::size_t end = rest.find('\\', start);
    if (end == std::string_view::npos) end = rest.size();
    std::string part(rest.substr(start, end - start));
    // Windows drops trailing dots and spaces of a name.
    while (!part.empty() && part != "." && part != ".." && (part.back() == '.' || part.back() == ' ')) {
      part.pop_back();
    }
    if (part.empty() || part == ".") {
      // nothing
    } else if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      if (!ValidName(part)) return kErrorInvalidName;
      parts.push_back(part);
    }
    start = end + 1;
  }

  fs::path result = mapped->second;
  for (const std::string& part : parts) result /= MatchEntry(result, part);
  *real = result;
  return kErrorSuccess;
}

}  // namespace ovsetup::platform::host
