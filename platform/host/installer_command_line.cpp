// The installer process's command line on the simulated machine.
#include "platform/host/host_platform.h"

namespace ovsetup::platform::host {

// Falls back to kDefaultInstallerFile when there is no machine, "installer" is not an object, or
// "file" is missing, not a string, empty, or has no conversion to the machine's ANSI code page.
std::string InstallerFile(const Machine* m) {
  if (m == nullptr) return kDefaultInstallerFile;
  auto installer = m->document.find("installer");
  if (installer == m->document.end() || !installer->is_object()) return kDefaultInstallerFile;
  std::string ansi;
  if (auto named = installer->find("file");
      named != installer->end() && named->is_string() && !named->get_ref<const std::string&>().empty() &&
      Utf8ToAnsi(named->get_ref<const std::string&>(), m->ansi_code_page, &ansi)) {
    return ansi;
  }
  return kDefaultInstallerFile;
}

std::string HostCommandLine::GetCommandLineA() {
  Machine* m = owner_.CurrentMachine();
  if (m != nullptr) {
    auto installer = m->document.find("installer");
    std::string ansi;
    if (installer != m->document.end() && installer->is_object()) {
      // An empty "command_line" string is still returned as it is, unlike an empty "file".
      if (auto line = installer->find("command_line");
          line != installer->end() && line->is_string() &&
          Utf8ToAnsi(line->get_ref<const std::string&>(), m->ansi_code_page, &ansi)) {
        return ansi;
      }
    }
  }
  // A file "a b.exe" gives "\"a b.exe\"".
  return "\"" + InstallerFile(m) + "\"";
}

}  // namespace ovsetup::platform::host
