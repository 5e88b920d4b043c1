// The filtering-platform exports over the stand-in InstDLLWFP module, put
// where the installer puts it on a simulated machine's drive; and the
// stand-in's own contract.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drivers/driver_exports.h"
#include "installer/uWise.h"
#include "tests/support/record_builder.h"
#include "tests/support/scratch_drive.h"
#include "tests/support/test_machine.h"

namespace ovsetup::testing {
namespace {

using namespace platform;
using namespace drivers;
namespace fs = std::filesystem;

constexpr const char* kStateKey = "SOFTWARE\\Orvalis\\InstDLLWFP";
constexpr const char* kTempModule = "C:\\Temp\\ov\\InstDLLWFP.dll";
constexpr const char* kLibraryModule = "C:\\Program Files (x86)\\Orvalis Home\\InstDLLWFP.dll";

// A Windows 10 machine whose temporary folder is C:\Temp and whose library
// was installed to C:\Program Files (x86)\Orvalis Home.
struct WfpMachine {
  ScratchDrive scratch;
  host::Machine machine = scratch.Machine();
  explicit WfpMachine(bool module_in_temp = true) {
    machine.document["temp_folder"] = "C:\\Temp\\";
    machine.document["library_file"] = "C:\\Program Files (x86)\\Orvalis Home\\ovsetup.dll";
    fs::create_directories(scratch.drive() / "Temp");
    fs::create_directories(scratch.drive() / "Program Files (x86)" / "Orvalis Home");
    if (module_in_temp) PutModule(OVSETUP_INSTDLLWFP, "Temp/ov/InstDLLWFP.dll");
  }
  void PutModule(const fs::path& from, const std::string& where) const {
    const fs::path to = scratch.drive() / where;
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  }
};

void PutDword(Platform& os, std::string_view name, std::uint32_t value) {
  UniqueRegKey key;
  ASSERT_EQ(CreateKey(os.Reg(), kHkeyLocalMachine, kStateKey, kKeyAllAccess, &key), kErrorSuccess);
  ASSERT_EQ(WriteDwordValue(os.Reg(), key.get(), name, value), kErrorSuccess);
}

std::optional<std::uint32_t> GetDword(Platform& os, std::string_view name) {
  UniqueRegKey key;
  std::uint32_t value = 0;
  if (OpenKey(os.Reg(), kHkeyLocalMachine, kStateKey, kKeyRead, &key) != kErrorSuccess ||
      ReadDwordValue(os.Reg(), key.get(), name, &value) != kErrorSuccess) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::string> GetText(Platform& os, std::string_view name) {
  UniqueRegKey key;
  std::string value;
  if (OpenKey(os.Reg(), kHkeyLocalMachine, kStateKey, kKeyRead, &key) != kErrorSuccess ||
      ReadStringValue(os.Reg(), key.get(), name, &value) != kErrorSuccess) {
    return std::nullopt;
  }
  return value;
}

std::string RegistryText(RecordingPlatform& p) { return host::SerializeMachine(p.machine(), "."); }

std::int32_t CallExport(RecordingPlatform& p, RecordBuilder* b, const installer::ExportShape& shape,
                 std::int32_t (*body)(installer::ExportContext&)) {
  installer::ModuleState state;
  return installer::RunExport(p.os(), state, b == nullptr ? nullptr : b->record(), shape, body);
}

std::string Var(RecordBuilder& b, const char* name) {
  return installer::GetInstallerVariable(b.record(), name);
}

TEST(DecideNetworkDriverV4, TheSuggestionChoosesTheFilter) {
  struct Case {
    std::uint32_t code;
    std::int32_t result;
    std::string suggestion, to_install, logged;
  } cases[] = {
      {0, -1, "0", "WFP", "0"},
      {1, -1, "1", "LSP", "1"},
      {2, -1, "2", "LSP", "2"},
      {3, -1, "3", "WFP", "3"},
      {4, -1, "4", "WFP", "4"},
      {5, 0, "5", "earlier", "5"},
      {0xFFFFFFFFu, 0, "4294967295", "earlier", "-1"},
  };
  WfpMachine wm;
  for (const Case& c : cases) {
    RecordingPlatform p(wm.machine);
    PutDword(p.os(), "Suggestion", c.code);
    RecordBuilder b;
    b.Var("DRIVERTOINSTALL", "earlier");
    EXPECT_EQ(CallExport(p, &b, kDecideNetworkDriverV4Shape, DecideNetworkDriverV4Body), c.result)
        << c.code;
    EXPECT_EQ(Var(b, "DRIVERSUGGESTION"), c.suggestion);
    EXPECT_EQ(Var(b, "DRIVERTOINSTALL"), c.to_install);
    std::vector<std::string> want = {"Calling wfpinstalldll.AddParam(\"getsuggestion\")",
                                     "Calling wfpinstalldll.ExecuteCommand",
                                     "Result of ExecuteCommand = " + c.logged};
    want.push_back(c.result == -1 ? "Installing driver " + c.to_install
                                  : "Invalid driver suggestion");
    EXPECT_EQ(p.debug, want);
    EXPECT_TRUE(p.boxes.empty());
  }
}

TEST(DecideNetworkDriverV4, TheModuleSuggestsByTheWindowsVersionAndAskingChangesNothing) {
  struct Case {
    std::uint32_t major, minor;
    std::string want;
  } cases[] = {{10, 0, "WFP"}, {6, 0, "WFP"}, {5, 1, "LSP"}};
  for (const Case& c : cases) {
    WfpMachine wm;
    wm.machine.version.major_version = c.major;
    wm.machine.version.minor_version = c.minor;
    RecordingPlatform p(wm.machine);
    const std::string before = RegistryText(p);
    RecordBuilder b;
    EXPECT_EQ(CallExport(p, &b, kDecideNetworkDriverV4Shape, DecideNetworkDriverV4Body), -1);
    EXPECT_EQ(Var(b, "DRIVERTOINSTALL"), c.want) << c.major << "." << c.minor;
    EXPECT_EQ(RegistryText(p), before);
  }
}

TEST(DecideNetworkDriverV4, WithoutAUsableModuleNothingIsWritten) {
  WfpMachine none(false);
  WfpMachine no_entry(false);
  // A library of another kind: no AddParam, no ExecuteCommand.
  no_entry.PutModule(OVSETUP_OVLSPPROXY, "Temp/ov/InstDLLWFP.dll");
  WfpMachine elsewhere(false);
  elsewhere.PutModule(OVSETUP_INSTDLLWFP, "Temp/InstDLLWFP.dll");
  WfpMachine windows_dll(false);
  ScratchDrive::Put(windows_dll.scratch.drive() / "Temp" / "ov" / "InstDLLWFP.dll",
                    std::string("MZ\x90\0", 4));
  for (WfpMachine* wm : {&none, &no_entry, &elsewhere, &windows_dll}) {
    RecordingPlatform p(wm->machine);
    RecordBuilder b;
    EXPECT_EQ(CallExport(p, &b, kDecideNetworkDriverV4Shape, DecideNetworkDriverV4Body), 0);
    EXPECT_TRUE(b.Untouched(0));  // no variable at all
    EXPECT_EQ(p.debug, std::vector<std::string>{std::string("Failed to load ") + kTempModule});
    p.debug.clear();
    EXPECT_EQ(CallExport(p, &b, kInstallWFPDriverShape, InstallWFPDriverBody), 0);
    EXPECT_EQ(p.debug, std::vector<std::string>{std::string("Failed to load ") + kTempModule});
  }
}

TEST(DecideNetworkDriverV4, TheInstallersWindowsDllRunsAsTheLibraryMappedForIt) {
  WfpMachine wm(false);
  ScratchDrive::Put(wm.scratch.drive() / "Temp" / "ov" / "InstDLLWFP.dll",
                    std::string("MZ\x90\0", 4));
  wm.PutModule(OVSETUP_INSTDLLWFP, "../outside/InstDLLWFP.so");
  wm.machine.document["modules"]["instdllwfp.dll"] = (wm.scratch.outside() / "InstDLLWFP.so").string();
  RecordingPlatform p(wm.machine);
  PutDword(p.os(), "Suggestion", 2);
  RecordBuilder b;
  EXPECT_EQ(CallExport(p, &b, kDecideNetworkDriverV4Shape, DecideNetworkDriverV4Body), -1);
  EXPECT_EQ(Var(b, "DRIVERTOINSTALL"), "LSP");
}

TEST(InstallWFPDriver, TheModulesAnswerIsTheResultAndItsRunIsRecorded) {
  WfpMachine wm;
  {
    RecordingPlatform p(wm.machine);
    EXPECT_EQ(CallExport(p, nullptr, kInstallWFPDriverShape, InstallWFPDriverBody), -1);
    EXPECT_EQ(p.debug, (std::vector<std::string>{"Calling wfpinstalldll.AddParam(\"install\")",
                                                  "Calling wfpinstalldll.ExecuteCommand",
                                                  "Successfully installed WFP driver"}));
    EXPECT_EQ(GetDword(p.os(), "Installed"), 1u);
    EXPECT_EQ(GetText(p.os(), "LastCommand"), "install");
  }
  RecordingPlatform p(wm.machine);
  PutDword(p.os(), "InstallResult", 1603);
  EXPECT_EQ(CallExport(p, nullptr, kInstallWFPDriverShape, InstallWFPDriverBody), 0);
  EXPECT_EQ(p.debug.back(), "Failed to install WFP driver");
  EXPECT_EQ(GetDword(p.os(), "Installed"), std::nullopt);
  EXPECT_EQ(GetText(p.os(), "LastCommand"), "install");
}

TEST(UninstallWFPDriver, TheModuleBesideTheLibraryIsTheOneUsed) {
  {
    // Only in the temporary folder: not found where the removal looks.
    WfpMachine wm;
    RecordingPlatform p(wm.machine);
    EXPECT_EQ(CallExport(p, nullptr, kUninstallWFPDriverShape, UninstallWFPDriverBody), 0);
    EXPECT_EQ(p.debug, std::vector<std::string>{std::string("Failed to load ") + kLibraryModule});
    EXPECT_EQ(GetText(p.os(), "LastCommand"), std::nullopt);
  }
  WfpMachine wm(false);
  wm.PutModule(OVSETUP_INSTDLLWFP, "Program Files (x86)/Orvalis Home/InstDLLWFP.dll");
  RecordingPlatform p(wm.machine);
  PutDword(p.os(), "Installed", 1);
  EXPECT_EQ(CallExport(p, nullptr, kUninstallWFPDriverShape, UninstallWFPDriverBody), 0);
  EXPECT_EQ(p.debug, (std::vector<std::string>{"Calling wfpinstalldll.AddParam(\"uninstall\")",
                                                "Calling wfpinstalldll.ExecuteCommand",
                                                "Successfully uninstalled WFP driver"}));
  EXPECT_EQ(GetDword(p.os(), "Installed"), 0u);
  EXPECT_EQ(GetText(p.os(), "LastCommand"), "uninstall");

  PutDword(p.os(), "Installed", 1);
  PutDword(p.os(), "UninstallResult", 5);
  p.debug.clear();
  EXPECT_EQ(CallExport(p, nullptr, kUninstallWFPDriverShape, UninstallWFPDriverBody), 0);
  EXPECT_EQ(p.debug.back(), "Failed to uninstall WFP driver");
  EXPECT_EQ(GetDword(p.os(), "Installed"), 1u);
}

// ---------------------------------------------------------------------------

using AddParamFunction = std::int32_t (*)(const char*);
using ExecuteCommandFunction = std::int32_t (*)();

TEST(InstDLLWFP, EachWordIsUsedOnceAndBadWordsAreRefused) {
  WfpMachine wm;
  RecordingPlatform p(wm.machine);
  ModuleHandle module = 0;
  ASSERT_EQ(p.os().Mod().Load(kTempModule, &module), kErrorSuccess);
  WinError e = 0;
  auto add = reinterpret_cast<AddParamFunction>(p.os().Mod().GetProcAddress(module, "AddParam", &e));
  auto execute = reinterpret_cast<ExecuteCommandFunction>(
      p.os().Mod().GetProcAddress(module, "ExecuteCommand", &e));
  ASSERT_NE(add, nullptr);
  ASSERT_NE(execute, nullptr);
  PutDword(p.os(), "Suggestion", 4);

  EXPECT_EQ(execute(), 87);  // no word yet
  EXPECT_EQ(add("getsuggestion"), 0);
  EXPECT_EQ(execute(), 4);
  EXPECT_EQ(execute(), 87);  // the word was used
  EXPECT_EQ(add("reboot"), 0);
  EXPECT_EQ(execute(), 1);  // unknown
  EXPECT_EQ(add("GetSuggestion"), 0);
  EXPECT_EQ(execute(), 1);  // words are exact
  EXPECT_EQ(add(nullptr), 87);
  EXPECT_EQ(execute(), 87);
  const std::string overlong(64, 'x');
  EXPECT_EQ(add(("getsuggestion" + overlong).c_str()), 87);
  EXPECT_EQ(execute(), 87);
  // A refused word replaces the one before it.
  EXPECT_EQ(add("install"), 0);
  EXPECT_EQ(add(overlong.c_str()), 87);
  EXPECT_EQ(execute(), 87);
  EXPECT_EQ(GetText(p.os(), "LastCommand"), std::nullopt);

  // A damaged setting is no suggestion.
  {
    UniqueRegKey key;
    ASSERT_EQ(OpenKey(p.os().Reg(), kHkeyLocalMachine, kStateKey, kKeyAllAccess, &key), kErrorSuccess);
    ASSERT_EQ(WriteStringValue(p.os().Reg(), key.get(), "Suggestion", "3"), kErrorSuccess);
  }
  EXPECT_EQ(add("getsuggestion"), 0);
  EXPECT_EQ(execute(), 13);
  EXPECT_EQ(p.os().Mod().FreeLibrary(module), kErrorSuccess);
}

}  // namespace
}  // namespace ovsetup::testing
