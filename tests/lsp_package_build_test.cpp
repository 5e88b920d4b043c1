// The LSP package as the build makes it (the library's resource
// "registerlsp", opened with 7-Zip's command line), and the registration
// programs it carries: their logic on simulated catalogues, and the built
// programs on machine files.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lsp/uLSPPackage.h"
#include "outside/registerlsp/registration.h"
#include "platform/host/host_platform.h"
#include "tests/support/test_machine.h"
#include "tests/support/forwarding_platform.h"

namespace ovsetup::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::Guid;
using platform::WsaProtocolInfoW;
using registerlsp::kChainProviderId;
using registerlsp::kLayeredProviderId;

// A file that cannot be opened reads as an empty string, which the tests then see as a mismatch
// rather than an exception.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Truncates any existing file, so each write leaves exactly these bytes.
void WriteFile(const fs::path& p, std::string_view bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Quotes for the POSIX shell: the argument goes inside single quotes and each single quote in it
// becomes '\'' (close, escaped quote, reopen), so it's becomes 'it'\''s'.
std::string Quote(const std::string& arg) {
  std::string q = "'";
  for (char c : arg) {
    if (c == '\'') q += "'\\''";
    else q.push_back(c);
  }
  return q + "'";
}

// exit_code stays -1 when the process did not exit normally, such as when killed by a signal.
struct ProgramRun {
  int exit_code = -1;
  std::string out, err;
};

// The name joins the process id with the suite and test names so concurrent runs never share a
// folder; a leftover from an earlier crashed run is removed first, and the destructor removes
// everything.
class TempFolder {
 public:
  TempFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::temp_directory_path() / ("ovsetup-lsp-package-" + std::to_string(::getpid()) +
                                         "-" + info->test_suite_name() + "-" + info->name());
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

  // Runs `program` with `args` in the folder, `input` on its standard input
  // and OVSETUP_MACHINE set to `machine` (unset when empty).
  ProgramRun Run(const std::string& program, const std::vector<std::string>& args,
                 const std::string& input = "", const std::string& machine = "") const {
    // The command runs inside the folder, so relative paths in args, such as rl.7z or -oout,
    // resolve there.
    std::string command = "cd " + Quote(path_.string()) + " && ";
    // env -u keeps an OVSETUP_MACHINE inherited from the test's own environment from reaching the
    // program when no machine is wanted.
    command += machine.empty() ? "env -u OVSETUP_MACHINE " : "OVSETUP_MACHINE=" + Quote(machine) + " ";
    command += Quote(program);
    for (const auto& a : args) command += " " + Quote(a);
    // Input and output pass through files in the folder rather than pipes; a test file named
    // .stdin, .stdout or .stderr would be overwritten by each run.
    WriteFile(path_ / ".stdin", input);
    command += " <.stdin >.stdout 2>.stderr";
    ProgramRun run;
    const int status = std::system(command.c_str());
    // std::system returns a wait status, decoded here into the program's exit code.
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadFile(path_ / ".stdout");
    run.err = ReadFile(path_ / ".stderr");
    return run;
  }

 private:
  fs::path path_;
};

// The library's package password, as 7-Zip reads it on its standard input.
std::string PasswordLine() {
  // Each UTF-16 unit is narrowed to one char, keeping its low byte, so the line is right only when
  // the password uses single-byte characters.
  const std::u16string password = lsp::PackagePassword();
  std::string line(password.begin(), password.end());
  return line + "\n";
}

// The embedded package's bytes, as the library's module holds them.
std::string EmbeddedPackage() {
  platform::host::HostResources resources;
  platform::ResourceHandle handle{};
  // An empty string stands for both an absent resource and a failed load; the first test asserts
  // it is not empty.
  if (resources.Find("registerlsp", "EXE", &handle) != platform::kErrorSuccess) return {};
  const auto* data = static_cast<const char*>(resources.Load(handle));
  return data == nullptr ? std::string() : std::string(data, resources.Size(handle));
}

// The top-level entries `7z l -slt` lists, and whether any is a folder.
struct Listing {
  std::set<std::string> paths;
  bool any_folder = false;
};
// `7z l -slt` prints the archive's own block, with a Path line for rl.7z itself, before a line of
// ten dashes; only lines after that are entries. "Path = " is 7 characters, so substr(7) keeps the
// name.
Listing ParseListing(const std::string& text) {
  Listing listing;
  std::istringstream in(text);
  std::string line;
  bool entries = false;  // past the archive's own block
  while (std::getline(in, line)) {
    if (line == "----------") entries = true;
    if (!entries) continue;
    if (line.rfind("Path = ", 0) == 0) listing.paths.insert(line.substr(7));
    if (line == "Folder = +") listing.any_folder = true;
  }
  return listing;
}

TEST(LspPackage, TheLibraryEmbedsTheBuiltArchive) {
  const std::string embedded = EmbeddedPackage();
  ASSERT_FALSE(embedded.empty()) << "no resource registerlsp of type EXE";
  EXPECT_EQ(embedded, ReadFile(OVSETUP_LSP_PACKAGE_FILE));
  // The six-byte signature every 7z archive starts with.
  const std::string signature = "\x37\x7A\xBC\xAF\x27\x1C";
  EXPECT_EQ(embedded.substr(0, 6), signature);
  // The shared library the installer loads holds the same bytes.
  const std::string library = ReadFile(OVSETUP_LIBRARY_FILE);
  // The searcher looks for the whole embedded package as one contiguous run of bytes in the large
  // library file.
  EXPECT_NE(std::search(library.begin(), library.end(),
                        std::boyer_moore_horspool_searcher(embedded.begin(), embedded.end())),
            library.end());
}

TEST(LspPackage, OpensWithThePasswordAloneAndHoldsTheFourFilesAtTopLevel) {
  TempFolder dir;
  WriteFile(dir.path() / "rl.7z", EmbeddedPackage());

  const ProgramRun listed = dir.Run(OVSETUP_7Z_PROGRAM, {"l", "-slt", "rl.7z"}, PasswordLine());
  ASSERT_EQ(listed.exit_code, 0) << listed.out << listed.err;
  const Listing listing = ParseListing(listed.out);
  EXPECT_EQ(listing.paths, (std::set<std::string>{"OVLSPProxy.dll", "OVLSPProxy64.dll",
                                                  "RegisterLSP.exe", "RegisterLSP64.exe"}));
  EXPECT_FALSE(listing.any_folder);

  // The header is encrypted: without the password not even the names show.
  for (const std::string input : {"", "wrongpw1\n"}) {
    const ProgramRun refused = dir.Run(OVSETUP_7Z_PROGRAM, {"l", "-slt", "rl.7z"}, input);
    EXPECT_NE(refused.exit_code, 0) << "password line '" << input << "'";
    // Even with a non-zero exit, no packed name may leak into the listing output.
    EXPECT_EQ(refused.out.find("RegisterLSP"), std::string::npos);
  }
}

TEST(LspPackage, ThePackedProgramsAreTheRegistrationPrograms) {
  TempFolder dir;
  WriteFile(dir.path() / "rl.7z", EmbeddedPackage());
  const ProgramRun extracted =
      dir.Run(OVSETUP_7Z_PROGRAM, {"x", "-y", "-oout", "rl.7z"}, PasswordLine());
  ASSERT_EQ(extracted.exit_code, 0) << extracted.out << extracted.err;
  for (const std::string program : {"RegisterLSP", "RegisterLSP64"}) {
    // Each extracted program must run and print a usage line starting with its own name, showing
    // both are builds of the registration program.
    const ProgramRun help = dir.Run((dir.path() / "out" / (program + ".exe")).string(), {"-h"});
    EXPECT_EQ(help.exit_code, 0) << program << help.err;
    EXPECT_EQ(help.out.rfind("usage: " + program + " -b -d DLLPATH", 0), 0u) << help.out;
  }
}

// --- The registration logic on simulated catalogues -----------------------

struct CatalogueEntry {
  std::string provider_id;
  std::uint32_t id;
  std::vector<std::uint32_t> chain;
  std::string protocol;
  int family;
  int type;
};

// Every row gets the same path and service_flags1; only the CatalogueEntry fields vary, and chain
// becomes a JSON array, empty for a layered row such as 1007.
json CatalogueJson(const std::vector<CatalogueEntry>& entries) {
  json list = json::array();
  for (const auto& e : entries) {
    list.push_back({{"provider_id", e.provider_id},
                    {"catalog_id", e.id},
                    {"chain", e.chain},
                    {"protocol", e.protocol},
                    {"path", "%SystemRoot%\\system32\\mswsock.dll"},
                    {"address_family", e.family},
                    {"socket_type", e.type},
                    {"service_flags1", 0x20066}});
  }
  return list;
}

constexpr const char* kMsafd = "{E70F1AA0-AB8B-11CF-8CA3-00805F48A192}";
constexpr const char* kMsafd6 = "{F9EAB0C0-26D4-11D0-BBBF-00AA006C34E4}";
constexpr const char* kRsvp = "{9D60A9E0-337A-11D0-BD88-0000C082E69A}";
constexpr const char* kOtherLsp = "{11111111-2222-3333-4444-555555555555}";

// The MSAFD Tcpip entries 1001-1004 are the bases; the RSVP entry, the
// AF_UNIX entry and another product's chain are not.
const std::vector<CatalogueEntry> kCatalogue = {
    {kMsafd, 1001, {1001}, "MSAFD Tcpip [TCP/IP]", 2, 1},
    {kMsafd, 1002, {1002}, "MSAFD Tcpip [UDP/IP]", 2, 2},
    {kMsafd, 1003, {1003}, "  msafd tcpip [RAW/IP]", 2, 3},
    {kMsafd6, 1004, {1004}, "MSAFD Tcpip [TCP/IPv6]", 23, 1},
    {kRsvp, 1005, {1005}, "RSVP TCP Service Provider", 2, 1},
    {kMsafd, 1006, {1006}, "AF_UNIX", 1, 1},
    {kOtherLsp, 1007, {}, "Other Layered", 2, 1},
    {kOtherLsp, 1008, {1007, 1001}, "Other over TCP/IP", 2, 1},
};
// 1003 counts although its name differs in case and has leading spaces, and 1006 does not although
// it shares the MSAFD provider id, so neither the exact name nor the provider id alone decides a
// base.
const std::set<std::uint32_t> kBases = {1001, 1002, 1003, 1004};

// Fails chosen Winsock calls of an inner facility: the Nth
// WSCInstallProvider, or every enumeration.
class FaultyWinsock final : public platform::Winsock {
 public:
  explicit FaultyWinsock(platform::Winsock& inner) : inner_(inner) {}
  // installs is never reset, so the count runs across every Run of one test; to fail a call in a
  // later run, add to the installs already made.
  int fail_install_call = 0;  // counted from 1; 0 for none
  // Nonzero makes every WSCEnumProtocols call fail with this value as its error, until set back to
  // 0.
  int fail_enumeration_with = 0;
  int installs = 0;

  int WSCEnumProtocols(const std::int32_t* protocols, WsaProtocolInfoW* buffer,
                       std::uint32_t* length, int* error) override {
    if (fail_enumeration_with != 0) {
      *error = fail_enumeration_with;
      return platform::kSocketError;
    }
    return inner_.WSCEnumProtocols(protocols, buffer, length, error);
  }
  int WSCGetProviderPath(const Guid& provider, char16_t* path, int* length,
                         int* error) override {
    return inner_.WSCGetProviderPath(provider, path, length, error);
  }
  int WSCInstallProvider(const Guid& provider, std::u16string_view path,
                         const WsaProtocolInfoW* records, std::uint32_t count,
                         int* error) override {
    // The counter rises before the comparison, so with fail_install_call 2 the first call passes
    // through and the second fails with kWsaENoBufs without reaching the inner catalogue.
    if (++installs == fail_install_call) {
      *error = platform::kWsaENoBufs;
      return platform::kSocketError;
    }
    return inner_.WSCInstallProvider(provider, path, records, count, error);
  }
  int WSCDeinstallProvider(const Guid& provider, int* error) override {
    return inner_.WSCDeinstallProvider(provider, error);
  }

 private:
  platform::Winsock& inner_;
};

// A platform that is the inner one but for its Winsock.
class WinsockPlatform final : public ForwardingPlatform {
 public:
  // Only Sock differs; every other facility forwards to inner through Inner.
  WinsockPlatform(platform::Platform& inner, platform::Winsock& sock)
      : inner_(inner), sock_(sock) {}
  platform::Winsock& Sock() override { return sock_; }

 protected:
  platform::Platform& Inner() override { return inner_; }

 private:
  platform::Platform& inner_;
  platform::Winsock& sock_;
};

std::u16string Name(const WsaProtocolInfoW& r) { return r.szProtocol; }

class Registration : public ::testing::Test {
 protected:
  // Members are built in declaration order: recording_, then faulty_ wrapping its Winsock, then
  // os_ joining both; reordering the declarations would bind faulty_ or os_ to a member not yet
  // built.
  Registration() : recording_(MachineWith(kCatalogue)), faulty_(recording_.os().Sock()),
                   os_(recording_.os(), faulty_) {}

  static platform::host::Machine MachineWith(const std::vector<CatalogueEntry>& entries) {
    auto machine = MakeMachine(2, 10, 0);
    machine.document["winsock"] = CatalogueJson(entries);
    return machine;
  }

  // Reads through the recording platform's own Winsock rather than faulty_, so inspection still
  // works while enumeration faults are on. The first call, with no buffer, must fail and report
  // the bytes needed; the second fills the records and returns their count, taken as 0 on error.
  std::vector<WsaProtocolInfoW> Catalogue() {
    auto& sock = recording_.os().Sock();
    std::uint32_t length = 0;
    int error = 0;
    EXPECT_EQ(sock.WSCEnumProtocols(nullptr, nullptr, &length, &error), platform::kSocketError);
    std::vector<WsaProtocolInfoW> records(length / sizeof(WsaProtocolInfoW));
    const int n = sock.WSCEnumProtocols(nullptr, records.data(), &length, &error);
    EXPECT_GE(n, 0) << error;
    records.resize(static_cast<std::size_t>(std::max(n, 0)));
    return records;
  }
  std::vector<WsaProtocolInfoW> Of(const Guid& provider) {
    std::vector<WsaProtocolInfoW> found;
    for (const auto& r : Catalogue()) {
      if (r.ProviderId == provider) found.push_back(r);
    }
    return found;
  }
  std::u16string PathOf(const Guid& provider) {
    std::u16string path(512, u'\0');
    int length = 512, error = 0;
    if (recording_.os().Sock().WSCGetProviderPath(provider, path.data(), &length, &error) != 0) {
      return u"<none>";
    }
    return path.c_str();
  }
  // The ids keep catalogue order, so comparing two lists also checks that entries stayed in place.
  std::vector<std::uint32_t> Ids() {
    std::vector<std::uint32_t> ids;
    for (const auto& r : Catalogue()) ids.push_back(r.dwCatalogEntryId);
    return ids;
  }

  // out_ and err_ are cleared so each check sees only this run's output; the call goes through
  // os_, so faults set on faulty_ apply.
  int Run(const std::vector<std::string>& args) {
    out_.clear();
    err_.clear();
    return registerlsp::Run(os_, "RegisterLSP", args, &out_, &err_);
  }

  // The catalogue holds our provider complete with `path`: the layered
  // entry and one chain [layered, base] over each base, nothing else ours.
  void ExpectInstalledWith(const std::u16string& path) {
    const auto layered = Of(kLayeredProviderId);
    ASSERT_EQ(layered.size(), 1u);
    EXPECT_EQ(layered[0].ProtocolChain.ChainLen, platform::kLayeredProtocol);
    EXPECT_EQ(Name(layered[0]), u"OV LSP Layered Provider");
    EXPECT_EQ(PathOf(kLayeredProviderId), path);
    EXPECT_EQ(PathOf(kChainProviderId), path);
    // chained is a set, so the size check after the loop catches two chains over one base, which
    // the set equality alone would miss.
    std::set<std::uint32_t> chained;
    for (const auto& c : Of(kChainProviderId)) {
      EXPECT_EQ(c.ProtocolChain.ChainLen, 2);
      // Each chain starts with the layered entry's catalogue id and ends with the base it sits on.
      EXPECT_EQ(c.ProtocolChain.ChainEntries[0], layered[0].dwCatalogEntryId);
      chained.insert(c.ProtocolChain.ChainEntries[1]);
      EXPECT_EQ(Name(c).rfind(u"OV LSP over ", 0), 0u);
    }
    EXPECT_EQ(chained, kBases);
    EXPECT_EQ(Of(kChainProviderId).size(), kBases.size());
  }

  RecordingPlatform recording_;
  FaultyWinsock faulty_;
  WinsockPlatform os_;
  std::string out_, err_;
};

TEST(RegistrationArguments, OnlyTheDocumentedFormsAreTaken) {
  using registerlsp::Action;
  // For failing rows action stays default and path_or_error is a fragment the error must contain;
  // for passing rows it is the expected DLL path.
  struct Case {
    std::vector<std::string> args;
    bool ok;
    Action action;
    std::string path_or_error;
  } cases[] = {
      {{"-b", "-d", "C:\\ov\\OVLSPProxy.dll"}, true, Action::kInstall, "C:\\ov\\OVLSPProxy.dll"},
      {{"-d", "C:\\ov\\x.dll", "-b"}, true, Action::kInstall, "C:\\ov\\x.dll"},
      {{"-f"}, true, Action::kRemove, ""},
      {{"-h"}, true, Action::kHelp, ""},
      {{}, false, {}, "say -b -d DLLPATH or -f"},
      {{"-b"}, false, {}, "-b needs -d DLLPATH"},
      {{"-b", "-d"}, false, {}, "-d needs"},
      {{"-b", "-d", ""}, false, {}, "-d needs"},
      {{"-b", "-b", "-d", "x"}, false, {}, "-b is given twice"},
      {{"-b", "-d", "x", "-d", "y"}, false, {}, "-d is given twice"},
      {{"-b", "-f", "-d", "x"}, false, {}, "cannot be given together"},
      {{"-f", "-d", "x"}, false, {}, "-f takes no -d"},
      {{"-f", "-h"}, false, {}, "-h takes no other option"},
      {{"-B", "-d", "x"}, false, {}, "unknown argument '-B'"},
      {{"/f"}, false, {}, "unknown argument '/f'"},
      {{"-b", "-d", std::string(256, 'a')}, false, {}, "longer than 255"},
  };
  for (const auto& c : cases) {
    registerlsp::Arguments parsed;
    std::string error;
    const bool ok = registerlsp::ParseArguments(c.args, &parsed, &error);
    ASSERT_EQ(ok, c.ok) << ::testing::PrintToString(c.args) << " " << error;
    if (ok) {
      EXPECT_EQ(parsed.action, c.action);
      EXPECT_EQ(parsed.dll_path, c.path_or_error);
    } else {
      EXPECT_NE(error.find(c.path_or_error), std::string::npos) << error;
    }
  }
}

TEST_F(Registration, BadArgumentsTouchNothingAndShowTheUsage) {
  const auto before = Ids();
  EXPECT_EQ(Run({"-b"}), registerlsp::kExitUsage);
  EXPECT_NE(err_.find("RegisterLSP: -b needs -d DLLPATH"), std::string::npos) << err_;
  EXPECT_NE(err_.find("usage: RegisterLSP -b -d DLLPATH"), std::string::npos) << err_;
  EXPECT_EQ(Ids(), before);
  // No install call at all, beyond the unchanged ids, shows nothing was attempted.
  EXPECT_EQ(faulty_.installs, 0);
}

TEST_F(Registration, InstallLayersOverEachTcpipBaseAndRemoveTakesItAllBack) {
  const auto before = Ids();
  ASSERT_EQ(Run({"-b", "-d", "C:\\ov\\OVLSPProxy.dll"}), registerlsp::kExitDone) << err_;
  ExpectInstalledWith(u"C:\\ov\\OVLSPProxy.dll");
  // One layered entry plus one chain per base: 8 rows before, 13 after.
  EXPECT_EQ(Ids().size(), before.size() + 1 + kBases.size());
  EXPECT_NE(out_.find("RegisterLSP: installed with C:\\ov\\OVLSPProxy.dll"), std::string::npos)
      << out_;

  ASSERT_EQ(Run({"-f"}), registerlsp::kExitDone) << err_;
  EXPECT_EQ(Ids(), before);
  // Removing again finds nothing to remove, which is no failure.
  ASSERT_EQ(Run({"-f"}), registerlsp::kExitDone) << err_;
  EXPECT_NE(out_.find("not installed"), std::string::npos) << out_;
  EXPECT_EQ(Ids(), before);
}

TEST_F(Registration, ASecondInstallWithTheSamePathChangesNothing) {
  ASSERT_EQ(Run({"-b", "-d", "C:\\ov\\OVLSPProxy.dll"}), registerlsp::kExitDone) << err_;
  const auto installed = Ids();
  const int installs = faulty_.installs;
  ASSERT_EQ(Run({"-b", "-d", "C:\\ov\\OVLSPProxy.dll"}), registerlsp::kExitDone) << err_;
  EXPECT_NE(out_.find("already installed"), std::string::npos) << out_;
  EXPECT_EQ(Ids(), installed);
  // An unchanged count shows no WSCInstallProvider call was made.
  EXPECT_EQ(faulty_.installs, installs);
}

TEST_F(Registration, AnInstallOverAnotherPathOrAPartOneReplacesIt) {
  ASSERT_EQ(Run({"-b", "-d", "C:\\old\\OVLSPProxy.dll"}), registerlsp::kExitDone) << err_;
  ASSERT_EQ(Run({"-b", "-d", "C:\\new\\OVLSPProxy.dll"}), registerlsp::kExitDone) << err_;
  EXPECT_NE(out_.find("replaced the installation with C:\\old\\OVLSPProxy.dll"),
            std::string::npos) << out_;
  ExpectInstalledWith(u"C:\\new\\OVLSPProxy.dll");

  // The chains lost (a removal cut short): the next install completes it.
  int error = 0;
  // Removes our chains directly through the recording platform, bypassing faulty_, so only the
  // layered entry remains.
  ASSERT_EQ(recording_.os().Sock().WSCDeinstallProvider(kChainProviderId, &error), 0);
  ASSERT_EQ(Run({"-b", "-d", "C:\\new\\OVLSPProxy.dll"}), registerlsp::kExitDone) << err_;
  ExpectInstalledWith(u"C:\\new\\OVLSPProxy.dll");
}

TEST_F(Registration, AFailedInstallLeavesTheCatalogueAsItWas) {
  const auto before = Ids();
  // The chains are the second installation call.
  faulty_.fail_install_call = 2;
  EXPECT_EQ(Run({"-b", "-d", "C:\\ov\\OVLSPProxy.dll"}), registerlsp::kExitFailed);
  EXPECT_NE(err_.find("RegisterLSP: the provider's chains cannot be installed: "),
            std::string::npos) << err_;
  // The Winsock error FaultyWinsock gave is printed in parentheses.
  EXPECT_NE(err_.find("(10055)"), std::string::npos) << err_;
  EXPECT_EQ(Ids(), before);
  EXPECT_TRUE(out_.empty()) << out_;
}

TEST_F(Registration, AFailedReplacementPutsTheEarlierInstallationBack) {
  ASSERT_EQ(Run({"-b", "-d", "C:\\old\\OVLSPProxy.dll"}), registerlsp::kExitDone) << err_;
  // installs counts the first run's calls, so adding 2 fails the second install call of the next
  // run.
  faulty_.fail_install_call = faulty_.installs + 2;  // the new chains
  EXPECT_EQ(Run({"-b", "-d", "C:\\new\\OVLSPProxy.dll"}), registerlsp::kExitFailed);
  EXPECT_NE(err_.find("the earlier installation was put back"), std::string::npos) << err_;
  ExpectInstalledWith(u"C:\\old\\OVLSPProxy.dll");
}

TEST_F(Registration, NoBaseToLayerOverOrNoCatalogueIsAFailureThatTouchesNothing) {
  // Only the RSVP and AF_UNIX entries: nothing an install may layer over.
  recording_.machine().document["winsock"] =
      CatalogueJson({kCatalogue[4], kCatalogue[5]});
  // The catalogue set just above holds rows 1005 and 1006 only, so the install must fail and leave
  // them as they were.
  EXPECT_EQ(Run({"-b", "-d", "C:\\ov\\OVLSPProxy.dll"}), registerlsp::kExitFailed);
  EXPECT_NE(err_.find("no MSAFD Tcpip base provider"), std::string::npos) << err_;
  EXPECT_EQ(Ids(), (std::vector<std::uint32_t>{1005, 1006}));

  // From here every enumeration fails, so both an install and a removal must stop before any
  // install call, as the last check shows.
  faulty_.fail_enumeration_with = platform::kWsaNotInitialised;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-b", "-d", "C:\\ov\\OVLSPProxy.dll"},
        std::vector<std::string>{"-f"}}) {
    EXPECT_EQ(Run(args), registerlsp::kExitFailed);
    EXPECT_NE(err_.find("the Winsock catalogue cannot be read: "), std::string::npos) << err_;
    EXPECT_NE(err_.find("(10093)"), std::string::npos) << err_;
  }
  EXPECT_EQ(faulty_.installs, 0);
}

// --- The built programs on machine files ----------------------------------

class RegistrationPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts from the default machine, gives both catalogues the same rows and writes the file the
    // programs read and rewrite through OVSETUP_MACHINE.
    json machine = json::parse(platform::host::DefaultMachineText());
    machine["winsock"] = CatalogueJson(kCatalogue);
    machine["winsock64"] = CatalogueJson(kCatalogue);
    machine_ = dir_.path() / "machine.json";
    WriteFile(machine_, machine.dump(2));
  }

  ProgramRun Run(const std::string& program, const std::vector<std::string>& args) {
    return dir_.Run(program, args, "", machine_.string());
  }
  // Re-reads the file on each call, so it shows what the last program left there.
  json Member(const std::string& name) { return json::parse(ReadFile(machine_))[name]; }

  TempFolder dir_;
  fs::path machine_;

 public:
  // The entries of a provider in a catalogue member.
  static std::vector<json> Entries(const json& catalogue, const Guid& provider) {
    std::vector<json> found;
    for (const auto& e : catalogue) {
      // provider_id is compared as text, so the JSON must hold the id in GuidText's format.
      if (e.value("provider_id", "") == platform::GuidText(provider)) found.push_back(e);
    }
    return found;
  }
};

TEST_F(RegistrationPrograms, EachProgramWorksOnItsOwnCatalogueOfTheMachineFile) {
  const json original = Member("winsock");
  const ProgramRun installed =
      Run(OVSETUP_REGISTERLSP_EXE, {"-b", "-d", "C:\\ov\\OVLSPProxy.dll"});
  ASSERT_EQ(installed.exit_code, 0) << installed.err;
  const json catalogue = Member("winsock");
  const auto layered = Entries(catalogue, kLayeredProviderId);
  ASSERT_EQ(layered.size(), 1u);
  // A layered entry has an empty chain in the machine file.
  EXPECT_EQ(layered[0]["chain"], json::array());
  EXPECT_EQ(layered[0]["path"], "C:\\ov\\OVLSPProxy.dll");
  std::set<std::uint32_t> chained;
  for (const auto& c : Entries(catalogue, kChainProviderId)) {
    ASSERT_EQ(c["chain"].size(), 2u) << c.dump();
    EXPECT_EQ(c["chain"][0], layered[0]["catalog_id"]);
    chained.insert(c["chain"][1].get<std::uint32_t>());
  }
  EXPECT_EQ(chained, kBases);
  // The 32-bit program leaves the 64-bit catalogue alone.
  EXPECT_EQ(Member("winsock64"), original);

  // A second run is idempotent, the file not even rewritten.
  const std::string file = ReadFile(machine_);
  const ProgramRun again = Run(OVSETUP_REGISTERLSP_EXE, {"-b", "-d", "C:\\ov\\OVLSPProxy.dll"});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.out.find("RegisterLSP: the provider is already installed"), std::string::npos)
      << again.out;
  // Byte-for-byte equality shows the file was not rewritten at all, not merely rewritten with the
  // same content.
  EXPECT_EQ(ReadFile(machine_), file);

  const ProgramRun installed64 =
      Run(OVSETUP_REGISTERLSP64_EXE, {"-b", "-d", "C:\\ov\\OVLSPProxy64.dll"});
  ASSERT_EQ(installed64.exit_code, 0) << installed64.err;
  const auto layered64 = Entries(Member("winsock64"), kLayeredProviderId);
  ASSERT_EQ(layered64.size(), 1u);
  EXPECT_EQ(layered64[0]["path"], "C:\\ov\\OVLSPProxy64.dll");
  EXPECT_EQ(Member("winsock"), catalogue);

  // The 32-bit removal restores its own catalogue exactly and leaves the 64-bit installation until
  // the 64-bit program removes it.
  ASSERT_EQ(Run(OVSETUP_REGISTERLSP_EXE, {"-f"}).exit_code, 0);
  EXPECT_EQ(Member("winsock"), original);
  EXPECT_EQ(Entries(Member("winsock64"), kLayeredProviderId).size(), 1u);
  ASSERT_EQ(Run(OVSETUP_REGISTERLSP64_EXE, {"-f"}).exit_code, 0);
  EXPECT_EQ(Member("winsock64"), original);
}

TEST_F(RegistrationPrograms, BadArgumentsOrNoMachineAreRefusedWithTheFileUntouched) {
  const std::string file = ReadFile(machine_);
  // Each must be refused before the machine file is touched: no arguments, -b without -d, an
  // unknown option, and -f with an extra argument.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, std::vector<std::string>{"-b"},
        std::vector<std::string>{"-x"}, std::vector<std::string>{"-f", "extra"}}) {
    const ProgramRun run = Run(OVSETUP_REGISTERLSP_EXE, args);
    EXPECT_EQ(run.exit_code, registerlsp::kExitUsage) << ::testing::PrintToString(args);
    EXPECT_NE(run.err.find("usage: RegisterLSP -b -d DLLPATH"), std::string::npos) << run.err;
    EXPECT_TRUE(run.out.empty()) << run.out;
  }
  EXPECT_EQ(ReadFile(machine_), file);

  // dir_.Run without a machine unsets OVSETUP_MACHINE.
  const ProgramRun unnamed = dir_.Run(OVSETUP_REGISTERLSP_EXE, {"-f"});
  EXPECT_EQ(unnamed.exit_code, registerlsp::kExitFailed);
  EXPECT_NE(unnamed.err.find("OVSETUP_MACHINE names no machine file"), std::string::npos)
      << unnamed.err;

  // A machine path to a file that does not exist must fail too; only a non-empty error is
  // required, not its wording.
  const ProgramRun missing = dir_.Run(OVSETUP_REGISTERLSP_EXE, {"-f"}, "",
                                      (dir_.path() / "none.json").string());
  EXPECT_EQ(missing.exit_code, registerlsp::kExitFailed);
  EXPECT_FALSE(missing.err.empty());
}

// --- The whole path: the library's exports through the installer stand-in --

TEST(LspPackageEndToEnd, RegisterKLSPInstallsFromThePackageAndRemoveKLSPTakesItBack) {
  TempFolder dir;
  const std::string host = OVSETUP_HOST_EXE;
  // The host program writes a default machine file, which the test edits and then hands to each
  // call.
  ASSERT_EQ(dir.Run(host, {"machine", "init", "m.json"}).exit_code, 0);
  // The default machine, 64-bit, its catalogues plain, its C: drive a folder
  // beside the file; the uninstaller running, for RemoveKLSP.
  json machine = json::parse(ReadFile(dir.path() / "m.json"));
  machine["processes"].push_back({{"id", 7777}, {"image", "C:\\Windows\\unwise.exe"}});
  WriteFile(dir.path() / "m.json", machine.dump(2));
  // The ov folder is made under the folder that the machine's C: drive maps to, where SHORTMAINDIR
  // points.
  fs::create_directories(dir.path() / machine["drives"]["C"].get<std::string>() / "ov");
  // Each call puts "call" first and --machine m.json last around the export name and its
  // arguments, all run in the temporary folder.
  const auto call = [&](const std::vector<std::string>& args) {
    std::vector<std::string> all = {"call"};
    all.insert(all.end(), args.begin(), args.end());
    all.insert(all.end(), {"--machine", "m.json"});
    return dir.Run(host, all);
  };

  ProgramRun run = call({"IsOurLSPInstalled"});
  // The export's result is read from the host's printed "result" line: 0 before installing, -1
  // after.
  ASSERT_NE(run.out.find("result 0"), std::string::npos) << run.out << run.err;
  run = call({"RegisterKLSP", "SHORTMAINDIR=C:\\ov"});
  EXPECT_NE(run.out.find("result -1"), std::string::npos) << run.out << run.err;
  // Both programs ran, each on its own catalogue.
  EXPECT_NE(run.err.find("RegisterLSP: installed with C:\\ov\\OVLSPProxy.dll"),
            std::string::npos) << run.err;
  EXPECT_NE(run.err.find("RegisterLSP64: installed with C:\\ov\\OVLSPProxy64.dll"),
            std::string::npos) << run.err;
  run = call({"IsOurLSPInstalled"});
  EXPECT_NE(run.out.find("result -1"), std::string::npos) << run.out << run.err;
  machine = json::parse(ReadFile(dir.path() / "m.json"));
  EXPECT_EQ(RegistrationPrograms::Entries(machine["winsock64"], kLayeredProviderId).size(), 1u);

  run = call({"RemoveKLSP", "SHORTMAINDIR=C:\\ov"});
  EXPECT_NE(run.out.find("result -1"), std::string::npos) << run.out << run.err;
  run = call({"IsOurLSPInstalled"});
  EXPECT_NE(run.out.find("result 0"), std::string::npos) << run.out << run.err;
  machine = json::parse(ReadFile(dir.path() / "m.json"));
  EXPECT_TRUE(RegistrationPrograms::Entries(machine["winsock64"], kLayeredProviderId).empty());
}

}  // namespace
}  // namespace ovsetup::testing
