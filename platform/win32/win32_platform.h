// The real Windows as a Platform: each facility calls the Win32 function of
// the same name. The library's process is the installer's, so there is no
// state of our own to load or save around a call.
//
// This header does not include <windows.h>: its macros (GetVersionEx...)
// would rename the platform interface's members in the files that use it.
#pragma once

#include <map>

#include "platform/platform.h"
#include "platform/win32/dialogs.h"
#include "platform/win32/inventory.h"
#include "platform/win32/network_management.h"
#include "platform/win32/security.h"

namespace ovsetup::platform::win32 {

class Win32DebugOutput final : public DebugOutput {
 public:
  void Write(std::string_view line) override;
};

class Win32MessageBoxes final : public MessageBoxes {
 public:
  // Owned by no window; 0 when the box could not be shown.
  int Show(std::string_view text, std::string_view caption, std::uint32_t style) override;
};

class Win32VersionInfo final : public VersionInfo {
 public:
  bool GetVersionEx(OsVersionInfoEx* info, WinError* last_error) override;
  bool HasIsWow64Process() override;
  WinError IsWow64Process(bool* wow64) override;
};

class Win32Registry final : public Registry {
 public:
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
};

class Win32Files final : public Files {
 public:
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
};

class Win32Locale final : public Locale {
 public:
  std::uint32_t AnsiCodePage() override;
  WinError CharTypes(std::string_view text, std::uint16_t* types) override;
  std::uint32_t ToUpper(char* text, std::uint32_t length) override;
  std::uint32_t ToLower(char* text, std::uint32_t length) override;
  WinError MultiByteToWideChar(std::uint32_t code_page, std::string_view text,
                               std::u16string* out) override;
  WinError WideCharToMultiByte(std::uint32_t code_page, std::u16string_view text,
                               std::string* out) override;
};

class Win32Profiles final : public Profiles {
 public:
  WinError WriteProfileString(std::string_view path, std::string_view section,
                              std::string_view key, std::string_view value) override;
};

class Win32Shell final : public Shell {
 public:
  std::uintptr_t Execute(std::string_view verb, std::string_view file,
                         std::string_view parameters, std::string_view directory,
                         int show) override;
};

class Win32ComRuntime final : public ComRuntime {
 public:
  bool Initialize() override;
  void Uninitialize() override;
};

// WinINet (internet.cpp).
class Win32Internet final : public Internet {
 public:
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

 private:
  // A request's own bounds (SetRequestLimits), with the time-outs it had
  // when they were set: each wait on the request is held to the tightest.
  struct Limits {
    std::uint32_t start = 0;  // GetTickCount() when the bounds were set
    std::uint32_t total_ms = 0;
    std::uint32_t silence_ms = 0;
    std::uint32_t send_ms = 0;
    std::uint32_t receive_ms = 0;
  };
  // Before a call that waits on the server: kErrorInternetTimeout once the
  // request's deadline has passed; else its send and receive time-outs set
  // to what the bounds leave.
  WinError BeforeWait(InternetHandle request);

  // Requests are used by the thread that opened them, and no other thread
  // sends or reads (the connection worker only connects): no lock.
  std::map<InternetHandle, Limits> limits_;
};

// CreateThread and WaitForSingleObject (threads.cpp).
class Win32Threads final : public Threads {
 public:
  std::uint32_t CurrentThreadId() override;
  WinError Start(ThreadBody body, void* argument, ThreadHandle* thread) override;
  std::uint32_t Wait(ThreadHandle thread, std::uint32_t milliseconds) override;
  WinError Close(ThreadHandle thread) override;
};

// The system clock and time zone (threads.cpp).
class Win32Clock final : public Clock {
 public:
  FileTime Now() override;
  SystemTime LocalTime() override;
  std::uint32_t GetTimeZoneInformation(TimeZoneInformation* zone, WinError* error) override;
  WinError FileTimeToLocalFileTime(FileTime utc, FileTime* local) override;
  void Sleep(std::uint32_t milliseconds) override;
  std::uint32_t GetTickCount() override;
};

// GetComputerNameA, ConvertStringSidToSidA and LookupAccountSidA
// (accounts.cpp).
class Win32Accounts final : public Accounts {
 public:
  WinError GetComputerName(char* buffer, std::uint32_t* size) override;
  WinError LookupAccountSid(std::string_view sid, AccountName* account) override;
};

// WSCEnumProtocols, WSCGetProviderPath, WSCInstallProvider,
// WSCDeinstallProvider, WSAStartup and WSACleanup of ws2_32 (winsock.cpp).
class Win32Winsock final : public Winsock {
 public:
  int WSCEnumProtocols(const std::int32_t* protocols, WsaProtocolInfoW* buffer,
                       std::uint32_t* length, int* error) override;
  int WSCGetProviderPath(const Guid& provider, char16_t* path, int* length, int* error) override;
  int WSCInstallProvider(const Guid& provider, std::u16string_view path,
                         const WsaProtocolInfoW* records, std::uint32_t count,
                         int* error) override;
  int WSCDeinstallProvider(const Guid& provider, int* error) override;
  int WSAStartup(std::uint16_t requested, std::uint16_t* version) override;
  int WSACleanup(int* error) override;
};

// GlobalAlloc and GlobalFree (memory.cpp).
class Win32Memory final : public Memory {
 public:
  void* GlobalAlloc(std::uint32_t flags, std::size_t bytes, WinError* error) override;
  void* GlobalFree(void* block, WinError* error) override;
};

// The resources of the module this library is (resources.cpp).
class Win32Resources final : public Resources {
 public:
  WinError Find(std::string_view name, std::string_view type, ResourceHandle* resource) override;
  std::uint32_t Size(ResourceHandle resource) override;
  const void* Load(ResourceHandle resource) override;
};

// LoadLibraryA, GetProcAddress, FreeLibrary (modules.cpp).
class Win32Modules final : public Modules {
 public:
  WinError Load(std::string_view name, ModuleHandle* module) override;
  void* GetProcAddress(ModuleHandle module, std::string_view name, WinError* error) override;
  WinError FreeLibrary(ModuleHandle module) override;
  WinError GetOwnModuleFileName(std::uint32_t size, std::string* path) override;
  WinError GetExecutableFileName(std::uint32_t size, std::string* path) override;
};

// CreateProcessA and the waits, ToolHelp snapshots, the message pump
// (processes.cpp).
class Win32Processes final : public Processes {
 public:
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
  void ProcessPendingMessages() override;
  WinError EnumProcesses(std::uint32_t* ids, std::uint32_t bytes,
                         std::uint32_t* bytes_returned) override;
  WinError OpenProcess(std::uint32_t access, bool inherit_handle, std::uint32_t process_id,
                       ProcessHandle* process) override;
  WinError GetModuleFileNameExA(ProcessHandle process, std::uint32_t size,
                                std::string* path) override;
  WinError TerminateProcess(ProcessHandle process, std::uint32_t exit_code) override;
};

// The service control manager's calls (services.cpp).
class Win32Services final : public Services {
 public:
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
  WinError QueryServiceConfigA(ScHandle service, ServiceConfig* config,
                               std::uint32_t buffer_size, std::uint32_t* bytes_needed) override;
  WinError DeleteService(ScHandle service) override;
  WinError QueryServiceStatus(ScHandle service, ServiceStatus* status) override;
  WinError ControlService(ScHandle service, std::uint32_t control,
                          ServiceStatus* status) override;
  WinError CloseServiceHandle(ScHandle handle) override;
};

// EnumWindows, GetWindowThreadProcessId, PostMessageA (windowing.cpp).
class Win32Windowing final : public Windowing {
 public:
  WinError EnumWindows(EnumWindowsProc proc, std::intptr_t lparam) override;
  std::uint32_t GetWindowThreadProcessId(WindowHandle window, std::uint32_t* process_id) override;
  WinError PostMessageA(WindowHandle window, std::uint32_t message, std::uintptr_t wparam,
                        std::intptr_t lparam) override;
};

// The process token's privileges (privileges.cpp).
class Win32Privileges final : public Privileges {
 public:
  WinError OpenProcessToken(std::uint32_t access, TokenHandle* token) override;
  WinError LookupPrivilegeValueA(std::string_view system, std::string_view name,
                                 Luid* luid) override;
  WinError AdjustTokenPrivilege(TokenHandle token, const Luid& luid, std::uint32_t attributes,
                                WinError* last_error) override;
  WinError CloseToken(TokenHandle token) override;
};

// SetErrorMode and the system's folders (system.cpp).
class Win32System final : public System {
 public:
  std::uint32_t SetErrorMode(std::uint32_t mode) override;
  std::uint32_t GetSystemDirectoryA(char* buffer, std::uint32_t size, WinError* error) override;
  std::uint32_t GetWindowsDirectoryA(char* buffer, std::uint32_t size, WinError* error) override;
};

// GetCommandLineA (command_line.cpp).
class Win32CommandLine final : public CommandLine {
 public:
  std::string GetCommandLineA() override;
};

// Module files opened as data files, and the update-resource calls
// (resource_files.cpp).
class Win32ResourceFiles final : public ResourceFiles {
 public:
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
};

// version.dll (file_versions.cpp).
class Win32FileVersions final : public FileVersions {
 public:
  std::uint32_t GetFileVersionInfoSizeA(std::string_view path, WinError* error) override;
  WinError GetFileVersionInfoA(std::string_view path, std::uint32_t size, void* data) override;
  bool VerQueryValueA(void* block, std::string_view sub_block, const void** value,
                      std::uint32_t* length) override;
};

// WinVerifyTrust and the signer from its provider data (trust.cpp).
class Win32Trust final : public Trust {
 public:
  WinError VerifyFileSignature(std::string_view path, SignerCertificate* signer) override;
};

class Win32Platform final : public Platform {
 public:
  Win32Platform() = default;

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
  bool BeginCall(std::string*) override { return true; }
  bool EndCall(std::string*) override { return true; }

 private:
  Win32DebugOutput debug_;
  Win32MessageBoxes boxes_;
  Win32VersionInfo version_;
  Win32Registry registry_;
  Win32ComRuntime com_;
  Win32Files files_;
  Win32Locale locale_;
  Win32Profiles profiles_;
  Win32Shell shell_;
  Win32Internet internet_;
  Win32Threads threads_;
  Win32Clock clock_;
  Win32Accounts accounts_;
  Win32Winsock winsock_;
  Win32Memory memory_;
  Win32Resources resources_;
  Win32Modules modules_;
  Win32Processes processes_;
  Win32Services services_;
  Win32Windowing windowing_;
  Win32Privileges privileges_;
  Win32System system_;
  Win32CommandLine command_line_;
  Win32ResourceFiles resource_files_;
  Win32FileVersions file_versions_;
  Win32Trust trust_;
  Win32Dialogs dialogs_;
  Win32Inventory inventory_;
  Win32NetworkManagement network_management_;
  Win32AccountRights account_rights_;
  Win32SecuritySupport security_;
};

}  // namespace ovsetup::platform::win32
