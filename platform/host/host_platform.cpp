/*
 * Gives the simulated Windows machine's state to every Host adapter through its owner. A
 * HostPlatform holds a Machine either in memory or read from a machine file. For a file, BeginCall
 * loads the machine under the file's lock. EndCall saves it only after MarkChanged and then
 * releases the lock. Both calls first clear the per-call handle tables. The adapters reach the
 * machine through CurrentMachine and the loading program through Ports.
 */
#include "platform/host/host_platform.h"

#include <cstdio>
#include <cstdlib>

namespace ovsetup::platform::host {

namespace fs = std::filesystem;

HostPlatform::HostPlatform(Machine machine, HostPorts ports)
    : ports_(std::move(ports)), in_memory_(true), machine_(std::move(machine)) {}

HostPlatform::HostPlatform(fs::path machine_file, HostPorts ports)
    : ports_(std::move(ports)), in_memory_(false), configured_file_(std::move(machine_file)) {}

fs::path HostPlatform::MachineFile() const { return in_memory_ ? fs::path() : current_file_; }

// The file is chosen in this order: the configured path, else a non-empty $OVSETUP_MACHINE read
// anew each time, else the default path, which is created first if needed.
bool HostPlatform::Load(std::string* error) {
  fs::path file = configured_file_;
  if (file.empty()) {
    if (const char* named = std::getenv("OVSETUP_MACHINE"); named != nullptr && *named != '\0') {
      file = named;
    } else {
      file = DefaultMachinePath();
      if (!EnsureMachineFile(file, error)) return false;
    }
  }
  Machine machine;
  // Nothing to lose where there is no machine: named as missing, with no
  // lock file left beside it (one made meanwhile is loaded again, locked).
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(file, ec)) && !LoadMachineFile(file, &machine, error)) {
    return false;
  }
  // Held from the load to the save: a call loading while another has not
  // yet saved would lose that one's changes.
  MachineFileLock lock;
  if (!lock.Acquire(file, error)) return false;
  // The machine is read into a local and stored only after the read succeeds, so a failed load
  // leaves no machine behind.
  if (!LoadMachineFile(file, &machine, error)) return false;
  current_file_ = file;
  machine_ = std::move(machine);
  // Starts clean, so EndCall saves only what later marks the machine changed.
  changed_ = false;
  lock_ = std::move(lock);
  return true;
}

bool HostPlatform::BeginCall(std::string* error) {
  registry_.Reset();
  if (in_memory_) return true;
  // Drops the previous call's machine and lock before reloading. If Load fails, machine_ stays
  // empty and CurrentMachine tries again.
  machine_.reset();
  lock_.Release();
  return Load(error);
}

bool HostPlatform::EndCall(std::string* error) {
  registry_.Reset();
  files_.Reset();
  internet_.Reset();
  processes_.Reset();
  services_.Reset();
  privileges_.Reset();
  if (in_memory_) return true;
  bool ok = true;
  // The machine is dropped and the lock released even when the save fails; ok carries that failure
  // to the caller.
  if (machine_ && changed_) ok = SaveMachineFile(current_file_, *machine_, error);
  machine_.reset();
  changed_ = false;
  lock_.Release();
  return ok;
}

bool HostPlatform::ReleaseMachineFile(std::string* error) {
  // Nothing loaded means nothing to save or unlock.
  if (in_memory_ || !machine_) return true;
  bool ok = true;
  if (changed_) ok = SaveMachineFile(current_file_, *machine_, error);
  machine_.reset();
  changed_ = false;
  lock_.Release();
  return ok;
}

Machine* HostPlatform::CurrentMachine() {
  if (!machine_ && !in_memory_) {
    // Used outside an export call: load on demand, keep until EndCall.
    std::string ignored;
    if (!Load(&ignored)) return nullptr;
  }
  // Null here makes each adapter answer kErrorCantRead.
  return machine_ ? &*machine_ : nullptr;
}

void HostDebugOutput::Write(std::string_view line) {
  const HostPorts& ports = owner_.Ports();
  if (ports.debug_output) ports.debug_output(line);
}

int HostMessageBoxes::Show(std::string_view text, std::string_view caption,
                           std::uint32_t style) {
  const HostPorts& ports = owner_.Ports();
  if (ports.message_box) return ports.message_box(text, caption, style);
  // With no port attached, every box is answered as if its first button were pressed.
  return kIdOk;
}

bool HostVersionInfo::GetVersionEx(OsVersionInfoEx* info, WinError* last_error) {
  Machine* m = owner_.CurrentMachine();
  if (m == nullptr) {
    *last_error = kErrorCantRead;
    return false;
  }
  // A machine can make GetVersionEx fail with an error of its choosing.
  if (m->version_query_error) {
    *last_error = *m->version_query_error;
    return false;
  }
  *info = m->version;
  return true;
}

bool HostVersionInfo::HasIsWow64Process() {
  Machine* m = owner_.CurrentMachine();
  return m != nullptr && m->wow64.available;
}

WinError HostVersionInfo::IsWow64Process(bool* wow64) {
  Machine* m = owner_.CurrentMachine();
  if (m == nullptr) return kErrorCantRead;
  // A missing function is checked before any configured error, so that error never shows without
  // the function.
  if (!m->wow64.available) return kErrorCallNotImplemented;
  if (m->wow64.error != 0) return m->wow64.error;
  *wow64 = m->wow64.process_is_wow64;
  return kErrorSuccess;
}

HostPorts StandardErrorPorts() {
  HostPorts ports;
  ports.debug_output = [](std::string_view line) {
    // The %.*s format with an explicit length prints the string_view, which need not end in a
    // null.
    std::fprintf(stderr, "debug %.*s\n", static_cast<int>(line.size()), line.data());
  };
  ports.message_box = [](std::string_view text, std::string_view caption, std::uint32_t) {
    std::fprintf(stderr, "box %.*s: %.*s\n", static_cast<int>(caption.size()), caption.data(),
                 static_cast<int>(text.size()), text.data());
    return kIdOk;
  };
  return ports;
}

}  // namespace ovsetup::platform::host
