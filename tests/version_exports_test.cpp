// The Windows-version exports on simulated machines.
#include <gtest/gtest.h>

#include "installer/uWise.h"
#include "installer/version_checks.h"
#include "tests/support/fault_injection.h"
#include "tests/support/record_builder.h"
#include "tests/support/test_machine.h"

namespace ovsetup::installer {
namespace {

using testing::FaultyPlatform;
using testing::MakeMachine;
using testing::RecordBuilder;
using testing::RecordingPlatform;
using testing::RegOp;

struct Outcome {
  std::int32_t result;
  RecordBuilder record;
};

std::int32_t CallCheck(platform::Platform& os, ModuleState& state, RecordBuilder& b) {
  return RunExport(os, state, b.record(), kCheckOSVersionShape, CheckOSVersionBody);
}

TEST(CheckOSVersion, Windows7_64WithTheCurrentLine) {
  RecordingPlatform p(MakeMachine(2, 6, 1, "Service Pack 1", platform::kVerNtWorkstation, true));
  ModuleState state;
  RecordBuilder b;
  b.Var("MAJORVERSION", "1");
  EXPECT_EQ(CallCheck(p.os(), state, b), 0);
  const auto* r = b.record();
  EXPECT_EQ(GetInstallerVariable(r, "OSVERSION"), "6.1");
  EXPECT_EQ(GetInstallerVariable(r, "OSVER_MAJOR"), "6");
  EXPECT_EQ(GetInstallerVariable(r, "OSVER_MINOR"), "1");
  EXPECT_EQ(GetInstallerVariable(r, "OSVERSION_DESC"), "Windows 7 64bit");
  EXPECT_EQ(GetInstallerVariable(r, "ARCH"), "64");
  // Written in this order, after the one that was there.
  EXPECT_EQ(b.NameSlot(1), "%OSVERSION%");
  EXPECT_EQ(b.NameSlot(5), "%ARCH%");
  EXPECT_EQ(p.debug, (std::vector<std::string>{"OS: Windows 7 64bit (31), 64bit: True (Error: )"}));
  EXPECT_TRUE(p.boxes.empty());
}

TEST(CheckOSVersion, XPServicePack3StopsTheOlderLine) {
  RecordingPlatform p(MakeMachine(2, 5, 1, "Service Pack 3"));
  ModuleState state;
  RecordBuilder b;
  b.Var("MAJORVERSION", "2");
  EXPECT_EQ(CallCheck(p.os(), state, b), -1);
  EXPECT_EQ(GetInstallerVariable(b.record(), "OSVERSION_DESC"), "Windows XP Service Pack 3");
  EXPECT_EQ(GetInstallerVariable(b.record(), "ARCH"), "32");
  EXPECT_EQ(GetInstallerVariable(b.record(), "OSVERSION"), "5.1");
  ASSERT_EQ(p.debug.size(), 2u);
  EXPECT_EQ(p.debug[1],
            "Unsupported Windows version (Windows XP Service Pack 3) for OV v2 - signalling "
            "installation to stop");
  EXPECT_TRUE(p.boxes.empty());  // never a box, supported or not
}

TEST(CheckOSVersion, VariantSets) {
  struct Case {
    std::uint32_t major, minor;
    const char* csd;
    std::uint8_t product;
    bool wow64;
    const char* variant;
    std::int32_t expected;
  } cases[] = {
      {5, 2, "", platform::kVerNtServer, false, "DEPLOYER", 0},
      {5, 2, "", platform::kVerNtServer, true, "DEPLOYER", 0},
      {5, 2, "", platform::kVerNtServer, false, "2", 0},
      {5, 2, "", platform::kVerNtServer, true, "2", -1},
      {6, 2, "", platform::kVerNtServer, true, "DEPLOYER", 0},  // 2012: ARCH 32
      {10, 0, "", platform::kVerNtServer, true, "DEPLOYER", -1},  // Unknown
      {6, 3, "", platform::kVerNtWorkstation, true, "1", -1},
      {10, 0, "", platform::kVerNtWorkstation, true, "1", 0},
      {10, 0, "", platform::kVerNtWorkstation, true, "", -1},      // no set: stop
      {10, 0, "", platform::kVerNtWorkstation, true, "deployer", -1},
      {5, 0, "Service Pack 3", platform::kVerNtWorkstation, false, "2", 0},
      {5, 0, "Service Pack 2", platform::kVerNtWorkstation, false, "2", -1},
  };
  for (const Case& c : cases) {
    RecordingPlatform p(MakeMachine(2, c.major, c.minor, c.csd, c.product, c.wow64));
    ModuleState state;
    RecordBuilder b;
    b.Var("MAJORVERSION", c.variant);
    EXPECT_EQ(CallCheck(p.os(), state, b), c.expected)
        << c.major << "." << c.minor << " " << c.variant << (c.wow64 ? " 64" : "");
  }
  RecordingPlatform server2012(MakeMachine(2, 6, 2, "", platform::kVerNtServer, true));
  ModuleState state;
  RecordBuilder b;
  CallCheck(server2012.os(), state, b);
  EXPECT_EQ(GetInstallerVariable(b.record(), "ARCH"), "32");
  EXPECT_EQ(GetInstallerVariable(b.record(), "OSVERSION_DESC"), "Windows Server 2012");
}

TEST(CheckOSVersion, AFailed64BitQueryIsPrintedNotRaised) {
  auto machine = MakeMachine(2, 10, 0);
  machine.wow64.error = 5;
  RecordingPlatform p(machine);
  ModuleState state;
  RecordBuilder b;
  b.Var("MAJORVERSION", "1");
  EXPECT_EQ(CallCheck(p.os(), state, b), 0);
  EXPECT_EQ(p.debug[0], "OS: Windows 10 32bit (37), 64bit: False (Error: Access is denied. (5))");

  auto old = MakeMachine(2, 5, 1, "Service Pack 2");
  old.wow64.available = false;  // kernel32 without IsWow64Process: false, no error
  RecordingPlatform q(old);
  RecordBuilder c;
  c.Var("MAJORVERSION", "2");
  EXPECT_EQ(CallCheck(q.os(), state, c), 0);
  EXPECT_EQ(q.debug[0], "OS: Windows XP Service Pack 2 (21), 64bit: False (Error: )");
}

TEST(CheckOSVersion, ARefusedVersionQueryStopsTheInstall) {
  auto machine = MakeMachine(2, 10, 0);
  machine.version_query_error = 87;
  RecordingPlatform p(machine);
  ModuleState state;
  RecordBuilder b;
  b.Var("MAJORVERSION", "1");
  EXPECT_EQ(CallCheck(p.os(), state, b), -1);
  ASSERT_EQ(p.boxes.size(), 1u);
  EXPECT_EQ(p.boxes[0].text, "System Error.  Code: 87.\r\nThe parameter is incorrect.");
  EXPECT_EQ(GetInstallerVariable(b.record(), "OSVERSION"), "");  // nothing was learnt

  // Unattended, the same failure is only written to the debug output.
  RecordBuilder quiet;
  quiet.Var("MAJORVERSION", "1").Var("UNATTENDED", "1");
  EXPECT_EQ(CallCheck(p.os(), state, quiet), -1);
  EXPECT_EQ(p.boxes.size(), 1u);
  EXPECT_EQ(p.debug.back(), "System Error.  Code: 87.\r\nThe parameter is incorrect.");
}

TEST(IsCitrixInstall, OnlyServer2003WithTheKey) {
  struct Case {
    std::uint32_t major, minor;
    std::uint8_t product;
    bool wow64, key;
    std::int32_t expected;
    int opens;
  } cases[] = {
      {5, 2, platform::kVerNtServer, false, true, -1, 1},
      {5, 2, platform::kVerNtServer, false, false, 0, 1},
      {5, 2, platform::kVerNtServer, true, true, 0, 0},   // 64-bit 2003 is kind 25
      {6, 1, platform::kVerNtServer, false, true, 0, 0},
      {10, 0, platform::kVerNtWorkstation, true, true, 0, 0},
  };
  for (const Case& c : cases) {
    auto machine = MakeMachine(2, c.major, c.minor, "", c.product, c.wow64);
    if (c.key) machine.registry["HKEY_LOCAL_MACHINE"].subkeys["SOFTWARE"].subkeys["Citrix"];
    RecordingPlatform p(machine);
    FaultyPlatform counted(p.os());
    ModuleState state;
    RecordBuilder b;
    EXPECT_EQ(RunExport(counted, state, b.record(), kIsCitrixInstallShape, IsCitrixInstallBody),
              c.expected)
        << c.major << "." << c.minor;
    EXPECT_EQ(counted.registry().Calls(RegOp::kOpen), c.opens);
    EXPECT_EQ(b.record()->VariableCount, 0);
    EXPECT_TRUE(p.boxes.empty());
  }
}

TEST(IsCitrixInstall, AFailedVersionQueryAnswersNoQuietly) {
  auto machine = MakeMachine(2, 5, 2, "", platform::kVerNtServer);
  machine.version_query_error = 0;
  RecordingPlatform p(machine);
  ModuleState state;
  RecordBuilder b;
  EXPECT_EQ(RunExport(p.os(), state, b.record(), kIsCitrixInstallShape, IsCitrixInstallBody), 0);
  EXPECT_TRUE(p.boxes.empty());
  EXPECT_EQ(p.debug, (std::vector<std::string>{"IsCitrixInstall: A call to an OS function failed"}));
}

}  // namespace
}  // namespace ovsetup::installer
