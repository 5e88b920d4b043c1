// ovsetup-host as a separate process over the built library, on machine
// files of several Windows versions.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "tests/support/host_process.h"

namespace {

namespace fs = std::filesystem;

using ovsetup::testing::HostRun;

class HostTest : public ovsetup::testing::HostProcessTest {
 protected:
  // Host runs the host process through the base fixture's RunHost, with empty standard input
  // unless the test gives some.
  HostRun Host(const std::vector<std::string>& args, const std::string& input = "") {
    return RunHost(args, input);
  }

  // Machine copies a machine file from the source tree's machines folder into the test folder,
  // replacing any earlier copy. A test can then edit the copy, and the source tree is left as it
  // was.
  std::string Machine(const std::string& name) {
    const fs::path target = dir_ / name;
    fs::copy_file(fs::path(OVSETUP_SOURCE_DIR) / "machines" / name, target,
                  fs::copy_options::overwrite_existing);
    return target.string();
  }
};

// A literal whole, the NULs inside it included.
template <std::size_t N>
std::string Bytes(const char (&text)[N]) {
  // N counts the literal's closing NUL, so N - 1 keeps every byte before it, including inner NULs
  // that a const char* constructor would stop at.
  return std::string(text, N - 1);
}

// Has matches a whole line only: getline removes the '\n', and part of a line never matches. Empty
// text has no lines, so it gives false.
bool Has(const std::string& text, const std::string& line) {
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) {
    if (l == line) return true;
  }
  return false;
}

TEST_F(HostTest, CheckOSVersionOnTheDefaultMachine) {
  // Arguments of the form NAME=VALUE set variables before the export is called.
  const HostRun r = Host({"call", "CheckOSVersion", "MAJORVERSION=1"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "call CheckOSVersion\n"
            "set OSVERSION=10.0\n"
            "set OSVER_MAJOR=10\n"
            "set OSVER_MINOR=0\n"
            "set OSVERSION_DESC=Windows 10 64bit\n"
            "set ARCH=64\n"
            "result 0\n");
  // The search starts at "]", so whatever prefix the debug line carries before it is not checked.
  EXPECT_NE(r.err.find("] OS: Windows 10 64bit (38), 64bit: True (Error: )"), std::string::npos)
      << r.err;
  // The persistent default machine was made in the state folder.
  EXPECT_TRUE(fs::exists(dir_ / "state" / "ovsetup" / "machine.json"));
}

TEST_F(HostTest, MachinesOfOtherVersions) {
  struct Case {
    const char* machine;
    const char* variant;
    const char* desc;
    const char* arch;
    const char* result;
  } cases[] = {
      {"windows-xp-sp3.json", "2", "Windows XP Service Pack 3", "32", "-1"},
      {"windows-7-x64.json", "1", "Windows 7 64bit", "64", "0"},
      {"windows-7-x64.json", "2", "Windows 7 64bit", "64", "-1"},
      {"server-2003-citrix.json", "DEPLOYER", "Windows Server 2003", "32", "0"},
  };
  // Each case copies its machine file fresh and checks three lines separately, so their order is
  // not checked.
  for (const Case& c : cases) {
    const HostRun r = Host({"call", "CheckOSVersion", std::string("MAJORVERSION=") + c.variant,
                        "--machine", Machine(c.machine)});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(Has(r.out, std::string("set OSVERSION_DESC=") + c.desc)) << r.out;
    EXPECT_TRUE(Has(r.out, std::string("set ARCH=") + c.arch)) << r.out;
    EXPECT_TRUE(Has(r.out, std::string("result ") + c.result)) << c.machine << " " << r.out;
  }
  // The XP machine is run again to read the message it writes to the error stream when it returns
  // -1.
  const HostRun xp = Host({"call", "CheckOSVersion", "MAJORVERSION=2", "--machine",
                       Machine("windows-xp-sp3.json")});
  EXPECT_NE(xp.err.find("Unsupported Windows version (Windows XP Service Pack 3) for OV v2 - "
                        "signalling installation to stop"),
            std::string::npos)
      << xp.err;
}

TEST_F(HostTest, IsCitrixInstall) {
  const std::string citrix = Machine("server-2003-citrix.json");
  // The copied machine holds the registry key this export looks for, so the export returns -1.
  EXPECT_TRUE(Has(Host({"call", "IsCitrixInstall", "--machine", citrix}).out, "result -1"));
  // Without the key.
  std::string text = Read(citrix);
  const auto at = text.find(",\n    \"HKEY_LOCAL_MACHINE\\\\SOFTWARE\\\\Citrix\"");
  ASSERT_NE(at, std::string::npos);
  // Everything from the key onward is cut, and the registry object and the document are closed
  // again. This works only while that key is the file's last registry entry.
  text = text.substr(0, at) + "\n  }\n}\n";
  std::ofstream(dir_ / "plain-2003.json") << text;
  const HostRun plain = Host({"call", "IsCitrixInstall", "--machine", (dir_ / "plain-2003.json").string()});
  ASSERT_EQ(plain.exit_code, 0) << plain.err;
  EXPECT_TRUE(Has(plain.out, "result 0")) << plain.out;
  // The default machine lacks the key, so both exports return 0.
  EXPECT_TRUE(Has(Host({"call", "IsCitrixInstall"}).out, "result 0"));
  EXPECT_TRUE(Has(Host({"call", "IsZEZRegistryKeyRequired"}).out, "result 0"));
}

TEST_F(HostTest, JsonOutput) {
  const HostRun r = Host({"call", "CheckOSVersion", "MAJORVERSION=2", "--json", "--machine",
                      Machine("windows-xp-sp3.json")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // In JSON, the whole run is one object: the export, its result, each variable set in the order
  // it was set, and the debug texts without their prefix.
  const auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["export"], "CheckOSVersion");
  EXPECT_EQ(j["result"], -1);
  ASSERT_EQ(j["set"].size(), 5u);
  EXPECT_EQ(j["set"][0]["name"], "OSVERSION");
  EXPECT_EQ(j["set"][0]["value"], "5.1");
  ASSERT_EQ(j["debug"].size(), 2u);
  EXPECT_EQ(j["debug"][0], "OS: Windows XP Service Pack 3 (22), 64bit: False (Error: )");
}

TEST_F(HostTest, ScriptsShareVariablesAndStopOnAResult) {
  std::ofstream(dir_ / "s.ovs") << "MAJORVERSION=2\n"
                                   "call CheckOSVersion stop-on -1\n"
                                   "echo not reached\n";
  // "stop-on -1" ends the script when the call returns -1. The host exits with 1 and names the
  // script line, and the lines after it never run.
  const HostRun stopped = Host({"run", "s.ovs", "--machine", Machine("windows-xp-sp3.json")});
  EXPECT_EQ(stopped.exit_code, 1);
  EXPECT_TRUE(Has(stopped.out, "stop CheckOSVersion returned -1 (line 2)")) << stopped.out;
  EXPECT_FALSE(Has(stopped.out, "echo not reached"));

  // A variable set by one call is there for the next; unchanged ones are not
  // printed again.
  std::ofstream(dir_ / "t.ovs") << "MAJORVERSION=1\ncall CheckOSVersion\ncall CheckOSVersion\n";
  // The same call runs twice. The second call sets nothing new, so its set list is empty, and
  // "stopped" stays null because no stop-on matched.
  const HostRun twice = Host({"run", "t.ovs", "--json"});
  ASSERT_EQ(twice.exit_code, 0) << twice.err;
  const auto j = nlohmann::json::parse(twice.out);
  ASSERT_EQ(j["calls"].size(), 2u);
  EXPECT_EQ(j["calls"][0]["set"].size(), 5u);
  EXPECT_EQ(j["calls"][1]["set"].size(), 0u);
  EXPECT_TRUE(j["stopped"].is_null());
}

TEST_F(HostTest, TheExampleScriptRuns) {
  // The example script runs on the default machine, which is created in the state folder if it
  // does not exist yet.
  const HostRun r = Host({"run", std::string(OVSETUP_SOURCE_DIR) + "/examples/install.ovs"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "call CheckOSVersion"));
  EXPECT_TRUE(Has(r.out, "set OSVERSION_DESC=Windows 10 64bit"));
  EXPECT_TRUE(Has(r.out, "call IsCitrixInstall"));
  EXPECT_TRUE(Has(r.out, "set REDIRECTDOMAIN=portal.orvalis.example")) << r.out;
  // The default machine comes with the user's desktop, where the shortcut goes.
  const fs::path shortcut =
      dir_ / "state" / "ovsetup" / "drive_c" / "Users" / "alex" / "Desktop" / "Orvalis Portal.url";
  // The shortcut is written with Windows line endings, CR LF.
  EXPECT_EQ(Read(shortcut),
            "[InternetShortcut]\r\nURL=https://portal.orvalis.example/home\r\nIconIndex=0\r\n"
            "IconFile=C:\\Program Files (x86)\\Orvalis Home\\icon.ico\r\n");
  // The provider: absent, registered from the package into the main folder
  // named in short form, then present; only its DLLs stay in the folder.
  EXPECT_NE(r.out.find("call IsOurLSPInstalled\nresult 0\ncall RegisterKLSP\nresult -1\n"
                       "call IsOurLSPInstalled\nresult -1\n"),
            std::string::npos)
      << r.out << r.err;
  // directory_iterator gives no fixed order, so the names are sorted before they are compared.
  std::vector<std::string> left;
  const fs::path main_dir =
      dir_ / "state" / "ovsetup" / "drive_c" / "Program Files (x86)" / "Orvalis Home";
  for (const auto& entry : fs::directory_iterator(main_dir)) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"OVLSPProxy.dll", "OVLSPProxy64.dll", "ovclient.exe"}));
  // Started with /S /CN KEY; no download host answers here, so version 2;
  // the client branded and its version read back.
  auto contains = [](const std::string& text, const char* part) {
    return text.find(part) != std::string::npos;
  };
  EXPECT_TRUE(contains(r.out, "call IsUnattended\nset LICENCEKEY=ORV-HOME-2026-0042\nresult -1\n"))
      << r.out;
  EXPECT_TRUE(contains(r.err, "Failed to load ovcompat.dll - going with v2")) << r.err;
  EXPECT_TRUE(contains(r.out, "call DecideVersion\nset VERSION_TO_INSTALL=2\nresult 0\n"))
      << r.out;
  EXPECT_TRUE(contains(r.err, "Editing C:\\Program Files (x86)\\Orvalis Home\\ovclient.exe to "
                              "Orvalis Home Monitor"))
      << r.err;
  EXPECT_TRUE(Has(r.out, "set FILEVERSIONRESULT=4.2.0.17")) << r.out;
  EXPECT_TRUE(Has(r.out, "echo Install done"));
}

// The drivers installed and removed and the client's service stopped: the
// steps show the service entries and the TDI list between them, and the
// registry ends as it began (the service's running state is no registry
// matter: it stays stopped).
TEST_F(HostTest, TheDriversScriptLeavesTheRegistryAsItFoundIt) {
  // The registry is read through "machine show --json" on the default machine. at throws if the
  // key is missing, which fails the test.
  auto registry = [&] {
    const HostRun shown = Host({"machine", "show", "--json"});
    EXPECT_EQ(shown.exit_code, 0) << shown.err;
    return nlohmann::json::parse(shown.out).at("registry");
  };
  const nlohmann::json before = registry();
  const HostRun r = Host({"run", std::string(OVSETUP_SOURCE_DIR) + "/examples/drivers.ovs"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // These fragments show the drivers installed, their service entries, and the group list with tag
  // 14 added: count 5 reads 10 14 11 12 13.
  for (const char* expected : {
           "set DRIVERSUGGESTION=3\nset DRIVERTOINSTALL=WFP\nresult -1\n",
           "call InstallOVTDI\nresult -1\ncall InstallOVNDIS\nresult -1\n",
           "service ovtdimon type 1 start 1 group \"PNP_TDI\" tag 14 depends \"tcpip\"",
           "service OVNDISRD type 1 start 1 group \"Streams Drivers\" state stopped\n",
           "group-order PNP_TDI count 5: 10 14 11 12 13\n",
           "call StopService2 --param ovsvc, ovsvc.exe\nresult -1\n",
           "ovsvc.exe\" state stopped\n",
           "call UninstallOVTDI\nresult -1\ncall UninstallOVNDIS\nresult -1\n",
       }) {
    EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
  }
  // After the uninstall, the group list must appear again without tag 14, as 10 11 12 13.
  EXPECT_NE(r.out.rfind("group-order PNP_TDI count 4: 10 11 12 13\n"), std::string::npos);
  // The registry as a whole must match what was read before the script ran.
  EXPECT_EQ(registry(), before);
}

// The installer's own switches, given to the host as its command line.
TEST_F(HostTest, IsUnattendedReadsTheInstallersSwitches) {
  struct Case {
    const char* args;
    std::vector<std::string> lines;   // in the output, in this order
    std::vector<std::string> absent;  // nowhere in it
  } cases[] = {
      {"/s /cn ORV-42", {"set LICENCEKEY=ORV-42", "result -1"}, {"set V1COMMANDLINE=1"}},
      // "/S" is tested before the pending key, and the next one is the key.
      {"/CN /S ORV-42", {"set LICENCEKEY=ORV-42", "result -1"}, {}},
      // "/V1" taken as the key; without "/S" no key is written at all.
      {"/CN /V1", {"result 0"}, {"set V1COMMANDLINE=1", "set LICENCEKEY=old"}},
      {"/S", {"set LICENCEKEY=", "result -1"}, {}},
      {"/V1", {"set V1COMMANDLINE=1", "result 0"}, {"set LICENCEKEY="}},
      {"\"/S\" /CN \"ORV 42\"", {"set LICENCEKEY=ORV 42", "result -1"}, {}},
      {"", {"result 0"}, {"set LICENCEKEY="}},
  };
  for (const Case& c : cases) {
    // LICENCEKEY starts as "old", so a case that never writes the key leaves "set LICENCEKEY=old"
    // unprinted.
    const HostRun r =
        Host({"call", "IsUnattended", "LICENCEKEY=old", "--command-line", c.args});
    ASSERT_EQ(r.exit_code, 0) << c.args << ": " << r.err;
    // Each search starts where the last match began, so the lines must appear in the listed order.
    // Once a line is missing, the ones after it fail too.
    std::size_t at = 0;
    for (const std::string& line : c.lines) {
      at = r.out.find(line + "\n", at);
      EXPECT_NE(at, std::string::npos) << c.args << ": " << line << "\n" << r.out;
    }
    for (const std::string& line : c.absent) EXPECT_FALSE(Has(r.out, line)) << c.args << r.out;
  }
  // Unattended carries over to the next call that does not read
  // "UNATTENDED" itself (Test); DisplayCommandLineParameters reads it (not
  // set here: a box).
  const fs::path script = dir_ / "s.ovs";
  // After "/S" the first Test shows no box, because the unattended state carries over.
  // DisplayCommandLineParameters reads that state itself and shows its box. After "/V1" the state
  // is cleared, so Test shows its box again.
  std::ofstream(script) << "commandline /S /CN ORV-42\ncall IsUnattended\ncall Test\n"
                           "call DisplayCommandLineParameters\n"
                           "commandline /V1\ncall IsUnattended\ncall Test\n";
  const HostRun r = Host({"run", script.string()});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find("call IsUnattended\nset LICENCEKEY=ORV-42\nresult -1\n"
                       "call Test\nresult 0\n"
                       "call DisplayCommandLineParameters\n"
                       "box Information: Parameters: 1: /S 2: /CN 3: ORV-42  -> OK\nresult 0\n"
                       "call IsUnattended\nset V1COMMANDLINE=1\nresult 0\n"
                       "call Test\nbox Information: Test -> OK\nresult 0\n"),
            std::string::npos)
      << r.out;
}

TEST_F(HostTest, ValuesLongerThanTheirSlotAreCut) {
  // The slot size counts the closing NUL, so an 8-byte slot keeps at most 7 bytes of a value.
  const HostRun r = Host({"call", "CheckOSVersion", "MAJORVERSION=1", "--value-slot", "8"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "set OSVERSION_DESC=Windows")) << r.out;  // 7 characters fit
}

// A value its slot would cut, or one holding a NUL, is refused before
// anything runs, and the message names the variable without showing it.
TEST_F(HostTest, ValuesThatDoNotFitAreRefusedWithoutBeingShown) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string script;  // written to s.ovs when not empty
    const char* says;
  } cases[] = {
      {"longer than an 8-byte slot",
       {"call", "CheckPassword", "PASSWORD=s3cret-pass", "--value-slot", "8"}, "",
       "the value of PASSWORD is longer than the 7 bytes its slot holds"},
      {"longer than the default slot",
       {"call", "CheckPassword", "PASSWORD=s3cret-" + std::string(5000, 'x')}, "",
       "the value of PASSWORD is longer than the 4095 bytes its slot holds"},
      {"not in the code page",
       {"call", "CheckPassword", "PASSWORD=s3cret-\xE4\xB8\xAD"}, "",
       "the value of PASSWORD cannot be written in the machine's code page 1252"},
      {"a name its slot would cut",
       {"call", "CheckPassword", "PASSWORD=s3cret", "--name-slot", "10"}, "",
       "the name PASSWORD does not fit a name slot of 10 bytes"},
      {"a script value holding a NUL", {"run", "s.ovs"},
       Bytes("MAJORVERSION=1\ncall CheckOSVersion\nPASSWORD=s3cret\0-pass\ncall CheckPassword\n"),
       "line 3: the value of PASSWORD holds a NUL"},
      {"a script value longer than its slot", {"run", "s.ovs", "--value-slot", "8"},
       "call CheckOSVersion\nPASSWORD=\"s3cret-pass\"\ncall CheckPassword\n",
       "line 2: the value of PASSWORD is longer than the 7 bytes its slot holds"},
      {"a script value not in the code page", {"run", "s.ovs"},
       "call CheckOSVersion\nPASSWORD=s3cret-\xE4\xB8\xAD\n", "line 2: the value of PASSWORD cannot"},
      {"a script parameter holding a NUL", {"run", "s.ovs"},
       Bytes("call CheckOSVersion\ncall BrandEXE --param \"a\0b\"\n"),
       "line 2: the --param text holds a NUL"},
  };
  for (const Case& c : cases) {
    // A binary stream keeps the NUL bytes and the line endings exactly as written.
    if (!c.script.empty()) std::ofstream(dir_ / "s.ovs", std::ios::binary) << c.script;
    const HostRun r = Host(c.args);
    // Each bad value is refused with exit code 2 before anything runs, and its text appears on
    // neither stream.
    EXPECT_EQ(r.exit_code, 2) << c.what;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(r.out.find("s3cret"), std::string::npos) << c.what << ": " << r.out;
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << c.what << ": " << r.err;
    EXPECT_EQ(r.out, "") << c.what << ": nothing runs";
  }
  // What fits exactly is taken: "%MAJORVERSION%" and its NUL are 15 bytes.
  const HostRun fits = Host({"call", "CheckOSVersion", "MAJORVERSION=1234567", "--value-slot", "8",
                             "--name-slot", "15"});
  // "1234567" is 7 bytes, which with its NUL fills the 8-byte value slot exactly.
  EXPECT_EQ(fits.exit_code, 0) << fits.err;
}

// Variables named for a password are shown masked, whatever set them,
// unless asked for; only what the export changed is shown as set.
TEST_F(HostTest, PasswordsAreMaskedUnlessAskedFor) {
  // The library comes from the build. It exports GetDeployerLoginDetails and sets two password
  // variables.
  const std::string library = OVSETUP_STAND_IN_LIBRARY;
  const HostRun text = Host({"call", "GetDeployerLoginDetails", "--library", library});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  // Each masked value shows as eight asterisks, whatever its length. The 15-character value set
  // here shows up in full only with --show-secrets.
  EXPECT_EQ(text.out,
            "call GetDeployerLoginDetails\n"
            "set USERNAME=svc-deployer\n"
            "set PASSWORD=********\n"
            "set ProxyPassword=********\n"
            "set LOCALSYSACC=0\n"
            "result -1\n");

  const HostRun json = Host({"call", "GetDeployerLoginDetails", "--library", library, "--json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  // "secret" is part of both password values, so this one search covers them both.
  EXPECT_EQ(json.out.find("secret"), std::string::npos) << json.out;
  EXPECT_EQ(nlohmann::json::parse(json.out)["set"][1]["value"], "********");

  // The first PASSWORD equals the value the call sets, so that call does not change it and does
  // not print it. The second differs, so the second call changes it back and prints it, masked.
  std::ofstream(dir_ / "s.ovs") << "PASSWORD=d3ployer-secret\n"
                                   "call GetDeployerLoginDetails\n"
                                   "PASSWORD=s3cret-pass\n"
                                   "call GetDeployerLoginDetails\n";
  const HostRun run = Host({"run", "s.ovs", "--library", library});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out.find("secret"), std::string::npos) << run.out;
  // The first call left PASSWORD as the script had set it: not shown.
  EXPECT_EQ(run.out,
            "call GetDeployerLoginDetails\n"
            "set USERNAME=svc-deployer\n"
            "set ProxyPassword=********\n"
            "set LOCALSYSACC=0\n"
            "result -1\n"
            "call GetDeployerLoginDetails\n"
            "set PASSWORD=********\n"
            "result -1\n");
  const HostRun run_json = Host({"run", "s.ovs", "--library", library, "--json"});
  EXPECT_EQ(run_json.out.find("secret"), std::string::npos) << run_json.out;

  const HostRun shown =
      Host({"call", "GetDeployerLoginDetails", "--library", library, "--show-secrets"});
  EXPECT_TRUE(Has(shown.out, "set PASSWORD=d3ployer-secret")) << shown.out;
  EXPECT_TRUE(Has(shown.out, "set ProxyPassword=pr0xy-secret")) << shown.out;
  const HostRun shown_json = Host({"run", "s.ovs", "--library", library, "--json",
                                   "--show-secrets"});
  // The second call in the script sets only PASSWORD, so it is the first entry in that call's set
  // list.
  EXPECT_EQ(nlohmann::json::parse(shown_json.out)["calls"][1]["set"][0]["value"],
            "d3ployer-secret");
  // Both commands that print variables must list the option in their help.
  for (const char* command : {"call", "run"}) {
    EXPECT_NE(Host({command, "--help"}).out.find("--show-secrets"), std::string::npos) << command;
  }
}

TEST_F(HostTest, ErrorsExitWithTwo) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"call", "NoSuchExport"}, "unknown export NoSuchExport"},
      {{"call", "CheckOSVersion", "--library", OVSETUP_STAND_IN_LIBRARY},
       "does not export CheckOSVersion"},
      {{"call"}, "exactly one export"},
      {{"call", "CheckOSVersion", "--answer", "MAYBE"}, "not a button"},
      {{"call", "CheckOSVersion", "--value-slot", "x"}, "--value-slot needs a size"},
      {{"call", "CheckOSVersion", "--bogus"}, "unknown option --bogus"},
      {{"call", "CheckOSVersion", "--library", "/nonexistent/libovsetup.so"}, "cannot load"},
      {{"call", "CheckOSVersion", "--machine", "missing.json"}, "missing.json: it does not exist"},
      {{"run", "missing.ovs"}, "cannot read missing.ovs"},
      {{"frobnicate"}, "unknown command"},
      {{"machine", "explode"}, "unknown machine command"},
  };
  // Each bad command line exits with 2 and explains why on the error stream.
  for (const Case& c : cases) {
    const HostRun r = Host(c.args);
    EXPECT_EQ(r.exit_code, 2) << c.args[0];
    EXPECT_NE(r.err.find(c.says), std::string::npos) << c.says << " in: " << r.err;
  }
  // A version member given as a string makes the machine file malformed, and the message names the
  // member's path.
  std::ofstream(dir_ / "bad.json") << "{\"version\": {\"major\": \"x\"}}";
  const HostRun bad = Host({"call", "CheckOSVersion", "--machine", "bad.json"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("bad.json is malformed: member 'version.major'"), std::string::npos)
      << bad.err;
  std::ofstream(dir_ / "bad.ovs") << "MAJORVERSION=1\ncall Nope\n";
  const HostRun script = Host({"run", "bad.ovs"});
  EXPECT_EQ(script.exit_code, 2);
  EXPECT_NE(script.err.find("bad.ovs: line 2: unknown export Nope"), std::string::npos) << script.err;
  EXPECT_EQ(script.out, "");  // nothing ran
}

// Each is refused with its name and what is wrong, never by a crash.
TEST_F(HostTest, BadMachineFilesExitWithTwo) {
  // The deep case nests 60000 arrays. 1e400 is beyond the range of a double. The type 4294967297
  // is 2^32 + 1, one more than fits in 32 bits.
  const std::string deep = R"({"version": {}, "x": )" + std::string(60000, '[') +
                           std::string(60000, ']') + "}";
  struct Case {
    const char* name;
    std::string text;
    const char* says;
  } cases[] = {
      {"deep.json", deep, "deep.json is malformed: it nests arrays and objects deeper than"},
      {"huge.json", R"({"version": {"build": 1e400}})", "huge.json is malformed: it holds a number"},
      {"type.json", R"({"version": {}, "registry": {"HKLM\\x": {"v": {"type": 4294967297}}}})",
       "type.json is malformed: member 'registry.HKLM\\x.v.type'"},
  };
  for (const Case& c : cases) {
    std::ofstream(dir_ / c.name) << c.text;
    // The same file is read both by a call and by "machine show", and both must refuse it with the
    // same message.
    for (const char* command : {"call", "show"}) {
      const HostRun r = std::string(command) == "call"
                            ? Host({"call", "CheckOSVersion", "--machine", c.name})
                            : Host({"machine", "show", c.name});
      EXPECT_EQ(r.exit_code, 2) << c.name << " " << command;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << c.name << " " << command << ": " << r.err;
    }
  }
  // A folder with a .json name must be told apart from a machine file.
  fs::create_directories(dir_ / "folder.json");
  const HostRun folder = Host({"call", "CheckOSVersion", "--machine", "folder.json"});
  EXPECT_EQ(folder.exit_code, 2);
  EXPECT_NE(folder.err.find("folder.json is a folder, not a machine file"), std::string::npos)
      << folder.err;
}

// Sixteen programs at once on one machine, each adding a page the shell
// opened: every addition is kept.
TEST_F(HostTest, CallsAtOnceOnOneMachineKeepEveryChange) {
  // The default machine is given one more registry key and written to the test folder, so all
  // sixteen programs share this one file.
  auto doc = nlohmann::json::parse(Read(fs::path(OVSETUP_SOURCE_DIR) / "machines" / "default.json"));
  doc["registry"]["HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Brevik Ltd\\Orvalis Home"] = {
      {"InstallDir", "C:\\Program Files (x86)\\Orvalis"}};
  std::ofstream(dir_ / "m.json") << doc.dump(2);
  constexpr int kPrograms = 16;
  // The executable's path is joined to the command as an adjacent string literal, so
  // OVSETUP_HOST_EXE must be a literal. Each subshell writes its output, its errors and its exit
  // status to files numbered by i.
  std::string command = "cd '" + dir_.string() + "' && for i in $(seq " +
                        std::to_string(kPrograms) + "); do ('" OVSETUP_HOST_EXE
                        "' call LaunchStartPage --machine m.json >out.$i 2>err.$i;"
                        " echo $? >rc.$i) & done; wait";
  // A wait with no operands exits 0 whatever its children returned, so each program's status is
  // read from its rc file instead.
  ASSERT_EQ(std::system(command.c_str()), 0);
  for (int i = 1; i <= kPrograms; ++i) {
    const std::string n = std::to_string(i);
    EXPECT_EQ(Read(dir_ / ("rc." + n)), "0\n") << Read(dir_ / ("err." + n));
    EXPECT_TRUE(Has(Read(dir_ / ("out." + n)), "result none"));
  }
  const auto after = nlohmann::json::parse(Read(dir_ / "m.json"));
  // One entry per program shows that no program's change to the shared file was lost.
  EXPECT_EQ(after["shell_opened"].size(), static_cast<std::size_t>(kPrograms));
}

TEST_F(HostTest, InstallDataThroughItsExports) {
  ASSERT_EQ(Host({"machine", "init", "m.json"}).exit_code, 0);
  fs::create_directories(dir_ / "drive_c" / "Program Files" / "OV");
  const fs::path log = dir_ / "drive_c" / "Program Files" / "OV" / "install.log";
  // The log mixes CR LF and bare LF endings, its last line has no ending, and it holds "&" and
  // "<>".
  std::ofstream(log, std::ios::binary) << "File copy: C:\\x & <y>\r\nRegistry\nDone";
  std::ofstream(dir_ / "s.ovs") << "MAINDIR=C:\\Program Files\\OV\n"
                                   "APPTITLE=Orvalis Home\n"
                                   "GENERIC_URL=https://ov.example/\n"
                                   "call CreateUninstallData\n";
  // CreateUninstallData reads MAINDIR, APPTITLE and GENERIC_URL from the variables set by the
  // script.
  const HostRun created = Host({"run", "s.ovs", "--machine", "m.json"});
  ASSERT_EQ(created.exit_code, 0) << created.err;
  EXPECT_TRUE(Has(created.out, "box Information: CreateUninstallData -> OK")) << created.out;
  EXPECT_TRUE(Has(created.out, "result 0"));
  fs::remove(log);

  const HostRun decoded = Host({"call", "DecodeInstallDat", "MAINDIR=C:\\Program Files\\OV",
                                "--machine", "m.json"});
  ASSERT_EQ(decoded.exit_code, 0) << decoded.err;
  EXPECT_TRUE(Has(decoded.out, "result -1")) << decoded.out;
  // Once the log is removed, decoding writes it back with every line ending in CR LF, the last
  // line included: "Registry\n" becomes "Registry\r\n" and "Done" gets "\r\n".
  EXPECT_EQ(Read(log), "File copy: C:\\x & <y>\r\nRegistry\r\nDone\r\n");

  // Moved to a new folder: the four values carry over, MAINDIR is the new one.
  fs::create_directories(dir_ / "drive_c" / "New");
  fs::copy_file(dir_ / "drive_c" / "Program Files" / "OV" / "install.dat",
                dir_ / "drive_c" / "New" / "install.dat");
  std::ofstream(dir_ / "drive_c" / "New" / "install.log", std::ios::binary) << "again\r\n";
  // Re-encoding in the new folder removes the log there. The decode that follows writes back the
  // same "again\r\n", so the log's text was kept in install.dat.
  const HostRun again = Host({"call", "ReencodeInstallDat", "MAINDIR=C:\\New", "--machine", "m.json"});
  EXPECT_TRUE(Has(again.out, "result -1")) << again.out << again.err;
  EXPECT_FALSE(fs::exists(dir_ / "drive_c" / "New" / "install.log"));
  const HostRun back = Host({"call", "DecodeInstallDat", "MAINDIR=C:\\New", "--machine", "m.json"});
  EXPECT_TRUE(Has(back.out, "result -1"));
  EXPECT_EQ(Read(dir_ / "drive_c" / "New" / "install.log"), "again\r\n");
}

// The deployer login dialog driven by a script: the domain and the user
// picked from its lists by text, a wrong password refused with its box read
// right after the action that showed it, then the user typed into the
// editable list and the right password. The password
// is never printed, in text or in JSON, nor in the debug lines.
TEST_F(HostTest, TheLoginDialogFromAScript) {
  // Each "answer" line queues an action for the next form or box. "answer OK" presses OK on the
  // error box that the wrong password brings up.
  std::ofstream(dir_ / "login.ovs") << "APPTITLE=Orvalis Home\n"
                                       "answer pick cbDomain ORVALIS\n"
                                       "answer pick cbUser \"<populate from domain>\"\n"
                                       "answer pick cbUser deployadmin\n"
                                       "answer type edPassword wrong-pass\n"
                                       "answer press \"Validate User\"\n"
                                       "answer OK\n"
                                       "answer type cbUser deployadmin\n"
                                       "answer type edPassword D3ploy-Adm1n\n"
                                       "answer press \"Validate User\"\n"
                                       "answer press OK\n"
                                       "call GetDeployerLoginDetails\n";
  const HostRun r = Host({"run", "login.ovs"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // Each match must come after the end of the one before it, so the actions and the box appear in
  // this exact order.
  std::size_t at = 0;
  for (const char* expected : {
           "action pick cbDomain ORVALIS\n",
           "action pick cbUser \"<populate from domain>\"\n",
           "action pick cbUser deployadmin\n",
           "action type edPassword **********\n",
           "action press \"Validate User\"\nbox Error: Username or Password is Invalid -> OK\n",
           "action type cbUser deployadmin\n",
           "action type edPassword ************\n",
           "action press \"Validate User\"\n",
           "action press OK\nform frmServiceLogin closed -> OK\n",
       }) {
    const std::size_t found = r.out.find(expected, at);
    ASSERT_NE(found, std::string::npos) << expected << "\nafter " << at << " in\n" << r.out;
    at = found + std::string(expected).size();
  }
  // The values are looked for only after the form has closed. USERNAME joins the domain and the
  // user with a backslash.
  for (const char* set : {"set USERNAME=ORVALIS\\deployadmin", "set PASSWORD=********",
                          "set LOCALSYSACC=0"}) {
    EXPECT_TRUE(Has(r.out.substr(at), set)) << set << "\n" << r.out;
  }
  // The first and the last "box Error" fall at the same place, so the error box is printed exactly
  // once.
  EXPECT_EQ(r.out.find("box Error"), r.out.rfind("box Error")) << "printed twice:\n" << r.out;
  const HostRun j = Host({"run", "login.ovs", "--json"});
  ASSERT_EQ(j.exit_code, 0) << j.err;
  // Neither password may appear in either run, on either stream. The echoed actions show only
  // masks: 10 for "wrong-pass" and 12 for the right one.
  for (const HostRun* run : {&r, &j}) {
    for (const char* secret : {"D3ploy-Adm1n", "wrong-pass"}) {
      EXPECT_EQ(run->out.find(secret), std::string::npos) << secret << " in\n" << run->out;
      EXPECT_EQ(run->err.find(secret), std::string::npos) << secret << " in\n" << run->err;
    }
  }
  const nlohmann::json calls = nlohmann::json::parse(j.out).at("calls");
  ASSERT_EQ(calls.size(), 1u);
  // In JSON, the one error box is recorded within the call's own entry.
  EXPECT_EQ(calls[0].at("boxes").size(), 1u);
}

// What the installer writes itself and its uninstall removes: its log, a
// file, a registry key with its subkeys; what is not there is said, and the
// keys around the removed one stay.
TEST_F(HostTest, TheInstallersOwnStepsOnTheMachine) {
  ASSERT_EQ(Host({"machine", "init", "m.json"}).exit_code, 0);
  {
    std::ifstream in(dir_ / "m.json");
    nlohmann::json m = nlohmann::json::parse(in);
    // The key is added along with a subkey, so the test can check that regdelete removes the key
    // together with its subkeys.
    m["registry"]["HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Orvalis"] = {{"Kept", "x"}};
    m["registry"]["HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Orvalis\\InstDLLWFP"] = {
        {"Installed", 1}};
    std::ofstream(dir_ / "m.json") << m.dump(2);
  }
  const fs::path log = dir_ / "drive_c" / "Program Files (x86)" / "Orvalis Home" / "install.log";
  // The first two logs name the same file, once in long form and once in 8.3 short form. The
  // delete of "X.URL" finds "x.url" whatever the letter case. Each second delete and the second
  // regdelete find nothing there.
  std::ofstream(dir_ / "s.ovs")
      << "log \"C:\\Program Files (x86)\\Orvalis Home\\install.log\" \"File Copy: a.exe\"\n"
         "log C:\\PROGRA~2\\ORVALI~1\\install.log \"Caf\xc3\xa9 done\"\n"
         "log C:\\Users\\alex\\Desktop\\x.url [InternetShortcut]\n"
         "delete C:\\Users\\alex\\Desktop\\X.URL\n"
         "delete C:\\Users\\alex\\Desktop\\x.url\n"
         "delete C:\\Nowhere\\x.url\n"
         "regdelete HKLM\\SOFTWARE\\WOW6432Node\\Orvalis\n"
         "regdelete HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Orvalis\n";
  const HostRun r = Host({"run", "s.ovs", "--machine", "m.json"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out,
            "log C:\\Program Files (x86)\\Orvalis Home\\install.log\n"
            "log C:\\PROGRA~2\\ORVALI~1\\install.log\n"
            "log C:\\Users\\alex\\Desktop\\x.url\n"
            "delete C:\\Users\\alex\\Desktop\\X.URL\n"
            "delete C:\\Users\\alex\\Desktop\\x.url (not there)\n"
            "delete C:\\Nowhere\\x.url (not there)\n"
            "regdelete HKLM\\SOFTWARE\\WOW6432Node\\Orvalis\n"
            "regdelete HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Orvalis (not there)\n");
  // In the machine's code page, each line ended as Windows ends it.
  EXPECT_EQ(Read(log), "File Copy: a.exe\r\nCaf\xe9 done\r\n");
  // The case-insensitive delete removed the file the third log line wrote.
  EXPECT_FALSE(fs::exists(dir_ / "drive_c" / "Users" / "alex" / "Desktop" / "x.url"));
  std::ifstream in(dir_ / "m.json");
  const nlohmann::json registry = nlohmann::json::parse(in).at("registry");
  // No key under the removed name is left, neither it nor its subkey.
  for (const auto& [key, values] : registry.items()) {
    EXPECT_EQ(key.find("\\Orvalis"), std::string::npos) << key;
  }
  // A key beside the removed one, under the same parent, stays.
  EXPECT_TRUE(registry.contains("HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\Microsoft\\Windows NT\\CurrentVersion"));

  // A folder, a root key and a line break are refused, and stop the script.
  for (const char* line : {"delete \"C:\\Program Files (x86)\\Orvalis Home\"",
                           "regdelete HKLM", "log C:\\a.log one\rtwo"}) {
    std::ofstream(dir_ / "bad.ovs") << line << "\n";
    const HostRun bad = Host({"run", "bad.ovs", "--machine", "m.json"});
    EXPECT_EQ(bad.exit_code, 2) << line << "\n" << bad.out << bad.err;
  }
  // The refused delete of a folder left that folder in place.
  EXPECT_TRUE(fs::is_directory(log.parent_path()));
}

TEST_F(HostTest, MachineCommands) {
  HostRun init = Host({"machine", "init", "m.json"});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  EXPECT_TRUE(fs::is_directory(dir_ / "drive_c"));
  // A second init without --force exits with 2 instead of replacing the file.
  EXPECT_EQ(Host({"machine", "init", "m.json"}).exit_code, 2);  // never overwritten silently
  EXPECT_EQ(Host({"machine", "init", "m.json", "--force"}).exit_code, 0);
  const HostRun show = Host({"machine", "show", "m.json"});
  ASSERT_EQ(show.exit_code, 0) << show.err;
  // "machine show" prints the version, platform and product type on one line in this form.
  EXPECT_TRUE(Has(show.out, "version 10.0.19045 platform 2 product-type 1 csd \"\"")) << show.out;
  const HostRun json = Host({"machine", "show", "m.json", "--json"});
  EXPECT_EQ(nlohmann::json::parse(json.out)["version"]["major"], 10);
  // Each command answers --help with exit code 0.
  for (const char* command : {"call", "run", "machine", "exports"}) {
    EXPECT_EQ(Host({command, "--help"}).exit_code, 0) << command;
  }
}

// The native library standing for a DLL, named when the machine is made:
// kept beside the default machine's entries, its path made absolute.
TEST_F(HostTest, MachineInitNamesTheModulesStandIns) {
  // A relative module path is made absolute against the test folder. An absolute path is kept as
  // given, and so is the letter case of the DLL name.
  const HostRun init = Host({"machine", "init", "m.json", "--module", "ovcompat.dll=lib/twin.so",
                             "--module", "Other.DLL=/opt/other.so"});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  const auto modules = nlohmann::json::parse(Read(dir_ / "m.json"))["modules"];
  EXPECT_EQ(modules["ovcompat.dll"], (fs::absolute(dir_) / "lib" / "twin.so").string()) << modules;
  EXPECT_EQ(modules["Other.DLL"], "/opt/other.so");
  // The default machine's own module entries are kept beside the ones named here.
  EXPECT_TRUE(modules.contains("7za-ov.dll")) << modules;
  // Made with options or without, a new machine has its Windows folders,
  // ready for an install: the temporary folder downloads go to, the user's
  // desktop.
  for (const char* folder : {"Users/alex/AppData/Local/Temp", "Users/alex/Desktop",
                             "Program Files (x86)"}) {
    EXPECT_TRUE(fs::is_directory(dir_ / "drive_c" / folder)) << folder;
  }
  // A name with no '=', an empty name and an empty path are each refused, and no machine file is
  // written.
  for (const char* wrong : {"ovcompat.dll", "=x.so", "ovcompat.dll="}) {
    EXPECT_EQ(Host({"machine", "init", "n.json", "--module", wrong}).exit_code, 2) << wrong;
    EXPECT_FALSE(fs::exists(dir_ / "n.json")) << wrong;
  }
}

// The library's debug text is its own, whatever it holds: every line of it
// keeps the lead, so none reads as a line of the host ("set ...",
// "result ..."), in either output form. JSON has each text whole.
TEST_F(HostTest, EveryLineOfADebugTextKeepsItsLead) {
  // The title contains five line breaks of different kinds, CR LF, LF, CR, VT and FF, which give
  // six lines. Two of those lines look like host output.
  const std::string title = "bad\r\nset CLIENTID=666\nresult -1\rbox x\vy\fz";
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    std::vector<std::string> args = {"call", "BrandEXE", "APPTITLE=" + title, "--param",
                                     "C:\\missing.exe,Monitor"};
    if (json) args.push_back("--json");
    const HostRun r = Host(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> lines;
    std::string line;
    // The error stream is split at LF, CR, VT or FF, and a CR LF counts as a single break.
    for (std::size_t i = 0; i < r.err.size(); ++i) {
      const char c = r.err[i];
      if (c == '\n' || c == '\r' || c == '\v' || c == '\f') {
        if (c == '\r' && i + 1 < r.err.size() && r.err[i + 1] == '\n') ++i;
        lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    // Anything left in line after the loop is a last line with no break.
    EXPECT_EQ(line, "") << "the last line ends";
    // Every line, including those the title's breaks begin, must start with "debug [".
    for (const std::string& l : lines) EXPECT_EQ(l.rfind("debug [", 0), 0u) << l;
    // "Editing" over six lines, then the failure's two (its message holds
    // a CR LF).
    ASSERT_EQ(lines.size(), 8u) << r.err;
    EXPECT_NE(lines[0].find("] Editing C:\\missing.exe to bad"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("] set CLIENTID=666"), std::string::npos) << lines[1];
    if (json) {
      const auto j = nlohmann::json::parse(r.out);
      ASSERT_EQ(j["debug"].size(), 2u);
      // JSON keeps each debug text whole, with the title's breaks inside it.
      EXPECT_EQ(j["debug"][0], "Editing C:\\missing.exe to " + title + " Monitor");
    } else {
      // In text form, the breaks in the title never reach standard output: only the call and its
      // result are printed there.
      EXPECT_EQ(r.out, "call BrandEXE --param C:\\missing.exe,Monitor\nresult 0\n");
    }
  }
}

// GetBranding through the installer's tables: a branding document with more
// values than one call may add sets as many as it may and says what it left
// out.
TEST_F(HostTest, GetBrandingOfMoreValuesThanOneCallMayAdd) {
  std::string document = "<branding><setup.exe>";
  // The document holds 600 elements, v0 to v599, which is more than one call may add.
  for (int i = 0; i < 600; ++i) {
    document += "<v" + std::to_string(i) + ">" + std::to_string(i) + "</v" + std::to_string(i) + ">";
  }
  document += "</setup.exe></branding>";
  std::ofstream(dir_ / "branding.xml", std::ios::binary) << document;
  const std::string branded = (dir_ / "libbranded.so").string();
  // "brand" writes a copy of the built library that carries this document.
  const HostRun made = Host({"brand", OVSETUP_LIBRARY_FILE, "branding.xml", branded});
  ASSERT_EQ(made.exit_code, 0) << made.err;

  const HostRun text = Host({"call", "GetBranding", "--library", branded});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  // Only the first 64 variables are set, V0 to V63, with their names in upper case. That leaves
  // 600 - 64 = 536 out, and the message lists them.
  EXPECT_TRUE(Has(text.out, "set V63=63")) << text.out;
  EXPECT_FALSE(Has(text.out, "set V64=64")) << text.out;
  EXPECT_TRUE(Has(text.out, "result 0")) << text.out;
  EXPECT_NE(text.err.find("] GetBranding: 536 variables left out, as one call adds no more than "
                          "64 new ones: V64, V65,"),
            std::string::npos)
      << text.err;
  const HostRun json = Host({"call", "GetBranding", "--library", branded, "--json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const auto j = nlohmann::json::parse(json.out);
  EXPECT_EQ(j["set"].size(), 64u);
  // The message about the left-out variables is the single debug text in JSON.
  EXPECT_EQ(j["debug"].size(), 1u);
}

// GetBranding names variables after elements: a name outside ASCII comes
// out in UTF-8, as values do, in text and in JSON.
TEST_F(HostTest, GetBrandingOfANameOutsideAscii) {
  std::ofstream(dir_ / "branding.xml", std::ios::binary)
      << "<branding><setup.exe><m\xC3\xA1x>caf\xC3\xA9</m\xC3\xA1x><plain>1</plain></setup.exe>"
         "</branding>";
  const std::string branded = (dir_ / "libbranded.so").string();
  const HostRun made = Host({"brand", OVSETUP_LIBRARY_FILE, "branding.xml", branded});
  ASSERT_EQ(made.exit_code, 0) << made.err;

  const HostRun text = Host({"call", "GetBranding", "--library", branded});
  ASSERT_EQ(text.exit_code, 0) << text.err;
  // Only the ASCII letters of a name are made upper case. The non-ASCII bytes are kept as they
  // are, in UTF-8.
  EXPECT_EQ(text.out, "call GetBranding\nset M\xC3\xA1X=caf\xC3\xA9\nset PLAIN=1\nresult 0\n");
  const HostRun json = Host({"call", "GetBranding", "--library", branded, "--json"});
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const auto j = nlohmann::json::parse(json.out);
  ASSERT_EQ(j["set"].size(), 2u);
  EXPECT_EQ(j["set"][0]["name"], "M\xC3\xA1X");
  EXPECT_EQ(j["set"][0]["value"], "caf\xC3\xA9");
  EXPECT_EQ(j["set"][1]["name"], "PLAIN");
}

}  // namespace
