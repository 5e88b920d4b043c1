#include "platform/host/paths.h"

#include <cctype>
#include <string>
#include <system_error>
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

// The entry of `folder` matching `name` without regard to case, or `name`.
std::string MatchEntry(const fs::path& folder, const std::string& name) {
  std::error_code ec;
  if (fs::exists(folder / name, ec)) return name;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string candidate = entry.path().filename().string();
    if (EqualsIgnoreCase(candidate, name)) return candidate;
  }
  return name;
}

}  // namespace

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
