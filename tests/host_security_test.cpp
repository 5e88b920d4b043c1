// The simulated machine's NTLM package: a real exchange between its client
// and server sides, checked against the machine's network accounts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/host/host_platform.h"
#include "platform/security.h"
#include "support/test_machine.h"

namespace ovsetup {
namespace {

using platform::SecBuffer;
using platform::SecBufferDesc;
using platform::SecHandle;
using platform::SecurityFunctionTable;
using platform::SecurityStatus;

// The NT hashes of "Orv-Admin-2026", "Jsm1th-pass" and "Other-Admin-1".
constexpr const char* kOrvAdminHash = "d9ca93c4f1e1cc200fbb5019344c7d88";
constexpr const char* kJsmithHash = "eedda263c67ab531bf82162abbe10f93";
constexpr const char* kOtherAdminHash = "704a263d1e8c65ef0557ed6ef8a3a0a0";

platform::host::Machine NetworkMachine() {
  platform::host::Machine machine = testing::MakeMachine(platform::kVerPlatformWin32Nt, 10, 0);
  machine.document["network"] = nlohmann::json::parse(std::string(R"({"domains": [
    {"name": "ORVALIS", "controller": "ORV-DC01", "accounts": [
      {"name": "Administrator", "privilege": "admin", "nt_hash": ")") +
                                                      kOrvAdminHash + R"("},
      {"name": "jsmith", "nt_hash": ")" + kJsmithHash +
                                                      R"("},
      {"name": "Guest", "privilege": "guest"},
      {"name": "ORV-WS01$", "kind": "workstation_trust", "nt_hash": ")" +
                                                      kJsmithHash + R"("}]},
    {"name": "OTHERDOM", "controller": "OTH-DC01", "accounts": [
      {"name": "Administrator", "privilege": "admin", "nt_hash": ")" +
                                                      kOtherAdminHash + R"("}]},
    {"name": "WORKGROUP"}]})");
  return machine;
}

// A private temporary folder for the package's key files, so that what it
// leaves behind shows.
class ScratchTemp {
 public:
  ScratchTemp() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sspi-test-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) old_ = old;
    had_old_ = old != nullptr;
    ::setenv("TMPDIR", folder_.c_str(), 1);
  }
  ~ScratchTemp() {
    if (had_old_) {
      ::setenv("TMPDIR", old_.c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
    std::filesystem::remove_all(folder_);
  }
  [[nodiscard]] bool Empty() const { return std::filesystem::is_empty(folder_); }
  // No file anywhere below: a server side waiting for its AUTHENTICATE
  // keeps an empty folder.
  [[nodiscard]] bool NoFiles() const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_)) {
      if (!entry.is_directory()) return false;
    }
    return true;
  }

 private:
  std::filesystem::path folder_;
  std::string old_;
  bool had_old_ = false;
};

class HostSecurityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(os().Sspi().LoadSecurityLibrary("security.dll", &module_), platform::kErrorSuccess);
    platform::WinError error = 1;
    table_ = os().Sspi().InitSecurityInterface(module_, &error);
    ASSERT_NE(table_, nullptr);
    ASSERT_EQ(error, platform::kErrorSuccess);
  }
  void TearDown() override {
    for (SecHandle& handle : contexts_) table_->DeleteSecurityContext(&handle);
    for (SecHandle& handle : credentials_) table_->FreeCredentialsHandle(&handle);
    EXPECT_EQ(os().Sspi().FreeSecurityLibrary(module_), platform::kErrorSuccess);
    // Nothing is left behind once the contexts are gone.
    EXPECT_TRUE(temp_.Empty());
  }
  platform::host::HostPlatform& os() { return platform_.os(); }

  SecHandle Outbound(const std::string& domain, const std::string& user,
                     const std::string& password) {
    platform::SecWinntAuthIdentity identity;
    identity.user = user.c_str();
    identity.user_length = static_cast<std::uint32_t>(user.size());
    identity.domain = domain.c_str();
    identity.domain_length = static_cast<std::uint32_t>(domain.size());
    identity.password = password.c_str();
    identity.password_length = static_cast<std::uint32_t>(password.size());
    identity.flags = platform::kSecWinntAuthIdentityAnsi;
    SecHandle handle;
    EXPECT_EQ(table_->AcquireCredentialsHandle(nullptr, "NTLM", platform::kSecpkgCredOutbound,
                                               nullptr, &identity, &handle, nullptr),
              platform::kSecEOk);
    credentials_.push_back(handle);
    return handle;
  }
  SecHandle Inbound() {
    SecHandle handle;
    EXPECT_EQ(table_->AcquireCredentialsHandle(nullptr, "NTLM", platform::kSecpkgCredInbound,
                                               nullptr, nullptr, &handle, nullptr),
              platform::kSecEOk);
    credentials_.push_back(handle);
    return handle;
  }

  // One leg of either side: `context` null on the first. `room` is the
  // output buffer's size; *token gets what was produced.
  SecurityStatus Init(SecHandle* credential, SecHandle* context,
                      const std::vector<std::uint8_t>* in, std::vector<std::uint8_t>* token,
                      std::uint32_t room = 2888) {
    return Leg(false, credential, context, in, token, room);
  }
  SecurityStatus Accept(SecHandle* credential, SecHandle* context,
                        const std::vector<std::uint8_t>* in, std::vector<std::uint8_t>* token,
                        std::uint32_t room = 2888) {
    return Leg(true, credential, context, in, token, room);
  }
  SecurityStatus Leg(bool server, SecHandle* credential, SecHandle* context,
                     const std::vector<std::uint8_t>* in, std::vector<std::uint8_t>* token,
                     std::uint32_t room) {
    std::vector<std::uint8_t> input = in != nullptr ? *in : std::vector<std::uint8_t>();
    token->assign(room, 0);
    SecBuffer out_buffer{room, platform::kSecbufferToken, token->data()};
    SecBufferDesc out_desc{platform::kSecbufferVersion, 1, &out_buffer};
    SecBuffer in_buffer{static_cast<std::uint32_t>(input.size()), platform::kSecbufferToken,
                        input.data()};
    SecBufferDesc in_desc{platform::kSecbufferVersion, 1, &in_buffer};
    const bool first = context->lower == 0 && context->upper == 0;
    SecHandle fresh;
    std::uint32_t attributes = 0;
    const SecurityStatus status =
        server ? table_->AcceptSecurityContext(
                     credential, first ? nullptr : context, in != nullptr ? &in_desc : nullptr, 0,
                     platform::kSecurityNativeDrep, &fresh, &out_desc, &attributes, nullptr)
               : table_->InitializeSecurityContext(credential, first ? nullptr : context,
                                                   "AuthSamp", 0, 0, platform::kSecurityNativeDrep,
                                                   in != nullptr ? &in_desc : nullptr, 0, &fresh,
                                                   &out_desc, &attributes, nullptr);
    if (first && status >= 0) {
      *context = fresh;
      contexts_.push_back(fresh);
    }
    token->resize(status >= 0 ? out_buffer.size : 0);
    return status;
  }

  struct Exchange {
    SecHandle client_cred, server_cred, client, server;
    std::vector<std::uint8_t> negotiate, challenge, authenticate;
  };
  // The exchange up to the AUTHENTICATE message the server has not seen yet.
  Exchange StartExchange(const std::string& domain, const std::string& user,
                         const std::string& password) {
    Exchange x;
    x.client_cred = Outbound(domain, user, password);
    x.server_cred = Inbound();
    std::vector<std::uint8_t> unused;
    EXPECT_EQ(Init(&x.client_cred, &x.client, nullptr, &x.negotiate),
              platform::kSecIContinueNeeded);
    EXPECT_EQ(Accept(&x.server_cred, &x.server, &x.negotiate, &x.challenge),
              platform::kSecIContinueNeeded);
    EXPECT_EQ(Init(&x.client_cred, &x.client, &x.challenge, &x.authenticate), platform::kSecEOk);
    return x;
  }
  SecurityStatus Finish(Exchange& x, const std::vector<std::uint8_t>& authenticate) {
    std::vector<std::uint8_t> unused;
    return Accept(&x.server_cred, &x.server, &authenticate, &unused);
  }

  ScratchTemp temp_;
  testing::RecordingPlatform platform_{NetworkMachine()};
  platform::ModuleHandle module_ = 0;
  SecurityFunctionTable* table_ = nullptr;
  std::vector<SecHandle> contexts_;
  std::vector<SecHandle> credentials_;
};

TEST_F(HostSecurityTest, TheAnswerIsCheckedAgainstThatDomainsAccount) {
  struct Case {
    const char* domain;
    const char* user;
    const char* password;
    SecurityStatus expected;
  } cases[] = {
      {"ORVALIS", "Administrator", "Orv-Admin-2026", platform::kSecEOk},
      {"orvalis", "ADMINISTRATOR", "Orv-Admin-2026", platform::kSecEOk},
      {"ORVALIS", "jsmith", "Jsm1th-pass", platform::kSecEOk},
      {"OTHERDOM", "Administrator", "Other-Admin-1", platform::kSecEOk},
      {"ORVALIS", "Administrator", "orv-admin-2026", platform::kSecELogonDenied},
      {"ORVALIS", "Administrator", "", platform::kSecELogonDenied},
      {"ORVALIS", "nobody", "Orv-Admin-2026", platform::kSecELogonDenied},
      {"NOWHERE", "Administrator", "Orv-Admin-2026", platform::kSecELogonDenied},
      {"", "Administrator", "Orv-Admin-2026", platform::kSecELogonDenied},
      {"WORKGROUP", "Administrator", "Orv-Admin-2026", platform::kSecELogonDenied},
      {"ORVALIS", "Guest", "", platform::kSecELogonDenied},
      // A trust account's secret is no logon password.
      {"ORVALIS", "ORV-WS01$", "Jsm1th-pass", platform::kSecELogonDenied},
      // The same name in another domain has its own password.
      {"OTHERDOM", "Administrator", "Orv-Admin-2026", platform::kSecELogonDenied},
      {"ORVALIS", "Administrator", "Other-Admin-1", platform::kSecELogonDenied},
      // Another domain's account of another name.
      {"OTHERDOM", "jsmith", "Jsm1th-pass", platform::kSecELogonDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.domain) + "\\" + c.user + " / " + c.password);
    Exchange x = StartExchange(c.domain, c.user, c.password);
    EXPECT_EQ(Finish(x, x.authenticate), c.expected);
    // A finished context takes no more tokens.
    EXPECT_EQ(Finish(x, x.authenticate), platform::kSecEInvalidToken);
  }
  // The key files are gone with each answer.
  EXPECT_TRUE(temp_.Empty());
}

TEST_F(HostSecurityTest, TheDevelopersCompatibilityLevelDecidesNothing) {
  // Level 0 would have the mechanism want LM answers, which no account of
  // the machine can check; the variable is the developer's again afterwards.
  const char* developers = std::getenv("LM_COMPAT_LEVEL");
  const std::string saved = developers != nullptr ? developers : "";
  ::setenv("LM_COMPAT_LEVEL", "0", 1);
  Exchange x = StartExchange("ORVALIS", "Administrator", "Orv-Admin-2026");
  EXPECT_EQ(Finish(x, x.authenticate), platform::kSecEOk);
  const char* after = std::getenv("LM_COMPAT_LEVEL");
  EXPECT_STREQ(after, "0");
  if (developers != nullptr) {
    ::setenv("LM_COMPAT_LEVEL", saved.c_str(), 1);
  } else {
    ::unsetenv("LM_COMPAT_LEVEL");
  }
}

TEST_F(HostSecurityTest, TokensThatDoNotFitAreRefused) {
  SecHandle client_cred = Outbound("ORVALIS", "Administrator", "Orv-Admin-2026");
  SecHandle server_cred = Inbound();
  SecHandle client;
  SecHandle server;
  std::vector<std::uint8_t> negotiate;
  std::vector<std::uint8_t> challenge;
  EXPECT_EQ(Init(&client_cred, &client, nullptr, &negotiate, 8), platform::kSecEBufferTooSmall);
  EXPECT_EQ(client.lower, 0u) << "no context for a failed first call";
  ASSERT_EQ(Init(&client_cred, &client, nullptr, &negotiate), platform::kSecIContinueNeeded);
  EXPECT_EQ(Accept(&server_cred, &server, &negotiate, &challenge, 16),
            platform::kSecEBufferTooSmall);
  ASSERT_EQ(Accept(&server_cred, &server, &negotiate, &challenge, 0),
            platform::kSecEBufferTooSmall);
  ASSERT_EQ(Accept(&server_cred, &server, &negotiate, &challenge), platform::kSecIContinueNeeded);
  std::vector<std::uint8_t> authenticate;
  EXPECT_EQ(Init(&client_cred, &client, &challenge, &authenticate,
                 static_cast<std::uint32_t>(challenge.size() / 4)),
            platform::kSecEBufferTooSmall);
  // The conversation cannot go on without the lost token.
  EXPECT_EQ(Init(&client_cred, &client, &challenge, &authenticate), platform::kSecEInvalidToken);
}

TEST_F(HostSecurityTest, GarbageAndTruncatedTokensAreInvalidAtBothSides) {
  const std::vector<std::vector<std::uint8_t>> garbage = {
      {},
      {'N', 'T', 'L', 'M'},
      {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 1, 0, 0},
      std::vector<std::uint8_t>(64, 0xFF),
      {'N', 'T', 'L', 'M', 'S', 'S', 'P', 0, 9, 0, 0, 0},
  };
  SecHandle server_cred = Inbound();
  for (const auto& token : garbage) {
    SecHandle server;
    std::vector<std::uint8_t> out;
    EXPECT_EQ(Accept(&server_cred, &server, &token, &out), platform::kSecEInvalidToken);
  }
  {
    SecHandle server;
    std::vector<std::uint8_t> out;
    EXPECT_EQ(Accept(&server_cred, &server, nullptr, &out), platform::kSecEInvalidToken);
  }

  // Every cut of a real CHALLENGE at the client, of a real AUTHENTICATE at
  // the server, and the wrong message at each leg.
  Exchange model = StartExchange("ORVALIS", "Administrator", "Orv-Admin-2026");
  for (std::size_t cut = 0; cut < model.challenge.size(); cut += 5) {
    SCOPED_TRACE("challenge cut at " + std::to_string(cut));
    SecHandle client_cred = Outbound("ORVALIS", "Administrator", "Orv-Admin-2026");
    SecHandle client;
    std::vector<std::uint8_t> negotiate;
    std::vector<std::uint8_t> out;
    ASSERT_EQ(Init(&client_cred, &client, nullptr, &negotiate), platform::kSecIContinueNeeded);
    const std::vector<std::uint8_t> part(model.challenge.begin(), model.challenge.begin() + cut);
    EXPECT_EQ(Init(&client_cred, &client, &part, &out), platform::kSecEInvalidToken);
  }
  for (std::size_t cut = 0; cut < model.authenticate.size(); cut += 7) {
    SCOPED_TRACE("authenticate cut at " + std::to_string(cut));
    Exchange x = StartExchange("ORVALIS", "Administrator", "Orv-Admin-2026");
    const std::vector<std::uint8_t> part(x.authenticate.begin(), x.authenticate.begin() + cut);
    const SecurityStatus status = Finish(x, part);
    EXPECT_TRUE(status == platform::kSecEInvalidToken || status == platform::kSecELogonDenied)
        << status;
  }
  {
    Exchange x = StartExchange("ORVALIS", "Administrator", "Orv-Admin-2026");
    EXPECT_EQ(Finish(x, x.negotiate), platform::kSecEInvalidToken);
    std::vector<std::uint8_t> out;
    SecHandle client_cred = Outbound("ORVALIS", "Administrator", "Orv-Admin-2026");
    SecHandle client;
    std::vector<std::uint8_t> negotiate;
    ASSERT_EQ(Init(&client_cred, &client, nullptr, &negotiate), platform::kSecIContinueNeeded);
    EXPECT_EQ(Init(&client_cred, &client, &negotiate, &out), platform::kSecEInvalidToken);
  }
  EXPECT_TRUE(temp_.NoFiles());
}

TEST_F(HostSecurityTest, PackageInfoOfNtlmOnly) {
  platform::SecPkgInfo* info = nullptr;
  ASSERT_EQ(table_->QuerySecurityPackageInfo("NTLM", &info), platform::kSecEOk);
  ASSERT_NE(info, nullptr);
  EXPECT_NE(info->capabilities, 0u);
  EXPECT_EQ(info->version, 1);
  EXPECT_EQ(info->rpc_id, 10);
  EXPECT_EQ(info->max_token, 2888u);
  EXPECT_STREQ(info->name, "NTLM");
  EXPECT_STREQ(info->comment, "NTLM Security Package");
  EXPECT_EQ(table_->FreeContextBuffer(info), platform::kSecEOk);
  EXPECT_EQ(table_->FreeContextBuffer(info), platform::kSecEInvalidHandle);

  for (const char* other : {"Kerberos", "Negotiate", "", "NTLMX"}) {
    info = reinterpret_cast<platform::SecPkgInfo*>(1);
    EXPECT_EQ(table_->QuerySecurityPackageInfo(other, &info), platform::kSecESecpkgNotFound)
        << other;
    EXPECT_EQ(info, nullptr);
    SecHandle handle;
    EXPECT_EQ(table_->AcquireCredentialsHandle(nullptr, other, platform::kSecpkgCredInbound,
                                               nullptr, nullptr, &handle, nullptr),
              platform::kSecESecpkgNotFound);
  }
  EXPECT_TRUE(table_->OffersCompleteAuthToken());
}

TEST_F(HostSecurityTest, HandleMisuseIsRefused) {
  SecHandle outbound = Outbound("ORVALIS", "Administrator", "Orv-Admin-2026");
  SecHandle inbound = Inbound();
  std::vector<std::uint8_t> token;
  SecHandle none;
  // Each side's leg wants its own kind of credential.
  EXPECT_EQ(Init(&inbound, &none, nullptr, &token), platform::kSecEInvalidHandle);
  std::vector<std::uint8_t> negotiate;
  SecHandle client;
  ASSERT_EQ(Init(&outbound, &client, nullptr, &negotiate), platform::kSecIContinueNeeded);
  EXPECT_EQ(Accept(&outbound, &none, &negotiate, &token), platform::kSecEInvalidHandle);
  // A client context is no server context, nor a credential.
  EXPECT_EQ(Accept(&inbound, &client, &negotiate, &token), platform::kSecEInvalidHandle);
  EXPECT_EQ(table_->FreeCredentialsHandle(&client), platform::kSecEInvalidHandle);
  EXPECT_EQ(table_->DeleteSecurityContext(&outbound), platform::kSecEInvalidHandle);
  EXPECT_EQ(table_->CompleteAuthToken(&client, nullptr), platform::kSecEOk);

  SecHandle made_up{12345, 67890};
  EXPECT_EQ(Init(&made_up, &none, nullptr, &token), platform::kSecEInvalidHandle);
  EXPECT_EQ(table_->DeleteSecurityContext(&made_up), platform::kSecEInvalidHandle);
  EXPECT_EQ(table_->DeleteSecurityContext(nullptr), platform::kSecEInvalidHandle);

  SecHandle deleted = client;
  EXPECT_EQ(table_->DeleteSecurityContext(&deleted), platform::kSecEOk);
  EXPECT_EQ(table_->DeleteSecurityContext(&deleted), platform::kSecEInvalidHandle);
  EXPECT_EQ(table_->CompleteAuthToken(&deleted, nullptr), platform::kSecEInvalidHandle);
  SecHandle freed = outbound;
  EXPECT_EQ(table_->FreeCredentialsHandle(&freed), platform::kSecEOk);
  EXPECT_EQ(table_->FreeCredentialsHandle(&freed), platform::kSecEInvalidHandle);
  SecHandle again;
  EXPECT_EQ(Init(&freed, &again, nullptr, &token), platform::kSecEInvalidHandle);

  // Identities the package cannot use.
  platform::SecWinntAuthIdentity unicode;
  unicode.user = "x";
  unicode.user_length = 1;
  unicode.flags = platform::kSecWinntAuthIdentityUnicode;
  platform::SecWinntAuthIdentity dangling;
  dangling.user_length = 5;
  dangling.flags = platform::kSecWinntAuthIdentityAnsi;
  for (void* identity : {static_cast<void*>(&unicode), static_cast<void*>(&dangling)}) {
    SecHandle handle;
    EXPECT_EQ(table_->AcquireCredentialsHandle(nullptr, "NTLM", platform::kSecpkgCredOutbound,
                                               nullptr, identity, &handle, nullptr),
              platform::kSecEUnknownCredentials);
  }
  SecHandle handle;
  EXPECT_EQ(table_->AcquireCredentialsHandle(nullptr, "NTLM", platform::kSecpkgCredOutbound,
                                             nullptr, nullptr, &handle, nullptr),
            platform::kSecENoCredentials);
}

TEST(HostSecurityLibraries, BothLibraryNamesLoadAndNothingElse) {
  testing::RecordingPlatform platform(NetworkMachine());
  platform::SecuritySupport& sspi = platform.os().Sspi();
  struct Case {
    const char* name;
    platform::WinError expected;
  } cases[] = {
      {"security.dll", platform::kErrorSuccess}, {"SECURITY.DLL", platform::kErrorSuccess},
      {"Secur32.dll", platform::kErrorSuccess},  {"secur32.DLL", platform::kErrorSuccess},
      {"secur32", platform::kErrorModNotFound},  {"kernel32.dll", platform::kErrorModNotFound},
      {"", platform::kErrorModNotFound}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::ModuleHandle module = 0;
    ASSERT_EQ(sspi.LoadSecurityLibrary(c.name, &module), c.expected);
    if (c.expected != platform::kErrorSuccess) {
      EXPECT_EQ(module, 0u);
      continue;
    }
    platform::WinError error = 1;
    EXPECT_NE(sspi.InitSecurityInterface(module, &error), nullptr);
    EXPECT_EQ(error, platform::kErrorSuccess);
    EXPECT_EQ(sspi.FreeSecurityLibrary(module), platform::kErrorSuccess);
    // Freed as often as it was loaded: gone.
    EXPECT_EQ(sspi.FreeSecurityLibrary(module), platform::kErrorInvalidHandle);
    EXPECT_EQ(sspi.InitSecurityInterface(module, &error), nullptr);
    EXPECT_NE(error, platform::kErrorSuccess);
  }
}

}  // namespace
}  // namespace ovsetup
