// The installer process's command line on the simulated machine.
#include "platform/host/host_platform.h"

namespace ovsetup::platform::host {

std::string HostCommandLine::GetCommandLineA() {
  Machine* m = owner_.CurrentMachine();
  std::string file = kDefaultInstallerFile;
  if (m == nullptr) return "\"" + file + "\"";
  auto installer = m->document.find("installer");
  if (installer != m->document.end() && installer->is_object()) {
    std::string ansi;
    if (auto line = installer->find("command_line");
        line != installer->end() && line->is_string() &&
        Utf8ToAnsi(line->get_ref<const std::string&>(), m->ansi_code_page, &ansi)) {
      return ansi;
    }
    if (auto named = installer->find("file");
        named != installer->end() && named->is_string() &&
        Utf8ToAnsi(named->get_ref<const std::string&>(), m->ansi_code_page, &ansi)) {
      file = ansi;
    }
  }
  return "\"" + file + "\"";
}

}  // namespace ovsetup::platform::host
