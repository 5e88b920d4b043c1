// The real Windows as a Platform: each facility calls the Win32 function of
// the same name. The library's process is the installer's, so there is no
// state of our own to load or save around a call.
//
// This header does not include <windows.h>: its macros (GetVersionEx...)
// would rename the platform interface's members in the files that use it.
#pragma once

#include "platform/platform.h"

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
  WinError TempPath(std::string* path) override;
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
  WinError SetOption(InternetHandle handle, std::uint32_t option,
                     const std::uint32_t* value) override;
  WinError SetPerConnectionOptions(InternetHandle handle, std::string_view connection,
                                   const std::vector<PerConnectionOption>& options) override;
  WinError CloseHandle(InternetHandle handle) override;
  WinError CrackUrl(std::string_view url, CrackedUrl* parts) override;
  std::string ModuleMessage(WinError code) override;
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
};

// GetComputerNameA, ConvertStringSidToSidA and LookupAccountSidA
// (accounts.cpp).
class Win32Accounts final : public Accounts {
 public:
  WinError GetComputerName(char* buffer, std::uint32_t* size) override;
  WinError LookupAccountSid(std::string_view sid, AccountName* account) override;
};

// WSCEnumProtocols, WSCGetProviderPath, WSCInstallProvider and
// WSCDeinstallProvider of ws2_32 (winsock.cpp).
class Win32Winsock final : public Winsock {
 public:
  int WSCEnumProtocols(const std::int32_t* protocols, WsaProtocolInfoW* buffer,
                       std::uint32_t* length, int* error) override;
  int WSCGetProviderPath(const Guid& provider, char16_t* path, int* length, int* error) override;
  int WSCInstallProvider(const Guid& provider, std::u16string_view path,
                         const WsaProtocolInfoW* records, std::uint32_t count,
                         int* error) override;
  int WSCDeinstallProvider(const Guid& provider, int* error) override;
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
};

}  // namespace ovsetup::platform::win32
