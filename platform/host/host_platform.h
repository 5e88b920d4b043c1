// The simulated Windows machine as a Platform. Its state is a Machine, either
// held in memory (tests) or loaded from a machine file at the start of each
// export call and saved back at its end when the call changed it, the file
// locked in between.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/host/dialogs.h"
#include "platform/host/inventory.h"
#include "platform/host/locale_table.h"
#include "platform/host/machine.h"
#include "platform/host/network_management.h"
#include "platform/host/pe_image.h"
#include "platform/host/security.h"
#include "platform/platform.h"

namespace ovsetup::platform::host {

// Where debug lines and message boxes go.
struct HostPorts {
  std::function<void(std::string_view)> debug_output;
  std::function<int(std::string_view text, std::string_view caption, std::uint32_t style)>
      message_box;
  // Each document or address the shell is asked to open, as it is.
  std::function<void(const ShellOpened&)> shell_opened;
  // Each form shown: its state as JSON (dialogs.h), answered with the next
  // action, or nothing for the form's cancel action.
  std::function<std::optional<std::string>(const std::string& state)> form;
};

class HostPlatform;

// The simulation has no COM; the calls are counted so that a test can see
// the library pairs them.
class HostComRuntime final : public ComRuntime {
 public:
  bool Initialize() override { ++initialized; return true; }
  void Uninitialize() override { ++uninitialized; }
  int initialized = 0;
  int uninitialized = 0;
};

class HostDebugOutput final : public DebugOutput {
 public:
  explicit HostDebugOutput(HostPlatform& owner) : owner_(owner) {}
  void Write(std::string_view line) override;

 private:
  HostPlatform& owner_;
};

class HostMessageBoxes final : public MessageBoxes {
 public:
  explicit HostMessageBoxes(HostPlatform& owner) : owner_(owner) {}
  int Show(std::string_view text, std::string_view caption, std::uint32_t style) override;

 private:
  HostPlatform& owner_;
};

class HostVersionInfo final : public VersionInfo {
 public:
  explicit HostVersionInfo(HostPlatform& owner) : owner_(owner) {}
  bool GetVersionEx(OsVersionInfoEx* info, WinError* last_error) override;
  bool HasIsWow64Process() override;
  WinError IsWow64Process(bool* wow64) override;

 private:
  HostPlatform& owner_;
};

class HostRegistry final : public Registry {
 public:
  explicit HostRegistry(HostPlatform& owner) : owner_(owner) {}
  WinError OpenKey(RegKey parent, std::string_view subkey, std::uint32_t access,
                   RegKey* key) override;
  WinError CreateKey(RegKey parent, std::string_view subkey, std::uint32_t options,
                     std::uint32_t access, RegKey* key, bool* created) override;
  WinError CloseKey(RegKey key) override;
  WinError QueryValue(RegKey key, std::string_view name, std::uint32_t* type,
                      std::uint8_t* data, std::uint32_t* size) override;
  WinError SetValue(RegKey key, std::string_view name, std::uint32_t type,
                    const std::uint8_t* data, std::uint32_t size) override;
  WinError DeleteValue(RegKey key, std::string_view name) override;
  WinError EnumKey(RegKey key, std::uint32_t index, std::string* name) override;
  WinError DeleteKey(RegKey parent, std::string_view subkey) override;

  // Forgets every open handle (a new call starts with none).
  void Reset();

 private:
  struct Handle {
    std::string root;                 // "HKEY_LOCAL_MACHINE"
    std::vector<std::string> path;    // logical path below the root
    bool view32 = false;              // opened in the 32-bit view
    std::uint32_t access = 0;
  };
  // The handle's key, its access, or an error.
  WinError Resolve(RegKey key, Handle* handle) const;
  // The key's path as stored, after the WOW64 redirector.
  std::vector<std::string> Physical(const Handle& handle) const;
  // The key's node; with `create`, missing keys on the way are added.
  RegistryNode* Walk(const Handle& handle, bool create, bool* created) const;
  RegistryNode* Find(const Handle& handle) const { return Walk(handle, false, nullptr); }
  RegKey NewHandle(Handle handle);

  HostPlatform& owner_;
  std::map<RegKey, Handle> handles_;
  RegKey next_handle_ = 0x1000;
};

class HostFiles final : public Files {
 public:
  explicit HostFiles(HostPlatform& owner) : owner_(owner) {}
  ~HostFiles() override { Reset(); }
  WinError Create(std::string_view path, std::uint32_t access, std::uint32_t share,
                  std::uint32_t disposition, FileHandle* file) override;
  WinError Read(FileHandle file, void* buffer, std::uint32_t count, std::uint32_t* read) override;
  WinError Write(FileHandle file, const void* buffer, std::uint32_t count,
                 std::uint32_t* written) override;
  WinError Seek(FileHandle file, std::int64_t distance, std::uint32_t method,
                std::uint64_t* position) override;
  WinError Size(FileHandle file, std::uint64_t* size) override;
  WinError Flush(FileHandle file) override;
  WinError Close(FileHandle file) override;
  WinError Delete(std::string_view path) override;
  WinError Move(std::string_view from, std::string_view to, std::uint32_t flags) override;
  WinError Attributes(std::string_view path, std::uint32_t* attributes) override;
  WinError MakeDirectory(std::string_view path) override;
  WinError LastWriteTime(std::string_view path, FileTime* time) override;
  WinError SetLastWriteTime(FileHandle file, FileTime time) override;
  WinError TempPath(std::string* path) override;
  WinError FindFirstFileA(std::string_view pattern, FindHandle* find, FindData* data) override;
  WinError FindNextFileA(FindHandle find, FindData* data) override;
  WinError FindClose(FindHandle find) override;
  WinError GetFullPathNameA(std::string_view path, std::string* full) override;

  // Closes every file and search still open (a call leaves none behind).
  void Reset();

 private:
  WinError Resolve(std::string_view path, std::filesystem::path* real);
  int Fd(FileHandle file) const;

  HostPlatform& owner_;
  std::map<FileHandle, int> open_;
  FileHandle next_ = 0x100;
  // Open searches: the entries still to report.
  std::map<FindHandle, std::vector<FindData>> searches_;
  FindHandle next_search_ = 0x100;
};

// The machine's ANSI code page, its characters read through the C
// library's converters and classified by Unicode rules that do not depend
// on the process's locale.
class HostLocale final : public Locale {
 public:
  explicit HostLocale(HostPlatform& owner) : owner_(owner) {}
  std::uint32_t AnsiCodePage() override;
  WinError CharTypes(std::string_view text, std::uint16_t* types) override;
  std::uint32_t ToUpper(char* text, std::uint32_t length) override;
  std::uint32_t ToLower(char* text, std::uint32_t length) override;
  WinError MultiByteToWideChar(std::uint32_t code_page, std::string_view text,
                               std::u16string* out) override;
  WinError WideCharToMultiByte(std::uint32_t code_page, std::u16string_view text,
                               std::string* out) override;

 private:
  const CodePageCharacters& Current();

  HostPlatform& owner_;
  std::optional<CodePageCharacters> table_;  // of the last code page asked
};

// WritePrivateProfileString as the simulated machine does it, over any
// Files: the file is read whole, edited as text (UpdateProfileText) and
// replaced whole (ReplaceWholeFile), so a failure at any step leaves the
// old file or the new one. A missing file is created; any other error
// reading it fails the write with that error and leaves the file as it
// was. A bare file name is one in the Windows folder.
[[nodiscard]] WinError WriteProfileStringThrough(Files& files, std::string_view path,
                                                 std::string_view section, std::string_view key,
                                                 std::string_view value);

// Profile files written by the rules of WritePrivateProfileString, through
// the machine's files.
class HostProfiles final : public Profiles {
 public:
  explicit HostProfiles(HostPlatform& owner) : owner_(owner) {}
  WinError WriteProfileString(std::string_view path, std::string_view section,
                              std::string_view key, std::string_view value) override;

 private:
  HostPlatform& owner_;
};

// The shell starts nothing: what it is asked to open goes to the ports'
// shell_opened, and the machine's "shell_opened" list keeps the last
// kShellOpenedKept of it.
class HostShell final : public Shell {
 public:
  explicit HostShell(HostPlatform& owner) : owner_(owner) {}
  std::uintptr_t Execute(std::string_view verb, std::string_view file,
                         std::string_view parameters, std::string_view directory,
                         int show) override;

 private:
  HostPlatform& owner_;
};

// HTTP through libcurl, routed by the machine's network and checked against
// its trusted roots (internet.cpp).
class HostInternet final : public Internet {
 public:
  explicit HostInternet(HostPlatform& owner);
  ~HostInternet() override;
  WinError AttemptConnect() override;
  WinError Open(std::string_view agent, std::uint32_t access_type, std::uint32_t flags,
                InternetHandle* internet) override;
  WinError Connect(InternetHandle internet, std::string_view host, std::uint16_t port,
                   std::string_view user, std::string_view password, std::uint32_t service,
                   std::uint32_t flags, std::uintptr_t context,
                   InternetHandle* connection) override;
  WinError OpenRequest(InternetHandle connection, std::string_view verb, std::string_view object,
                       const std::vector<std::string>& accept_types, std::uint32_t flags,
                       std::uintptr_t context, InternetHandle* request) override;
  WinError AddRequestHeaders(InternetHandle request, std::string_view headers,
                             std::uint32_t modifiers) override;
  WinError SendRequest(InternetHandle request, std::string_view headers,
                       std::string_view body) override;
  WinError QueryInfo(InternetHandle request, std::uint32_t info_level, void* buffer,
                     std::uint32_t* length, std::uint32_t* index) override;
  WinError QueryDataAvailable(InternetHandle request, std::uint32_t* available) override;
  WinError ReadFile(InternetHandle request, void* buffer, std::uint32_t count,
                    std::uint32_t* read) override;
  WinError SetRequestLimits(InternetHandle request, std::uint32_t total_ms,
                            std::uint32_t silence_ms) override;
  WinError SetOption(InternetHandle handle, std::uint32_t option,
                     const std::uint32_t* value) override;
  WinError SetPerConnectionOptions(InternetHandle handle, std::string_view connection,
                                   const std::vector<PerConnectionOption>& options) override;
  WinError CloseHandle(InternetHandle handle) override;
  WinError CrackUrl(std::string_view url, CrackedUrl* parts) override;
  std::string ModuleMessage(WinError code) override;

  // Closes every handle still open (the end of a call).
  void Reset();

 private:
  struct State;
  HostPlatform& owner_;
  std::unique_ptr<State> state_;
};

// Real threads of the process (threads.cpp).
class HostThreads final : public Threads {
 public:
  HostThreads();
  ~HostThreads() override;
  std::uint32_t CurrentThreadId() override;
  WinError Start(ThreadBody body, void* argument, ThreadHandle* thread) override;
  std::uint32_t Wait(ThreadHandle thread, std::uint32_t milliseconds) override;
  WinError Close(ThreadHandle thread) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The Linux clock, shifted into the machine's time zone ("time_zone"), and
// moved on by every Sleep instead of waiting (simulation.h).
class HostClock final : public Clock {
 public:
  explicit HostClock(HostPlatform& owner) : owner_(owner) {}
  FileTime Now() override;
  SystemTime LocalTime() override;
  std::uint32_t GetTimeZoneInformation(TimeZoneInformation* zone, WinError* error) override;
  WinError FileTimeToLocalFileTime(FileTime utc, FileTime* local) override;
  void Sleep(std::uint32_t milliseconds) override;
  std::uint32_t GetTickCount() override;

 private:
  HostPlatform& owner_;
};

// The machine's name, the registry's ActiveComputerName as on Windows, and
// its accounts, the machine file's "accounts" (accounts.cpp).
class HostAccounts final : public Accounts {
 public:
  explicit HostAccounts(HostPlatform& owner) : owner_(owner) {}
  WinError GetComputerName(char* buffer, std::uint32_t* size) override;
  WinError LookupAccountSid(std::string_view sid, AccountName* account) override;

 private:
  HostPlatform& owner_;
};

// The Winsock catalogue, the machine file's "winsock" member (winsock.cpp):
// the catalogue a 32-bit process sees, or with "winsock64" the one of a
// 64-bit process on a 64-bit machine (SetProcessIs64Bit).
class HostWinsock final : public Winsock {
 public:
  explicit HostWinsock(HostPlatform& owner) : owner_(owner) {}
  int WSCEnumProtocols(const std::int32_t* protocols, WsaProtocolInfoW* buffer,
                       std::uint32_t* length, int* error) override;
  int WSCGetProviderPath(const Guid& provider, char16_t* path, int* length, int* error) override;
  int WSCInstallProvider(const Guid& provider, std::u16string_view path,
                         const WsaProtocolInfoW* records, std::uint32_t count,
                         int* error) override;
  int WSCDeinstallProvider(const Guid& provider, int* error) override;

 private:
  HostPlatform& owner_;
};

// Global memory from the process's heap, each block known until freed
// (memory.cpp).
class HostMemory final : public Memory {
 public:
  HostMemory();
  ~HostMemory() override;
  void* GlobalAlloc(std::uint32_t flags, std::size_t bytes, WinError* error) override;
  void* GlobalFree(void* block, WinError* error) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// One resource compiled into the library (resources.cpp).
struct EmbeddedResource {
  std::string_view name;
  std::string_view type;
  const unsigned char* data;
  std::size_t size;
};

// Adds a resource to those the library's module holds; the build's embedded
// resources register themselves when the library loads, a test registers
// its own. A later one of the same name and type takes the earlier's place.
void RegisterEmbeddedResource(const EmbeddedResource& resource);
// Forgets a registered resource (tests).
void UnregisterEmbeddedResource(std::string_view name, std::string_view type);

// The library's resources: those registered (resources.cpp).
class HostResources final : public Resources {
 public:
  WinError Find(std::string_view name, std::string_view type, ResourceHandle* resource) override;
  std::uint32_t Size(ResourceHandle resource) override;
  const void* Load(ResourceHandle resource) override;
};

// Modules by name: the machine file's "modules" member maps a module's file
// name to the native library that stands for it (modules.cpp).
class HostModules final : public Modules {
 public:
  explicit HostModules(HostPlatform& owner);
  ~HostModules() override;
  WinError Load(std::string_view name, ModuleHandle* module) override;
  void* GetProcAddress(ModuleHandle module, std::string_view name, WinError* error) override;
  WinError FreeLibrary(ModuleHandle module) override;
  WinError GetOwnModuleFileName(std::uint32_t size, std::string* path) override;
  WinError GetExecutableFileName(std::uint32_t size, std::string* path) override;

 private:
  struct State;
  HostPlatform& owner_;
  std::unique_ptr<State> state_;
};

// Processes: the machine file's "processes" list for snapshots; a program
// started on a drive of the machine runs for real (processes.cpp).
class HostProcesses final : public Processes {
 public:
  explicit HostProcesses(HostPlatform& owner);
  ~HostProcesses() override;
  WinError Create(std::string_view application, std::string_view command_line,
                  bool inherit_handles, std::uint32_t creation_flags, const StartupInfo& startup,
                  ProcessInformation* info) override;
  std::uint32_t WaitForInputIdle(ProcessHandle process, std::uint32_t milliseconds,
                                 WinError* error) override;
  std::uint32_t WaitForSingleObject(ProcessHandle handle, std::uint32_t milliseconds,
                                    WinError* error) override;
  WinError GetExitCodeProcess(ProcessHandle process, std::uint32_t* code) override;
  WinError CloseHandle(ProcessHandle handle) override;
  WinError CreateProcessSnapshot(ProcessHandle* snapshot) override;
  WinError SnapshotFirst(ProcessHandle snapshot, ProcessEntry* entry) override;
  WinError SnapshotNext(ProcessHandle snapshot, ProcessEntry* entry) override;
  void ProcessPendingMessages() override {}
  WinError EnumProcesses(std::uint32_t* ids, std::uint32_t bytes,
                         std::uint32_t* bytes_returned) override;
  WinError OpenProcess(std::uint32_t access, bool inherit_handle, std::uint32_t process_id,
                       ProcessHandle* process) override;
  WinError GetModuleFileNameExA(ProcessHandle process, std::uint32_t size,
                               std::string* path) override;
  WinError TerminateProcess(ProcessHandle process, std::uint32_t exit_code) override;

  // Closes every handle still open (the end of a call); a child still
  // running is left to run.
  void Reset();

 private:
  struct State;
  HostPlatform& owner_;
  std::unique_ptr<State> state_;
};

// The service control manager over the machine's service database, the
// registry's HKLM\SYSTEM\CurrentControlSet\Services, with each service's
// running state in the machine file's "services" (services.cpp).
class HostServices final : public Services {
 public:
  explicit HostServices(HostPlatform& owner);
  ~HostServices() override;
  WinError OpenSCManagerA(std::uint32_t access, ScHandle* manager) override;
  WinError OpenServiceA(ScHandle manager, std::string_view name, std::uint32_t access,
                       ScHandle* service) override;
  WinError CreateServiceA(ScHandle manager, std::string_view name, std::string_view display_name,
                         std::uint32_t access, std::uint32_t service_type,
                         std::uint32_t start_type, std::uint32_t error_control,
                         std::string_view binary_path, std::string_view load_order_group,
                         std::uint32_t* tag_id, std::string_view dependencies,
                         std::string_view account, std::string_view password,
                         ScHandle* service) override;
  WinError ChangeServiceConfigA(ScHandle service, std::uint32_t service_type,
                               std::uint32_t start_type, std::uint32_t error_control,
                               std::optional<std::string_view> binary_path,
                               std::optional<std::string_view> load_order_group,
                               std::uint32_t* tag_id,
                               std::optional<std::string_view> dependencies,
                               std::optional<std::string_view> account,
                               std::optional<std::string_view> password,
                               std::optional<std::string_view> display_name) override;
  WinError QueryServiceConfigA(ScHandle service, ServiceConfig* config, std::uint32_t buffer_size,
                              std::uint32_t* bytes_needed) override;
  WinError DeleteService(ScHandle service) override;
  WinError QueryServiceStatus(ScHandle service, ServiceStatus* status) override;
  WinError ControlService(ScHandle service, std::uint32_t control,
                          ServiceStatus* status) override;
  WinError CloseServiceHandle(ScHandle handle) override;

  // Forgets every open handle (the end of a call).
  void Reset();

 private:
  struct State;
  WinError Lookup(ScHandle service, std::uint32_t right, RegistryNode** key,
                  const std::string** name);
  ServiceStatus StatusOf(const std::string& name, std::uint32_t type);

  HostPlatform& owner_;
  std::unique_ptr<State> state_;
};

// The top-level windows of the machine's processes, each process's
// "windows" in the machine file (windowing.cpp).
class HostWindowing final : public Windowing {
 public:
  explicit HostWindowing(HostPlatform& owner) : owner_(owner) {}
  WinError EnumWindows(EnumWindowsProc proc, std::intptr_t lparam) override;
  std::uint32_t GetWindowThreadProcessId(WindowHandle window, std::uint32_t* process_id) override;
  WinError PostMessageA(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                       std::intptr_t lparam) override;

 private:
  HostPlatform& owner_;
};

// The installer process's token, the machine file's "token" (privileges.cpp).
class HostPrivileges final : public Privileges {
 public:
  explicit HostPrivileges(HostPlatform& owner) : owner_(owner) {}
  WinError OpenProcessToken(std::uint32_t access, TokenHandle* token) override;
  WinError LookupPrivilegeValueA(std::string_view system, std::string_view name,
                                Luid* luid) override;
  WinError AdjustTokenPrivilege(TokenHandle token, const Luid& luid, std::uint32_t attributes,
                                WinError* last_error) override;
  WinError CloseToken(TokenHandle token) override;

  // Forgets every open token (the end of a call).
  void Reset();

 private:
  HostPlatform& owner_;
  std::map<TokenHandle, std::uint32_t> open_;  // handle -> access
  TokenHandle next_ = 0x200;
};

// The machine's Windows and system folders and the process's error mode
// (system.cpp).
class HostSystem final : public System {
 public:
  explicit HostSystem(HostPlatform& owner) : owner_(owner) {}
  std::uint32_t SetErrorMode(std::uint32_t mode) override;
  std::uint32_t GetSystemDirectoryA(char* buffer, std::uint32_t size, WinError* error) override;
  std::uint32_t GetWindowsDirectoryA(char* buffer, std::uint32_t size, WinError* error) override;

 private:
  HostPlatform& owner_;
  std::uint32_t error_mode_ = 0;
};

// The installer process's command line: the machine file's
// "installer": {"file": "C:\\...\\setup.exe", "command_line": "..."}; without
// a command line, the file alone, quoted (installer_command_line.cpp).
class HostCommandLine final : public CommandLine {
 public:
  explicit HostCommandLine(HostPlatform& owner) : owner_(owner) {}
  std::string GetCommandLineA() override;

 private:
  HostPlatform& owner_;
};

// The installer's executable on a machine without an "installer" member.
inline constexpr char kDefaultInstallerFile[] = "C:\\Users\\alex\\AppData\\Local\\Temp\\setup.exe";
// The installer's executable: "installer"."file" in the machine's code
// page, else kDefaultInstallerFile (installer_command_line.cpp).
std::string InstallerFile(const Machine* machine);

// Module files' resources on the machine's drives: PE images, 32-bit and
// 64-bit, read and rewritten by our own code (resource_files.cpp).
class HostResourceFiles final : public ResourceFiles {
 public:
  explicit HostResourceFiles(HostPlatform& owner) : owner_(owner) {}
  WinError LoadDataFile(std::string_view path, DataModuleHandle* module) override;
  WinError FreeDataFile(DataModuleHandle module) override;
  WinError EnumResourceTypesA(DataModuleHandle module, std::vector<ResourceId>* types) override;
  WinError EnumResourceNamesA(DataModuleHandle module, const ResourceId& type,
                              std::vector<ResourceId>* names) override;
  WinError EnumResourceLanguagesA(DataModuleHandle module, const ResourceId& type,
                                  const ResourceId& name,
                                  std::vector<std::uint16_t>* languages) override;
  WinError LoadResourceData(DataModuleHandle module, const ResourceId& type,
                            const ResourceId& name, std::uint16_t language,
                            std::string* data) override;
  bool HasUpdateResource() override;
  WinError BeginUpdateResourceA(std::string_view path, bool delete_existing,
                                ResourceUpdateHandle* update) override;
  WinError UpdateResourceA(ResourceUpdateHandle update, const ResourceId& type,
                           const ResourceId& name, std::uint16_t language,
                           std::string_view data, bool remove) override;
  WinError EndUpdateResourceA(ResourceUpdateHandle update, bool discard) override;

 private:
  struct Loaded {
    std::vector<pe::Resource> resources;
    bool tree_readable = true;
  };
  struct PendingUpdate {
    std::filesystem::path file;
    std::vector<pe::Resource> resources;
  };
  WinError ReadImage(std::string_view path, std::filesystem::path* real, std::string* image);
  const Loaded* Find(DataModuleHandle module) const;

  HostPlatform& owner_;
  std::mutex mutex_;
  std::map<DataModuleHandle, Loaded> loaded_;
  std::map<ResourceUpdateHandle, PendingUpdate> updates_;
  std::uintptr_t next_ = 0x10000;
};

// Version resources of files on the machine's drives (file_versions.cpp).
class HostFileVersions final : public FileVersions {
 public:
  explicit HostFileVersions(HostPlatform& owner) : owner_(owner) {}
  std::uint32_t GetFileVersionInfoSizeA(std::string_view path, WinError* error) override;
  WinError GetFileVersionInfoA(std::string_view path, std::uint32_t size, void* data) override;
  bool VerQueryValueA(void* block, std::string_view sub_block, const void** value,
                      std::uint32_t* length) override;

 private:
  // The bytes of the file's first version resource.
  WinError ReadResource(std::string_view path, std::string* resource);

  HostPlatform& owner_;
};

// Authenticode checks through OpenSSL against the machine's trusted roots
// (trust.cpp).
class HostTrust final : public Trust {
 public:
  explicit HostTrust(HostPlatform& owner) : owner_(owner) {}
  WinError VerifyFileSignature(std::string_view path, SignerCertificate* signer) override;

 private:
  HostPlatform& owner_;
};

class HostPlatform final : public Platform {
 public:
  // A machine kept in memory: nothing is loaded or saved.
  HostPlatform(Machine machine, HostPorts ports);
  // A machine file. An empty path means: $OVSETUP_MACHINE at each call, else
  // the persistent default machine (created from the embedded one).
  HostPlatform(std::filesystem::path machine_file, HostPorts ports);

  DebugOutput& Debug() override { return debug_; }
  MessageBoxes& Boxes() override { return boxes_; }
  VersionInfo& Version() override { return version_; }
  Registry& Reg() override { return registry_; }
  ComRuntime& Com() override { return com_; }
  Files& Fs() override { return files_; }
  Locale& Loc() override { return locale_; }
  Profiles& Ini() override { return profiles_; }
  Shell& Sh() override { return shell_; }
  Internet& Net() override { return internet_; }
  Threads& Thr() override { return threads_; }
  Clock& Time() override { return clock_; }
  Accounts& Acct() override { return accounts_; }
  Winsock& Sock() override { return winsock_; }
  Memory& Mem() override { return memory_; }
  Resources& Res() override { return resources_; }
  Modules& Mod() override { return modules_; }
  Processes& Proc() override { return processes_; }
  Services& Svc() override { return services_; }
  Windowing& Wnd() override { return windowing_; }
  Privileges& Priv() override { return privileges_; }
  System& Sys() override { return system_; }
  CommandLine& Cmd() override { return command_line_; }
  ResourceFiles& ResFiles() override { return resource_files_; }
  FileVersions& FileVer() override { return file_versions_; }
  Trust& Wintrust() override { return trust_; }
  Dialogs& Dlg() override { return dialogs_; }
  Inventory& Inv() override { return inventory_; }
  NetworkManagement& NetApi() override { return network_management_; }
  AccountRights& Lsa() override { return account_rights_; }
  SecuritySupport& Sspi() override { return security_; }
  bool BeginCall(std::string* error) override;
  bool EndCall(std::string* error) override;

  void SetPorts(HostPorts ports) { ports_ = std::move(ports); }
  const HostPorts& Ports() const { return ports_; }

  // The machine of the current call; null when it could not be loaded.
  Machine* CurrentMachine();
  void MarkChanged() { changed_ = true; }
  // The file the current call uses (empty for a machine in memory).
  std::filesystem::path MachineFile() const;

  // Lets another process work on the machine file: what the call changed so
  // far is saved and the file's lock released. The next CurrentMachine()
  // takes the lock again and reloads the file, with whatever the other
  // process made of it. Does nothing for a machine in memory. False with a
  // message when the changes could not be saved.
  [[nodiscard]] bool ReleaseMachineFile(std::string* error);

  // Whether this process is a 64-bit one (a 64-bit registration program);
  // the library itself is a 32-bit module.
  void SetProcessIs64Bit(bool is64) { process_is_64bit_ = is64; }
  [[nodiscard]] bool ProcessIs64Bit() const { return process_is_64bit_; }

 private:
  bool Load(std::string* error);

  HostPorts ports_;
  bool in_memory_;
  std::filesystem::path configured_file_;
  std::filesystem::path current_file_;
  std::optional<Machine> machine_;
  // The machine file's lock while machine_ is loaded from it.
  MachineFileLock lock_;
  bool changed_ = false;
  bool process_is_64bit_ = false;
  HostDebugOutput debug_{*this};
  HostMessageBoxes boxes_{*this};
  HostVersionInfo version_{*this};
  HostRegistry registry_{*this};
  HostComRuntime com_;
  HostFiles files_{*this};
  HostLocale locale_{*this};
  HostProfiles profiles_{*this};
  HostShell shell_{*this};
  HostInternet internet_{*this};
  HostThreads threads_;
  HostClock clock_{*this};
  HostAccounts accounts_{*this};
  HostWinsock winsock_{*this};
  HostMemory memory_;
  HostResources resources_;
  HostModules modules_{*this};
  HostProcesses processes_{*this};
  HostServices services_{*this};
  HostWindowing windowing_{*this};
  HostPrivileges privileges_{*this};
  HostSystem system_{*this};
  HostCommandLine command_line_{*this};
  HostResourceFiles resource_files_{*this};
  HostFileVersions file_versions_{*this};
  HostTrust trust_{*this};
  HostDialogs dialogs_{*this};
  HostInventory inventory_{*this};
  HostNetworkManagement network_management_{*this};
  HostAccountRights account_rights_{*this};
  HostSecuritySupport security_{*this};
};

// The ports used when the loading program attached none: debug lines and
// boxes on standard error, boxes answered with their first button.
HostPorts StandardErrorPorts();

}  // namespace ovsetup::platform::host
