// Modules, processes and the library's own resources on the simulated
// machine.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/modules.h"
#include "platform/processes.h"
#include "platform/resources.h"
#include "tests/support/default_machine.h"
#include "tests/support/scratch_drive.h"
#include "tests/support/test_machine.h"

namespace ovsetup::testing {
namespace {

using namespace platform;
namespace fs = std::filesystem;
using nlohmann::json;

// Native shared library that the module map gives for "7za-ov.dll". The tests expect it to export
// CreateObject, and one test copies it onto the drive under that Windows name.
constexpr const char* kSevenZipLibrary = "/usr/lib/p7zip/7z.so";

// A scratch machine whose map gives the 7-Zip library and a few broken
// stand-ins, each kept on the drive's outside folder.
struct ModuleMachine {
  // Declared before machine, so it is built first (members are initialized in declaration order)
  // and machine's initializer can call scratch.Machine().
  ScratchDrive scratch;
  host::Machine machine = scratch.Machine();
  // Each broken library is written to the outside folder and reaches the machine only through the
  // "modules" entry set below.
  ModuleMachine() {
    // Plain text, so loading "text.dll" fails with kErrorBadExeFormat rather than
    // kErrorModNotFound: the file exists but is not a library.
    ScratchDrive::Put(scratch.outside() / "text.so", "not a library at all");
    // The length is given because the literal holds NUL characters. Built from the pointer alone,
    // the string would stop at the first '\0' and hold only three bytes.
    ScratchDrive::Put(scratch.outside() / "pe.so", std::string("MZ\x90\0\3\0\0\0", 8));
    // An executable rather than a shared library. WhatCannotLoadSaysWhy expects it to fail with
    // kErrorBadExeFormat.
    fs::copy_file("/bin/true", scratch.outside() / "program.so");
    // Each key is a DLL name and each value a host path. "missing.dll" names a file never written,
    // "empty.dll" an empty path and "number.dll" a non-string. All three read as
    // kErrorModNotFound.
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

// Every spelling that Windows would treat as the same module gives the same handle and raises one
// shared reference count.
TEST(HostModules, MappedLibraryLoadsByAnyCaseAndCountsItsReferences) {
  ModuleMachine mm;
  RecordingPlatform p(mm.machine);
  Modules& mod = p.os().Mod();
  ModuleHandle first = 0, second = 0, third = 0, fourth = 0, none = 0;
  // The first load fixes the handle. The three loads after it resolve to the same module, so its
  // count reaches four.
  ASSERT_EQ(mod.Load("7za-ov.dll", &first), kErrorSuccess);
  ASSERT_EQ(mod.Load("7ZA-OV.DLL", &second), kErrorSuccess);
  ASSERT_EQ(mod.Load("7za-ov", &third), kErrorSuccess);  // ".dll" added, as Windows does
  // A single trailing dot is stripped and the rest already ends in ".dll", so this is the same
  // name again.
  ASSERT_EQ(mod.Load("7za-ov.dll.", &fourth), kErrorSuccess);
  // A trailing dot keeps ".dll" off: this is a module without an extension.
  EXPECT_EQ(mod.Load("7za-ov.", &none), kErrorModNotFound);
  EXPECT_NE(first, 0u);
  EXPECT_EQ(second, first);
  EXPECT_EQ(third, first);
  EXPECT_EQ(fourth, first);

  // Stays untouched on success; only a failing lookup writes to it. It is reset before the
  // empty-name check so that check cannot pass on the earlier value.
  WinError error = 0;
  EXPECT_NE(mod.GetProcAddress(first, "CreateObject", &error), nullptr);
  EXPECT_EQ(mod.GetProcAddress(first, "NoSuchEntry", &error), nullptr);
  EXPECT_EQ(error, kErrorProcNotFound);
  error = 0;
  // An empty export name is treated like an unknown one rather than as a bad argument.
  EXPECT_EQ(mod.GetProcAddress(first, "", &error), nullptr);
  EXPECT_EQ(error, kErrorProcNotFound);

  // Four loads, four frees; the handle is gone after the last.
  EXPECT_EQ(mod.FreeLibrary(first), kErrorSuccess);
  EXPECT_EQ(mod.FreeLibrary(first), kErrorSuccess);
  EXPECT_EQ(mod.FreeLibrary(first), kErrorSuccess);
  EXPECT_NE(mod.GetProcAddress(first, "CreateObject", &error), nullptr);
  EXPECT_EQ(mod.FreeLibrary(first), kErrorSuccess);
  // After the fourth free the count is zero and the handle no longer names a module, so lookups
  // report kErrorModNotFound.
  EXPECT_EQ(mod.GetProcAddress(first, "CreateObject", &error), nullptr);
  EXPECT_EQ(error, kErrorModNotFound);
  // Freeing a handle that is already gone fails instead of driving a count below zero.
  EXPECT_EQ(mod.FreeLibrary(first), kErrorModNotFound);
}

// Each case checks the error code and also that a failed Load leaves the caller's handle as it
// was.
TEST(HostModules, WhatCannotLoadSaysWhy) {
  ModuleMachine mm;
  // These four-byte files begin like Windows images but are nothing more. other.dll has no map
  // entry and pe.dll's entry points at a non-library, so loading either by path fails with
  // kErrorBadExeFormat.
  ScratchDrive::Put(mm.scratch.drive() / "Temp" / "7za-ov.dll", std::string("MZ\x90\0", 4));
  ScratchDrive::Put(mm.scratch.drive() / "Temp" / "other.dll", std::string("MZ\x90\0", 4));
  ScratchDrive::Put(mm.scratch.drive() / "Temp" / "pe.dll", std::string("MZ\x90\0", 4));
  // A path to an existing file that is not a DLL still reports a bad format rather than not found,
  // because loading by path looks at the file itself.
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
      // A path names the file itself: a Windows DLL there loads only through
      // a native library the map gives for its name.
      {"C:\\Temp\\other.dll", kErrorBadExeFormat},
      {"C:\\Temp\\pe.dll", kErrorBadExeFormat},  // mapped, but to a PE file itself
      {"C:\\Temp\\notes.txt", kErrorBadExeFormat},
      {"C:\\Temp\\absent.dll", kErrorModNotFound},
      {"C:\\Absent\\7za-ov.dll", kErrorModNotFound},
      {"Z:\\7za-ov.dll", kErrorModNotFound},
      {"C:\\Temp", kErrorModNotFound},
  };
  for (const auto& c : cases) {
    // Nonzero marker value: it must survive every failing Load, which shows that errors never
    // write the output handle.
    ModuleHandle module = 0x1234;
    EXPECT_EQ(p.os().Mod().Load(c.name, &module), c.error) << c.name;
    EXPECT_EQ(module, 0x1234u) << c.name;
  }
}

// Loading by path opens the file on the drive. Loading by name goes through the map, so the two
// reach different files and yield different modules.
TEST(HostModules, NativeLibraryOnTheDriveLoadsByItsPath) {
  ModuleMachine mm;
  fs::create_directories(mm.scratch.drive() / "Program Files" / "Client");
  // A real shared library placed on the simulated drive under a Windows DLL name, so loading it by
  // path needs no map lookup.
  fs::copy_file(kSevenZipLibrary, mm.scratch.drive() / "Program Files" / "Client" / "7za-ov.dll");
  RecordingPlatform p(mm.machine);
  Modules& mod = p.os().Mod();
  ModuleHandle by_path = 0, by_name = 0, again = 0;
  // The mixed case resolves because paths on the drive are matched without regard to case.
  ASSERT_EQ(mod.Load("c:\\program files\\CLIENT\\7za-ov.dll", &by_path), kErrorSuccess);
  // The bare name is looked up in the map and reaches kSevenZipLibrary. That is a different file
  // from the copy on the drive, hence the different handle checked next.
  ASSERT_EQ(mod.Load("7za-ov.dll", &by_name), kErrorSuccess);
  // The same file under its exact spelling gives the by_path module a second reference.
  ASSERT_EQ(mod.Load("C:\\Program Files\\Client\\7za-ov.dll", &again), kErrorSuccess);
  // Two files, two modules; one file by two spellings, one.
  EXPECT_NE(by_path, by_name);
  EXPECT_EQ(again, by_path);
  WinError error = 0;
  EXPECT_NE(mod.GetProcAddress(by_path, "CreateObject", &error), nullptr);
  EXPECT_EQ(mod.FreeLibrary(by_path), kErrorSuccess);
  EXPECT_EQ(mod.FreeLibrary(by_path), kErrorSuccess);
  EXPECT_EQ(mod.FreeLibrary(by_path), kErrorModNotFound);
  // by_name keeps its own count, which the frees of by_path never touched.
  EXPECT_EQ(mod.FreeLibrary(by_name), kErrorSuccess);
}

// A PE file found on the drive cannot run natively. The module map is then asked for a library by
// that file's name, and all routes end at the mapped module.
TEST(HostModules, WindowsDllOnTheDriveLoadsTheLibraryMappedForItsName) {
  ModuleMachine mm;
  // Stored in upper case so that the lowercase lookups below exercise case-insensitive matching on
  // the drive.
  ScratchDrive::Put(mm.scratch.drive() / "Temp" / "ov" / "7ZA-OV.DLL", std::string("MZ\x90\0", 4));
  RecordingPlatform p(mm.machine);
  Modules& mod = p.os().Mod();
  ModuleHandle by_name = 0, by_path = 0, relative = 0;
  ASSERT_EQ(mod.Load("7za-ov.dll", &by_name), kErrorSuccess);
  // The file exists and is a Windows image, so its name "7za-ov.dll" is looked up in the map. That
  // yields the module by_name already holds, and its count rises to two.
  ASSERT_EQ(mod.Load("C:\\Temp\\ov\\7za-ov.dll", &by_path), kErrorSuccess);
  // A relative path with a folder is a file too, never a search.
  ASSERT_EQ(mod.Load("Temp\\ov\\7za-ov.dll", &relative), kErrorSuccess);
  // The folder the DLL sits in plays no part once the map has been consulted.
  EXPECT_EQ(by_path, by_name);  // the one library standing for it
  EXPECT_EQ(relative, by_name);
  WinError error = 0;
  EXPECT_NE(mod.GetProcAddress(by_path, "CreateObject", &error), nullptr);
  // Three loads (name, absolute path, relative path) are balanced by three frees of the shared
  // handle.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(mod.FreeLibrary(by_name), kErrorSuccess);
  // The map is asked only for a file that is there.
  ModuleHandle none = 0;
  // No file exists at this path. The map entry for the name is not consulted, so the load fails
  // even though "7za-ov.dll" is mapped.
  EXPECT_EQ(mod.Load("C:\\Temp\\7za-ov.dll", &none), kErrorModNotFound);
  EXPECT_EQ(mod.Load("Temp\\7za-ov.dll", &none), kErrorModNotFound);
}

// GetOwnModuleFileName copies the machine's "library_file" into the caller's string, limited by a
// buffer size that counts the terminator, as a Windows buffer would.
TEST(HostModules, OwnModuleFileIsTheMachinesLibraryFileCutToTheBuffer) {
  host::Machine m = MakeMachine(2, 10, 0);
  // Both keys are set. The first part reads library_file; the last part erases it to reach the
  // temp_folder fallback.
  m.document["library_file"] = "C:\\Program Files (x86)\\Orvalis Home\\ovsetup.dll";
  m.document["temp_folder"] = "C:\\Users\\alex\\AppData\\Local\\Temp\\";
  RecordingPlatform p(m);
  std::string path = "old";
  ASSERT_EQ(p.os().Mod().GetOwnModuleFileName(256, &path), kErrorSuccess);
  EXPECT_EQ(path, "C:\\Program Files (x86)\\Orvalis Home\\ovsetup.dll");
  // A buffer of 12 holds 11 characters plus the terminator. "C:\Program " is exactly 11 (C, colon,
  // backslash, seven letters, blank), and truncation still reports success.
  ASSERT_EQ(p.os().Mod().GetOwnModuleFileName(12, &path), kErrorSuccess);
  EXPECT_EQ(path, "C:\\Program ");
  path = "old";
  // A zero-size buffer cannot hold even the terminator, so the call fails and leaves the previous
  // string in place.
  EXPECT_EQ(p.os().Mod().GetOwnModuleFileName(0, &path), kErrorInsufficientBuffer);
  EXPECT_EQ(path, "old");

  // Without one, the library is where an installer unpacks its helpers.
  p.machine().document.erase("library_file");
  // temp_folder already ends in a backslash and the file name is appended directly: "...\Temp\" +
  // "ovsetup.dll" gives a single separator.
  ASSERT_EQ(p.os().Mod().GetOwnModuleFileName(256, &path), kErrorSuccess);
  EXPECT_EQ(path, "C:\\Users\\alex\\AppData\\Local\\Temp\\ovsetup.dll");
}

TEST(HostModules, EveryShippedMachineNamesTheLibrarysFile) {
  for (const char* name : {"default.json", "windows-xp-sp3.json", "windows-7-x64.json",
                           "server-2003-citrix.json"}) {
    host::Machine m;
    std::string error;
    ASSERT_TRUE(host::LoadMachineFile(fs::path(OVSETUP_MACHINES_DIR) / name, &m, &error)) << error;
    RecordingPlatform p(m);
    std::string path;
    ASSERT_EQ(p.os().Mod().GetOwnModuleFileName(256, &path), kErrorSuccess) << name;
    // A prefix check, so both "Program Files" and "Program Files (x86)" pass; shipped machines may
    // pick either.
    EXPECT_TRUE(path.starts_with("C:\\Program Files")) << name << ": " << path;
    EXPECT_TRUE(path.ends_with("\\Orvalis Home\\ovsetup.dll")) << name << ": " << path;
  }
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

// Every shipped machine file must map "7za-ov.dll" to a library that exports CreateObject.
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


// ---- Processes

// Every szExeFile of a snapshot, in order; the snapshot is closed.
std::vector<std::string> SnapshotImages(Processes& proc, std::vector<std::uint32_t>* ids = nullptr) {
  // Uses EXPECT rather than ASSERT because gtest's ASSERT macros can only be used in functions
  // returning void.
  std::vector<std::string> images;
  ProcessHandle snapshot = 0;
  EXPECT_EQ(proc.CreateProcessSnapshot(&snapshot), kErrorSuccess);
  ProcessEntry entry;
  // SnapshotFirst starts the walk and SnapshotNext continues it. Any result other than success
  // ends the loop.
  WinError e = proc.SnapshotFirst(snapshot, &entry);
  while (e == kErrorSuccess) {
    images.push_back(entry.szExeFile);
    if (ids != nullptr) ids->push_back(entry.th32ProcessID);
    e = proc.SnapshotNext(snapshot, &entry);
  }
  // The walk must end with kErrorNoMoreFiles; any other error here means it stopped early.
  EXPECT_EQ(e, kErrorNoMoreFiles);
  // The snapshot is closed before returning, so callers never have to manage its handle.
  EXPECT_EQ(proc.CloseHandle(snapshot), kErrorSuccess);
  return images;
}

TEST(HostProcesses, SnapshotListsTheMachinesProcessesAsTheMachineNamesThem) {
  host::Machine m = MakeMachine(1, 4, 10);  // Windows 98: full paths
  // Malformed entries are mixed in: no id, a negative id, no image, a non-string image, non-object
  // items and an id beyond 32 bits. All of them are dropped. big.exe is kept even though its
  // thread count does not fit in 32 bits.
  m.document["processes"] = json::parse(R"([
      {"id": 0, "image": "KERNEL32.DLL"},
      {"id": 4093, "image": "C:\\WINDOWS\\SYSTEM\\MPREXE.EXE", "parent": 0, "threads": 2},
      {"id": 4094, "image": "C:\\Program Files\\Unwise\\UNWISE.EXE"},
      {"image": "no-id.exe"}, {"id": -1, "image": "negative.exe"}, {"id": 5},
      {"id": 6, "image": 7}, "text", 12,
      {"id": 4096, "image": "big.exe", "threads": 4294967296}, {"id": 4294967296, "image": "huge.exe"},
      {"id": 4095, "image": "C:\\WINDOWS\\Caf\u00e9.exe"}])");
  RecordingPlatform p(std::move(m));
  Processes& proc = p.os().Proc();
  std::vector<std::uint32_t> ids;
  // Images are returned exactly as the machine file gives them, full paths included. The JSON's
  // UTF-8 "é" comes back as the single byte \xe9.
  EXPECT_EQ(SnapshotImages(proc, &ids),
            (std::vector<std::string>{"KERNEL32.DLL", "C:\\WINDOWS\\SYSTEM\\MPREXE.EXE",
                                      "C:\\Program Files\\Unwise\\UNWISE.EXE", "big.exe",
                                      "C:\\WINDOWS\\Caf\xe9.exe"}));  // in the ANSI code page
  // Ids keep the document's order rather than being sorted: 4096 comes before 4095 because big.exe
  // appears earlier.
  EXPECT_EQ(ids, (std::vector<std::uint32_t>{0, 4093, 4094, 4096, 4095}));

  ProcessHandle snapshot = 0;
  ASSERT_EQ(proc.CreateProcessSnapshot(&snapshot), kErrorSuccess);
  ProcessEntry entry;
  ASSERT_EQ(proc.SnapshotFirst(snapshot, &entry), kErrorSuccess);
  // The second entry is MPREXE, whose "parent" and "threads" fields carry through into the entry.
  ASSERT_EQ(proc.SnapshotNext(snapshot, &entry), kErrorSuccess);
  EXPECT_EQ(entry.th32ParentProcessID, 0u);
  EXPECT_EQ(entry.cntThreads, 2u);
  // First starts the walk again.
  ASSERT_EQ(proc.SnapshotFirst(snapshot, &entry), kErrorSuccess);
  EXPECT_EQ(entry.szExeFile, "KERNEL32.DLL");
  // A snapshot is no process.
  WinError error = 0;
  std::uint32_t code = 0;
  // WaitForSingleObject returns a wait result, so its error arrives through the out parameter.
  // GetExitCodeProcess returns the error directly.
  EXPECT_EQ(proc.WaitForSingleObject(snapshot, 0, &error), kWaitFailed);
  EXPECT_EQ(error, kErrorInvalidHandle);
  EXPECT_EQ(proc.GetExitCodeProcess(snapshot, &code), kErrorInvalidHandle);
  // Once the snapshot is closed, every use of its handle fails, a second close included.
  EXPECT_EQ(proc.CloseHandle(snapshot), kErrorSuccess);
  EXPECT_EQ(proc.SnapshotFirst(snapshot, &entry), kErrorInvalidHandle);
  EXPECT_EQ(proc.SnapshotNext(snapshot, &entry), kErrorInvalidHandle);
  EXPECT_EQ(proc.CloseHandle(snapshot), kErrorInvalidHandle);
}

TEST(HostProcesses, SnapshotOfAMachineWithoutProcessesIsEmpty) {
  // Covers a missing key, an empty object, an empty array and a bare string. None of them holds a
  // process array, so each gives an empty walk.
  for (json processes : {json(), json::object(), json::array(), json("System")}) {
    host::Machine m = MakeMachine(2, 10, 0);
    // The null case leaves "processes" out of the document entirely instead of storing a null.
    if (!processes.is_null()) m.document["processes"] = processes;
    RecordingPlatform p(std::move(m));
    ProcessHandle snapshot = 0;
    ASSERT_EQ(p.os().Proc().CreateProcessSnapshot(&snapshot), kErrorSuccess);
    ProcessEntry entry;
    // Creating the snapshot succeeds; only the first step of the walk reports that nothing is
    // there.
    EXPECT_EQ(p.os().Proc().SnapshotFirst(snapshot, &entry), kErrorNoMoreFiles) << processes;
  }
}

TEST(HostProcesses, ShippedMachinesListTheirSystemProcesses) {
  for (const char* name :
       {"default.json", "server-2003-citrix.json", "windows-7-x64.json", "windows-xp-sp3.json"}) {
    host::Machine m;
    std::string error;
    ASSERT_TRUE(host::LoadMachineFile(fs::path(OVSETUP_MACHINES_DIR) / name, &m, &error)) << error;
    RecordingPlatform p(std::move(m));
    const std::vector<std::string> images = SnapshotImages(p.os().Proc());
    for (const char* wanted : {"System", "smss.exe", "csrss.exe", "winlogon.exe", "services.exe",
                               "lsass.exe", "svchost.exe", "explorer.exe"}) {
      EXPECT_NE(std::find(images.begin(), images.end(), wanted), images.end())
          << name << " lacks " << wanted;
    }
    // std::find compares exactly, so this checks only that no entry spelled "unwise.exe" in lower
    // case is listed.
    EXPECT_EQ(std::find(images.begin(), images.end(), "unwise.exe"), images.end()) << name;
  }
}

// A machine file in the build tree (whose folders may run programs, which
// a temporary folder need not) with the child program on drive C.
class ChildMachine {
 public:
  // The folder name joins the process id and the test's name, so concurrent test processes and
  // different tests never share a drive.
  ChildMachine() {
    root_ = fs::path(OVSETUP_TEST_SCRATCH) /
            (std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left by an earlier run under the same name before the fixture is rebuilt.
    fs::remove_all(root_);
    fs::create_directories(drive() / "Program Files" / "Client");
    fs::create_directories(drive() / "Windows" / "System32");
    // A directory with a program's name, which Create rejects with kErrorAccessDenied.
    fs::create_directories(drive() / "ov" / "folder.exe");
    fs::copy_file(OVSETUP_TEST_CHILD, drive() / "Program Files" / "Client" / "child.exe");
    // This second copy lets a bare "child" on the command line be found in the Windows folders.
    fs::copy_file(OVSETUP_TEST_CHILD, drive() / "Windows" / "System32" / "child.exe");
    // As an archive or a file write leaves it: not marked executable.
    fs::copy_file(OVSETUP_TEST_CHILD, drive() / "ov" / "plain.exe");
    fs::permissions(drive() / "ov" / "plain.exe",
                    fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::remove);
    // Starts like a Windows program, so Create reports kErrorBadExeFormat. empty.exe and
    // script.exe below are refused the same way even though a shell could run the script.
    ScratchDrive::Put(drive() / "ov" / "RegisterLSP.exe", std::string("MZ\x90\0\3\0\0\0PE", 10));
    ScratchDrive::Put(drive() / "ov" / "empty.exe", "");
    ScratchDrive::Put(drive() / "ov" / "script.exe", "#!/bin/sh\nexit 0\n");
    ::mkfifo((drive() / "ov" / "pipe.exe").c_str(), 0600);  // opening it would wait
    machine_ = MakeMachine(2, 10, 0, "", kVerNtWorkstation, true);
    // Drive C is the fixture's folder, so "C:\..." paths on command lines resolve beneath root_/C.
    machine_.drives['C'] = drive();
    // A single System process, so a snapshot taken before any child starts lists exactly that.
    machine_.document["processes"] = json::parse(R"([{"id": 4, "image": "System"}])");
    std::string error;
    // HostPlatform reads this file, and the child programs read and write it too. A failed save
    // would make every later step meaningless.
    EXPECT_TRUE(host::SaveMachineFile(file(), machine_, &error)) << error;
  }
  ~ChildMachine() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing if removal fails.
    fs::remove_all(root_, ec);
  }
  fs::path drive() const { return root_ / "C"; }
  fs::path file() const { return root_ / "machine.json"; }
  const host::Machine& machine() const { return machine_; }

 private:
  fs::path root_;
  host::Machine machine_;
};

// Quoted so that the blank in "Program Files" stays inside the first token of every command line
// built from it.
constexpr std::string_view kChild = "\"C:\\Program Files\\Client\\child.exe\"";

// Starts the command line, waits for its end and answers its exit code.
std::uint32_t RunToEnd(Processes& proc, std::string_view command_line) {
  ProcessInformation info;
  // Fixed show-window flags; the processes under test are console children, so only successful
  // creation matters here.
  StartupInfo startup{kStartfUseShowWindow | kStartfForceOnFeedback, kSwHide};
  const WinError started = proc.Create("", command_line, true, kNormalPriorityClass, startup, &info);
  EXPECT_EQ(started, kErrorSuccess) << command_line;
  // Returns after a failed start so the wait and close calls never see an unset handle. The
  // returned code matches no expected exit code, so the caller's check fails as well.
  if (started != kErrorSuccess) return 0xDEADu;
  WinError error = 0;
  // Waits without limit and then reads the exit code, which is only final once the wait has
  // succeeded.
  EXPECT_EQ(proc.WaitForSingleObject(info.hProcess, kInfinite, &error), kWaitObject0);
  std::uint32_t code = 0;
  EXPECT_EQ(proc.GetExitCodeProcess(info.hProcess, &code), kErrorSuccess);
  EXPECT_EQ(proc.CloseHandle(info.hThread), kErrorSuccess);
  EXPECT_EQ(proc.CloseHandle(info.hProcess), kErrorSuccess);
  return code;
}

TEST(HostProcesses, ChildRunsAndItsExitCodeIsKept) {
  ChildMachine cm;
  host::HostPlatform p(cm.file(), host::HostPorts{});
  std::string error;
  ASSERT_TRUE(p.BeginCall(&error)) << error;
  Processes& proc = p.Proc();

  ProcessInformation info;
  // The child program interprets its own arguments: "exit N" makes it end with code N.
  ASSERT_EQ(proc.Create("", std::string(kChild) + " exit 7", true, kNormalPriorityClass,
                        StartupInfo{}, &info),
            kErrorSuccess);
  EXPECT_NE(info.hProcess, info.hThread);
  EXPECT_NE(info.dwProcessId, 0u);
  WinError e = 0;
  // A console program: no message queue to wait for.
  EXPECT_EQ(proc.WaitForInputIdle(info.hProcess, kInfinite, &e), kWaitFailed);
  // WaitForInputIdle fails and stores this specific numeric code in e, not the invalid-handle
  // error seen later.
  EXPECT_EQ(e, 1471u);
  // The thread handle is signalled when the process ends too, so waiting on it works like waiting
  // on the process.
  EXPECT_EQ(proc.WaitForSingleObject(info.hThread, kInfinite, &e), kWaitObject0);
  EXPECT_EQ(proc.WaitForSingleObject(info.hProcess, 0, &e), kWaitObject0);
  std::uint32_t code = 0;
  EXPECT_EQ(proc.GetExitCodeProcess(info.hProcess, &code), kErrorSuccess);
  EXPECT_EQ(code, 7u);
  // A thread handle is not a process handle, so asking it for an exit code is refused.
  EXPECT_EQ(proc.GetExitCodeProcess(info.hThread, &code), kErrorInvalidHandle);
  EXPECT_EQ(proc.CloseHandle(info.hThread), kErrorSuccess);
  // The process handle stays good without the thread's.
  EXPECT_EQ(proc.GetExitCodeProcess(info.hProcess, &code), kErrorSuccess);
  EXPECT_EQ(proc.CloseHandle(info.hProcess), kErrorSuccess);
  // The second close of the same handle fails; later waits on it report kErrorInvalidHandle
  // through e.
  EXPECT_EQ(proc.CloseHandle(info.hProcess), kErrorInvalidHandle);
  EXPECT_EQ(proc.WaitForInputIdle(info.hProcess, 0, &e), kWaitFailed);
  EXPECT_EQ(e, kErrorInvalidHandle);
  EXPECT_EQ(proc.WaitForSingleObject(info.hProcess, 0, &e), kWaitFailed);
  EXPECT_EQ(e, kErrorInvalidHandle);

  // "signal N" makes the child raise host signal N, and the platform turns the signal into the
  // fixed exit code listed. SIGTERM and SIGKILL both become 1. "no such command" gives the child's
  // own code, 100.
  struct Case {
    std::string tail;
    std::uint32_t code;
  } cases[] = {
      {"exit 0", 0},
      {"exit 255", 255},
      {"signal " + std::to_string(SIGSEGV), 0xC0000005u},
      {"signal " + std::to_string(SIGFPE), 0xC0000094u},
      {"signal " + std::to_string(SIGABRT), 3},
      {"signal " + std::to_string(SIGTERM), 1},
      {"signal " + std::to_string(SIGKILL), 1},
      {"no such command", 100},
  };
  // Each case runs a separate child through RunToEnd on the same platform and call.
  for (const auto& c : cases) {
    EXPECT_EQ(RunToEnd(proc, std::string(kChild) + " " + c.tail), c.code) << c.tail;
  }
  ASSERT_TRUE(p.EndCall(&error)) << error;
}

TEST(HostProcesses, ProgramIsFoundAsWindowsFindsItAndGetsWindowsArguments) {
  ChildMachine cm;
  // The argv tails follow the Windows start-up rules. For example, four backslashes then a quote
  // (a\\\\"b c") give two backslashes and open a quoted part, so "a\\b c" stays one argument.
  struct Case {
    std::string command_line;
    std::vector<std::string> argv;
  } cases[] = {
      // Unquoted with blanks: the shortest run naming a file; the program's
      // own first argument stops at the first blank all the same.
      {"C:\\Program Files\\Client\\child.exe record a b",
       {"C:\\Program", "Files\\Client\\child.exe", "record", "a", "b"}},
      {"C:\\Program Files\\Client\\child record", {"C:\\Program", "Files\\Client\\child", "record"}},
      {"c:\\PROGRAM FILES\\client\\CHILD.EXE record", {"c:\\PROGRAM", "FILES\\client\\CHILD.EXE", "record"}},
      {"\"C:\\Program Files\\Client\\child.exe\" record", {"C:\\Program Files\\Client\\child.exe", "record"}},
      {"\"C:\\Program Files\\Client\\child\" record", {"C:\\Program Files\\Client\\child", "record"}},
      // A bare name from the Windows folders.
      {"child record -f", {"child", "record", "-f"}},
      {"C:\\ov\\plain.exe record -b -d C:\\ov\\OVLSPProxy.dll",
       {"C:\\ov\\plain.exe", "record", "-b", "-d", "C:\\ov\\OVLSPProxy.dll"}},
      // The rules of Windows programs' start-up code.
      {std::string(kChild) + " record \"a b\"\tc  d  ", {"", "record", "a b", "c", "d"}},
      {std::string(kChild) + " record a\\\"b \"c\\\"d\"", {"", "record", "a\"b", "c\"d"}},
      {std::string(kChild) + " record a\\\\\\\\\"b c\" a\\\\b", {"", "record", "a\\\\b c", "a\\\\b"}},
      // A doubled quote inside quotes is a quote and ends the quoted part.
      {std::string(kChild) + " record \"\" \"a\"\"b\" x", {"", "record", "", "a\"b x"}},
      {std::string(kChild) + " record \"a\"\"\"b\" x", {"", "record", "a\"b", "x"}},
      {std::string(kChild) + " record C:\\ov\\ \"C:\\Program Files\\\\\"", {"", "record", "C:\\ov\\", "C:\\Program Files\\"}},
      // The ANSI code page's bytes as they are (the child reads them as such).
      {std::string(kChild) + " record Caf\xe9", {"", "record", "Caf\u00e9"}},
  };
  // Cases with an empty first argv use the quoted kChild, whose first argument is the program path
  // without its quotes.
  const std::string program_token = "C:\\Program Files\\Client\\child.exe";
  std::size_t runs = 0;
  for (const auto& c : cases) {
    // A fresh platform per case reloads the machine file. The child_runs record saved by earlier
    // calls is still there, which is why the expected count rises by one each time.
    host::HostPlatform p(cm.file(), host::HostPorts{});
    std::string error;
    ASSERT_TRUE(p.BeginCall(&error)) << error;
    EXPECT_EQ(RunToEnd(p.Proc(), c.command_line), 0u) << c.command_line;
    // The child writes its argv into the machine file's "child_runs". The caller sees the entry
    // after the run, once its document has been reloaded from the file.
    const json& recorded = p.CurrentMachine()->document["child_runs"];
    ASSERT_EQ(recorded.size(), ++runs) << c.command_line;
    std::vector<std::string> want = c.argv;
    // Only an empty expected first element is replaced; all other elements are compared as
    // written.
    if (want[0].empty()) want[0] = program_token;
    EXPECT_EQ(recorded.back()["argv"].get<std::vector<std::string>>(), want) << c.command_line;
    ASSERT_TRUE(p.EndCall(&error)) << error;
  }
}

TEST(HostProcesses, WhatCannotStartSaysWhyAndStartsNothing) {
  ChildMachine cm;
  host::HostPlatform p(cm.file(), host::HostPorts{});
  std::string error;
  // A single call covers every failing case and then one successful run.
  ASSERT_TRUE(p.BeginCall(&error)) << error;
  struct Case {
    std::string_view application, command_line;
    WinError error;
  } cases[] = {
      {"", "C:\\ov\\RegisterLSP64.exe -f", kErrorFileNotFound},
      {"", "C:\\ov\\RegisterLSP64 -f", kErrorFileNotFound},
      {"", "\"C:\\ov\\absent.exe\"", kErrorFileNotFound},
      // Sought through the command line: a file not found, wherever.
      {"", "C:\\absent\\RegisterLSP.exe -b -d C:\\absent\\OVLSPProxy.dll", kErrorFileNotFound},
      {"", "Z:\\ov\\RegisterLSP.exe", kErrorFileNotFound},
      {"", "\"C:\\ov\\a|b.exe\"", kErrorFileNotFound},
      {"", " C:\\ov\\plain.exe exit 0", kErrorFileNotFound},  // no name before the blank
      {"", "absent -f", kErrorFileNotFound},
      {"", "", kErrorFileNotFound},
      {"", "   ", kErrorFileNotFound},
      {"", "C:\\ov\\RegisterLSP.exe -f", kErrorBadExeFormat},  // a Windows program
      {"", "C:\\ov\\empty.exe", kErrorBadExeFormat},
      {"", "C:\\ov\\script.exe", kErrorBadExeFormat},
      {"", "C:\\ov\\folder.exe x", kErrorAccessDenied},
      {"", "C:\\ov\\pipe.exe", kErrorAccessDenied},
      // An application name is taken as it is: no ".exe" added.
      {"C:\\Program Files\\Client\\child", "child exit 0", kErrorFileNotFound},
      {"C:\\ov\\RegisterLSP.exe", "RegisterLSP.exe -f", kErrorBadExeFormat},
      {"C:\\ov\\absent.exe", "absent.exe -f", kErrorFileNotFound},
      {"child.exe", "child.exe exit 0", kErrorFileNotFound},  // not sought in the Windows folders
      {"C:\\absent\\plain.exe", "plain.exe -f", kErrorPathNotFound},
      {"Z:\\plain.exe", "plain.exe -f", kErrorPathNotFound},
  };
  const std::string longest =
      std::string(kChild) + " " + std::string(32766 - kChild.size() - 8, 'x') + " exit 0";
  // One character beyond 32766 is refused with kErrorInvalidParameter before any search for the
  // program.
  const std::string too_long = longest + "x";
  ASSERT_EQ(longest.size(), 32766u);
  std::string with_nul = std::string(kChild) + " exit 0";
  // Puts a NUL in place of the blank between "exit" and "0". An embedded NUL makes the command
  // line invalid rather than shorter.
  with_nul[with_nul.size() - 2] = '\0';
  // The application name is 15 characters plus a NUL. The view keeps all 16 so the NUL reaches
  // Create, which rejects it.
  const Case more[] = {
      {"", too_long, kErrorInvalidParameter},
      {"", with_nul, kErrorInvalidParameter},
      {std::string_view("C:\\ov\\plain.exe\0", 16), "plain.exe", kErrorInvalidParameter},
  };
  auto all = std::vector<Case>(std::begin(cases), std::end(cases));
  all.insert(all.end(), std::begin(more), std::end(more));
  for (const auto& c : all) {
    // Marker values: a failed Create must leave all of info unchanged, and the first and last
    // fields are checked.
    ProcessInformation info{0x11, 0x22, 0x33, 0x44};
    EXPECT_EQ(p.Proc().Create(c.application, c.command_line, true, kNormalPriorityClass,
                              StartupInfo{}, &info),
              c.error)
        << c.application << " | " << c.command_line.substr(0, 80);
    EXPECT_EQ(info.hProcess, 0x11u);
    EXPECT_EQ(info.dwThreadId, 0x44u);
  }
  // Only System is listed, which shows no failing case left a process behind.
  EXPECT_EQ(SnapshotImages(p.Proc()), std::vector<std::string>{"System"});
  // The longest line Windows takes still runs.
  EXPECT_EQ(RunToEnd(p.Proc(), longest), 0u);
  ASSERT_TRUE(p.EndCall(&error)) << error;
}

// With an application name, that file is what runs. The whole command line becomes the arguments,
// first token included, and is not searched for a program.
TEST(HostProcesses, ApplicationNameRunsWithTheCommandLineAsItsArguments) {
  ChildMachine cm;
  host::HostPlatform p(cm.file(), host::HostPorts{});
  std::string error;
  ASSERT_TRUE(p.BeginCall(&error)) << error;
  ProcessInformation info;
  ASSERT_EQ(p.Proc().Create("C:\\ov\\plain.exe", "whatever record x", true, kNormalPriorityClass,
                            StartupInfo{}, &info),
            kErrorSuccess);
  WinError e = 0;
  EXPECT_EQ(p.Proc().WaitForSingleObject(info.hProcess, kInfinite, &e), kWaitObject0);
  // The child's record is read straight after the wait; no EndCall is needed for the caller to see
  // it.
  const json& runs = p.CurrentMachine()->document["child_runs"];
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["argv"].get<std::vector<std::string>>(),
            (std::vector<std::string>{"whatever", "record", "x"}));
  ASSERT_TRUE(p.EndCall(&error)) << error;
}

TEST(HostProcesses, ChildWorksOnTheMachineFileAndTheCallerSeesWhatItDid) {
  ChildMachine cm;
  host::HostPlatform p(cm.file(), host::HostPorts{});
  std::string error;
  ASSERT_TRUE(p.BeginCall(&error)) << error;
  // Changed before the child starts: saved for it, not lost by the reload.
  p.CurrentMachine()->document["parent_mark"] = "before";
  // Without this mark the change would stay in memory only, and the reload after the child's run
  // would discard it.
  p.MarkChanged();
  EXPECT_EQ(RunToEnd(p.Proc(), std::string(kChild) + " record"), 0u);
  // Taken after the run, so it reads the document as reloaded with the child's changes.
  json& document = p.CurrentMachine()->document;
  EXPECT_EQ(document["parent_mark"], "before");
  ASSERT_EQ(document["child_runs"].size(), 1u);
  // The child records the machine file it worked on, and it gets an absolute path to the same file
  // the platform opened.
  EXPECT_EQ(fs::path(document["child_runs"][0]["machine"].get<std::string>()),
            fs::absolute(cm.file()));
  document["parent_mark"] = "after";
  // A change made after the run also has to be marked for EndCall to write it to the file.
  p.MarkChanged();
  ASSERT_TRUE(p.EndCall(&error)) << error;

  host::Machine saved;
  // Reading the file back shows that the caller's last change and the child's record were both
  // saved.
  ASSERT_TRUE(host::LoadMachineFile(cm.file(), &saved, &error)) << error;
  EXPECT_EQ(saved.document["parent_mark"], "after");
  EXPECT_EQ(saved.document["child_runs"].size(), 1u);
}

// A machine held only in memory has no file for a child to work on, so starting a real process is
// refused with kErrorNotSupported.
TEST(HostProcesses, MachineInMemoryRunsNothing) {
  ChildMachine cm;
  RecordingPlatform p(cm.machine());
  ProcessInformation info;
  EXPECT_EQ(p.os().Proc().Create("", std::string(kChild) + " exit 0", true, kNormalPriorityClass,
                                 StartupInfo{}, &info),
            kErrorNotSupported);
  // The program's own faults are still told first.
  EXPECT_EQ(p.os().Proc().Create("", "C:\\ov\\RegisterLSP.exe -f", true, kNormalPriorityClass,
                                 StartupInfo{}, &info),
            kErrorBadExeFormat);
}

TEST(HostProcesses, RunningChildIsListedWaitedForAndOutlivesTheCallsHandles) {
  ChildMachine cm;
  // The child runs while this file is there; the scratch folder's removal
  // ends it too, should the test stop early.
  const fs::path flag = cm.drive() / "flag";
  // The child started below with "wait <flag>" keeps running while this file exists.
  ScratchDrive::Put(flag, "");
  host::HostPlatform p(cm.file(), host::HostPorts{});
  std::string error;
  ASSERT_TRUE(p.BeginCall(&error)) << error;
  Processes& proc = p.Proc();
  ProcessInformation info;
  ASSERT_EQ(proc.Create("", std::string(kChild) + " wait " + flag.string(), true,
                        kNormalPriorityClass, StartupInfo{}, &info),
            kErrorSuccess);
  WinError e = 0;
  // While the child runs, a zero timeout on the process handle and a 1 ms timeout on the thread
  // handle both report kWaitTimeout.
  EXPECT_EQ(proc.WaitForSingleObject(info.hProcess, 0, &e), kWaitTimeout);
  EXPECT_EQ(proc.WaitForSingleObject(info.hThread, 1, &e), kWaitTimeout);
  std::uint32_t code = 0;
  ASSERT_EQ(proc.GetExitCodeProcess(info.hProcess, &code), kErrorSuccess);
  // A running process's exit code reads as kStillActive rather than as an error.
  EXPECT_EQ(code, kStillActive);
  std::vector<std::uint32_t> ids;
  // A started child is listed by its file name only, after the machine's own processes, with the
  // id that Create returned.
  EXPECT_EQ(SnapshotImages(proc, &ids), (std::vector<std::string>{"System", "child.exe"}));
  EXPECT_EQ(ids.back(), info.dwProcessId);

  // The end of the call closes the handles and leaves the child running.
  ASSERT_TRUE(p.EndCall(&error)) << error;
  // A new call on the same platform finds the old handles closed but the child still in the
  // snapshot.
  ASSERT_TRUE(p.BeginCall(&error)) << error;
  EXPECT_EQ(proc.GetExitCodeProcess(info.hProcess, &code), kErrorInvalidHandle);
  EXPECT_EQ(SnapshotImages(proc), (std::vector<std::string>{"System", "child.exe"}));
  // Deleting the flag lets the child finish, so no process outlives the test.
  fs::remove(flag);
  ASSERT_TRUE(p.EndCall(&error)) << error;
}

// ---- Resources

TEST(HostResources, RegisteredResourcesAreFoundByNameAndTypeInAnyCase) {
  static const unsigned char kPackage[] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
  static const unsigned char kOther[] = {1, 2, 3};
  host::RegisterEmbeddedResource({"registerlsp", "OVTESTEXE", kPackage, sizeof kPackage});
  host::RegisterEmbeddedResource({"other", "OVTESTEXE", kOther, sizeof kOther});
  host::HostResources res;
  ResourceHandle found = 0, other = 0;
  // Both name and type match without regard to case.
  ASSERT_EQ(res.Find("REGISTERLSP", "ovtestexe", &found), kErrorSuccess);
  ASSERT_EQ(res.Find("Other", "OvTestExe", &other), kErrorSuccess);
  EXPECT_NE(found, other);
  EXPECT_EQ(res.Size(found), sizeof kPackage);
  EXPECT_EQ(res.Load(found), kPackage);

  // Find tells a missing type apart from a missing name. A trailing blank is not trimmed, so
  // "registerlsp " is a different name.
  struct Case {
    std::string_view name, type;
    WinError error;
  } cases[] = {
      {"missing", "OVTESTEXE", kErrorResourceNameNotFound},
      {"registerlsp", "OVTESTBIN", kErrorResourceTypeNotFound},
      {"", "OVTESTEXE", kErrorResourceNameNotFound},
      {"registerlsp", "", kErrorResourceTypeNotFound},
      {"registerlsp ", "OVTESTEXE", kErrorResourceNameNotFound},
  };
  for (const auto& c : cases) {
    // Marker value: every failed Find must leave the caller's handle as it was.
    ResourceHandle handle = 0x77;
    EXPECT_EQ(res.Find(c.name, c.type, &handle), c.error) << c.name << "/" << c.type;
    EXPECT_EQ(handle, 0x77u);
  }

  // A later registration takes the place of the earlier; the old handle
  // then reads as none.
  host::RegisterEmbeddedResource({"RegisterLSP", "ovtestexe", kOther, sizeof kOther});
  // The replaced registration's handle no longer reads: Size gives 0 and Load gives nullptr
  // instead of the old bytes.
  EXPECT_EQ(res.Size(found), 0u);
  EXPECT_EQ(res.Load(found), nullptr);
  ResourceHandle replaced = 0;
  ASSERT_EQ(res.Find("registerlsp", "OVTESTEXE", &replaced), kErrorSuccess);
  EXPECT_EQ(res.Load(replaced), kOther);

  // Unregistering matches names and types without regard to case, as Find does. Removing both
  // entries leaves the shared registry as it was before this test.
  host::UnregisterEmbeddedResource("REGISTERLSP", "OVTESTEXE");
  EXPECT_EQ(res.Find("registerlsp", "OVTESTEXE", &found), kErrorResourceNameNotFound);
  host::UnregisterEmbeddedResource("other", "ovtestexe");
  // The type is gone; with it maybe every resource of this program.
  const WinError gone = res.Find("other", "OVTESTEXE", &found);
  // Both errors are accepted because, with its last resource gone, the program may have no
  // resources at all.
  EXPECT_TRUE(gone == kErrorResourceTypeNotFound || gone == kErrorResourceDataNotFound) << gone;
  // A handle to an unregistered resource reads as empty, the same as a replaced one.
  EXPECT_EQ(res.Size(other), 0u);
  EXPECT_EQ(res.Load(other), nullptr);
}

}  // namespace
}  // namespace ovsetup::testing
