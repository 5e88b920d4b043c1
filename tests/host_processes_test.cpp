// Modules, processes and the library's own resources on the simulated
// machine.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/modules.h"
#include "platform/processes.h"
#include "platform/resources.h"
#include "tests/support/scratch_drive.h"
#include "tests/support/test_machine.h"

namespace ovsetup::testing {
namespace {

using namespace platform;
namespace fs = std::filesystem;

constexpr const char* kSevenZipLibrary = "/usr/lib/p7zip/7z.so";

// A scratch machine whose map gives the 7-Zip library and a few broken
// stand-ins, each kept on the drive's outside folder.
struct ModuleMachine {
  ScratchDrive scratch;
  host::Machine machine = scratch.Machine();
  ModuleMachine() {
    ScratchDrive::Put(scratch.outside() / "text.so", "not a library at all");
    ScratchDrive::Put(scratch.outside() / "pe.so", std::string("MZ\x90\0\3\0\0\0", 8));
    fs::copy_file("/bin/true", scratch.outside() / "program.so");
    machine.document["modules"] = {
        {"7za-ov.dll", kSevenZipLibrary},
        {"missing.dll", (scratch.outside() / "missing.so").string()},
        {"text.dll", (scratch.outside() / "text.so").string()},
        {"pe.dll", (scratch.outside() / "pe.so").string()},
        {"program.dll", (scratch.outside() / "program.so").string()},
        {"empty.dll", ""},
        {"number.dll", 7},
    };
  }
};

TEST(HostModules, MappedLibraryLoadsByAnyCaseAndCountsItsReferences) {
  ModuleMachine mm;
  RecordingPlatform p(mm.machine);
  Modules& mod = p.os().Mod();
  ModuleHandle first = 0, second = 0, third = 0;
  ASSERT_EQ(mod.Load("7za-ov.dll", &first), kErrorSuccess);
  ASSERT_EQ(mod.Load("7ZA-OV.DLL", &second), kErrorSuccess);
  ASSERT_EQ(mod.Load("7za-ov", &third), kErrorSuccess);  // ".dll" added, as Windows does
  EXPECT_NE(first, 0u);
  EXPECT_EQ(second, first);
  EXPECT_EQ(third, first);

  WinError error = 0;
  EXPECT_NE(mod.GetProcAddress(first, "CreateObject", &error), nullptr);
  EXPECT_EQ(mod.GetProcAddress(first, "NoSuchEntry", &error), nullptr);
  EXPECT_EQ(error, kErrorProcNotFound);
  error = 0;
  EXPECT_EQ(mod.GetProcAddress(first, "", &error), nullptr);
  EXPECT_EQ(error, kErrorProcNotFound);

  // Three loads, three frees; the handle is gone after the last.
  EXPECT_EQ(mod.FreeLibrary(first), kErrorSuccess);
  EXPECT_EQ(mod.FreeLibrary(first), kErrorSuccess);
  EXPECT_NE(mod.GetProcAddress(first, "CreateObject", &error), nullptr);
  EXPECT_EQ(mod.FreeLibrary(first), kErrorSuccess);
  EXPECT_EQ(mod.GetProcAddress(first, "CreateObject", &error), nullptr);
  EXPECT_EQ(error, kErrorModNotFound);
  EXPECT_EQ(mod.FreeLibrary(first), kErrorModNotFound);
}

TEST(HostModules, WhatCannotLoadSaysWhy) {
  ModuleMachine mm;
  ScratchDrive::Put(mm.scratch.drive() / "Temp" / "7za-ov.dll", std::string("MZ\x90\0", 4));
  ScratchDrive::Put(mm.scratch.drive() / "Temp" / "notes.txt", "text");
  RecordingPlatform p(mm.machine);
  struct Case {
    std::string_view name;
    WinError error;
  } cases[] = {
      {"unmapped.dll", kErrorModNotFound},
      {"", kErrorModNotFound},
      {"missing.dll", kErrorModNotFound},
      {"empty.dll", kErrorModNotFound},
      {"number.dll", kErrorModNotFound},
      {"text.dll", kErrorBadExeFormat},
      {"pe.dll", kErrorBadExeFormat},
      {"program.dll", kErrorBadExeFormat},  // ELF, but a program the loader refuses
      // A path names the file itself: the map is not asked, even for its name.
      {"C:\\Temp\\7za-ov.dll", kErrorBadExeFormat},
      {"C:\\Temp\\notes.txt", kErrorBadExeFormat},
      {"C:\\Temp\\absent.dll", kErrorModNotFound},
      {"C:\\Absent\\7za-ov.dll", kErrorModNotFound},
      {"Z:\\7za-ov.dll", kErrorModNotFound},
      {"C:\\Temp", kErrorModNotFound},
  };
  for (const auto& c : cases) {
    ModuleHandle module = 0x1234;
    EXPECT_EQ(p.os().Mod().Load(c.name, &module), c.error) << c.name;
    EXPECT_EQ(module, 0x1234u) << c.name;
  }
}

TEST(HostModules, NativeLibraryOnTheDriveLoadsByItsPath) {
  ModuleMachine mm;
  fs::create_directories(mm.scratch.drive() / "Program Files" / "Client");
  fs::copy_file(kSevenZipLibrary, mm.scratch.drive() / "Program Files" / "Client" / "7za-ov.dll");
  RecordingPlatform p(mm.machine);
  Modules& mod = p.os().Mod();
  ModuleHandle by_path = 0, by_name = 0, again = 0;
  ASSERT_EQ(mod.Load("c:\\program files\\CLIENT\\7za-ov.dll", &by_path), kErrorSuccess);
  ASSERT_EQ(mod.Load("7za-ov.dll", &by_name), kErrorSuccess);
  ASSERT_EQ(mod.Load("C:\\Program Files\\Client\\7za-ov.dll", &again), kErrorSuccess);
  // Two files, two modules; one file by two spellings, one.
  EXPECT_NE(by_path, by_name);
  EXPECT_EQ(again, by_path);
  WinError error = 0;
  EXPECT_NE(mod.GetProcAddress(by_path, "CreateObject", &error), nullptr);
  EXPECT_EQ(mod.FreeLibrary(by_path), kErrorSuccess);
  EXPECT_EQ(mod.FreeLibrary(by_path), kErrorSuccess);
  EXPECT_EQ(mod.FreeLibrary(by_path), kErrorModNotFound);
  EXPECT_EQ(mod.FreeLibrary(by_name), kErrorSuccess);
}

TEST(HostModules, ModulesOutliveTheCall) {
  ModuleMachine mm;
  RecordingPlatform p(mm.machine);
  ModuleHandle module = 0;
  ASSERT_EQ(p.os().Mod().Load("7za-ov.dll", &module), kErrorSuccess);
  std::string error;
  ASSERT_TRUE(p.os().EndCall(&error)) << error;
  ASSERT_TRUE(p.os().BeginCall(&error)) << error;
  WinError e = 0;
  EXPECT_NE(p.os().Mod().GetProcAddress(module, "CreateObject", &e), nullptr);
  EXPECT_EQ(p.os().Mod().FreeLibrary(module), kErrorSuccess);
}

TEST(HostModules, EveryShippedMachineMapsTheSevenZipLibrary) {
  for (const char* name :
       {"default.json", "server-2003-citrix.json", "windows-7-x64.json", "windows-xp-sp3.json"}) {
    host::Machine m;
    std::string error;
    ASSERT_TRUE(host::LoadMachineFile(fs::path(OVSETUP_MACHINES_DIR) / name, &m, &error)) << error;
    RecordingPlatform p(std::move(m));
    ModuleHandle module = 0;
    ASSERT_EQ(p.os().Mod().Load("7za-ov.dll", &module), kErrorSuccess) << name;
    WinError e = 0;
    EXPECT_NE(p.os().Mod().GetProcAddress(module, "CreateObject", &e), nullptr) << name;
    EXPECT_EQ(p.os().Mod().FreeLibrary(module), kErrorSuccess);
  }
}

}  // namespace
}  // namespace ovsetup::testing
