// The TDI and NDIS driver registration on simulated Windows 10, NT 4.0 and
// Windows 98 machines, and the group order list edit it rests on.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/driver_exports.h"
#include "drivers/driver_platform.h"
#include "drivers/group_order_list.h"
#include "drivers/ndis_driver.h"
#include "drivers/tdi_driver.h"
#include "installer/uWise.h"
#include "tests/support/default_machine.h"
#include "tests/support/forwarding_platform.h"
#include "tests/support/record_builder.h"
#include "tests/support/test_machine.h"

namespace ovsetup::testing {
namespace {

using namespace platform;
using namespace drivers;
using Bytes = std::vector<std::uint8_t>;

// Paths under HKEY_LOCAL_MACHINE; every registry helper below opens from kHkeyLocalMachine.
constexpr const char* kServices = "SYSTEM\\CurrentControlSet\\Services";
constexpr const char* kOvtdimon = "SYSTEM\\CurrentControlSet\\Services\\ovtdimon";
constexpr const char* kNetBT = "SYSTEM\\CurrentControlSet\\Services\\NetBT";

// Little-endian words: a group order list written out by hand.
Bytes Words(std::initializer_list<std::uint32_t> words) {
  // Each word becomes four bytes, low byte first: Words({3, 10}) is 03 00 00 00 0A 00 00 00. In a
  // group order list the first word is the count and the rest are tags.
  Bytes out;
  for (std::uint32_t w : words) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(w >> shift));
  }
  return out;
}

// No terminating NUL is added, for values whose stored data must not end in one, such as the NDIS
// Group and StaticVxD strings.
Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// A string value's data with its NUL.
Bytes Sz(std::string_view text) {
  Bytes out = Text(text);
  out.push_back(0);
  return out;
}

// Each name ends in a NUL and one more NUL closes the list: {"a"} gives a\0\0, and {} gives a
// single NUL byte.
Bytes MultiText(std::initializer_list<std::string_view> names) {
  Bytes out;
  for (std::string_view n : names) {
    out.insert(out.end(), n.begin(), n.end());
    out.push_back(0);
  }
  out.push_back(0);
  return out;
}

// Compared whole, so a check fails on a wrong type as well as on wrong bytes.
struct Value {
  std::uint32_t type = 0;
  Bytes data;
  bool operator==(const Value&) const = default;
};

void Put(Platform& os, std::string_view key, std::string_view name, std::uint32_t type,
         const Bytes& data) {
  // An ASSERT in a void helper returns from the helper only. The calling test carries on, with the
  // failure and the key path already recorded.
  UniqueRegKey k;
  ASSERT_EQ(CreateKey(os.Reg(), kHkeyLocalMachine, key, kKeyAllAccess, &k), kErrorSuccess) << key;
  ASSERT_EQ(os.Reg().SetValue(k.get(), name, type, data.data(), static_cast<std::uint32_t>(data.size())),
            kErrorSuccess);
}

void PutDword(Platform& os, std::string_view key, std::string_view name, std::uint32_t value) {
  // The DWORD's data is its four little-endian bytes.
  Put(os, key, name, kRegDword, Words({value}));
}

std::optional<Value> Get(Platform& os, std::string_view key, std::string_view name) {
  // A key that will not open and a value that will not read both give nullopt, so
  // EXPECT_FALSE(Get(...)) shows only that the value cannot be read.
  UniqueRegKey k;
  if (OpenKey(os.Reg(), kHkeyLocalMachine, key, kKeyRead, &k) != kErrorSuccess) return std::nullopt;
  Value v;
  if (ReadValue(os.Reg(), k.get(), name, &v.type, &v.data) != kErrorSuccess) return std::nullopt;
  return v;
}

bool KeyExists(Platform& os, std::string_view key) {
  UniqueRegKey k;
  // A key counts as present when it opens for reading.
  return OpenKey(os.Reg(), kHkeyLocalMachine, key, kKeyRead, &k) == kErrorSuccess;
}

// The value names of a key, in the registry's order.
std::vector<std::string> ValueNames(RecordingPlatform& p, std::string_view key) {
  // Walks the simulated registry directly, taking one path part per backslash. at() throws if any
  // part is missing, so the key must exist.
  const host::RegistryNode* node = &p.machine().registry.at("HKEY_LOCAL_MACHINE");
  std::string_view rest = key;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('\\');
    node = &node->subkeys.at(std::string(rest.substr(0, slash)));
    // With no backslash left, the last part has been taken and rest goes empty, ending the loop.
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
  }
  std::vector<std::string> names;
  // Names come in the order the machine's value container iterates them.
  for (const auto& [name, value] : node->values) names.push_back(name);
  return names;
}

// A driver service as the service manager keeps it.
void PutService(Platform& os, const std::string& name, std::optional<std::uint32_t> tag,
                std::initializer_list<std::string_view> depends_on = {}) {
  // Every service written here is a system-start kernel driver in group PNP_TDI. Tag is written
  // only when given, and DependOnService only when names are given, so NT 4.0 services carry no
  // tag.
  const std::string key = std::string(kServices) + "\\" + name;
  PutDword(os, key, "Type", kServiceKernelDriver);
  PutDword(os, key, "Start", kServiceSystemStart);
  PutDword(os, key, "ErrorControl", kServiceErrorNormal);
  Put(os, key, "ImagePath", kRegExpandSz, Sz("System32\\drivers\\" + name + ".sys"));
  Put(os, key, "Group", kRegSz, Sz("PNP_TDI"));
  if (tag) PutDword(os, key, "Tag", *tag);
  if (depends_on.size() != 0) Put(os, key, "DependOnService", kRegMultiSz, MultiText(depends_on));
}

// A Windows 2000-or-later machine with TCP/IP (tag 10) and a PNP_TDI list.
host::Machine Windows2000Machine(const Bytes& list, std::uint32_t list_type = kRegBinary) {
  // Version 2.5.0, with Tcpip at tag 10, NetBT at tag 12 depending on Tcpip, and the PNP_TDI list
  // stored exactly as given with the given type. The machine is copied out, so each test starts
  // from this state.
  RecordingPlatform setup(MakeMachine(2, 5, 0));
  PutService(setup.os(), "Tcpip", 10);
  PutService(setup.os(), "NetBT", 12, {"Tcpip"});
  Put(setup.os(), std::string(kGroupOrderListKey), "PNP_TDI", list_type, list);
  return setup.machine();
}

host::Machine NT4Machine(std::initializer_list<std::string_view> netbt_depends_on) {
  // Version 4.0 with no tags; an empty dependency list leaves NetBT without a DependOnService
  // value.
  RecordingPlatform setup(MakeMachine(2, 4, 0, "Service Pack 6"));
  PutService(setup.os(), "Tcpip", std::nullopt);
  PutService(setup.os(), "NetBT", std::nullopt, netbt_depends_on);
  return setup.machine();
}

// NT 4.0 with TCP/IP and no NetBT.
host::Machine NT4MachineWithoutNetBT() {
  RecordingPlatform setup(MakeMachine(2, 4, 0));
  PutService(setup.os(), "Tcpip", std::nullopt);
  return setup.machine();
}

host::Machine Windows98Machine() {
  // Platform 1, version 4.10, with the VxD key created by writing its default value. Without this
  // key the NDIS install fails.
  RecordingPlatform setup(MakeMachine(1, 4, 10));
  Put(setup.os(), kVxDKey, "", kRegSz, Sz(""));
  return setup.machine();
}

std::int32_t Call(RecordingPlatform& p, installer::ModuleState& state, RecordBuilder* b,
                  const installer::ExportShape& shape,
                  std::int32_t (*body)(installer::ExportContext&)) {
  // A null builder passes a null record, which is how the uninstall exports are called here.
  return installer::RunExport(p.os(), state, b == nullptr ? nullptr : b->record(), shape, body);
}

// ---------------------------------------------------------------------------

TEST(GroupOrderList, TheNewTagLoadsRightAfterTcpip) {
  // X goes right after the first T, and a list with no T gets T then X at the front. The count
  // word is rewritten from the whole words present: {9, A, T} holds two tags, so it becomes {3, A,
  // T, X}.
  constexpr std::uint32_t A = 7, T = 10, B = 12, X = 14;
  struct Case {
    const char* what;
    Bytes before, after;
  } cases[] = {
      {"inserted after T", Words({3, A, T, B}), Words({4, A, T, X, B})},
      {"moved from the end", Words({4, A, T, B, X}), Words({4, A, T, X, B})},
      {"T and X put first", Words({2, A, B}), Words({4, T, X, A, B})},
      {"empty list", Words({0}), Words({2, T, X})},
      {"first of two Ts", Words({3, T, A, T}), Words({4, T, X, A, T})},
      // The count is not trusted: the words are.
      {"count past the data", Words({9, A, T}), Words({3, A, T, X})},
      {"count short of the data", Words({1, A, T, B}), Words({4, A, T, X, B})},
      {"odd length keeps its tail", Bytes{2, 0, 0, 0, T, 0, 0, 0, B, 0, 0, 0, 0xEE, 0xFF},
       Bytes{3, 0, 0, 0, T, 0, 0, 0, X, 0, 0, 0, B, 0, 0, 0, 0xEE, 0xFF}},
      {"no count at all", Bytes{}, Words({2, T, X})},
      {"a partial count", Bytes{5, 0}, Bytes{2, 0, 0, 0, T, 0, 0, 0, X, 0, 0, 0, 5, 0}},
  };
  // Bytes past the last whole word stay after the tags. With 14 bytes, the tags T and B are read,
  // X goes between them, and 0xEE 0xFF follow. Fewer than four bytes hold no count, so {5, 0} is
  // all tail and T, X come first.
  for (const Case& c : cases) {
    EXPECT_EQ(PlaceTagAfter(c.before, T, X), c.after) << c.what;
  }
}

TEST(GroupOrderList, RemovalTakesOutTheFirstOccurrenceAndKeepsEveryOtherTag) {
  // Only the first X goes, and the count is rewritten from the tags left, so {50, A, X} becomes
  // {1, A}. A list without X comes back unchanged, and a trailing partial word stays at the end.
  constexpr std::uint32_t A = 7, T = 10, B = 12, X = 14;
  struct Case {
    const char* what;
    Bytes before, after;
  } cases[] = {
      {"taken out", Words({4, A, T, X, B}), Words({3, A, T, B})},
      {"only the first", Words({3, X, T, X}), Words({2, T, X})},
      {"not there", Words({2, A, B}), Words({2, A, B})},
      {"count past the data", Words({50, A, X}), Words({1, A})},
      {"count short of the data", Words({1, X, A, B}), Words({2, A, B})},
      {"odd length", Bytes{1, 0, 0, 0, X, 0, 0, 0, 0xAB}, Bytes{0, 0, 0, 0, 0xAB}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RemoveTag(c.before, X), c.after) << c.what;
  }
}

TEST(DependencyList, SplitsAndJoinsAsTheServiceManagerLaysItOut) {
  using namespace std::string_view_literals;
  // Names end at each NUL and the list ends at the first empty name, so a\0\0b\0\0 yields only a.
  // Text without a final NUL still yields its one name.
  EXPECT_EQ(SplitDependencies("Tcpip\0Afd\0\0"sv), (std::vector<std::string>{"Tcpip", "Afd"}));
  EXPECT_EQ(SplitDependencies("\0"sv), std::vector<std::string>{});
  EXPECT_EQ(SplitDependencies(""sv), std::vector<std::string>{});
  EXPECT_EQ(SplitDependencies("Tcpip"sv), std::vector<std::string>{"Tcpip"});  // no end: stops
  EXPECT_EQ(SplitDependencies("a\0\0b\0\0"sv), std::vector<std::string>{"a"});
  // Joining ends each name with a NUL and adds one more; an empty list is a single NUL.
  EXPECT_EQ(JoinDependencies({"Tcpip", "ovtdimon"}), "Tcpip\0ovtdimon\0\0"sv);
  EXPECT_EQ(JoinDependencies({}), "\0"sv);
}

TEST(DriverPlatform, ClassesFromTheVersion) {
  struct Case {
    std::uint32_t id, major, minor;
    DriverPlatform want;
  } cases[] = {
      {1, 4, 10, DriverPlatform::kWindows9x},        {1, 4, 90, DriverPlatform::kWindows9x},
      {2, 4, 0, DriverPlatform::kWindowsNT4},        {2, 4, 1, DriverPlatform::kWindows2000OrLater},
      {2, 5, 0, DriverPlatform::kWindows2000OrLater}, {2, 10, 0, DriverPlatform::kWindows2000OrLater},
      {2, 3, 51, DriverPlatform::kUnsupported},      {0, 3, 10, DriverPlatform::kUnsupported},
      {3, 10, 0, DriverPlatform::kUnsupported},
  };
  // Platform id 1 is Windows 9x at both 4.10 and 4.90. Id 2 is NT 4.0 only at 4.0, 2000 or later
  // from 4.1 up, and unsupported below 4. Ids 0 and 3 are unsupported.
  for (const Case& c : cases) {
    OsVersionInfoEx v;
    v.platform_id = c.id;
    v.major_version = c.major;
    v.minor_version = c.minor;
    EXPECT_EQ(ClassifyDriverPlatform(v), c.want) << c.id << " " << c.major << "." << c.minor;
  }
  host::Machine refused = MakeMachine(2, 10, 0);
  // The version query fails on this machine, so CurrentDriverPlatform reports unsupported although
  // the stored version is 10.0.
  refused.version_query_error = 5;
  RecordingPlatform p(refused);
  EXPECT_EQ(CurrentDriverPlatform(p.os()), DriverPlatform::kUnsupported);
}

TEST(DriverErrorText, SystemTextWithoutItsFullStopThenTheCode) {
  // The system message loses its final full stop, and the error code follows in parentheses.
  EXPECT_EQ(DriverErrorText(2), "The system cannot find the file specified (2)");
  EXPECT_EQ(DriverErrorText(1060),
            "The specified service does not exist as an installed service (1060)");
}

// ---------------------------------------------------------------------------

TEST(InstallOVTDI, Windows2000PlacesTheServiceAfterTcpipAndTheRemovalTakesItOut) {
  // The group holds tags 11, 10 and 12. Tcpip has 10 and NetBT 12, so the new service takes 13 and
  // is placed after 10: {4, 11, 10, 13, 12}.
  const Bytes list = Words({3, 11, 10, 12});
  RecordingPlatform p(Windows2000Machine(list));
  installer::ModuleState state;
  RecordBuilder b;
  b.Var("DRIVERERROR", "earlier");
  // Success returns -1 and leaves DRIVERERROR as it was, so an earlier error text survives a good
  // install.
  ASSERT_EQ(Call(p, state, &b, kInstallOVTDIShape, InstallOVTDIBody), -1);
  EXPECT_EQ(installer::GetInstallerVariable(b.record(), "DRIVERERROR"), "earlier");

  auto dword = [&](const char* name) { return Get(p.os(), kOvtdimon, name); };
  EXPECT_EQ(dword("Type"), (Value{kRegDword, Words({1})}));
  EXPECT_EQ(dword("Start"), (Value{kRegDword, Words({1})}));
  EXPECT_EQ(dword("ErrorControl"), (Value{kRegDword, Words({1})}));
  ASSERT_TRUE(dword("Tag"));
  // Only the low byte is read, which is enough while the tag stays below 256.
  const std::uint32_t tag = dword("Tag")->data[0];
  EXPECT_EQ(tag, 13u);  // above every tag the group's services hold

  ServiceConfig config;
  {
    Services& svc = p.os().Svc();
    ScHandle m = 0, s = 0;
    ASSERT_EQ(svc.OpenSCManagerA(kScManagerConnect, &m), kErrorSuccess);
    ASSERT_EQ(svc.OpenServiceA(m, "ovtdimon", kServiceQueryConfig, &s), kErrorSuccess);
    std::uint32_t needed = 0;
    ASSERT_EQ(svc.QueryServiceConfigA(s, &config, 4096, &needed), kErrorSuccess);
    (void)svc.CloseServiceHandle(s);
    (void)svc.CloseServiceHandle(m);
  }
  EXPECT_EQ(config.lpBinaryPathName, "system32\\drivers\\ovtdimon.sys");
  EXPECT_EQ(config.lpLoadOrderGroup, "PNP_TDI");
  EXPECT_EQ(config.lpDisplayName, "ovtdimon");
  // Seven bytes: tcpip, its NUL and the list's closing NUL. A plain literal would stop at the
  // first NUL.
  EXPECT_EQ(config.lpDependencies, std::string("tcpip\0\0", 7));
  EXPECT_EQ(config.dwServiceType, kServiceKernelDriver);
  EXPECT_EQ(Get(p.os(), std::string(kGroupOrderListKey), "PNP_TDI"),
            (Value{kRegBinary, Words({4, 11, 10, 13, 12})}));

  // A second install finds the service and leaves the list alone.
  Put(p.os(), std::string(kGroupOrderListKey), "PNP_TDI", kRegBinary, Words({2, 10, 12}));
  ASSERT_EQ(Call(p, state, &b, kInstallOVTDIShape, InstallOVTDIBody), -1);
  EXPECT_EQ(Get(p.os(), std::string(kGroupOrderListKey), "PNP_TDI"),
            (Value{kRegBinary, Words({2, 10, 12})}));

  // The installed list is put back before removal, so the removal can be seen restoring the
  // original {3, 11, 10, 12}.
  Put(p.os(), std::string(kGroupOrderListKey), "PNP_TDI", kRegBinary, Words({4, 11, 10, 13, 12}));
  ASSERT_EQ(Call(p, state, nullptr, kUninstallOVTDIShape, UninstallOVTDIBody), -1);
  EXPECT_FALSE(KeyExists(p.os(), kOvtdimon));
  EXPECT_EQ(Get(p.os(), std::string(kGroupOrderListKey), "PNP_TDI"), (Value{kRegBinary, list}));
  // Neither install nor the removal showed a box.
  EXPECT_TRUE(p.boxes.empty());
}

TEST(InstallOVTDI, TheListKeepsItsTypeAndAMendedCountThroughInstallAndRemoval) {
  // A count that claims more tags than the value holds is never read past
  // its end; the tags it holds all come back.
  constexpr std::uint32_t kRegNoneType = kRegNone;
  // Stored with type none and a count of 6 over two tags. Install writes count 3 with 13 after 10,
  // removal writes count 2, and the type stays none both times.
  RecordingPlatform p(Windows2000Machine(Words({6, 11, 10}), kRegNoneType));
  std::string error;
  ASSERT_TRUE(InstallTDIDriver(p.os(), &error)) << error;
  EXPECT_EQ(Get(p.os(), std::string(kGroupOrderListKey), "PNP_TDI"),
            (Value{kRegNoneType, Words({3, 11, 10, 13})}));
  ASSERT_TRUE(UninstallTDIDriver(p.os(), &error)) << error;
  EXPECT_EQ(Get(p.os(), std::string(kGroupOrderListKey), "PNP_TDI"),
            (Value{kRegNoneType, Words({2, 11, 10})}));
}

TEST(InstallOVTDI, AFailureIsTheDriverErrorAndTheCreatedServiceStays) {
  struct Case {
    const char* what;
    std::optional<Bytes> list;
    std::string want;
  } cases[] = {
      {"no list", std::nullopt,
       "Error Installing TDI Driver: The system cannot find the file specified (2)"},
      // 97 tags and a count fill the 392 bytes an install reads; one more is too many.
      {"list over the read limit", Bytes(396, 0),
       "Error Installing TDI Driver: More data is available (234)"},
  };
  for (const Case& c : cases) {
    // The service key is created before the list is read, so it outlasts the failed install. A
    // list that is present is left byte for byte as it was.
    RecordingPlatform setup(MakeMachine(2, 10, 0));
    PutService(setup.os(), "Tcpip", 10);
    if (c.list) Put(setup.os(), std::string(kGroupOrderListKey), "PNP_TDI", kRegBinary, *c.list);
    RecordingPlatform p(setup.machine());
    installer::ModuleState state;
    // Unattended, so the failure is carried by DRIVERERROR, set to the prefix plus the error text,
    // and by the 0 result.
    state.Unattended = true;
    RecordBuilder b(64, 256);
    EXPECT_EQ(Call(p, state, &b, kInstallOVTDIShape, InstallOVTDIBody), 0) << c.what;
    EXPECT_EQ(installer::GetInstallerVariable(b.record(), "DRIVERERROR"), c.want) << c.what;
    EXPECT_TRUE(KeyExists(p.os(), kOvtdimon)) << c.what;
    if (c.list) {
      EXPECT_EQ(Get(p.os(), std::string(kGroupOrderListKey), "PNP_TDI")->data, *c.list) << c.what;
    }
  }
  // The most an install reads: written back with both tags added.
  RecordingPlatform setup(MakeMachine(2, 10, 0));
  PutService(setup.os(), "Tcpip", 10);
  // 97 tags of 20 with their count make 392 bytes. The list holds no 10, so T and X go first,
  // giving 99 tags plus the count, 400 bytes. Removing only X leaves 396.
  Bytes full = Words({97});
  for (int i = 0; i < 97; ++i) full.insert(full.end(), {20, 0, 0, 0});
  Put(setup.os(), std::string(kGroupOrderListKey), "PNP_TDI", kRegBinary, full);
  RecordingPlatform p(setup.machine());
  std::string error;
  ASSERT_TRUE(InstallTDIDriver(p.os(), &error)) << error;
  EXPECT_EQ(Get(p.os(), std::string(kGroupOrderListKey), "PNP_TDI")->data.size(), 400u);
  ASSERT_TRUE(UninstallTDIDriver(p.os(), &error)) << error;
  EXPECT_EQ(Get(p.os(), std::string(kGroupOrderListKey), "PNP_TDI")->data.size(), 396u);
}

TEST(UninstallOVTDI, AMissingServiceFailsWithTheManagersError) {
  // Both the 2000 and the NT 4.0 paths report 1060 as text when the service was never installed.
  // The export returns 0 and shows no box with a default module state.
  for (host::Machine m : {Windows2000Machine(Words({1, 10})), NT4Machine({"Tcpip"})}) {
    RecordingPlatform p(m);
    std::string error = "stale";
    EXPECT_FALSE(UninstallTDIDriver(p.os(), &error));
    EXPECT_EQ(error, "The specified service does not exist as an installed service (1060)");
    installer::ModuleState state;
    EXPECT_EQ(Call(p, state, nullptr, kUninstallOVTDIShape, UninstallOVTDIBody), 0);
    EXPECT_TRUE(p.boxes.empty());  // the error is the result alone
  }
  // A fresh machine from the same helper holds the list exactly as given, binary type included.
  RecordingPlatform p(Windows2000Machine(Words({1, 10})));
  EXPECT_EQ(Get(p.os(), std::string(kGroupOrderListKey), "PNP_TDI"),
            (Value{kRegBinary, Words({1, 10})}));
}

TEST(InstallOVTDI, NT4MakesNetBTDependOnTheServiceAndTheRemovalTakesItOff) {
  // Install appends the service to NetBT's dependencies even when it is already listed, so the
  // second case gains a second entry. Removal takes out every occurrence.
  struct Case {
    std::initializer_list<std::string_view> before;
    Bytes installed, removed;
  } cases[] = {
      {{"Tcpip"}, MultiText({"Tcpip", "ovtdimon"}), MultiText({"Tcpip"})},
      {{"Tcpip", "ovtdimon", "Afd"}, MultiText({"Tcpip", "ovtdimon", "Afd", "ovtdimon"}),
       MultiText({"Tcpip", "Afd"})},
      {{}, MultiText({"ovtdimon"}), MultiText({})},
  };
  for (const Case& c : cases) {
    RecordingPlatform p(NT4Machine(c.before));
    installer::ModuleState state;
    RecordBuilder b;
    ASSERT_EQ(Call(p, state, &b, kInstallOVTDIShape, InstallOVTDIBody), -1)
        << installer::GetInstallerVariable(b.record(), "DRIVERERROR");
    EXPECT_EQ(Get(p.os(), kNetBT, "DependOnService")->data, c.installed);
    // On NT 4.0 the driver starts automatically, gets no tag, and depends on lowercase tcpip.
    EXPECT_EQ(Get(p.os(), kOvtdimon, "Start"), (Value{kRegDword, Words({kServiceAutoStart})}));
    EXPECT_FALSE(Get(p.os(), kOvtdimon, "Tag"));
    EXPECT_EQ(Get(p.os(), kOvtdimon, "DependOnService")->data, MultiText({"tcpip"}));

    ASSERT_EQ(Call(p, state, nullptr, kUninstallOVTDIShape, UninstallOVTDIBody), -1);
    EXPECT_FALSE(KeyExists(p.os(), kOvtdimon));
    const auto after = Get(p.os(), kNetBT, "DependOnService");
    // With no dependencies left, the removal may drop the value, so an absent value counts as an
    // empty list.
    EXPECT_EQ(after ? after->data : MultiText({}), c.removed);
  }
}

TEST(InstallOVTDI, NT4RemovalWithNoNetBTDependenciesStillDeletesTheService) {
  // NetBT's dependency list is emptied between install and removal. The removal still deletes the
  // service and leaves that empty list as it is.
  RecordingPlatform p(NT4Machine({"Tcpip"}));
  std::string error;
  ASSERT_TRUE(InstallTDIDriver(p.os(), &error)) << error;
  Put(p.os(), kNetBT, "DependOnService", kRegMultiSz, MultiText({}));
  ASSERT_TRUE(UninstallTDIDriver(p.os(), &error)) << error;
  EXPECT_FALSE(KeyExists(p.os(), kOvtdimon));
  EXPECT_EQ(Get(p.os(), kNetBT, "DependOnService")->data, MultiText({}));
}

TEST(InstallOVTDI, Windows98AndOlderNTAreNotSupported) {
  // Windows 98 and NT 3.51 are refused. UNATTENDED 1 in the record sets state.Unattended, which
  // had been false, before the failure is reported.
  for (host::Machine m : {Windows98Machine(), MakeMachine(2, 3, 51)}) {
    RecordingPlatform p(m);
    installer::ModuleState state;
    state.Unattended = false;
    RecordBuilder b;
    b.Var("UNATTENDED", "1");
    EXPECT_EQ(Call(p, state, &b, kInstallOVTDIShape, InstallOVTDIBody), 0);
    EXPECT_TRUE(state.Unattended);  // the install refreshes the flag
    EXPECT_EQ(installer::GetInstallerVariable(b.record(), "DRIVERERROR"),
              "Error Installing TDI Driver: Platform not Supported");
    // Removal is refused with 0 as well, and neither call shows a box.
    EXPECT_EQ(Call(p, state, nullptr, kUninstallOVTDIShape, UninstallOVTDIBody), 0);
    EXPECT_TRUE(p.boxes.empty());
  }
}

// ---------------------------------------------------------------------------

TEST(InstallOVNDIS, Windows98WritesTheStaticVxDEntry) {
  // The entry is a subkey of the VxD key holding StaticVxD alone, and a successful install leaves
  // DRIVERERROR reading empty.
  RecordingPlatform p(Windows98Machine());
  installer::ModuleState state;
  RecordBuilder b;
  ASSERT_EQ(Call(p, state, &b, kInstallOVNDISShape, InstallOVNDISBody), -1);
  const std::string key = std::string(kVxDKey) + "\\OVNDISRD";
  // The quotes are the data's own, and no NUL is stored after them.
  EXPECT_EQ(Get(p.os(), key, "StaticVxD"), (Value{kRegSz, Text("\"OVNDISRD.VxD\"")}));
  EXPECT_EQ(ValueNames(p, key), std::vector<std::string>{"StaticVxD"});
  EXPECT_EQ(installer::GetInstallerVariable(b.record(), "DRIVERERROR"), "");

  // Removal deletes only the subkey and keeps the VxD key; a second removal then fails with the
  // error 2 text.
  ASSERT_EQ(Call(p, state, nullptr, kUninstallOVNDISShape, UninstallOVNDISBody), -1);
  EXPECT_FALSE(KeyExists(p.os(), key));
  EXPECT_TRUE(KeyExists(p.os(), kVxDKey));
  // Windows 9x has no entry to remove a second time.
  std::string error;
  EXPECT_FALSE(UninstallNDISDriver(p.os(), &error));
  EXPECT_EQ(error, "The system cannot find the file specified (2)");
}

TEST(InstallOVNDIS, NTWritesTheServiceKeyWithItsGroup) {
  // The group differs by machine: Network on NT 4.0, Streams Drivers on the default machine. The
  // Group string is stored without a NUL.
  struct Case {
    host::Machine machine;
    std::string_view group;
  } cases[] = {{NT4Machine({"Tcpip"}), "Network"}, {DefaultMachine(), "Streams Drivers"}};
  for (Case& c : cases) {
    RecordingPlatform p(c.machine);
    installer::ModuleState state;
    RecordBuilder b;
    ASSERT_EQ(Call(p, state, &b, kInstallOVNDISShape, InstallOVNDISBody), -1) << c.group;
    const std::string key = std::string(kServicesKey) + "\\OVNDISRD";
    EXPECT_EQ(Get(p.os(), key, "Type"), (Value{kRegDword, Words({1})}));
    EXPECT_EQ(Get(p.os(), key, "Group"), (Value{kRegSz, Text(c.group)}));
    EXPECT_EQ(Get(p.os(), key, "Start"), (Value{kRegDword, Words({1})}));
    EXPECT_EQ(Get(p.os(), key, "ErrorControl"), (Value{kRegDword, Words({1})}));
    // Exactly four values, and a second install still leaves four.
    EXPECT_EQ(ValueNames(p, key).size(), 4u);
    // Installing again overwrites the same four values.
    ASSERT_EQ(Call(p, state, &b, kInstallOVNDISShape, InstallOVNDISBody), -1);
    EXPECT_EQ(ValueNames(p, key).size(), 4u);

    ASSERT_EQ(Call(p, state, nullptr, kUninstallOVNDISShape, UninstallOVNDISBody), -1);
    EXPECT_FALSE(KeyExists(p.os(), key));
    // Removing a key that is not there is no failure on NT.
    EXPECT_EQ(Call(p, state, nullptr, kUninstallOVNDISShape, UninstallOVNDISBody), -1);
  }
}

TEST(InstallOVNDIS, Windows98WithoutTheVxDKeyFailsAndOldNTIsNotSupported) {
  installer::ModuleState state;
  {
    // Version 4.10 with no VxD key: the install fails with the error 2 text.
    RecordingPlatform p(MakeMachine(1, 4, 10));
    RecordBuilder b(64, 256);
    EXPECT_EQ(Call(p, state, &b, kInstallOVNDISShape, InstallOVNDISBody), 0);
    EXPECT_EQ(installer::GetInstallerVariable(b.record(), "DRIVERERROR"),
              "Error Installing NDIS Driver: The system cannot find the file specified (2)");
  }
  // Platform id 0 is unsupported for both install and removal; state carries over from the block
  // above.
  RecordingPlatform p(MakeMachine(0, 3, 10));
  RecordBuilder b;
  EXPECT_EQ(Call(p, state, &b, kInstallOVNDISShape, InstallOVNDISBody), 0);
  EXPECT_EQ(installer::GetInstallerVariable(b.record(), "DRIVERERROR"),
            "Error Installing NDIS Driver: Platform not Supported");
  EXPECT_EQ(Call(p, state, nullptr, kUninstallOVNDISShape, UninstallOVNDISBody), 0);
}

// ---------------------------------------------------------------------------

// A registry that refuses to delete the keys whose path holds `locked`.
class LockingRegistry final : public Registry {
 public:
  LockingRegistry(Registry& inner, std::string locked) : inner_(inner), locked_(std::move(locked)) {}
  WinError OpenKey(RegKey p, std::string_view s, std::uint32_t a, RegKey* k) override {
    return inner_.OpenKey(p, s, a, k);
  }
  WinError CreateKey(RegKey p, std::string_view s, std::uint32_t o, std::uint32_t a, RegKey* k,
                     bool* c) override {
    return inner_.CreateKey(p, s, o, a, k, c);
  }
  WinError CloseKey(RegKey k) override { return inner_.CloseKey(k); }
  WinError QueryValue(RegKey k, std::string_view n, std::uint32_t* t, std::uint8_t* d,
                      std::uint32_t* s) override {
    return inner_.QueryValue(k, n, t, d, s);
  }
  WinError SetValue(RegKey k, std::string_view n, std::uint32_t t, const std::uint8_t* d,
                    std::uint32_t s) override {
    return inner_.SetValue(k, n, t, d, s);
  }
  WinError DeleteValue(RegKey k, std::string_view n) override { return inner_.DeleteValue(k, n); }
  WinError EnumKey(RegKey k, std::uint32_t i, std::string* n) override {
    return inner_.EnumKey(k, i, n);
  }
  WinError DeleteKey(RegKey p, std::string_view s) override {
    if (s.find(locked_) != std::string_view::npos) return kErrorAccessDenied;
    return inner_.DeleteKey(p, s);
  }

 private:
  Registry& inner_;
  std::string locked_;
};

TEST(DeleteRegistryTree, DeletesEveryKeyBelowAndAnswersWhetherTheKeyIsGone) {
  RecordingPlatform p(MakeMachine(2, 10, 0));
  const std::string top = "SOFTWARE\\Tree";
  // Four branches, up to three levels deep, sit under top. Treeside shares top's text as a prefix
  // and must survive, so the removal cannot match keys by prefix.
  for (const char* sub : {"\\a\\b\\c", "\\a\\d", "\\e", "\\f\\g"}) PutDword(p.os(), top + sub, "v", 1);
  PutDword(p.os(), "SOFTWARE\\Treeside", "v", 1);
  // Seeded with 99, so the check sees the success code actually written.
  WinError error = 99;
  EXPECT_TRUE(DeleteRegistryTree(p.os().Reg(), kHkeyLocalMachine, top, true, &error));
  EXPECT_EQ(error, kErrorSuccess);
  EXPECT_FALSE(KeyExists(p.os(), top));
  EXPECT_TRUE(KeyExists(p.os(), "SOFTWARE\\Treeside"));
  EXPECT_TRUE(KeyExists(p.os(), "SOFTWARE"));

  // Not there: nothing to do. Right under the root: never deleted.
  EXPECT_TRUE(DeleteRegistryTree(p.os().Reg(), kHkeyLocalMachine, top, true, &error));
  EXPECT_TRUE(DeleteRegistryTree(p.os().Reg(), kHkeyLocalMachine, "SOFTWARE", true, &error));
  EXPECT_TRUE(KeyExists(p.os(), "SOFTWARE"));

  // Without recursion a key with subkeys stays.
  PutDword(p.os(), top + "\\a", "v", 1);
  // Without recursion a key with a subkey is refused with access denied, while a key without
  // subkeys is deleted.
  EXPECT_FALSE(DeleteRegistryTree(p.os().Reg(), kHkeyLocalMachine, top, false, &error));
  EXPECT_EQ(error, kErrorAccessDenied);
  EXPECT_TRUE(KeyExists(p.os(), top + "\\a"));
  EXPECT_TRUE(DeleteRegistryTree(p.os().Reg(), kHkeyLocalMachine, top + "\\a", false, &error));
  EXPECT_TRUE(KeyExists(p.os(), top));
}

TEST(DeleteRegistryTree, AKeyBelowThatCannotGoFailsTheRemoval) {
  RecordingPlatform p(MakeMachine(2, 10, 0));
  const std::string top = std::string(kServicesKey) + "\\OVNDISRD";
  // The locked key sits two levels down. Its refusal surfaces as kErrorBadKey, not the access
  // denied the registry gave, and the locked key remains.
  PutDword(p.os(), top + "\\Enum\\locked", "v", 1);
  PutDword(p.os(), top + "\\Parameters", "v", 1);
  LockingRegistry registry(p.os().Reg(), "locked");
  WinError error = 0;
  EXPECT_FALSE(DeleteRegistryTree(registry, kHkeyLocalMachine, top, true, &error));
  EXPECT_EQ(error, kErrorBadKey);
  EXPECT_TRUE(KeyExists(p.os(), top + "\\Enum\\locked"));

  // Through the NDIS removal, which then fails with the same code.
  struct Locked final : ForwardingPlatform {
    // Forwards everything to the recording machine except Reg, which goes through the locking
    // registry.
    explicit Locked(RecordingPlatform& p) : p_(p), registry_(p.os().Reg(), "locked") {}
    Registry& Reg() override { return registry_; }
    Platform& Inner() override { return p_.os(); }
    RecordingPlatform& p_;
    LockingRegistry registry_;
  } locked(p);
  // RemoveNDISService returns the raw code, and UninstallNDISDriver turns that code into text:
  // 1010 here.
  EXPECT_EQ(RemoveNDISService(locked), kErrorBadKey);
  std::string text;
  EXPECT_FALSE(UninstallNDISDriver(locked, &text));
  EXPECT_EQ(text, "The configuration registry key is invalid (1010)");
}

// ---------------------------------------------------------------------------

// Counts the service handles opened and closed.
class CountingServices final : public Services {
 public:
  // Each successful OpenSCManagerA, OpenServiceA and CreateServiceA counts as an open. Every
  // CloseServiceHandle call counts as a close, whatever it returns, and other calls pass through
  // uncounted.
  explicit CountingServices(Services& inner) : inner_(inner) {}
  WinError OpenSCManagerA(std::uint32_t a, ScHandle* m) override { return Count(inner_.OpenSCManagerA(a, m)); }
  WinError OpenServiceA(ScHandle m, std::string_view n, std::uint32_t a, ScHandle* s) override {
    return Count(inner_.OpenServiceA(m, n, a, s));
  }
  WinError CreateServiceA(ScHandle m, std::string_view n, std::string_view d, std::uint32_t a,
                         std::uint32_t t, std::uint32_t st, std::uint32_t e, std::string_view b,
                         std::string_view g, std::uint32_t* tag, std::string_view dep,
                         std::string_view acc, std::string_view pw, ScHandle* s) override {
    return Count(inner_.CreateServiceA(m, n, d, a, t, st, e, b, g, tag, dep, acc, pw, s));
  }
  WinError ChangeServiceConfigA(ScHandle s, std::uint32_t t, std::uint32_t st, std::uint32_t e,
                               std::optional<std::string_view> b,
                               std::optional<std::string_view> g, std::uint32_t* tag,
                               std::optional<std::string_view> dep,
                               std::optional<std::string_view> acc,
                               std::optional<std::string_view> pw,
                               std::optional<std::string_view> d) override {
    return inner_.ChangeServiceConfigA(s, t, st, e, b, g, tag, dep, acc, pw, d);
  }
  WinError QueryServiceConfigA(ScHandle s, ServiceConfig* c, std::uint32_t size,
                              std::uint32_t* needed) override {
    return inner_.QueryServiceConfigA(s, c, size, needed);
  }
  WinError DeleteService(ScHandle s) override { return inner_.DeleteService(s); }
  WinError QueryServiceStatus(ScHandle s, ServiceStatus* st) override {
    return inner_.QueryServiceStatus(s, st);
  }
  WinError ControlService(ScHandle s, std::uint32_t c, ServiceStatus* st) override {
    return inner_.ControlService(s, c, st);
  }
  WinError CloseServiceHandle(ScHandle h) override {
    ++closed;
    return inner_.CloseServiceHandle(h);
  }
  int opened = 0, closed = 0;

 private:
  // A failed open hands back no handle, so only success is counted.
  WinError Count(WinError e) {
    if (e == kErrorSuccess) ++opened;
    return e;
  }
  Services& inner_;
};

TEST(TdiRoutines, EveryServiceHandleIsClosedOnEveryPath) {
  struct Counted final : ForwardingPlatform {
    // Forwards everything except Svc, which goes through the counter.
    explicit Counted(RecordingPlatform& p) : p_(p), services(p.os().Svc()) {}
    Services& Svc() override { return services; }
    Platform& Inner() override { return p_.os(); }
    RecordingPlatform& p_;
    CountingServices services;
  };
  struct Case {
    const char* what;
    host::Machine machine;
    WinError (*routine)(Platform&);
    WinError want;
  } cases[] = {
      {"2000 install", Windows2000Machine(Words({1, 10})), InstallTDIService2000, 0},
      {"2000 install, no list", NT4Machine({"Tcpip"}), InstallTDIService2000, kErrorFileNotFound},
      {"2000 removal, no service", Windows2000Machine(Words({1, 10})), RemoveTDIService2000, 1060},
      {"NT4 install", NT4Machine({"Tcpip"}), InstallTDIServiceNT4, 0},
      {"NT4 install, no NetBT", NT4MachineWithoutNetBT(), InstallTDIServiceNT4, 1060},
      {"NT4 removal, no service", NT4Machine({"Tcpip"}), RemoveTDIServiceNT4, 1060},
  };
  // Each routine is run on a success path and on a failure path; at least one handle must be
  // opened and as many closes made. The 2000 install on an NT 4.0 machine finds no group list and
  // fails with file not found.
  for (Case& c : cases) {
    RecordingPlatform p(c.machine);
    Counted counted(p);
    EXPECT_EQ(c.routine(counted), c.want) << c.what;
    EXPECT_GT(counted.services.opened, 0) << c.what;
    EXPECT_EQ(counted.services.closed, counted.services.opened) << c.what;
  }
}

}  // namespace
}  // namespace ovsetup::testing
