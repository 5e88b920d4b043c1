// A service of its own for the Wine tests of StopService2, and the tools
// the test script drives it and the prefix with:
//
//   test_service install NAME   register this program as NAME (own process,
//                               started on demand)
//   test_service start NAME     start it and wait until it runs
//   test_service state NAME     print its state number (1 stopped, 4 running)
//   test_service config NAME    print "type start error-control tag group"
//                               as QueryServiceConfigA reports them
//   test_service remove NAME    delete it
//   test_service running EXE    print "yes" or "no": whether a process of
//                               that file name runs
//   test_service launch PROGRAM ARG...
//                               start PROGRAM with the arguments and leave
//                               it running
//   test_service run NAME       the service itself, as the manager starts it
//
// Exit status 0 when the step was done.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <windows.h>
#include <tlhelp32.h>

namespace {

SERVICE_STATUS_HANDLE status_handle = nullptr;
HANDLE stop_event = nullptr;
char service_name[256] = {};

void Report(DWORD state) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  status.dwWaitHint = 1000;
  SetServiceStatus(status_handle, &status);
}

DWORD WINAPI Control(DWORD control, DWORD, void*, void*) {
  if (control == SERVICE_CONTROL_STOP) {
    Report(SERVICE_STOP_PENDING);
    SetEvent(stop_event);
  }
  return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, char**) {
  status_handle = RegisterServiceCtrlHandlerExA(service_name, Control, nullptr);
  if (status_handle == nullptr) return;
  stop_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  Report(SERVICE_RUNNING);
  // Ends by itself after a while, so that no test leaves it running.
  WaitForSingleObject(stop_event, 120000);
  Report(SERVICE_STOPPED);
}

int Fail(const char* what) {
  std::printf("%s failed: %lu\n", what, GetLastError());
  return 1;
}

// The manager and the named service, closed on return.
struct Opened {
  SC_HANDLE manager = nullptr;
  SC_HANDLE service = nullptr;
  ~Opened() {
    if (service != nullptr) CloseServiceHandle(service);
    if (manager != nullptr) CloseServiceHandle(manager);
  }
};

bool Open(const char* name, Opened* opened) {
  opened->manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (opened->manager == nullptr) return false;
  opened->service = OpenServiceA(opened->manager, name, SERVICE_ALL_ACCESS);
  return opened->service != nullptr;
}

int Install(const char* name) {
  char path[MAX_PATH];
  if (GetModuleFileNameA(nullptr, path, sizeof path) == 0) return Fail("GetModuleFileNameA");
  const std::string command = std::string("\"") + path + "\" run " + name;
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return Fail("OpenSCManagerA");
  SC_HANDLE service = CreateServiceA(manager, name, name, SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                     SERVICE_ERROR_NORMAL, command.c_str(), nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
  const DWORD error = GetLastError();
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  if (service == nullptr && error != ERROR_SERVICE_EXISTS) {
    std::printf("CreateServiceA failed: %lu\n", error);
    return 1;
  }
  return 0;
}

int Start(const char* name) {
  Opened opened;
  if (!Open(name, &opened)) return Fail("OpenServiceA");
  if (!StartServiceA(opened.service, 0, nullptr) &&
      GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
    return Fail("StartServiceA");
  }
  for (int i = 0; i < 200; ++i) {
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(opened.service, &status)) return Fail("QueryServiceStatus");
    if (status.dwCurrentState == SERVICE_RUNNING) return 0;
    Sleep(100);
  }
  std::printf("the service did not start\n");
  return 1;
}

int State(const char* name) {
  Opened opened;
  if (!Open(name, &opened)) return Fail("OpenServiceA");
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(opened.service, &status)) return Fail("QueryServiceStatus");
  std::printf("%lu\n", status.dwCurrentState);
  return 0;
}

int Config(const char* name) {
  Opened opened;
  if (!Open(name, &opened)) return Fail("OpenServiceA");
  DWORD needed = 0;
  QueryServiceConfigA(opened.service, nullptr, 0, &needed);
  // Aligned for the record's pointers.
  std::vector<std::uint64_t> buffer(needed / sizeof(std::uint64_t) + 1);
  auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
  if (!QueryServiceConfigA(opened.service, config, needed, &needed)) {
    return Fail("QueryServiceConfigA");
  }
  std::printf("%lu %lu %lu %lu %s\n", config->dwServiceType, config->dwStartType,
              config->dwErrorControl, config->dwTagId,
              config->lpLoadOrderGroup != nullptr ? config->lpLoadOrderGroup : "");
  return 0;
}

int Remove(const char* name) {
  Opened opened;
  if (!Open(name, &opened)) return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST ? 0 : 1;
  SERVICE_STATUS status{};
  ControlService(opened.service, SERVICE_CONTROL_STOP, &status);
  return DeleteService(opened.service) ? 0 : Fail("DeleteService");
}

int Launch(int argc, char** argv) {
  std::string command = std::string("\"") + argv[2] + "\"";
  for (int i = 3; i < argc; ++i) command += std::string(" \"") + argv[i] + "\"";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS,
                      nullptr, nullptr, &startup, &started)) {
    return Fail("CreateProcessA");
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return 0;
}

int Running(const char* exe) {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return Fail("CreateToolhelp32Snapshot");
  PROCESSENTRY32 entry{};
  entry.dwSize = sizeof entry;
  bool found = false;
  for (BOOL more = Process32First(snapshot, &entry); more && !found;
       more = Process32Next(snapshot, &entry)) {
    // Not this tool itself, when it is asked about its own name.
    found = lstrcmpiA(entry.szExeFile, exe) == 0 && entry.th32ProcessID != GetCurrentProcessId();
  }
  CloseHandle(snapshot);
  std::printf(found ? "yes\n" : "no\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::string(argv[1]) == "launch") return Launch(argc, argv);
  if (argc != 3) {
    std::printf("usage: test_service install|start|state|config|remove|run NAME, running EXE, "
                "or launch PROGRAM ARG...\n");
    return 2;
  }
  const std::string step = argv[1];
  const char* name = argv[2];
  if (step == "install") return Install(name);
  if (step == "start") return Start(name);
  if (step == "state") return State(name);
  if (step == "config") return Config(name);
  if (step == "remove") return Remove(name);
  if (step == "running") return Running(name);
  if (step == "run") {
    std::strncpy(service_name, name, sizeof service_name - 1);
    SERVICE_TABLE_ENTRYA table[] = {{service_name, ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(table) ? 0 : Fail("StartServiceCtrlDispatcherA");
  }
  std::printf("unknown step %s\n", step.c_str());
  return 2;
}
