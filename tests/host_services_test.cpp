// The simulated machine's service manager over its registry, services that
// stop at once, later or never, and the virtual clock that Sleep moves.
#include <filesystem>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/services.h"
#include "platform/host/simulation.h"
#include "tests/support/default_machine.h"
#include "tests/support/test_machine.h"

namespace ovsetup::testing {
namespace {

using namespace platform;
using namespace std::string_literals;
namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kServicesKey = "SYSTEM\\CurrentControlSet\\Services\\";

// The default machine with a manager handle open.
struct ServiceMachine {
  // The machine is taken by value and moved into the recording platform before the body runs, so
  // the manager is opened against that machine. Full access lets tests create, open and delete
  // services. A failed open is only an EXPECT, so the test goes on with manager still 0.
  explicit ServiceMachine(host::Machine machine = DefaultMachine()) : p(std::move(machine)) {
    EXPECT_EQ(svc().OpenSCManagerA(kScManagerAllAccess, &manager), kErrorSuccess);
  }
  Services& svc() { return p.os().Svc(); }
  // Non-const nlohmann operator[] creates the "services" object and the named entry if they are
  // absent. Tests assign through this reference to give a service a running state and stop mode.
  json& state(const std::string& name) { return p.machine().document["services"][name]; }

  // Opens through the fixture's manager handle. On failure the name is streamed into the failed
  // expectation and 0 is returned, so later calls on the handle fail visibly.
  ScHandle Open(std::string_view name, std::uint32_t access = kServiceAllAccess) {
    ScHandle service = 0;
    EXPECT_EQ(svc().OpenServiceA(manager, name, access, &service), kErrorSuccess) << name;
    return service;
  }
  // Uses the two-step probe. A null buffer of size 0 must fail with insufficient buffer and report
  // the byte count. The second call passes exactly that count.
  ServiceConfig Config(ScHandle service) {
    std::uint32_t needed = 0;
    EXPECT_EQ(svc().QueryServiceConfigA(service, nullptr, 0, &needed), kErrorInsufficientBuffer);
    ServiceConfig config;
    EXPECT_EQ(svc().QueryServiceConfigA(service, &config, needed, &needed), kErrorSuccess);
    return config;
  }
  ServiceStatus Status(ScHandle service) {
    ServiceStatus status;
    EXPECT_EQ(svc().QueryServiceStatus(service, &status), kErrorSuccess);
    return status;
  }
  // A value of the service's key, read through the registry.
  WinError Read(const std::string& service, std::string_view value, std::uint32_t* type,
                std::vector<std::uint8_t>* data) {
    UniqueRegKey key;
    // Opening the key can fail on its own, for example with file-not-found once a service is
    // deleted. That error is returned unchanged, so callers can tell a missing key from a missing
    // value. UniqueRegKey closes the key on every path.
    if (WinError e = OpenKey(p.os().Reg(), kHkeyLocalMachine, kServicesKey + service, kKeyRead,
                             &key)) {
      return e;
    }
    return ReadValue(p.os().Reg(), key.get(), value, type, data);
  }
  // Milliseconds the machine's virtual clock has been moved by Sleep. Tests compare it with the
  // sleeps they made to show that waits cost no real time.
  std::uint64_t Advanced() {
    return host::VirtualClockAdvancedMs(p.machine());
  }

  // Declared before manager, so the platform exists when the constructor body opens the manager.
  RecordingPlatform p;
  ScHandle manager = 0;
};

// Copies every byte, embedded NULs included. Call sites pass "..."s strings, because a plain
// literal converted to string_view would stop at its first NUL.
std::vector<std::uint8_t> Bytes(std::string_view text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

TEST(HostServices, ACreatedServiceIsInTheRegistryAndReadsBackThroughTheProbe) {
  ServiceMachine m;
  std::uint32_t tag = 0;
  ScHandle created = 0;
  // Besides the group and tag, the last three strings are the double-NUL dependency list and two
  // empty strings for the account and its password.
  ASSERT_EQ(m.svc().CreateServiceA(m.manager, "ovtdimon", "ovtdimon", kServiceAllAccess,
                                   kServiceKernelDriver, kServiceSystemStart, kServiceErrorNormal,
                                   "system32\\drivers\\ovtdimon.sys", "PNP_TDI", &tag,
                                   "tcpip\0\0"s, "", "", &created),
            kErrorSuccess);
  // Tcpip, Tdx, NetBT and AFD hold 10 to 13 in the group.
  EXPECT_EQ(tag, 14u);

  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  ASSERT_EQ(m.Read("ovtdimon", "ImagePath", &type, &data), kErrorSuccess);
  EXPECT_EQ(type, kRegExpandSz);
  // The stored ImagePath bytes include the terminating NUL.
  EXPECT_EQ(data, Bytes("system32\\drivers\\ovtdimon.sys\0"s));
  ASSERT_EQ(m.Read("ovtdimon", "DependOnService", &type, &data), kErrorSuccess);
  EXPECT_EQ(type, kRegMultiSz);
  EXPECT_EQ(data, Bytes("tcpip\0\0"s));
  ASSERT_EQ(m.Read("ovtdimon", "Tag", &type, &data), kErrorSuccess);
  // Tag is a little-endian DWORD, so 14 is stored as {14, 0, 0, 0}.
  EXPECT_EQ(data, (std::vector<std::uint8_t>{14, 0, 0, 0}));
  // A driver runs under no account.
  EXPECT_EQ(m.Read("ovtdimon", "ObjectName", &type, &data), kErrorFileNotFound);

  // The probe: too small a buffer, by one byte too, answers the size.
  std::uint32_t needed = 0;
  EXPECT_EQ(m.svc().QueryServiceConfigA(created, nullptr, 0, &needed), kErrorInsufficientBuffer);
  ServiceConfig config;
  std::uint32_t again = 0;
  // needed - 1 also fails, and again is set to the same needed. This shows the reported size is
  // exact and not padded.
  EXPECT_EQ(m.svc().QueryServiceConfigA(created, &config, needed - 1, &again),
            kErrorInsufficientBuffer);
  EXPECT_EQ(again, needed);
  ASSERT_EQ(m.svc().QueryServiceConfigA(created, &config, needed, &again), kErrorSuccess);
  // The size the probe reported equals the size computed from the filled struct.
  EXPECT_EQ(needed, QueryServiceConfigBytes(config));
  EXPECT_EQ(config.dwServiceType, kServiceKernelDriver);
  EXPECT_EQ(config.dwStartType, kServiceSystemStart);
  EXPECT_EQ(config.dwErrorControl, kServiceErrorNormal);
  EXPECT_EQ(config.lpBinaryPathName, "system32\\drivers\\ovtdimon.sys");
  EXPECT_EQ(config.lpLoadOrderGroup, "PNP_TDI");
  EXPECT_EQ(config.dwTagId, 14u);
  EXPECT_EQ(config.lpDependencies, "tcpip\0\0"s);
  EXPECT_EQ(config.lpDisplayName, "ovtdimon");

  // Only the dependencies and the start change; groups go to DependOnGroup.
  ASSERT_EQ(m.svc().ChangeServiceConfigA(created, kServiceNoChange, kServiceAutoStart,
                                         kServiceNoChange, std::nullopt, std::nullopt, nullptr,
                                         "Tcpip\0+PNP_TDI\0\0"s, std::nullopt, std::nullopt,
                                         std::nullopt),
            kErrorSuccess);
  // An entry prefixed with '+' names a group. "+PNP_TDI" is stored in DependOnGroup without the
  // plus, while lpDependencies reads the whole list back as it was given.
  ASSERT_EQ(m.Read("ovtdimon", "DependOnGroup", &type, &data), kErrorSuccess);
  EXPECT_EQ(data, Bytes("PNP_TDI\0\0"s));
  config = m.Config(created);
  EXPECT_EQ(config.dwStartType, kServiceAutoStart);
  EXPECT_EQ(config.dwServiceType, kServiceKernelDriver);
  EXPECT_EQ(config.lpBinaryPathName, "system32\\drivers\\ovtdimon.sys");
  EXPECT_EQ(config.dwTagId, 14u);
  EXPECT_EQ(config.lpDependencies, "Tcpip\0+PNP_TDI\0\0"s);
  // An empty list takes every dependency away.
  ASSERT_EQ(m.svc().ChangeServiceConfigA(created, kServiceNoChange, kServiceNoChange,
                                         kServiceNoChange, std::nullopt, std::nullopt, nullptr,
                                         ""s, std::nullopt, std::nullopt, std::nullopt),
            kErrorSuccess);
  // A cleared list reads back as a single NUL, the same form a key with no dependency values
  // gives.
  EXPECT_EQ(m.Config(created).lpDependencies, "\0"s);

  // A stopped service's key goes at once; the handle then knows it deleted.
  ASSERT_EQ(m.svc().DeleteService(created), kErrorSuccess);
  // The key is gone right after the delete, because the service was stopped.
  EXPECT_EQ(m.Read("ovtdimon", "Type", &type, &data), kErrorFileNotFound);
  EXPECT_EQ(m.svc().DeleteService(created), kErrorServiceMarkedForDelete);
  // The deleted service's handle still answers status queries.
  EXPECT_EQ(m.Status(created).dwCurrentState, kServiceStopped);
  ScHandle none = 0;
  EXPECT_EQ(m.svc().OpenServiceA(m.manager, "ovtdimon", kServiceAllAccess, &none),
            kErrorServiceDoesNotExist);
  // Closing the handle of a deleted service still succeeds.
  EXPECT_EQ(m.svc().CloseServiceHandle(created), kErrorSuccess);
}

TEST(HostServices, AKeyWrittenToTheRegistryIsAServiceOnceItHasAType) {
  ServiceMachine m;
  Registry& reg = m.p.os().Reg();
  UniqueRegKey key;
  // The key is created with no values at all.
  ASSERT_EQ(CreateKey(reg, kHkeyLocalMachine, kServicesKey + "Written"s, kKeyAllAccess, &key),
            kErrorSuccess);
  ScHandle service = 0;
  // A key without a Type value is not a service.
  EXPECT_EQ(m.svc().OpenServiceA(m.manager, "Written", kServiceAllAccess, &service),
            kErrorServiceDoesNotExist);
  // WinSock2 also answers does-not-exist on the default machine.
  EXPECT_EQ(m.svc().OpenServiceA(m.manager, "WinSock2", kServiceAllAccess, &service),
            kErrorServiceDoesNotExist);
  // Writing Type is what turns the bare key into a service.
  ASSERT_EQ(WriteDwordValue(reg, key.get(), "Type", kServiceWin32OwnProcess), kErrorSuccess);
  // Names compare without case; missing values read as 0 and empty.
  service = m.Open("WRITTEN");
  const ServiceConfig config = m.Config(service);
  EXPECT_EQ(config.dwServiceType, kServiceWin32OwnProcess);
  EXPECT_EQ(config.dwStartType, 0u);
  EXPECT_EQ(config.lpBinaryPathName, "");
  EXPECT_EQ(config.lpDependencies, "\0"s);
  // The display name falls back to the key's own spelling, "Written", not the "WRITTEN" the handle
  // was opened with.
  EXPECT_EQ(config.lpDisplayName, "Written");
  EXPECT_EQ(m.Status(service).dwCurrentState, kServiceStopped);
}

TEST(HostServices, ATagIsTheLowestAboveEveryTagOfItsGroup) {
  host::Machine machine = DefaultMachine();
  // The registry tree is edited before ServiceMachine is built, so these services exist from the
  // first call.
  auto& services = machine.registry["HKEY_LOCAL_MACHINE"]
                       .subkeys["SYSTEM"]
                       .subkeys["CurrentControlSet"]
                       .subkeys["Services"];
  // Tag is written as a single low byte with three zero bytes, so only tags below 256 can be set
  // this way.
  auto add = [&](const char* name, const char* group, std::uint32_t tag) {
    auto& key = services.subkeys[name];
    key.values["Type"] = {kRegDword, {1, 0, 0, 0}};
    key.values["Group"] = {kRegSz, Bytes(group + "\0"s)};
    key.values["Tag"] = {kRegDword, {static_cast<std::uint8_t>(tag), 0, 0, 0}};
  };
  add("Five", "Gapped", 5);
  // "Gapped" and "gapped" are one group, because group names compare without case. Its tags are 2
  // and 5, so the next tag is 6, not the free 3.
  add("Two", "gapped", 2);
  add("Other", "Elsewhere", 40);
  ServiceMachine m(std::move(machine));
  struct Case {
    const char* group;
    std::uint32_t tag;
  } cases[] = {{"GAPPED", 6}, {"Empty group", 1}, {"Elsewhere", 41}, {"PNP_TDI", 14}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group);
    std::uint32_t tag = 0;
    ScHandle service = 0;
    // Names must be unique, so each case creates Tagged0, Tagged1 and so on.
    const std::string name = "Tagged" + std::to_string(n++);
    ASSERT_EQ(m.svc().CreateServiceA(m.manager, name, "", kServiceAllAccess, kServiceKernelDriver,
                                     kServiceBootStart, kServiceErrorNormal, "x.sys", c.group,
                                     &tag, "", "", "", &service),
              kErrorSuccess);
    EXPECT_EQ(tag, c.tag);
    EXPECT_EQ(m.Config(service).dwTagId, c.tag);
  }
  // A tag asked for outside any group is a bad parameter.
  std::uint32_t tag = 0;
  ScHandle service = 0;
  // Passing a tag pointer with an empty group is the refused combination.
  EXPECT_EQ(m.svc().CreateServiceA(m.manager, "NoGroup", "", kServiceAllAccess,
                                   kServiceKernelDriver, kServiceBootStart, kServiceErrorNormal,
                                   "x.sys", "", &tag, "", "", "", &service),
            kErrorInvalidParameter);
}

TEST(HostServices, CreateRefusesWhatWindowsRefuses) {
  ServiceMachine m;
  struct Case {
    const char* what;
    std::string name, display;
    std::uint32_t type, start;
    const char* path;
    WinError error;
  } cases[] = {
      {"a name taken, in another case", "TCPIP", "", kServiceKernelDriver, 1, "x.sys",
       kErrorServiceExists},
      {"a display name taken", "New1", "TCP/IP Protocol Driver", kServiceKernelDriver, 1, "x.sys",
       kErrorDuplicateServiceName},
      {"a display name that is another's name", "New2", "netbt", kServiceKernelDriver, 1, "x.sys",
       kErrorDuplicateServiceName},
      {"an unknown type", "New3", "", 0x3, 1, "x.sys", kErrorInvalidParameter},
      {"system start for a program", "New4", "", kServiceWin32OwnProcess, 1, "x.exe",
       kErrorInvalidParameter},
      {"a start type past disabled", "New5", "", kServiceWin32OwnProcess, 5, "x.exe",
       kErrorInvalidParameter},
      {"no binary", "New6", "", kServiceWin32OwnProcess, 3, "", kErrorInvalidParameter},
      {"an empty name", "", "", kServiceWin32OwnProcess, 3, "x.exe", kErrorInvalidName},
      {"a backslash in the name", "a\\b", "", kServiceWin32OwnProcess, 3, "x.exe",
       kErrorInvalidName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Reset on every case, so a value left by an earlier case cannot hide a handle written by a
    // refused call.
    ScHandle service = 0;
    // No tag pointer is passed and the group is empty, so tag rules play no part in these
    // refusals.
    EXPECT_EQ(m.svc().CreateServiceA(m.manager, c.name, c.display, kServiceAllAccess, c.type,
                                     c.start, kServiceErrorNormal, c.path, "", nullptr, "", "",
                                     "", &service),
              c.error);
    EXPECT_EQ(service, 0u);
  }
  // A program service without an account runs as LocalSystem.
  ScHandle service = 0;
  ASSERT_EQ(m.svc().CreateServiceA(m.manager, "Prog", "", kServiceAllAccess,
                                   kServiceWin32OwnProcess, kServiceDemandStart,
                                   kServiceErrorNormal, "C:\\p.exe", "", nullptr, "", "", "",
                                   &service),
            kErrorSuccess);
  // No account was given, so the config reports LocalSystem.
  EXPECT_EQ(m.Config(service).lpServiceStartName, "LocalSystem");

  ScHandle connect_only = 0;
  // A connect-only manager can open but not create, so the create is refused with access denied.
  ASSERT_EQ(m.svc().OpenSCManagerA(kScManagerConnect, &connect_only), kErrorSuccess);
  EXPECT_EQ(m.svc().CreateServiceA(connect_only, "Prog2", "", kServiceAllAccess,
                                   kServiceWin32OwnProcess, kServiceDemandStart,
                                   kServiceErrorNormal, "C:\\p.exe", "", nullptr, "", "", "",
                                   &service),
            kErrorAccessDenied);
}

TEST(HostServices, HandlesAreCheckedForTheirKindAndAccessAndForgottenOnReset) {
  ServiceMachine m;
  // Two handles to the same service, each with a single right. Each call checks the right it needs
  // against its own handle.
  const ScHandle status_only = m.Open("ovsvc", kServiceQueryStatus);
  const ScHandle config_only = m.Open("ovsvc", kServiceQueryConfig);
  ServiceStatus status;
  ServiceConfig config;
  std::uint32_t needed = 0;
  EXPECT_EQ(m.svc().QueryServiceStatus(config_only, &status), kErrorAccessDenied);
  EXPECT_EQ(m.svc().QueryServiceConfigA(status_only, nullptr, 0, &needed), kErrorAccessDenied);
  EXPECT_EQ(m.svc().ControlService(status_only, kServiceControlStop, &status),
            kErrorAccessDenied);
  EXPECT_EQ(m.svc().DeleteService(status_only), kErrorAccessDenied);
  EXPECT_EQ(m.svc().QueryServiceStatus(status_only, &status), kErrorSuccess);
  // A manager is no service and a service no manager.
  EXPECT_EQ(m.svc().QueryServiceStatus(m.manager, &status), kErrorInvalidHandle);
  ScHandle service = 0;
  EXPECT_EQ(m.svc().OpenServiceA(status_only, "ovsvc", kServiceAllAccess, &service),
            kErrorInvalidHandle);
  EXPECT_EQ(m.svc().OpenServiceA(m.manager, "nothing", kServiceAllAccess, &service),
            kErrorServiceDoesNotExist);

  std::string error;
  // Ending a call forgets every handle, the manager included. Closing them afterwards also answers
  // invalid handle.
  EXPECT_TRUE(m.p.os().BeginCall(&error));
  EXPECT_TRUE(m.p.os().EndCall(&error));
  for (ScHandle gone : {m.manager, status_only, config_only}) {
    EXPECT_EQ(m.svc().QueryServiceStatus(gone, &status), kErrorInvalidHandle);
    EXPECT_EQ(m.svc().CloseServiceHandle(gone), kErrorInvalidHandle);
  }
  // Even with an ample buffer, the handle check comes first.
  EXPECT_EQ(m.svc().QueryServiceConfigA(config_only, &config, 4096, &needed),
            kErrorInvalidHandle);
}

TEST(HostServices, WindowsNineXHasNoServiceManager) {
  // The machine built here has no service manager, so the open answers call-not-implemented.
  RecordingPlatform p(MakeMachine(1, 4, 10));
  ScHandle manager = 0;
  EXPECT_EQ(p.os().Svc().OpenSCManagerA(kScManagerAllAccess, &manager), kErrorCallNotImplemented);
}

TEST(HostServices, AServiceThatStopsLaterIsWaitedForInVirtualTime) {
  ServiceMachine m;
  const ScHandle service = m.Open("ovsvc");
  ServiceStatus status;
  // In the default machine, ovsvc stops later. The first stop is accepted with a 1000 ms wait
  // hint, and stop is no longer among the accepted controls.
  ASSERT_EQ(m.svc().ControlService(service, kServiceControlStop, &status), kErrorSuccess);
  EXPECT_EQ(status.dwCurrentState, kServiceStopPending);
  EXPECT_EQ(status.dwWaitHint, 1000u);
  EXPECT_EQ(status.dwControlsAccepted & kServiceAcceptStop, 0u);
  // A second stop is refused while it stops, with its status.
  status = {};
  // status was cleared, so the pending state seen afterwards must have been filled in by the
  // refused call.
  EXPECT_EQ(m.svc().ControlService(service, kServiceControlStop, &status),
            kErrorServiceCannotAcceptCtrl);
  EXPECT_EQ(status.dwCurrentState, kServiceStopPending);

  // The wait the service asks for, hint by hint: three seconds of virtual
  // time, however long the loop takes.
  int sleeps = 0;
  // The loop is capped at 10 passes so a service that never stops cannot hang the test. Each pass
  // sleeps one wait hint of virtual time.
  while (m.Status(service).dwCurrentState != kServiceStopped && sleeps < 10) {
    m.p.os().Time().Sleep(status.dwWaitHint);
    ++sleeps;
  }
  EXPECT_EQ(m.Status(service).dwCurrentState, kServiceStopped);
  // With a 3000 ms stop and 1000 ms hints, three sleeps reach it, so Advanced reads 3000.
  EXPECT_LE(sleeps, 3);
  EXPECT_EQ(m.Advanced(), 1000u * sleeps);
  // The stopped service's entry loses its "process" member.
  EXPECT_FALSE(m.state("ovsvc").contains("process"));
  // Stopping a stopped service answers not-active and still fills in the status.
  EXPECT_EQ(m.svc().ControlService(service, kServiceControlStop, &status),
            kErrorServiceNotActive);
  EXPECT_EQ(status.dwCurrentState, kServiceStopped);
}

TEST(HostServices, EachStopModeAnswersAsItsServiceWould) {
  ServiceMachine m;
  // Entries placed straight into the machine document under "services" set each service's running
  // state and stop mode.
  m.state("Quick") = {{"state", 4}, {"stop", "at_once"}};
  m.state("Stuck") = {{"state", 4}, {"stop", "never"}, {"wait_hint", 500}};
  Registry& reg = m.p.os().Reg();
  // Each entry also needs a key with a Type value, or the name would not open as a service.
  for (const char* name : {"Quick", "Stuck"}) {
    UniqueRegKey key;
    ASSERT_EQ(CreateKey(reg, kHkeyLocalMachine, kServicesKey + std::string(name), kKeyAllAccess,
                        &key),
              kErrorSuccess);
    ASSERT_EQ(WriteDwordValue(reg, key.get(), "Type", kServiceWin32OwnProcess), kErrorSuccess);
  }
  ServiceStatus status;

  // Stops at once.
  ASSERT_EQ(m.svc().ControlService(m.Open("quick"), kServiceControlStop, &status), kErrorSuccess);
  EXPECT_EQ(status.dwCurrentState, kServiceStopped);
  EXPECT_EQ(status.dwServiceType, kServiceWin32OwnProcess);

  // Never stops, however long one waits.
  const ScHandle stuck = m.Open("Stuck");
  ASSERT_EQ(m.svc().ControlService(stuck, kServiceControlStop, &status), kErrorSuccess);
  // Ten minutes of virtual time pass, yet a "never" service stays pending and keeps its own 500 ms
  // hint.
  m.p.os().Time().Sleep(600'000);
  EXPECT_EQ(m.Status(stuck).dwCurrentState, kServiceStopPending);
  EXPECT_EQ(m.Status(stuck).dwWaitHint, 500u);
  EXPECT_EQ(m.svc().ControlService(stuck, kServiceControlStop, &status),
            kErrorServiceCannotAcceptCtrl);

  // A running driver that takes no stop: invalid control, still running.
  const ScHandle tcpip = m.Open("Tcpip");
  // Tcpip runs but does not accept stop. The control is refused and the status still shows
  // running.
  EXPECT_EQ(m.svc().ControlService(tcpip, kServiceControlStop, &status),
            kErrorInvalidServiceControl);
  EXPECT_EQ(status.dwCurrentState, kServiceRunning);
  EXPECT_EQ(status.dwControlsAccepted & kServiceAcceptStop, 0u);
  EXPECT_EQ(m.svc().ControlService(tcpip, kServiceControlInterrogate, &status), kErrorSuccess);
  EXPECT_EQ(status.dwCurrentState, kServiceRunning);
  // An unknown control code is refused as an invalid control.
  EXPECT_EQ(m.svc().ControlService(tcpip, 77, &status), kErrorInvalidServiceControl);

  // A service that was never named in "services" is stopped.
  ScHandle prog = 0;
  // A freshly created service has no entry under "services", so it reads as not running. Both stop
  // and interrogate answer not-active.
  ASSERT_EQ(m.svc().CreateServiceA(m.manager, "Idle", "", kServiceAllAccess,
                                   kServiceWin32OwnProcess, kServiceDemandStart,
                                   kServiceErrorNormal, "C:\\idle.exe", "", nullptr, "", "", "",
                                   &prog),
            kErrorSuccess);
  EXPECT_EQ(m.svc().ControlService(prog, kServiceControlStop, &status), kErrorServiceNotActive);
  EXPECT_EQ(m.svc().ControlService(prog, kServiceControlInterrogate, &status),
            kErrorServiceNotActive);
}

TEST(HostServices, AStopIsRefusedWhileARunningServiceDependsOnIt) {
  ServiceMachine m;
  ScHandle dependent = 0;
  // The dependency is written in upper case, so matching against ovsvc is case-free.
  ASSERT_EQ(m.svc().CreateServiceA(m.manager, "Helper", "", kServiceAllAccess,
                                   kServiceWin32OwnProcess, kServiceAutoStart,
                                   kServiceErrorNormal, "C:\\h.exe", "", nullptr, "OVSVC\0\0"s,
                                   "", "", &dependent),
            kErrorSuccess);
  m.state("Helper") = {{"state", 4}};
  ServiceStatus status;
  const ScHandle ovsvc = m.Open("ovsvc");
  EXPECT_EQ(m.svc().ControlService(ovsvc, kServiceControlStop, &status),
            kErrorDependentServicesRunning);
  // Once Helper's stop is accepted, ovsvc's stop goes through.
  ASSERT_EQ(m.svc().ControlService(dependent, kServiceControlStop, &status), kErrorSuccess);
  EXPECT_EQ(m.svc().ControlService(ovsvc, kServiceControlStop, &status), kErrorSuccess);
}

TEST(HostServices, ARunningServiceDeletedIsMarkedAndGoesWhenItStops) {
  ServiceMachine m;
  const ScHandle service = m.Open("ovsvc");
  // ovsvc is running, so the delete only marks it.
  ASSERT_EQ(m.svc().DeleteService(service), kErrorSuccess);
  std::uint32_t type = 0;
  std::vector<std::uint8_t> data;
  // The mark is a DeleteFlag DWORD of 1 in the service's key.
  ASSERT_EQ(m.Read("ovsvc", "DeleteFlag", &type, &data), kErrorSuccess);
  EXPECT_EQ(data, (std::vector<std::uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(m.svc().DeleteService(service), kErrorServiceMarkedForDelete);
  // A marked service refuses config changes, and its name cannot be created again.
  EXPECT_EQ(m.svc().ChangeServiceConfigA(service, kServiceNoChange, kServiceDisabled,
                                         kServiceNoChange, std::nullopt, std::nullopt, nullptr,
                                         std::nullopt, std::nullopt, std::nullopt, std::nullopt),
            kErrorServiceMarkedForDelete);
  ScHandle again = 0;
  EXPECT_EQ(m.svc().CreateServiceA(m.manager, "ovsvc", "", kServiceAllAccess,
                                   kServiceWin32OwnProcess, kServiceAutoStart,
                                   kServiceErrorNormal, "C:\\o.exe", "", nullptr, "", "", "",
                                   &again),
            kErrorServiceMarkedForDelete);
  // Still there, still running, until it stops.
  EXPECT_EQ(m.Config(service).lpDisplayName, "Orvalis Client Service");
  ServiceStatus status;
  ASSERT_EQ(m.svc().ControlService(service, kServiceControlStop, &status), kErrorSuccess);
  // Halfway through the 3000 ms stop, the key is still there.
  m.p.os().Time().Sleep(1500);
  EXPECT_EQ(m.Read("ovsvc", "Type", &type, &data), kErrorSuccess);
  m.p.os().Time().Sleep(1500);
  // After 3000 ms in total the service has stopped, and its key and its "services" entry are both
  // gone.
  EXPECT_EQ(m.Status(service).dwCurrentState, kServiceStopped);
  EXPECT_EQ(m.Read("ovsvc", "Type", &type, &data), kErrorFileNotFound);
  EXPECT_FALSE(m.p.machine().document["services"].contains("ovsvc"));
  EXPECT_EQ(m.svc().OpenServiceA(m.manager, "ovsvc", kServiceAllAccess, &again),
            kErrorServiceDoesNotExist);
}

TEST(HostServices, MalformedRunningStatesReadAsStopped) {
  // Each shape breaks the services document in a different way. Every one of them must read as
  // stopped, not as a fault.
  const json shapes[] = {
      json::array({1, 2}),
      {{"ovsvc", "running"}},
      {{"ovsvc", {{"state", "4"}, {"stop", 3}}}},
      {{"ovsvc", {{"state", 99}}}},
      {{"ovsvc", {{"state", -4}}}},
  };
  for (const json& shape : shapes) {
    SCOPED_TRACE(shape.dump());
    host::Machine machine = DefaultMachine();
    machine.document["services"] = shape;
    // A clock that is not an object reads as not yet advanced.
    machine.document["clock"] = "not a clock";
    ServiceMachine m(std::move(machine));
    const ScHandle service = m.Open("ovsvc");
    EXPECT_EQ(m.Status(service).dwCurrentState, kServiceStopped);
    ServiceStatus status;
    EXPECT_EQ(m.svc().ControlService(service, kServiceControlStop, &status),
              kErrorServiceNotActive);
    EXPECT_EQ(m.Advanced(), 0u);
    m.p.os().Time().Sleep(10);
    // Sleep still moves such a clock from 0 to 10.
    EXPECT_EQ(m.Advanced(), 10u);
  }
}

TEST(HostClock, SleepMovesTheVirtualClockAndTheTickCountWithoutWaiting) {
  RecordingPlatform p(DefaultMachine());
  Clock& clock = p.os().Time();
  const FileTime before = clock.Now();
  const std::uint32_t ticks_before = clock.GetTickCount();
  // Sleep returns at once; it only moves the virtual clock.
  clock.Sleep(3'600'000);  // an hour
  clock.Sleep(1);
  const FileTime after = clock.Now();
  // FileTime counts 100 ns units, so 3600001 ms is 3600001 × 10000 units. The check is at least,
  // not equal.
  EXPECT_GE(after - before, 3'600'001ull * 10'000);
  // The difference is taken as uint32, so a tick count that wraps still gives the right gap.
  EXPECT_GE(static_cast<std::uint32_t>(clock.GetTickCount() - ticks_before), 3'600'001u);
  // The document records exactly the sum of the two sleeps.
  EXPECT_EQ(p.machine().document["clock"]["advanced_ms"], 3'600'001u);

  // A clock far ahead still gives a date.
  p.machine().document["clock"]["advanced_ms"] = 0xFFFFFFFFFFFFFFFFull;
  SystemTime date;
  EXPECT_TRUE(FileTimeToSystemTime(clock.Now(), &date));
  clock.Sleep(0xFFFFFFFFu);
  EXPECT_TRUE(FileTimeToSystemTime(clock.Now(), &date));
}

// The running states and the clock live in the machine file, from one call
// to the next.
TEST(HostServices, AStopBegunInOneCallEndsInALaterOne) {
  // The process id in the folder name keeps test runs apart.
  const fs::path folder = fs::temp_directory_path() /
                          ("ovsetup-services-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  const fs::path file = folder / "machine.json";
  std::string error;
  ASSERT_TRUE(host::SaveMachineFile(file, DefaultMachine(), &error)) << error;

  // Each call builds a new HostPlatform over the same file, between BeginCall and EndCall. Handles
  // are forgotten at the end of a call, so they are opened anew each time. An ASSERT failing
  // inside the lambda returns only from the lambda.
  auto call = [&](auto&& body) {
    host::HostPlatform os(file, host::HostPorts{});
    ASSERT_TRUE(os.BeginCall(&error)) << error;
    Services& svc = os.Svc();
    ScHandle manager = 0, service = 0;
    ASSERT_EQ(svc.OpenSCManagerA(kScManagerAllAccess, &manager), kErrorSuccess);
    ASSERT_EQ(svc.OpenServiceA(manager, "ovsvc", kServiceAllAccess, &service), kErrorSuccess);
    body(os, service);
    ASSERT_TRUE(os.EndCall(&error)) << error;
  };
  // The first call starts the stop and sleeps 1000 of its 3000 ms.
  call([](host::HostPlatform& os, ScHandle service) {
    ServiceStatus status;
    ASSERT_EQ(os.Svc().ControlService(service, kServiceControlStop, &status), kErrorSuccess);
    os.Time().Sleep(1000);
  });
  host::Machine saved;
  ASSERT_TRUE(host::LoadMachineFile(file, &saved, &error)) << error;
  // The saved file holds the pending state, the time the stop is due and a clock at 1000.
  EXPECT_EQ(saved.document["services"]["ovsvc"]["state"], kServiceStopPending);
  EXPECT_TRUE(saved.document["services"]["ovsvc"].contains("stop_at_ms"));
  EXPECT_EQ(host::VirtualClockAdvancedMs(saved), 1000u);

  call([](host::HostPlatform& os, ScHandle service) {
    ServiceStatus status;
    ASSERT_EQ(os.Svc().QueryServiceStatus(service, &status), kErrorSuccess);
    EXPECT_EQ(status.dwCurrentState, kServiceStopPending);
    // 1000 + 2000 reaches the due time, so the second call sees the service stopped.
    os.Time().Sleep(2000);
    ASSERT_EQ(os.Svc().QueryServiceStatus(service, &status), kErrorSuccess);
    EXPECT_EQ(status.dwCurrentState, kServiceStopped);
  });
  ASSERT_TRUE(host::LoadMachineFile(file, &saved, &error)) << error;
  EXPECT_EQ(saved.document["services"]["ovsvc"]["state"], kServiceStopped);
  EXPECT_EQ(host::VirtualClockAdvancedMs(saved), 3000u);
  // Only reached when no ASSERT has failed, so a failed run leaves the folder behind.
  fs::remove_all(folder);
}

}  // namespace
}  // namespace ovsetup::testing
