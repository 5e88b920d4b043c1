// DecideVersion and GetFileVersion: the module fetched from the substitute
// service on loopback into the simulated machine's temporary folder, its
// signature and loading scripted where the test needs a decision of its own,
// and the version strings read through a scripted version resource.
#include <gtest/gtest.h>

#include <utime.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "installer/export.h"
#include "installer/uWise.h"
#include "installer/version_choice.h"
#include "platform/trust.h"
#include "tests/support/forwarding_platform.h"
#include "tests/support/record_builder.h"
#include "tests/support/grown_signature.h"
#include "tests/support/scratch_drive.h"
#include "tests/support/service_process.h"
#include "tests/support/test_machine.h"

namespace ovsetup::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const fs::path kCerts = OVSETUP_TEST_CERTS_DIR;
constexpr const char* kDownloadHost = OVSETUP_DOWNLOAD_HOST_NAME;

// What the stand-in DoCompatTest saw and is to answer.
struct CompatCall {
  int calls = 0;
  std::string title, version, portal;
  std::int32_t version_on_entry = 0;
  std::uint32_t unattended = 0;
  // The answer: the whole 32-bit result, and the version it leaves (0: untouched).
  std::uint32_t result = 1;
  std::int32_t set_version = 0;
};
CompatCall g_compat;

std::uint32_t OVSETUP_STDCALL StandInDoCompatTest(const char* title, const char* version,
                                                 const char* portal, std::int32_t* to_install,
                                                 std::uint32_t unattended) {
  ++g_compat.calls;
  g_compat.title = title;
  g_compat.version = version;
  g_compat.portal = portal;
  g_compat.version_on_entry = *to_install;
  g_compat.unattended = unattended;
  if (g_compat.set_version != 0) *to_install = g_compat.set_version;
  return g_compat.result;
}

// The machine, with the signature check and the module load scripted: the
// file the download left is "signed" by `signer` (or fails with
// `verify_error`), and loading it gives the stand-in entry unless
// `has_entry` is false.
class ScriptedModulePlatform : public ForwardingPlatform {
 public:
  explicit ScriptedModulePlatform(platform::Platform& inner) : inner_(inner) {}

  class ScriptedTrust : public platform::Trust {
   public:
    explicit ScriptedTrust(ScriptedModulePlatform& owner) : owner_(owner) {}
    platform::WinError VerifyFileSignature(std::string_view path,
                                           platform::SignerCertificate* signer) override {
      owner_.verified.emplace_back(path);
      std::uint32_t attributes = 0;
      if (platform::WinError e = owner_.inner_.Fs().Attributes(path, &attributes)) return e;
      if (owner_.verify_error != 0) return owner_.verify_error;
      signer->sha256 = owner_.signer;
      signer->subject = "CN=Scripted signer";
      return platform::kErrorSuccess;
    }

   private:
    ScriptedModulePlatform& owner_;
  };

  class ScriptedModules : public platform::Modules {
   public:
    explicit ScriptedModules(ScriptedModulePlatform& owner) : owner_(owner) {}
    platform::WinError Load(std::string_view name, platform::ModuleHandle* module) override {
      owner_.loaded.emplace_back(name);
      *module = 0x4711;
      return platform::kErrorSuccess;
    }
    void* GetProcAddress(platform::ModuleHandle module, std::string_view name,
                         platform::WinError* error) override {
      if (module == 0x4711 && name == "DoCompatTest" && owner_.has_entry) {
        return reinterpret_cast<void*>(&StandInDoCompatTest);
      }
      *error = platform::kErrorProcNotFound;
      return nullptr;
    }
    platform::WinError FreeLibrary(platform::ModuleHandle) override {
      ++owner_.freed;
      return platform::kErrorSuccess;
    }
    platform::WinError GetOwnModuleFileName(std::uint32_t size, std::string* path) override {
      return owner_.inner_.Mod().GetOwnModuleFileName(size, path);
    }
    platform::WinError GetExecutableFileName(std::uint32_t size, std::string* path) override {
      return owner_.inner_.Mod().GetExecutableFileName(size, path);
    }

   private:
    ScriptedModulePlatform& owner_;
  };

  platform::Trust& Wintrust() override { return trust_; }
  platform::Modules& Mod() override { return modules_; }

  std::string signer = std::string(installer::CompatModuleSigner());
  platform::WinError verify_error = 0;
  bool has_entry = true;
  std::vector<std::string> verified, loaded;
  int freed = 0;

 protected:
  platform::Platform& Inner() override { return inner_; }

 private:
  platform::Platform& inner_;
  ScriptedTrust trust_{*this};
  ScriptedModules modules_{*this};
};

class DecideVersionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_compat = CompatCall{};
    ServiceOptions options;
    options.cert = kCerts / "good.pem";
    options.key = kCerts / "good.key";
    options.files = drive.outside() / "files";
    fs::create_directories(options.files);
    fs::create_directories(drive.outside() / "state");
    fs::create_directories(drive.drive() / "Temp");
    std::string error;
    ASSERT_TRUE(service.Start(OVSETUP_SERVICE_EXE, drive.outside() / "state", options, &error))
        << error;
    auto m = drive.Machine();
    m.document["temp_folder"] = "C:\\Temp";
    m.document["network"] = {
        {"offline", false},
        {"routes", json::array({{{"host", kDownloadHost},
                                 {"port", 80},
                                 {"to", "127.0.0.1:" + std::to_string(service.http_port())}}})}};
    machine.emplace(std::move(m));
    scripted.emplace(machine->os());
  }

  void ServeModule(std::string_view bytes, std::time_t modified = 0) {
    const fs::path file = drive.outside() / "files" / "ovcompat.dll";
    ScratchDrive::Put(file, bytes);
    if (modified != 0) {
      struct utimbuf times {modified, modified};
      ASSERT_EQ(::utime(file.c_str(), &times), 0);
    }
  }
  fs::path LocalModule() const { return drive.drive() / "Temp" / "ovcompat.dll"; }

  // Runs DecideVersion on `os` with the variables given; the record after.
  RecordBuilder& Decide(platform::Platform& os, const std::map<std::string, std::string>& vars) {
    record.emplace(64, 1024);
    for (const auto& [name, value] : vars) record->Var(name, value);
    installer::ExportContext ctx{os, module, record->record()};
    EXPECT_EQ(installer::DecideVersionBody(ctx), 0);
    return *record;
  }
  std::string Var(const std::string& name) {
    return installer::GetInstallerVariable(record->record(), name);
  }
  bool HasVar(const std::string& name) {
    // A variable never written reads as empty; one written holds a value.
    return !Var(name).empty();
  }
  json Requests() const { return json::parse(service.RequestLog()).at("requests"); }
  const std::vector<std::string>& Debug() { return machine->debug; }

  ScratchDrive drive;
  ServiceProcess service;
  std::optional<RecordingPlatform> machine;
  std::optional<ScriptedModulePlatform> scripted;
  std::optional<RecordBuilder> record;
  installer::ModuleState module;
};

const std::string kAddress = "http://" + std::string(kDownloadHost) + "/ovcompat.dll";

TEST_F(DecideVersionTest, NoModuleOnTheServerMeansVersionTwoEvenWhenV1WasAskedFor) {
  for (const char* v1 : {"", "1"}) {
    SCOPED_TRACE(v1);
    machine->debug.clear();
    Decide(machine->os(), {{"V1COMMANDLINE", v1}, {"APPTITLE", "Client"}});
    EXPECT_EQ(Var("VERSION_TO_INSTALL"), "2");
    EXPECT_FALSE(HasVar("ABORT"));
    ASSERT_GE(Debug().size(), 4u);
    EXPECT_EQ(Debug().front(), "DecideVersion");
    EXPECT_EQ(Debug()[1], "Getting " + kAddress);
    EXPECT_NE(std::find(Debug().begin(), Debug().end(), "loading ovcompat.dll"), Debug().end());
    EXPECT_EQ(Debug().back(), "Failed to load ovcompat.dll - going with v2");
  }
  EXPECT_FALSE(fs::exists(LocalModule())) << "a 404 leaves no module behind";
}

TEST_F(DecideVersionTest, TheModulesAnswerAndArguments) {
  ServeModule("MZ stand-in");
  struct Case {
    const char* what;
    std::map<std::string, std::string> vars;
    std::uint32_t result;
    std::int32_t set_version;
    std::string portal;
    std::int32_t on_entry;
    std::uint32_t unattended;
    std::string to_install;  // empty: aborted
  };
  const std::vector<Case> cases = {
      {"go on, untouched, v1 asked",
       {{"V1COMMANDLINE", "1"}, {"GENERICURL", "http://g/"}, {"PORTALLINK", "http://p/"}},
       1, 0, "http://g/", 1, 0, "1"},
      {"go on, untouched", {{"V1COMMANDLINE", "1 "}, {"PORTALLINK", "http://p/"}}, 1, 0,
       "http://p/", 2, 0, "2"},
      {"the module picks", {{"UNATTENDED", "1"}}, 1, 1, "", 2, 1, "1"},
      {"only the low byte of the result counts", {{"UNATTENDED", "1 "}}, 0xFFFFFF01u, 7, "", 2, 0,
       "7"},
      {"abort", {{"UNATTENDED", "Y"}}, 0, 1, "", 2, 0, ""},
      {"abort in the low byte", {{"UNATTENDED", "true"}}, 0x100, 0, "", 2, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_compat = CompatCall{};
    g_compat.result = c.result;
    g_compat.set_version = c.set_version;
    machine->debug.clear();
    std::map<std::string, std::string> vars = c.vars;
    vars["APPTITLE"] = "The Client";
    vars["VERSION"] = "3.1";
    Decide(*scripted, vars);
    ASSERT_EQ(g_compat.calls, 1);
    EXPECT_EQ(g_compat.title, "The Client");
    EXPECT_EQ(g_compat.version, "3.1");
    EXPECT_EQ(g_compat.portal, c.portal);
    EXPECT_EQ(g_compat.version_on_entry, c.on_entry);
    EXPECT_EQ(g_compat.unattended, c.unattended);
    EXPECT_EQ(Var("VERSION_TO_INSTALL"), c.to_install);
    EXPECT_EQ(Var("ABORT"), c.to_install.empty() ? "Y" : "");
    ASSERT_GE(Debug().size(), 2u);
    EXPECT_EQ(Debug()[Debug().size() - 2], "Calling ovcompat.DoCompatTest");
    EXPECT_EQ(Debug().back(), c.to_install.empty() ? "ovcompat.DoCompatTest says abort"
                                                   : "Version " + c.to_install + " selected");
  }
  ASSERT_FALSE(scripted->loaded.empty());
  EXPECT_EQ(scripted->loaded.back(), "C:\\Temp\\ovcompat.dll") << "loaded by its full path";
  EXPECT_EQ(scripted->freed, 0) << "the module is left loaded";
}

// A module is only called when it verifies, is signed by the accepted
// signer and exports the entry; anything else is the failed-load path.
TEST_F(DecideVersionTest, AModuleThatCannotBeTrustedOrCalledGivesVersionTwo) {
  ServeModule("MZ stand-in");
  struct Case {
    const char* what;
    std::string signer;
    platform::WinError verify_error;
    bool has_entry;
    bool loads;
  };
  const std::string accepted(installer::CompatModuleSigner());
  std::string other = accepted;
  other[0] = other[0] == 'a' ? 'b' : 'a';
  std::string upper = accepted;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  const std::vector<Case> cases = {
      {"no signature", accepted, platform::kTrustENoSignature, true, false},
      {"tampered", accepted, platform::kTrustEBadDigest, true, false},
      {"expired", accepted, platform::kCertEExpired, true, false},
      {"untrusted root", accepted, platform::kCertEUntrustedRoot, true, false},
      {"another trusted signer", other, 0, true, false},
      {"no signer at all", "", 0, true, false},
      {"no DoCompatTest", accepted, 0, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_compat = CompatCall{};
    scripted->signer = c.signer;
    scripted->verify_error = c.verify_error;
    scripted->has_entry = c.has_entry;
    scripted->loaded.clear();
    machine->debug.clear();
    Decide(*scripted, {{"V1COMMANDLINE", "1"}});
    EXPECT_EQ(g_compat.calls, 0);
    EXPECT_EQ(Var("VERSION_TO_INSTALL"), "2");
    EXPECT_EQ(Debug().back(), "Failed to load ovcompat.dll - going with v2");
    EXPECT_EQ(scripted->loaded.empty(), !c.loads) << "nothing untrusted is loaded";
  }
  // The fingerprint is hexadecimal: its letter case does not matter.
  scripted->signer = upper;
  scripted->verify_error = 0;
  scripted->has_entry = true;
  Decide(*scripted, {});
  EXPECT_EQ(g_compat.calls, 1);
  EXPECT_EQ(Var("VERSION_TO_INSTALL"), "2");
}

// The module stays in the temporary folder: later runs ask whether the
// server's is newer (from the copy's own time, or from "COMPATMOD"), keep
// the copy when not, and go on with it when the server cannot be reached.
TEST_F(DecideVersionTest, TheKeptCopyIsRefreshedOnlyWhenTheServerHasANewerOne) {
  ServeModule("MZ first", 1781427600);  // Sun, 14 Jun 2026 09:00:00 GMT
  Decide(*scripted, {});
  EXPECT_EQ(Var("VERSION_TO_INSTALL"), "2");
  ASSERT_EQ(ScratchDrive::Get(LocalModule()), "MZ first");
  ASSERT_EQ(Requests().size(), 1u);
  EXPECT_TRUE(Requests()[0]["if_modified_since"].is_null());

  // The copy is as new as the server's: 304, the copy kept and called.
  fs::last_write_time(LocalModule(),
                      fs::file_time_type::clock::now() + std::chrono::hours(24));
  ServeModule("MZ second", 1781427600);
  g_compat = CompatCall{};
  machine->debug.clear();
  Decide(*scripted, {});
  EXPECT_EQ(ScratchDrive::Get(LocalModule()), "MZ first");
  EXPECT_FALSE(Requests()[1]["if_modified_since"].is_null());
  EXPECT_NE(std::find(Debug().begin(), Debug().end(), "File on server not newer"), Debug().end());
  EXPECT_EQ(g_compat.calls, 1);

  // "COMPATMOD" is sent as it is, and an older date fetches the new module.
  Decide(*scripted, {{"COMPATMOD", "Sun, 14 Jun 2026 08:00:00 GMT"}});
  EXPECT_EQ(Requests()[2]["if_modified_since"], "Sun, 14 Jun 2026 08:00:00 GMT");
  EXPECT_EQ(ScratchDrive::Get(LocalModule()), "MZ second");

  // Unreachable: the download failure is a debug line, the copy is used.
  machine->machine().document["network"]["offline"] = true;
  g_compat = CompatCall{};
  machine->debug.clear();
  Decide(*scripted, {});
  EXPECT_EQ(g_compat.calls, 1);
  EXPECT_EQ(ScratchDrive::Get(LocalModule()), "MZ second");
  EXPECT_EQ(Debug().back(), "Version 2 selected");
}

// The stand-in module itself, signed in its test forms, downloaded and
// checked by the machine's Authenticode verification against its trusted
// roots; the machine runs the module's native twin once the check passes.
// The module leaves the version as it came, so "1" (asked for with
// V1COMMANDLINE) can only come from the module, and "2" means it was
// refused.
TEST_F(DecideVersionTest, OnlyTheAcceptedSignersUntamperedModuleIsCalled) {
  machine->machine().document["modules"] = {{"ovcompat.dll", OVSETUP_OVCOMPAT_NATIVE}};
  std::ifstream ca(kCerts / "ca.pem", std::ios::binary);
  std::ostringstream ca_text;
  ca_text << ca.rdbuf();
  machine->machine().document["trusted_roots"] = json::array({ca_text.str()});
  const fs::path variants = OVSETUP_OVCOMPAT_VARIANTS;
  struct Case {
    std::string variant, expected, reason;  // reason: in the line before the failure
  };
  const std::vector<Case> cases = {
      {"ovcompat.dll", "1", ""},
      {"ovcompat-unsigned.dll", "2", "(0x800B0100)"},
      {"ovcompat-other.dll", "2", "), not the accepted signer"},
      {"ovcompat-tampered.dll", "2", "(0x80096010)"},
      {"ovcompat-expired.dll", "2", "(0x800B0101)"},
      // The accepted signer's module with bytes added in its certificate
      // table, which its digest does not cover.
      {"grown", "2", "(0x800B0100)"},
  };
  for (const auto& [variant, expected, reason] : cases) {
    SCOPED_TRACE(variant);
    const std::string module =
        variant == "grown"
            ? GrowCertificateTable(ScratchDrive::Get(variants / "ovcompat.dll"), std::string(64, 'A'))
            : ScratchDrive::Get(variants / variant);
    fs::remove(LocalModule());
    ServeModule(module);
    machine->debug.clear();
    Decide(machine->os(), {{"V1COMMANDLINE", "1"}});
    EXPECT_EQ(Var("VERSION_TO_INSTALL"), expected) << ::testing::PrintToString(Debug());
    ASSERT_GE(Debug().size(), 2u);
    if (reason.empty()) {
      EXPECT_EQ(Debug().back(), "Version 1 selected");
    } else {
      EXPECT_EQ(Debug().back(), "Failed to load ovcompat.dll - going with v2");
      EXPECT_NE(Debug()[Debug().size() - 2].find(reason), std::string::npos)
          << Debug()[Debug().size() - 2];
    }
    EXPECT_EQ(ScratchDrive::Get(LocalModule()), module);
  }
}

// A version resource scripted as blocks of named values.
class ScriptedVersions : public platform::FileVersions {
 public:
  std::uint32_t GetFileVersionInfoSizeA(std::string_view path,
                                        platform::WinError* error) override {
    if (path != file) {
      *error = platform::kErrorFileNotFound;
      return 0;
    }
    if (!has_resource) {
      *error = platform::kErrorResourceTypeNotFound;
      return 0;
    }
    return 64;
  }
  platform::WinError GetFileVersionInfoA(std::string_view, std::uint32_t size,
                                         void* data) override {
    sizes.push_back(size);
    std::memset(data, 'B', size);
    return platform::kErrorSuccess;
  }
  bool VerQueryValueA(void*, std::string_view sub_block, const void** value,
                      std::uint32_t* length) override {
    queries.emplace_back(sub_block);
    if (sub_block == "\\VarFileInfo\\Translation") {
      if (translations.empty()) return false;
      *value = translations.data();
      *length = static_cast<std::uint32_t>(translations.size() * 4);
      return true;
    }
    // Windows matches the keys without regard to case; this block does not,
    // so that the key the caller builds is the one it is checked against.
    auto it = strings.find(std::string(sub_block));
    if (it == strings.end()) return false;
    *value = it->second.c_str();
    *length = static_cast<std::uint32_t>(it->second.size() + 1);
    return true;
  }

  std::string file = "C:\\app.exe";
  bool has_resource = true;
  std::vector<std::uint32_t> translations;
  std::map<std::string, std::string> strings;
  std::vector<std::uint32_t> sizes;
  std::vector<std::string> queries;
};

class VersionsPlatform : public ForwardingPlatform {
 public:
  explicit VersionsPlatform(platform::Platform& inner) : inner_(inner) {}
  platform::FileVersions& FileVer() override { return versions; }
  ScriptedVersions versions;

 protected:
  platform::Platform& Inner() override { return inner_; }

 private:
  platform::Platform& inner_;
};

TEST(GetFileVersionStrings, TheFirstTranslationsStringsWithUpperCaseHexKeys) {
  RecordingPlatform machine(ScratchDrive().Machine());
  VersionsPlatform os(machine.os());
  // German, Windows Latin 1 first; then US English, Unicode.
  os.versions.translations = {0x04E40407u, 0x04B00409u};
  os.versions.strings = {{"\\StringFileInfo\\040704E4\\FileVersion", "1.2.3.4"},
                         {"\\StringFileInfo\\040704E4\\CompanyName", ""},
                         {"\\StringFileInfo\\040904B0\\ProductName", "not first"}};
  EXPECT_EQ(installer::GetFileVersionStrings(os, "C:\\app.exe",
                                             {"FileVersion", "ProductName", "CompanyName"}),
            (std::vector<std::string>{"1.2.3.4", "", ""}));
  EXPECT_EQ(os.versions.sizes, std::vector<std::uint32_t>{64});

  // Without a translation table or a version resource, or for a missing
  // file, every result is empty and nothing past the failure is asked.
  os.versions.translations.clear();
  os.versions.queries.clear();
  EXPECT_EQ(installer::GetFileVersionStrings(os, "C:\\app.exe", {"FileVersion", "X"}),
            (std::vector<std::string>{"", ""}));
  EXPECT_EQ(os.versions.queries, std::vector<std::string>{"\\VarFileInfo\\Translation"});
  os.versions.queries.clear();
  os.versions.has_resource = false;
  EXPECT_EQ(installer::GetFileVersionStrings(os, "C:\\app.exe", {"FileVersion"}),
            std::vector<std::string>{""});
  EXPECT_EQ(installer::GetFileVersionStrings(os, "C:\\none.exe", {"FileVersion"}),
            std::vector<std::string>{""});
  EXPECT_TRUE(os.versions.queries.empty());
}

TEST(GetFileVersion, ThePathComesFromTheParameterText) {
  RecordingPlatform machine(ScratchDrive().Machine());
  VersionsPlatform os(machine.os());
  os.versions.translations = {0x04B00409u};
  os.versions.strings = {{"\\StringFileInfo\\040904B0\\FileVersion", "5.0.1"}};
  installer::ModuleState module;
  for (const auto& [path, expected] :
       std::vector<std::pair<std::string, std::string>>{{"C:\\app.exe", "5.0.1"},
                                                        {"C:\\other.exe", ""}}) {
    RecordBuilder record(64, 256);
    record.Var("FILEVERSIONRESULT", "old");
    record.record()->ParameterText = path.c_str();
    installer::ExportContext ctx{os, module, record.record()};
    (void)installer::GetFileVersionBody(ctx);
    EXPECT_EQ(installer::GetInstallerVariable(record.record(), "FILEVERSIONRESULT"), expected)
        << path << ": the old value is always replaced";
  }
}

}  // namespace
}  // namespace ovsetup::testing
