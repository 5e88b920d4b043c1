// ovsetup-host: the installer stand-in. It loads the library at run time and
// calls its exports by name with a call record, as the installer does.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/brand.h"
#include "host/export_index.h"
#include "host/form_text.h"
#include "host/library.h"
#include "host/script.h"
#include "host/session.h"
#include "host/text.h"
#include "ovsetup_version.h"
#include "platform/host/form_action.h"

#if !defined(_WIN32)
#include "platform/host/host_platform.h"
#include "platform/host/machine.h"
#include "platform/host/network_directory.h"
#include "platform/host/paths.h"
#include "host/installer_steps.h"
#endif

namespace fs = std::filesystem;
using nlohmann::json;
using namespace ovsetup::hostapp;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitStopped = 1;
constexpr int kExitUsage = 2;

const char kMainHelp[] = R"HELP(ovsetup-host: calls the ovsetup library's exports as the installer does.

Usage:
  ovsetup-host call EXPORT [NAME=VALUE ...] [options]   one call
  ovsetup-host run SCRIPT [options]                     an install script
  ovsetup-host machine init FILE [--force]              write the default machine
  ovsetup-host machine show [FILE] [--json]             show a machine
  ovsetup-host exports [--library FILE]                 what the library exports
  ovsetup-host brand LIBRARY BRANDING.xml OUTPUT        a branded copy of the library
  ovsetup-host COMMAND --help                           help on a command
  ovsetup-host --version                                this program's version

Without --machine, the calls use a persistent copy of the embedded default
machine (Windows 10 64-bit) in $XDG_STATE_HOME/ovsetup (else ~/.local/state).

Exit status: 0 done, 1 a script stopped on a result, 2 a bad argument, an
unknown export, a bad machine or script, or a library that cannot be loaded.
)HELP";

const char kCallHelp[] = R"HELP(Usage: ovsetup-host call EXPORT [NAME=VALUE ...] [options]

Calls one export with a call record holding the given variables, then prints
the result, every variable the call set or changed, each message box and
(on standard error) each debug line.

Options:
  --param TEXT        the call's ParameterText
  --command-line ARGS the installer's command line after its program (/S /CN
                      KEY...), kept on the machine for the calls that follow
  --answer BUTTON     the answer to the next message box (OK, CANCEL, YES, NO,
                      ...); may repeat. Unanswered boxes are asked on a
                      terminal, else get their first button.
  --answer ACTION     an action for the next form that shows ("press Continue",
                      see Forms below); may repeat, used in order
  --machine FILE      the machine file to run on
  --library FILE      the library to load (default: beside this program)
  --json              print the outcome as one JSON object
  --show-secrets      show the values of variables named for a password
                      (PASSWORD anywhere in the name), shown as ******** else
  --name-slot N       bytes in a name slot (default 256)
  --value-slot N      bytes in a value slot (default 4096)

A variable whose name or value would not fit its slot whole, or whose value
holds a NUL, is a bad argument: the export never sees a cut value.

Output lines (one per item, fixed lead word):
  call EXPORT         the call
  set NAME=VALUE      a variable the call set or changed
  box CAPTION: TEXT -> BUTTON
  opened VERB FILE    a document the simulated shell was asked to open
  result N            the export's result ("result none" when it has none)
Debug lines go to standard error as "debug [PID] TEXT".

Forms (the library's dialogs) are printed as they show: a "form" line with
the title, then each control on a line of its own (kind, name, text, state);
a list view's rows with their colour, a browser's page with its links.
After each action only what changed is printed. The actions:
  press CONTROL        a button, by name or caption
  enter                the default button
  escape               the cancel button (else the window closes)
  close                the window's close box
  type CONTROL TEXT    an edit's or drop-down list's text
  pick CONTROL ENTRY   a drop-down list's entry, by text or number (from 0)
  tick CONTROL         tick a check box (untick CONTROL: clear it)
  select CONTROL ROW   a list view's row, by caption or number (from 0)
  follow LINK          a link of the browser's page, by address, text or number
Quote a word holding blanks ("type edUser \"J Smith\""). An action that
cannot be taken (a disabled control, an entry the list lacks) is printed as
"refused ACTION: why" and changes nothing. A form with no action queued is
asked on a terminal; otherwise it takes its cancel action, printed as
"no answer: pressing Cancel" (or "closing the window"). With --json the
form's states are in the call's "forms".
)HELP";

const char kRunHelp[] = R"HELP(Usage: ovsetup-host run SCRIPT [options]

Runs an install script: one loaded library, one variable table and one
machine for all its calls. Script lines:

  # comment
  NAME=VALUE                    set a variable (quotes around VALUE are taken off)
  call EXPORT [--param TEXT] [stop-on RESULT ...]
                                call an export; stop the script when it returns RESULT
  answer BUTTON [BUTTON ...]    answers for the next message boxes
  answer ACTION                 an action for the forms that show, used in order
                                by them ("answer press Continue", "answer type
                                edUser alex"; the words as in 'call --help')
  echo TEXT                     print a line
  commandline ARGS              the installer's command line after its program, from
                                here on (as --command-line)
  install FILE WHERE            put FILE (a file of the installer's, relative to the
                                library's folder) on the machine at WHERE, as the
                                installer copies its files before calling on them
  show                          the machine's services and load-order lists now
  log WHERE TEXT                append the line TEXT to the installer's own log WHERE
                                on the machine (quote TEXT with its blanks)
  delete WHERE                  remove a file the installer wrote (at uninstall); one
                                not there is said and no fault
  regdelete KEY                 remove a registry key the installer wrote, with its
                                subkeys, as the machine file names it (HKLM\SOFTWARE\...
                                or HKEY_LOCAL_MACHINE\...); one not there is no fault

Options: --machine FILE, --library FILE, --json, --show-secrets, --name-slot N,
--value-slot N (as for call). Every value is checked against its slot before
the first call runs. Prints each call as "call" does, password values masked
unless --show-secrets; a stop prints "stop EXPORT returned RESULT (line N)"
and exits with 1.
)HELP";

const char kMachineHelp[] = R"HELP(Usage:
  ovsetup-host machine init FILE [--force] [--route HOST:PORT=ADDRESS:PORT]... [--trust PEMFILE]...
                               [--module NAME=PATH]...
                                             write the embedded default machine to FILE,
                                             with host names routed to loopback addresses,
                                             certificates it trusts and the native
                                             libraries that stand for DLLs it loads
  ovsetup-host machine show [FILE] [--json]  check and show a machine (default: the
                                             persistent default machine)

A machine file is JSON: "version" (platform_id, major, minor, build, csd,
product_type, ...), "wow64", "ansi_code_page", "drives" (letter -> folder,
relative to the file's folder) and "registry" (key path -> values; a string
is REG_SZ, a number REG_DWORD, else {"type": ..., "data" or "hex": ...}).
)HELP";

const char kExportsHelp[] = R"HELP(Usage: ovsetup-host exports [--library FILE]

Lists the installer's exports and whether the library has each.
)HELP";

struct Options {
  std::vector<std::string> positional;
  std::vector<std::pair<std::string, std::string>> assignments;
  std::optional<std::string> parameter;
  std::optional<std::string> command_line;
  std::vector<int> answers;
  std::vector<std::string> form_answers;
  std::optional<std::string> machine;
  std::optional<std::string> library;
  bool json = false;
  bool show_secrets = false;
  bool force = false;
  bool help = false;
  // machine init: where host names connect, and the roots to trust.
  std::vector<std::string> routes;
  std::vector<std::string> trusted;
  std::vector<std::string> modules;  // NAME=PATH
  std::size_t name_slot = 256;
  std::size_t value_slot = 4096;
};

int Usage(const std::string& message, const char* help) {
  std::fprintf(stderr, "ovsetup-host: %s\n", message.c_str());
  if (help != nullptr) std::fprintf(stderr, "Try 'ovsetup-host %s --help'.\n", help);
  return kExitUsage;
}

bool ParseSize(const std::string& text, std::size_t min, std::size_t max, std::size_t* value) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 9) {
    return false;
  }
  *value = std::stoul(text);
  return *value >= min && *value <= max;
}

// Parses options common to all commands; false with a message.
bool ParseOptions(int argc, char** argv, int first, bool allow_assignments, Options* o,
                  std::string* error) {
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        *error = arg + " needs a value";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (arg == "--help" || arg == "-h") {
      o->help = true;
    } else if (arg == "--json") {
      o->json = true;
    } else if (arg == "--show-secrets") {
      o->show_secrets = true;
    } else if (arg == "--force") {
      o->force = true;
    } else if (arg == "--route") {
      if (!value(&v)) return false;
      o->routes.push_back(v);
    } else if (arg == "--trust") {
      if (!value(&v)) return false;
      o->trusted.push_back(v);
    } else if (arg == "--module") {
      if (!value(&v)) return false;
      o->modules.push_back(v);
    } else if (arg == "--param") {
      if (!value(&v)) return false;
      o->parameter = v;
    } else if (arg == "--command-line") {
      if (!value(&v)) return false;
      o->command_line = v;
    } else if (arg == "--machine") {
      if (!value(&v)) return false;
      o->machine = v;
    } else if (arg == "--library") {
      if (!value(&v)) return false;
      o->library = v;
    } else if (arg == "--answer") {
      if (!value(&v)) return false;
      const int id = ButtonByName(v);
      std::vector<std::string> words;
      if (id == 0 && SplitWords(v, &words) && !words.empty() &&
          ovsetup::platform::host::IsFormActionVerb(words[0])) {
        ovsetup::platform::host::FormAction action;
        std::string why;
        if (!ovsetup::platform::host::ParseFormAction(v, &action, &why)) {
          *error = "--answer: " + why;
          return false;
        }
        o->form_answers.push_back(v);
      } else if (id == 0) {
        *error = "'" + v + "' is not a button (OK, CANCEL, YES, NO, ABORT, RETRY, IGNORE) "
                 "or a form's action (press, type, pick, ...)";
        return false;
      } else {
        o->answers.push_back(id);
      }
    } else if (arg == "--name-slot" || arg == "--value-slot") {
      if (!value(&v)) return false;
      std::size_t* target = arg == "--name-slot" ? &o->name_slot : &o->value_slot;
      if (!ParseSize(v, 8, 1u << 20, target)) {
        *error = arg + " needs a size from 8 to 1048576";
        return false;
      }
    } else if (arg.rfind("--", 0) == 0) {
      *error = "unknown option " + arg;
      return false;
    } else if (allow_assignments && arg.find('=') != std::string::npos) {
      const std::size_t eq = arg.find('=');
      const std::string name = arg.substr(0, eq);
      if (!IsVariableName(name)) {
        *error = "'" + name + "' is not a variable name";
        return false;
      }
      o->assignments.emplace_back(name, arg.substr(eq + 1));
    } else {
      o->positional.push_back(arg);
    }
  }
  return true;
}

#if !defined(_WIN32)
// "HOST:PORT=ADDRESS:PORT" (an IPv6 address in brackets) as a route of the
// machine's network; the address must be a loopback one, so a machine never
// reaches the real network.
bool ParseRoute(const std::string& text, json* route, std::string* error) {
  auto port_of = [](const std::string& digits, std::uint16_t* port) {
    std::size_t value = 0;
    if (!ParseSize(digits, 1, 65535, &value)) return false;
    *port = static_cast<std::uint16_t>(value);
    return true;
  };
  const std::size_t eq = text.find('=');
  const std::string from = text.substr(0, eq);
  const std::string to = eq == std::string::npos ? "" : text.substr(eq + 1);
  const std::size_t from_colon = from.rfind(':');
  const std::size_t to_colon = to.rfind(':');
  std::uint16_t from_port = 0, to_port = 0;
  if (eq == std::string::npos || from_colon == std::string::npos || from_colon == 0 ||
      to_colon == std::string::npos || !port_of(from.substr(from_colon + 1), &from_port) ||
      !port_of(to.substr(to_colon + 1), &to_port)) {
    *error = "--route needs HOST:PORT=ADDRESS:PORT, not '" + text + "'";
    return false;
  }
  std::string address = to.substr(0, to_colon);
  if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  const bool loopback_v4 = address.rfind("127.", 0) == 0 &&
                           address.find_first_not_of("0123456789.") == std::string::npos;
  if (!loopback_v4 && address != "::1") {
    *error = "--route: '" + address + "' is not a loopback address";
    return false;
  }
  *route = {{"host", from.substr(0, from_colon)}, {"port", from_port}, {"to", to}};
  return true;
}

// The PEM certificates of a file, as they are.
bool ReadCertificates(const std::string& file, std::string* text, std::string* error) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    *error = "cannot read " + file;
    return false;
  }
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  if (text->size() > (1u << 20) || text->find("-----BEGIN CERTIFICATE-----") == std::string::npos) {
    *error = file + " holds no PEM certificate";
    return false;
  }
  return true;
}
#endif

// The machine the calls run on: checked before anything is loaded, so a bad
// file is named at once. Sets OVSETUP_MACHINE for the library.
bool PrepareMachine(const Options& o, std::uint32_t* code_page, std::string* error) {
#if defined(_WIN32)
  (void)error;
  if (o.machine) {
    *error = "--machine is for the simulated machine; this host runs on Windows itself";
    return false;
  }
  *code_page = 0;
  return true;
#else
  namespace host = ovsetup::platform::host;
  fs::path file;
  if (o.machine) {
    file = fs::absolute(*o.machine);
  } else {
    file = host::DefaultMachinePath();
    if (!host::EnsureMachineFile(file, error)) return false;
  }
  host::Machine machine;
  if (!host::LoadMachineFile(file, &machine, error)) return false;
  *code_page = machine.ansi_code_page;
  ::setenv("OVSETUP_MACHINE", file.c_str(), 1);
  return true;
#endif
}

#if !defined(_WIN32)
namespace host = ovsetup::platform::host;

std::uint32_t DwordOf(const host::RegistryValue& v) {
  std::uint32_t d = 0;
  for (std::size_t i = 0; i < 4 && i < v.data.size(); ++i) d |= std::uint32_t{v.data[i]} << (8 * i);
  return d;
}

// The names of a REG_MULTI_SZ, or the text of a string value, in UTF-8.
std::vector<std::string> TextsOf(const host::RegistryValue& v, std::uint32_t code_page) {
  std::vector<std::string> texts;
  std::string current;
  for (std::uint8_t byte : v.data) {
    if (byte == 0) {
      if (!current.empty()) texts.push_back(host::AnsiToUtf8(current, code_page));
      current.clear();
    } else {
      current += static_cast<char>(byte);
    }
  }
  if (!current.empty()) texts.push_back(host::AnsiToUtf8(current, code_page));
  return texts;
}

const host::RegistryNode* FindKey(const host::Machine& m, std::initializer_list<const char*> path) {
  auto root = m.registry.find("HKEY_LOCAL_MACHINE");
  if (root == m.registry.end()) return nullptr;
  const host::RegistryNode* node = &root->second;
  for (const char* name : path) {
    auto it = node->subkeys.find(name);
    if (it == node->subkeys.end()) return nullptr;
    node = &it->second;
  }
  return node;
}

// The service database (the Services keys that are services, with their
// running state) and the drivers' load-order lists, one line each.
void PrintServices(const host::Machine& m) {
  const std::uint32_t cp = m.ansi_code_page;
  if (const auto* services = FindKey(m, {"SYSTEM", "CurrentControlSet", "Services"})) {
    const json* states = nullptr;
    if (auto it = m.document.find("services"); it != m.document.end() && it->is_object()) {
      states = &*it;
    }
    for (const auto& [name, key] : services->subkeys) {
      auto type = key.values.find("Type");
      if (type == key.values.end()) continue;
      std::string line = "service " + host::AnsiToUtf8(name, cp) + " type " +
                         std::to_string(DwordOf(type->second));
      auto number = [&](const char* value, const char* label) {
        if (auto it = key.values.find(value); it != key.values.end()) {
          line += std::string(" ") + label + " " + std::to_string(DwordOf(it->second));
        }
      };
      auto texts = [&](const char* value, const char* label) {
        if (auto it = key.values.find(value); it != key.values.end()) {
          std::string joined;
          for (const std::string& t : TextsOf(it->second, cp)) {
            joined += (joined.empty() ? "" : ",") + t;
          }
          // Quoted unless the text brings its own quotes.
          const bool quoted = joined.find('"') == std::string::npos;
          line += std::string(" ") + label + (quoted ? " \"" : " ") + joined + (quoted ? "\"" : "");
        }
      };
      number("Start", "start");
      texts("Group", "group");
      number("Tag", "tag");
      texts("DependOnService", "depends");
      texts("ImagePath", "image");
      std::string state = "stopped";
      if (states != nullptr) {
        for (const auto& [listed, entry] : states->items()) {
          if (!host::EqualsIgnoreCase(listed, host::AnsiToUtf8(name, cp)) || !entry.is_object()) {
            continue;
          }
          if (auto s = entry.find("state"); s != entry.end() && s->is_number_integer()) {
            switch (s->get<int>()) {
              case 1: state = "stopped"; break;
              case 2: state = "start-pending"; break;
              case 3: state = "stop-pending"; break;
              case 4: state = "running"; break;
              default: state = "state-" + std::to_string(s->get<int>()); break;
            }
          }
        }
      }
      std::printf("%s state %s\n", line.c_str(), state.c_str());
    }
    if (auto vxd = services->subkeys.find("VxD"); vxd != services->subkeys.end()) {
      for (const auto& [name, key] : vxd->second.subkeys) {
        auto it = key.values.find("StaticVxD");
        const std::vector<std::string> t =
            it != key.values.end() ? TextsOf(it->second, cp) : std::vector<std::string>{};
        std::printf("vxd %s %s\n", host::AnsiToUtf8(name, cp).c_str(),
                    t.empty() ? "" : t.front().c_str());
      }
    }
  }
  if (const auto* list = FindKey(m, {"SYSTEM", "CurrentControlSet", "Control", "GroupOrderList"})) {
    for (const auto& [group, value] : list->values) {
      const auto& d = value.data;
      std::string line = "group-order " + host::AnsiToUtf8(group, cp);
      if (d.size() < 4 || d.size() % 4 != 0) {
        line += " (" + std::to_string(d.size()) + " bytes, not a list of tags)";
      } else {
        host::RegistryValue count{0, {d.begin(), d.begin() + 4}};
        line += " count " + std::to_string(DwordOf(count)) + ":";
        for (std::size_t i = 4; i + 4 <= d.size(); i += 4) {
          host::RegistryValue tag{0, {d.begin() + static_cast<std::ptrdiff_t>(i),
                                      d.begin() + static_cast<std::ptrdiff_t>(i + 4)}};
          line += " " + std::to_string(DwordOf(tag));
        }
      }
      std::printf("%s\n", line.c_str());
    }
  }
}

// The network's domains and this computer's account rights, one line each.
void PrintNetwork(const host::Machine& m) {
  host::NetworkDirectory directory;
  std::string error;
  // Loading checked the members already.
  if (!host::ReadNetworkDirectory(m.document, m.ansi_code_page, &directory, &error)) return;
  const std::uint32_t cp = m.ansi_code_page;
  for (const host::NetworkDomain& domain : directory.domains) {
    std::string line = "domain " + host::AnsiToUtf8(domain.name, cp);
    if (!domain.controller.empty()) {
      line += " controller " + host::AnsiToUtf8(domain.controller, cp);
    }
    std::printf("%s accounts %zu\n", line.c_str(), domain.accounts.size());
  }
  for (const auto& [right, holders] : directory.account_rights) {
    std::string joined;
    for (const std::string& holder : holders) {
      joined += (joined.empty() ? "" : ",") + host::AnsiToUtf8(holder, cp);
    }
    std::printf("right %s \"%s\"\n", right.c_str(), joined.c_str());
  }
}

// The machine file the calls use (PrepareMachine named it).
bool LoadCurrentMachine(host::Machine* machine, std::string* error) {
  const char* file = std::getenv("OVSETUP_MACHINE");
  if (file == nullptr) {
    *error = "no machine";
    return false;
  }
  return host::LoadMachineFile(file, machine, error);
}
#endif

// Gives the installer process the arguments `args` after its program: the
// machine's "installer" member, which the library reads as the process's
// command line.
bool SetInstallerCommandLine(const std::string& args, std::string* error) {
#if defined(_WIN32)
  (void)args;
  *error = "the installer's command line is for the simulated machine; on Windows it is this "
           "program's own";
  return false;
#else
  const char* file = std::getenv("OVSETUP_MACHINE");
  if (file == nullptr) {
    *error = "no machine";
    return false;
  }
  host::MachineFileLock lock;
  host::Machine machine;
  if (!lock.Acquire(file, error) || !host::LoadMachineFile(file, &machine, error)) return false;
  json& installer = machine.document["installer"];
  if (!installer.is_object()) installer = json::object();
  std::string program = host::kDefaultInstallerFile;
  if (auto named = installer.find("file"); named != installer.end() && named->is_string()) {
    program = named->get<std::string>();
  }
  installer["command_line"] = "\"" + program + "\"" + (args.empty() ? "" : " " + args);
  return host::SaveMachineFile(file, machine, error);
#endif
}

bool ReadFile(const std::string& path, std::string* text, std::string* error);

// Puts a file of the installer's on the machine, the folders on the way
// made as needed. `source` is taken from the library's folder unless it is
// absolute.
bool InstallFile(const Options& o, const char* argv0, const std::string& source,
                 const std::string& where, std::string* error) {
  const fs::path library = o.library ? fs::path(*o.library) : fs::path(DefaultLibraryPath(argv0));
  fs::path from = source;
  if (from.is_relative()) from = library.parent_path() / from;
  std::error_code ec;
  if (!fs::is_regular_file(from, ec)) {
    *error = "install: " + from.string() + " is not a file";
    return false;
  }
  fs::path to;
#if defined(_WIN32)
  to = where;
#else
  const char* file = std::getenv("OVSETUP_MACHINE");
  if (file == nullptr) {
    *error = "install: no machine";
    return false;
  }
  // Under the machine's lock: a call still saving it finishes first.
  host::MachineFileLock lock;
  host::Machine machine;
  if (!lock.Acquire(file, error) || !host::LoadMachineFile(file, &machine, error)) return false;
  if (const auto e = host::ResolvePath(machine, where, &to); e != 0) {
    *error = "install: " + where + " is no path on the machine (error " + std::to_string(e) + ")";
    return false;
  }
#endif
  fs::create_directories(to.parent_path(), ec);
#if defined(_WIN32)
  if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) {
    *error = "install: cannot copy " + from.string() + " to " + where + ": " + ec.message();
    return false;
  }
  return true;
#else
  // Replaced whole, never written through a link left at its name: a
  // failed copy keeps the file that was there.
  std::string contents;
  if (!ReadFile(from.string(), &contents, error)) return false;
  if (!host::ReplaceFileContents(to, contents, error)) {
    *error = "install: " + where + ": " + *error;
    return false;
  }
  return true;
#endif
}

// The installer's own log lines and the removal of what it wrote. On
// Windows these would touch the real system; the scripts that use them are
// for the simulated machine.
bool InstallerStep(const ScriptStep& step, bool quiet, std::string* error) {
#if defined(_WIN32)
  (void)quiet;
  (void)error;
  std::fprintf(stderr, "ovsetup-host: line %d: log, delete and regdelete are for the simulated "
                       "machine; passed over on Windows\n",
               step.line);
  return true;
#else
  const char* file = std::getenv("OVSETUP_MACHINE");
  if (file == nullptr) {
    *error = "no machine";
    return false;
  }
  bool existed = true;
  std::string line;
  switch (step.kind) {
    case ScriptStep::Kind::kLog:
      if (!AppendInstallerLog(file, step.name, step.text, error)) return false;
      line = "log " + step.name;
      break;
    case ScriptStep::Kind::kDelete:
      if (!DeleteInstalledFile(file, step.name, &existed, error)) return false;
      line = "delete " + step.name;
      break;
    default:
      if (!DeleteRegistryKey(file, step.name, &existed, error)) return false;
      line = "regdelete " + step.name;
      break;
  }
  if (!existed) line += " (not there)";
  if (!quiet) std::printf("%s\n", EscapeControls(line).c_str());
  return true;
#endif
}

// A box as the output shows it.
void PrintBox(const BoxEvent& box, const TextCodec& codec) {
  std::printf("box %s: %s -> %s\n", EscapeControls(codec.ToUtf8(box.caption)).c_str(),
              EscapeControls(codec.ToUtf8(box.text)).c_str(), ButtonName(box.answer).c_str());
  std::fflush(stdout);
}

std::unique_ptr<Session> OpenSession(const Options& o, const char* argv0, const TextCodec& codec,
                                     std::string* error) {
  const std::string path = o.library ? *o.library : DefaultLibraryPath(argv0);
  auto library = Library::Load(path, error);
  if (!library) return nullptr;
  SessionOptions options;
  options.name_slot_size = o.name_slot;
  options.value_slot_size = o.value_slot;
  options.print_forms = !o.json;
  options.print_box_over_form = [&codec](const BoxEvent& box) { PrintBox(box, codec); };
  auto session = std::make_unique<Session>(std::move(library), options);
  for (int answer : o.answers) session->answers().push_back(answer);
  for (const std::string& action : o.form_answers) session->form_answers().push_back(action);
  return session;
}

// Printed before the call, so that its debug lines follow it.
void PrintCallText(const std::string& name, const std::optional<std::string>& parameter,
                   const TextCodec& codec) {
  std::string line = "call " + name;
  if (parameter) line += " --param " + EscapeControls(codec.ToUtf8(*parameter));
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// What the shell was asked to open during the call, as "VERB FILE" (ANSI).
std::vector<std::string> OpenedLines(const CallOutcome& outcome) {
  std::vector<std::string> lines;
  for (const ShellEvent& event : outcome.opened) lines.push_back(event.verb + " " + event.file);
  return lines;
}

// A value as the output shows it: masked when it is a password's, unless
// the user asked for secrets.
std::string Shown(const Variable& v, const TextCodec& codec, bool show_secrets) {
  if (!show_secrets && IsSecretName(v.name)) return "********";
  return codec.ToUtf8(v.value);
}

void PrintOutcomeText(const CallOutcome& outcome, const TextCodec& codec,
                      const std::vector<std::string>& opened, bool show_secrets) {
  for (const BoxEvent& box : outcome.boxes) {
    if (!box.printed) PrintBox(box, codec);
  }
  for (const Variable& v : outcome.changes) {
    std::printf("set %s=%s\n", EscapeControls(codec.ToUtf8(v.name)).c_str(),
                EscapeControls(Shown(v, codec, show_secrets)).c_str());
  }
  for (const std::string& line : opened) {
    std::printf("opened %s\n", EscapeControls(codec.ToUtf8(line)).c_str());
  }
  if (outcome.result) {
    std::printf("result %d\n", static_cast<int>(*outcome.result));
  } else {
    std::printf("result none\n");
  }
  std::fflush(stdout);
}

json OutcomeJson(const CallOutcome& outcome, const TextCodec& codec,
                 const std::vector<std::string>& opened, bool show_secrets) {
  json j;
  j["export"] = outcome.export_name;
  if (outcome.parameter) j["parameter"] = codec.ToUtf8(*outcome.parameter);
  j["result"] = outcome.result ? json(*outcome.result) : json(nullptr);
  json set = json::array();
  for (const Variable& v : outcome.changes) {
    // Names too are the code page's: GetBranding names variables after
    // elements, which may hold any letter.
    set.push_back({{"name", codec.ToUtf8(v.name)}, {"value", Shown(v, codec, show_secrets)}});
  }
  j["set"] = set;
  json debug = json::array();
  for (const std::string& line : outcome.debug) debug.push_back(codec.ToUtf8(line));
  j["debug"] = debug;
  json boxes = json::array();
  for (const BoxEvent& box : outcome.boxes) {
    boxes.push_back({{"caption", codec.ToUtf8(box.caption)},
                     {"text", codec.ToUtf8(box.text)},
                     {"style", box.style},
                     {"answer", ButtonName(box.answer)}});
  }
  j["boxes"] = boxes;
  json shell = json::array();
  for (const std::string& line : opened) shell.push_back(codec.ToUtf8(line));
  j["opened"] = shell;
  json forms = json::array();
  for (const std::string& state : outcome.forms) {
    json parsed = json::parse(state, nullptr, false);
    if (!parsed.is_discarded()) forms.push_back(std::move(parsed));
  }
  j["forms"] = forms;
  return j;
}

// `what` names the text in a message ("the value of PASSWORD"); the text
// itself is never quoted, as it may be a secret.
bool ToAnsi(const TextCodec& codec, const std::string& utf8, const std::string& what,
            std::string* ansi, std::string* error) {
  if (codec.code_page() == 0 || codec.FromUtf8(utf8, ansi)) {
    if (codec.code_page() == 0) *ansi = utf8;
    return true;
  }
  *error = what + " cannot be written in the machine's code page " +
           std::to_string(codec.code_page());
  return false;
}

// A variable the user gave, in the machine's code page, checked against
// its slots.
bool ToVariable(const TextCodec& codec, const VariableTable& table, const std::string& name,
                const std::string& utf8, std::string* ansi, std::string* error) {
  return ToAnsi(codec, utf8, "the value of " + name, ansi, error) &&
         table.Check(name, *ansi, error);
}

// The call's ParameterText in the machine's code page; a NUL would end it
// early.
bool ToParameter(const TextCodec& codec, const std::string& utf8, std::string* ansi,
                 std::string* error) {
  if (utf8.find('\0') != std::string::npos) {
    *error = "the --param text holds a NUL character, which would end it early";
    return false;
  }
  return ToAnsi(codec, utf8, "the --param text", ansi, error);
}

int CommandCall(int argc, char** argv) {
  Options o;
  std::string error;
  if (!ParseOptions(argc, argv, 2, true, &o, &error)) return Usage(error, "call");
  if (o.help) {
    std::fputs(kCallHelp, stdout);
    return kExitOk;
  }
  if (o.positional.size() != 1) return Usage("call needs exactly one export name", "call");
  const std::string& name = o.positional[0];
  if (!FindExportKind(name)) return Usage("unknown export " + name, "exports");

  std::uint32_t code_page = 0;
  if (!PrepareMachine(o, &code_page, &error)) return Usage(error, nullptr);
  TextCodec codec(code_page);
  auto session = OpenSession(o, argv[0], codec, &error);
  if (!session) return Usage(error, nullptr);
  for (const auto& [var, value] : o.assignments) {
    std::string ansi;
    if (!ToVariable(codec, session->variables(), var, value, &ansi, &error) ||
        !session->variables().Assign(var, ansi, &error)) {
      return Usage(error, nullptr);
    }
  }
  std::optional<std::string> parameter;
  if (o.parameter) {
    std::string ansi;
    if (!ToParameter(codec, *o.parameter, &ansi, &error)) return Usage(error, nullptr);
    parameter = ansi;
  }
  if (o.command_line && !SetInstallerCommandLine(*o.command_line, &error)) {
    return Usage(error, nullptr);
  }
  CallOutcome outcome;
  if (!o.json) PrintCallText(name, parameter, codec);
  if (!session->Call(name, parameter, &outcome, &error)) return Usage(error, nullptr);
  const std::vector<std::string> opened = OpenedLines(outcome);
  if (o.json) {
    std::printf("%s\n", OutcomeJson(outcome, codec, opened, o.show_secrets).dump(2).c_str());
  } else {
    PrintOutcomeText(outcome, codec, opened, o.show_secrets);
  }
  return kExitOk;
}

bool ReadFile(const std::string& path, std::string* text, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::ostringstream buffer;
  buffer << in.rdbuf();
  *text = buffer.str();
  if (text->size() > (16u << 20)) {
    *error = path + " is larger than 16 MiB";
    return false;
  }
  return true;
}

int CommandRun(int argc, char** argv) {
  Options o;
  std::string error;
  if (!ParseOptions(argc, argv, 2, false, &o, &error)) return Usage(error, "run");
  if (o.help) {
    std::fputs(kRunHelp, stdout);
    return kExitOk;
  }
  if (o.positional.size() != 1) return Usage("run needs exactly one script", "run");
  std::string text;
  if (!ReadFile(o.positional[0], &text, &error)) return Usage(error, nullptr);
  std::vector<ScriptStep> steps;
  if (!ParseScript(text, &steps, &error)) return Usage(o.positional[0] + ": " + error, nullptr);

  std::uint32_t code_page = 0;
  if (!PrepareMachine(o, &code_page, &error)) return Usage(error, nullptr);
  TextCodec codec(code_page);
  // Every value in the machine's code page and checked against its slot
  // before the first call: a bad line stops the script before it starts.
  const VariableTable slots(o.name_slot, o.value_slot);
  for (ScriptStep& step : steps) {
    std::string ansi;
    bool ok = true;
    if (step.kind == ScriptStep::Kind::kAssign) {
      ok = ToVariable(codec, slots, step.name, step.text, &ansi, &error);
      step.text = ansi;
    } else if (step.kind == ScriptStep::Kind::kCall && step.parameter) {
      ok = ToParameter(codec, *step.parameter, &ansi, &error);
      step.parameter = ansi;    } else if (step.kind == ScriptStep::Kind::kLog) {
      ok = ToAnsi(codec, step.text, "the log line", &ansi, &error);
      step.text = ansi;
    }
    if (!ok) return Usage("line " + std::to_string(step.line) + ": " + error, nullptr);
  }
  auto session = OpenSession(o, argv[0], codec, &error);
  if (!session) return Usage(error, nullptr);

  if (o.command_line && !SetInstallerCommandLine(*o.command_line, &error)) {
    return Usage(error, nullptr);
  }
  json calls = json::array();
  json stopped = nullptr;
  for (const ScriptStep& step : steps) {
    switch (step.kind) {
      case ScriptStep::Kind::kCommandLine:
#if defined(_WIN32)
        // The installer's command line is this program's own here, which a
        // script cannot change: the line is passed over, said so, and the
        // script goes on as on a machine started without those arguments.
        std::fprintf(stderr, "ovsetup-host: line %d: commandline is for the simulated machine; "
                             "on Windows the installer's command line is this program's own\n",
                     step.line);
#else
        if (!SetInstallerCommandLine(step.text, &error)) {
          return Usage("line " + std::to_string(step.line) + ": " + error, nullptr);
        }
#endif
        break;
      case ScriptStep::Kind::kAssign:
        if (!session->variables().Assign(step.name, step.text, &error)) {
          return Usage("line " + std::to_string(step.line) + ": " + error, nullptr);
        }
        break;
      case ScriptStep::Kind::kAnswer:
        for (int id : step.answers) session->answers().push_back(id);
        break;
      case ScriptStep::Kind::kFormAnswer:
#if defined(_WIN32)
        // The forms are real windows here, answered on the screen.
        std::fprintf(stderr, "ovsetup-host: line %d: a form's answer is for the simulated "
                             "machine; on Windows the form is shown on the screen\n",
                     step.line);
#else
        session->form_answers().push_back(step.text);
#endif
        break;
      case ScriptStep::Kind::kEcho:
        if (!o.json) std::printf("echo %s\n", step.text.c_str());
        break;
      case ScriptStep::Kind::kInstall:
        if (!InstallFile(o, argv[0], step.name, step.text, &error)) {
          return Usage("line " + std::to_string(step.line) + ": " + error, nullptr);
        }
        if (!o.json) std::printf("install %s %s\n", step.name.c_str(), step.text.c_str());
        break;
      case ScriptStep::Kind::kLog:
      case ScriptStep::Kind::kDelete:
      case ScriptStep::Kind::kRegDelete:
        if (!InstallerStep(step, o.json, &error)) {
          return Usage("line " + std::to_string(step.line) + ": " + error, nullptr);
        }
        break;
      case ScriptStep::Kind::kShow:
#if !defined(_WIN32)
        if (!o.json) {
          host::Machine machine;
          if (!LoadCurrentMachine(&machine, &error)) {
            return Usage("line " + std::to_string(step.line) + ": " + error, nullptr);
          }
          PrintServices(machine);
        }
#endif
        break;
      case ScriptStep::Kind::kCall: {
        const std::optional<std::string>& parameter = step.parameter;
        CallOutcome outcome;
        if (!o.json) PrintCallText(step.name, parameter, codec);
        if (!session->Call(step.name, parameter, &outcome, &error)) {
          return Usage("line " + std::to_string(step.line) + ": " + error, nullptr);
        }
        const std::vector<std::string> opened = OpenedLines(outcome);
        if (o.json) {
          calls.push_back(OutcomeJson(outcome, codec, opened, o.show_secrets));
        } else {
          PrintOutcomeText(outcome, codec, opened, o.show_secrets);
        }
        for (std::int32_t stop : step.stop_on) {
          if (outcome.result && *outcome.result == stop) {
            stopped = {{"export", step.name}, {"result", stop}, {"line", step.line}};
            break;
          }
        }
        break;
      }
    }
    if (!stopped.is_null()) break;
  }
  if (o.json) {
    std::printf("%s\n", json{{"calls", calls}, {"stopped", stopped}}.dump(2).c_str());
  } else if (!stopped.is_null()) {
    std::printf("stop %s returned %d (line %d)\n", stopped["export"].get<std::string>().c_str(),
                stopped["result"].get<int>(), stopped["line"].get<int>());
  }
  return stopped.is_null() ? kExitOk : kExitStopped;
}

int CommandMachine(int argc, char** argv) {
  Options o;
  std::string error;
  if (!ParseOptions(argc, argv, 2, false, &o, &error)) return Usage(error, "machine");
  if (o.help || o.positional.empty()) {
    std::fputs(kMachineHelp, o.help ? stdout : stderr);
    return o.help ? kExitOk : kExitUsage;
  }
#if defined(_WIN32)
  return Usage("machine files are for the simulated machine; this host runs on Windows itself",
               nullptr);
#else
  namespace host = ovsetup::platform::host;
  const std::string& verb = o.positional[0];
  if (verb == "init") {
    if (o.positional.size() != 2) return Usage("machine init needs a FILE", "machine");
    const fs::path file = o.positional[1];
    if (fs::exists(file) && !o.force) {
      return Usage(file.string() + " exists already (use --force to replace it)", nullptr);
    }
    if (!o.routes.empty() || !o.trusted.empty() || !o.modules.empty()) {
      json network = json::array();
      for (const std::string& route : o.routes) {
        json entry;
        if (!ParseRoute(route, &entry, &error)) return Usage(error, "machine");
        network.push_back(entry);
      }
      json roots = json::array();
      for (const std::string& pem : o.trusted) {
        std::string text;
        if (!ReadCertificates(pem, &text, &error)) return Usage(error, nullptr);
        roots.push_back(text);
      }
      host::Machine machine;
      const fs::path target = fs::absolute(file);
      if (!host::ParseMachine(host::DefaultMachineText(), target.parent_path(), &machine,
                              &error)) {
        return Usage(error, nullptr);
      }
      // The default machine's domains stay beside the routes.
      machine.document["network"]["offline"] = false;
      machine.document["network"]["routes"] = network;
      machine.document["trusted_roots"] = roots;
      for (const std::string& module : o.modules) {
        const std::size_t equals = module.find('=');
        if (equals == 0 || equals == std::string::npos || equals + 1 == module.size()) {
          return Usage("--module needs NAME=PATH, not " + module, "machine");
        }
        json& modules = machine.document["modules"];
        if (!modules.is_object()) modules = json::object();
        // Absolute, so that the machine file can move without losing it.
        modules[module.substr(0, equals)] = fs::absolute(module.substr(equals + 1)).string();
      }
      std::error_code ec;
      fs::create_directories(target.parent_path(), ec);
      host::MachineFileLock lock;
      // The folders as a default machine has them, ready for an install.
      if (!lock.Acquire(target, &error) || !host::MakeMachineFolders(machine, &error) ||
          !host::SaveMachineFile(target, machine, &error)) {
        return Usage(error, nullptr);
      }
      std::printf("machine %s\n", file.string().c_str());
      return kExitOk;
    }
    // Replaced whole under the machine's lock, never removed first: a call
    // on it meanwhile finds the old machine or the new one.
    if (!host::WriteDefaultMachineFile(fs::absolute(file), o.force, &error)) {
      return Usage(error, nullptr);
    }
    std::printf("machine %s\n", file.string().c_str());
    return kExitOk;
  }
  if (verb == "show") {
    if (o.positional.size() > 2) return Usage("machine show takes at most one FILE", "machine");
    fs::path file;
    if (o.positional.size() == 2) {
      file = o.positional[1];
    } else {
      file = host::DefaultMachinePath();
      if (!host::EnsureMachineFile(file, &error)) return Usage(error, nullptr);
    }
    host::Machine machine;
    if (!host::LoadMachineFile(file, &machine, &error)) return Usage(error, nullptr);
    const fs::path base = fs::absolute(file).parent_path();
    if (o.json) {
      std::fputs(host::SerializeMachine(machine, base).c_str(), stdout);
      return kExitOk;
    }
    const auto& v = machine.version;
    std::printf("machine %s\n", file.string().c_str());
    if (!machine.description.empty()) std::printf("description %s\n", machine.description.c_str());
    std::printf("version %u.%u.%u platform %u product-type %u csd \"%s\"\n", v.major_version,
                v.minor_version, v.build_number, v.platform_id, v.product_type,
                host::AnsiToUtf8(v.csd_version, machine.ansi_code_page).c_str());
    if (machine.version_query_error) {
      std::printf("version-query fails with %u\n", *machine.version_query_error);
    }
    std::printf("wow64 available=%s process_is_wow64=%s error=%u\n",
                machine.wow64.available ? "true" : "false",
                machine.wow64.process_is_wow64 ? "true" : "false", machine.wow64.error);
    std::printf("code-page %u\n", machine.ansi_code_page);
    for (const auto& [letter, folder] : machine.drives) {
      std::printf("drive %c: %s\n", letter, folder.string().c_str());
    }
    std::size_t keys = 0;
    std::function<void(const host::RegistryNode&)> count = [&](const host::RegistryNode& n) {
      ++keys;
      for (const auto& [name, child] : n.subkeys) count(child);
    };
    for (const auto& [root, node] : machine.registry) count(node);
    std::printf("registry %zu keys\n", keys);
    PrintServices(machine);
    PrintNetwork(machine);
    return kExitOk;
  }
  return Usage("unknown machine command '" + verb + "'", "machine");
#endif
}

int CommandExports(int argc, char** argv) {
  Options o;
  std::string error;
  if (!ParseOptions(argc, argv, 2, false, &o, &error)) return Usage(error, "exports");
  if (o.help) {
    std::fputs(kExportsHelp, stdout);
    return kExitOk;
  }
  const std::string path = o.library ? *o.library : DefaultLibraryPath(argv[0]);
  auto library = Library::Load(path, &error);
  if (!library) return Usage(error, nullptr);
  for (const auto& [name, kind] : kExportIndex) {
    (void)kind;
    std::printf("export %s %s\n", std::string(name).c_str(),
                library->Find(std::string(name)) ? "built" : "missing");
  }
  return kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs(kMainHelp, stderr);
    return kExitUsage;
  }
  const std::string command = argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    std::fputs(kMainHelp, stdout);
    return kExitOk;
  }
  if (command == "--version") {
    std::printf("ovsetup-host %s%s\n", OVSETUP_VERSION, OVSETUP_TEST_BUILD ? " (test build)" : "");
    return kExitOk;
  }
  try {
    if (command == "call") return CommandCall(argc, argv);
    if (command == "run") return CommandRun(argc, argv);
    if (command == "machine") return CommandMachine(argc, argv);
    if (command == "exports") return CommandExports(argc, argv);
#ifndef _WIN32
    if (command == "brand") return CommandBrand(argc, argv);
#endif
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ovsetup-host: %s\n", e.what());
    return kExitUsage;
  }
  return Usage("unknown command '" + command + "'", nullptr) ,
         std::fputs("Try 'ovsetup-host --help'.\n", stderr), kExitUsage;
}
