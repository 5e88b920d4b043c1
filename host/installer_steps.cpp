#include "host/installer_steps.h"

#include <array>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host/machine.h"
#include "platform/host/paths.h"
#include "platform/win_error.h"

namespace ovsetup::hostapp {

namespace fs = std::filesystem;
namespace host = platform::host;

namespace {

// The machine loaded under its lock, for a step that changes it.
bool LoadLocked(const fs::path& machine_file, host::MachineFileLock* lock, host::Machine* machine,
                std::string* error) {
  return lock->Acquire(machine_file, error) &&
         host::LoadMachineFile(machine_file, machine, error);
}

bool Resolve(const host::Machine& machine, const std::string& where, fs::path* real,
             std::string* error) {
  if (const auto e = host::ResolvePath(machine, where, real); e != 0) {
    *error = where + " is no path on the machine (error " + std::to_string(e) + ")";
    return false;
  }
  return true;
}

std::vector<std::string> SplitKey(const std::string& key) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : key) {
    if (c == '\\') {
      if (!current.empty()) parts.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) parts.push_back(std::move(current));
  return parts;
}

std::string RootName(const std::string& root) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kShort = {{
      {"HKLM", "HKEY_LOCAL_MACHINE"},
      {"HKCU", "HKEY_CURRENT_USER"},
      {"HKCR", "HKEY_CLASSES_ROOT"},
      {"HKU", "HKEY_USERS"},
  }};
  for (const auto& [short_name, full] : kShort) {
    if (host::EqualsIgnoreCase(root, short_name)) return std::string(full);
  }
  return root;
}

}  // namespace

bool AppendInstallerLog(const fs::path& machine_file, const std::string& where,
                        const std::string& line, std::string* error) {
  if (line.find_first_of("\r\n") != std::string::npos || line.find('\0') != std::string::npos) {
    *error = "a log line holds a line break or NUL";
    return false;
  }
  host::MachineFileLock lock;
  host::Machine machine;
  fs::path real;
  if (!LoadLocked(machine_file, &lock, &machine, error) ||
      !Resolve(machine, where, &real, error)) {
    return false;
  }
  std::error_code ec;
  const auto status = fs::symlink_status(real, ec);
  std::string text;
  if (fs::exists(status)) {
    if (!fs::is_regular_file(status)) {
      *error = where + " is not a plain file";
      return false;
    }
    std::ifstream in(real, std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
      *error = "cannot read " + where;
      return false;
    }
  } else if (!fs::is_directory(real.parent_path(), ec)) {
    *error = "the folder of " + where + " is not there";
    return false;
  }
  text += line;
  text += "\r\n";
  if (!host::ReplaceFileContents(real, text, error)) {
    *error = where + ": " + *error;
    return false;
  }
  return true;
}

bool DeleteInstalledFile(const fs::path& machine_file, const std::string& where, bool* existed,
                         std::string* error) {
  *existed = false;
  host::MachineFileLock lock;
  host::Machine machine;
  fs::path real;
  if (!LoadLocked(machine_file, &lock, &machine, error)) return false;
  if (const auto e = host::ResolvePath(machine, where, &real); e == platform::kErrorFileNotFound || e == platform::kErrorPathNotFound) {
    return true;  // the file, or its folder, is not there
  } else if (e != 0) {
    *error = where + " is no path on the machine (error " + std::to_string(e) + ")";
    return false;
  }
  std::error_code ec;
  const auto status = fs::symlink_status(real, ec);
  if (!fs::exists(status)) return true;
  if (fs::is_directory(status)) {
    *error = where + " is a folder, not a file";
    return false;
  }
  // The name itself goes, a link never followed.
  if (!fs::remove(real, ec) || ec) {
    *error = "cannot delete " + where + ": " + ec.message();
    return false;
  }
  *existed = true;
  return true;
}

bool DeleteRegistryKey(const fs::path& machine_file, const std::string& key, bool* existed,
                       std::string* error) {
  *existed = false;
  const std::vector<std::string> parts = SplitKey(key);
  if (parts.size() < 2) {
    *error = "'" + key + "' names no key below a root key";
    return false;
  }
  host::MachineFileLock lock;
  host::Machine machine;
  if (!LoadLocked(machine_file, &lock, &machine, error)) return false;
  auto root = machine.registry.find(RootName(parts[0]));
  if (root == machine.registry.end()) return true;
  host::RegistryNode* parent = &root->second;
  for (std::size_t i = 1; i + 1 < parts.size(); ++i) {
    auto next = parent->subkeys.find(parts[i]);
    if (next == parent->subkeys.end()) return true;
    parent = &next->second;
  }
  if (parent->subkeys.erase(parts.back()) == 0) return true;
  if (!host::SaveMachineFile(machine_file, machine, error)) return false;
  *existed = true;
  return true;
}

}  // namespace ovsetup::hostapp
