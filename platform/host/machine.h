// The simulated Windows machine: its state, and the machine description file
// (JSON) it is loaded from and saved to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/version_info.h"

namespace ovsetup::platform::host {

// Registry names compare without regard to letter case, as on Windows.
struct CaseInsensitiveLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
[[nodiscard]] bool EqualsIgnoreCase(std::string_view a, std::string_view b);

struct RegistryValue {
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
};

struct RegistryNode {
  std::map<std::string, RegistryNode, CaseInsensitiveLess> subkeys;
  std::map<std::string, RegistryValue, CaseInsensitiveLess> values;
};

struct Wow64State {
  bool available = true;      // kernel32 exports IsWow64Process
  bool process_is_wow64 = true;  // a 32-bit process on 64-bit Windows
  std::uint32_t error = 0;    // non-zero: the query fails with this error
};

// One document or address handed to the shell (ShellExecute); the
// simulation starts no program, it keeps the list.
struct ShellOpened {
  std::string verb;
  std::string file;
  std::string parameters;
  std::string directory;
  int show = 0;
};

// How many of the latest openings the machine keeps: enough to look at
// after a run, few enough that a machine used for many runs does not grow
// with each (whoever loads the library sees every opening through its
// ports as it happens).
inline constexpr std::size_t kShellOpenedKept = 16;

struct Machine {
  std::string description;
  OsVersionInfoEx version;
  // Set: GetVersionExA fails with this last error (0 allowed).
  std::optional<std::uint32_t> version_query_error;
  Wow64State wow64;
  std::uint32_t ansi_code_page = 1252;
  // Drive letter (upper case) to the folder standing for its root.
  std::map<char, std::filesystem::path> drives;
  // Root keys by their full names ("HKEY_LOCAL_MACHINE").
  std::map<std::string, RegistryNode, CaseInsensitiveLess> registry;
  // What the shell was asked to open, oldest first ("shell_opened"), at
  // most the last kShellOpenedKept once the shell adds to it.
  std::vector<ShellOpened> shell_opened;
  // The document it came from: members this model does not know are kept
  // and written back unchanged.
  nlohmann::json document = nlohmann::json::object();
};

// Parses a machine description. `base` is the folder relative drive folders
// are taken from. Returns false with a message saying what is wrong.
[[nodiscard]] bool ParseMachine(std::string_view text, const std::filesystem::path& base,
                                Machine* machine, std::string* error);
// The description of `machine`; drive folders under `base` are written
// relative to it.
[[nodiscard]] std::string SerializeMachine(const Machine& machine,
                                           const std::filesystem::path& base);

// An exclusive lock on one machine file, held by whoever loads it to change
// it until it is saved, so that calls on one machine follow one another. It
// is taken on "<file>.lock" beside it (the machine file itself is replaced
// by a rename and cannot carry a lock), waits for as long as another holder
// keeps it, and ends with the object or its process.
class MachineFileLock {
 public:
  MachineFileLock() = default;
  ~MachineFileLock() { Release(); }
  MachineFileLock(MachineFileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  MachineFileLock& operator=(MachineFileLock&& other) noexcept;
  MachineFileLock(const MachineFileLock&) = delete;
  MachineFileLock& operator=(const MachineFileLock&) = delete;

  // Waits for the lock of `file`. In a folder that can be neither written
  // nor hold a lock file nothing can be saved, and so nothing lost: it
  // succeeds there without a lock. False with a message otherwise (a link
  // planted at the lock's name is refused, not followed).
  [[nodiscard]] bool Acquire(const std::filesystem::path& file, std::string* error);
  void Release();
  [[nodiscard]] bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Loads a machine file. The message names the file and what is wrong.
[[nodiscard]] bool LoadMachineFile(const std::filesystem::path& file, Machine* machine,
                                   std::string* error);
// The file-system steps of replacing a file's contents. Each answers 0 or
// the errno value it failed with; the real ones are the POSIX calls, and a
// test hands in steps that fail one of them.
class ReplaceSteps {
 public:
  virtual ~ReplaceSteps() = default;
  // Removes the name itself (a link, never what it points to).
  virtual int Remove(const std::string& path) = 0;
  // Creates a file that did not exist, never through a link.
  virtual int CreateNew(const std::string& path, int* fd) = 0;
  virtual int Write(int fd, const char* data, std::size_t size, std::size_t* written) = 0;
  virtual int Sync(int fd) = 0;
  virtual int Close(int fd) = 0;
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  virtual int OpenFolder(const std::string& path, int* fd) = 0;
};

// The POSIX calls.
[[nodiscard]] ReplaceSteps& SystemReplaceSteps();

// Writes `text` to `file` through a new file beside it ("<file>.new") and a
// rename: at every moment `file` holds its old contents or all of the new.
// The new file reaches the disk before the rename, and the rename before
// the return. A stale "<file>.new" is removed first; writers of one file
// must not run at once (machine files: MachineFileLock).
[[nodiscard]] bool ReplaceFileContents(const std::filesystem::path& file, std::string_view text,
                                       std::string* error);
[[nodiscard]] bool ReplaceFileContents(const std::filesystem::path& file, std::string_view text,
                                       ReplaceSteps& steps, std::string* error);

// Saves a machine file safely through ReplaceFileContents, so a failed save
// leaves the old file as it was.
[[nodiscard]] bool SaveMachineFile(const std::filesystem::path& file, const Machine& machine,
                                   std::string* error);
[[nodiscard]] bool SaveMachineFile(const std::filesystem::path& file, const Machine& machine,
                                   ReplaceSteps& steps, std::string* error);

// The embedded default machine (Windows 10 64-bit workstation).
[[nodiscard]] std::string_view DefaultMachineText();

// Where the library and the host keep their persistent machine when none
// is named: $XDG_STATE_HOME/ovsetup/machine.json, else
// ~/.local/state/ovsetup/machine.json.
[[nodiscard]] std::filesystem::path DefaultMachinePath();

// Writes the default machine to `file` (and makes its folders) when there is
// none there, or always with `replace`; under the file's lock, so a call on
// the machine finishes first.
[[nodiscard]] bool WriteDefaultMachineFile(const std::filesystem::path& file, bool replace,
                                           std::string* error);
// Makes the folders of the machine's drives and the Windows folders its
// "folders" member lists (the user's desktop, Program Files...), so that a
// new machine is ready for an install.
[[nodiscard]] bool MakeMachineFolders(const Machine& machine, std::string* error);
// WriteDefaultMachineFile without replacing.
[[nodiscard]] bool EnsureMachineFile(const std::filesystem::path& file, std::string* error);

// Whether a member is a 32-bit unsigned number, then stored in *out; false
// leaves *out as it was.
bool Number32(const nlohmann::json& value, std::uint32_t* out);

// Converts between the machine's ANSI code page and UTF-8 (the machine
// file's encoding).
[[nodiscard]] std::string AnsiToUtf8(std::string_view text, std::uint32_t code_page);
[[nodiscard]] bool Utf8ToAnsi(std::string_view text, std::uint32_t code_page, std::string* out);
// Whether the C library can convert the code page at all.
[[nodiscard]] bool CodePageKnown(std::uint32_t code_page);

}  // namespace ovsetup::platform::host
