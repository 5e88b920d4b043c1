// Proving a password by a local NTLM exchange: against the simulated
// machine's real NTLM package, and against a scripted function table for
// what the real one never does.
#include <gtest/gtest.h>

#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "installer/failure.h"
#include "service/uSSPI.h"
#include "support/forwarding_platform.h"
#include "support/test_machine.h"

namespace ovsetup {
namespace {

using platform::SecBufferDesc;
using platform::SecHandle;
using platform::SecurityStatus;

// Builds a simulated machine of the given platform family and adds a network section with one
// domain that lists two accounts with stored hashes and a second domain with no accounts; the
// cases below expect a logon to succeed only for an account listed here with its matching
// password.
platform::host::Machine NetworkMachine(std::uint32_t platform_id = platform::kVerPlatformWin32Nt) {
  platform::host::Machine machine =
      testing::MakeMachine(platform_id, platform_id == platform::kVerPlatformWin32Nt ? 10 : 4, 10);
  machine.document["network"] = nlohmann::json::parse(R"({"domains": [
    {"name": "ORVALIS", "controller": "ORV-DC01", "accounts": [
      {"name": "Administrator", "privilege": "admin",
       "nt_hash": "d9ca93c4f1e1cc200fbb5019344c7d88"},
      {"name": "deployadmin", "privilege": "admin",
       "nt_hash": "b3efbe45f24d691ef4c784b571e30c1e"}]},
    {"name": "WORKGROUP"}]})");
  return machine;
}

// Runs every case against the host's own NTLM on both platform families, so the expected results
// come from the machine's network document and not from a script.
TEST(ValidateCredentials, ProvesThePasswordThroughTheHostsNtlm) {
  // One logon attempt: the domain, user and password handed to ValidateCredentials, and whether it
  // must be accepted.
  struct Case {
    const char* domain;
    const char* user;
    const char* password;
    bool valid;
  } cases[] = {
      {"ORVALIS", "Administrator", "Orv-Admin-2026", true},
      {"ORVALIS", "deployadmin", "D3ploy-Adm1n", true},
      {"ORVALIS", "deployadmin", "Orv-Admin-2026", false},
      {"ORVALIS", "deployadmin", "", false},
      {"ORVALIS", "nobody", "D3ploy-Adm1n", false},
      {"ELSEWHERE", "deployadmin", "D3ploy-Adm1n", false},
      {"WORKGROUP", "deployadmin", "D3ploy-Adm1n", false},
  };
  // A fresh RecordingPlatform for each family, so the debug lines checked below cover only that
  // family's seven validations.
  for (std::uint32_t family : {platform::kVerPlatformWin32Nt, platform::kVerPlatformWin32Windows}) {
    testing::RecordingPlatform platform(NetworkMachine(family));
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.domain) + "\\" + c.user + " / " + c.password);
      EXPECT_EQ(service::ValidateCredentials(platform.os(), c.domain, c.user, c.password), c.valid);
      // Checked after every case, failing ones included: a validation must end each authentication
      // sequence it began.
      EXPECT_TRUE(service::AuthSequencesEmpty());
    }
    // No debug line written during validation may contain the text of either valid password.
    for (const std::string& line : platform.debug) {
      EXPECT_EQ(line.find("D3ploy"), std::string::npos) << line;
      EXPECT_EQ(line.find("Orv-Admin"), std::string::npos) << line;
    }
  }
}

// A security library and its function table that play a two-round
// exchange by script and record what they were given.
class ScriptedSspi final : public platform::SecuritySupport,
                           public platform::SecurityFunctionTable {
 public:
  // The library's behaviour.
  platform::WinError load_error = platform::kErrorSuccess;
  // When not success, InitSecurityInterface reports it and returns no table.
  platform::WinError init_error = platform::kErrorSuccess;
  // Returns a null table while still reporting success, so the caller must check the pointer as
  // well as the error.
  bool no_table = false;
  SecurityStatus query_status = platform::kSecEOk;
  // Copied into the package info on each query; LoadSecurityPackage passes it out as the maximum
  // token size.
  std::uint32_t max_token = 64;
  // Only negative statuses fail an acquisition; a non-negative value is treated as success.
  SecurityStatus client_acquire = platform::kSecEOk;
  SecurityStatus server_acquire = platform::kSecEOk;
  // Statuses of the client's and the server's two legs.
  SecurityStatus client_legs[2] = {platform::kSecIContinueNeeded, platform::kSecEOk};
  SecurityStatus server_legs[2] = {platform::kSecIContinueNeeded, platform::kSecEOk};
  bool offers_completion = true;
  SecurityStatus completion = platform::kSecEOk;

  // What happened.
  std::vector<std::string> loaded;
  // loads counts only successful loads; frees and info_frees count library and package-info
  // releases.
  int loads = 0, frees = 0, info_frees = 0, completions = 0;
  // Raised when a handle is handed out and lowered when it is freed or deleted, so zero at the end
  // means every handle was given back.
  int credentials_open = 0, contexts_open = 0;
  // Order of acquisitions, legs and completions, compared whole against each case's expected list.
  std::vector<std::string> calls;
  // Domain, user, password and flags of the client identity joined with '|'.
  std::string identity_seen;
  // input_sizes holds the first input buffer's size for each leg, both sides in call order;
  // output_rooms the output buffer's size on entry.
  std::vector<std::uint32_t> input_sizes, output_rooms;

  // Every requested name is recorded even when loading fails, so a test can check which library
  // the family asks for.
  platform::WinError LoadSecurityLibrary(std::string_view name,
                                         platform::ModuleHandle* module) override {
    loaded.emplace_back(name);
    if (load_error != platform::kErrorSuccess) return load_error;
    ++loads;
    *module = 0x1000;
    return platform::kErrorSuccess;
  }
  // The scripted object serves as its own function table, which is why table == &os.sspi after a
  // successful load.
  platform::SecurityFunctionTable* InitSecurityInterface(platform::ModuleHandle,
                                                         platform::WinError* error) override {
    *error = init_error;
    return init_error != platform::kErrorSuccess || no_table ? nullptr : this;
  }
  // Only the handle given out by LoadSecurityLibrary may be freed.
  platform::WinError FreeSecurityLibrary(platform::ModuleHandle module) override {
    EXPECT_EQ(module, 0x1000u);
    ++frees;
    return platform::kErrorSuccess;
  }

  // info_ lives in this object so FreeContextBuffer can check that exactly the returned info is
  // released.
  SecurityStatus QuerySecurityPackageInfo(const char* package,
                                          platform::SecPkgInfo** info) override {
    EXPECT_STREQ(package, "NTLM");
    if (query_status != platform::kSecEOk) return query_status;
    info_.max_token = max_token;
    *info = &info_;
    return platform::kSecEOk;
  }
  SecurityStatus FreeContextBuffer(void* buffer) override {
    EXPECT_EQ(buffer, &info_);
    ++info_frees;
    return platform::kSecEOk;
  }
  // The use flag decides which side is acquiring; the client must bring an identity and the server
  // none.
  SecurityStatus AcquireCredentialsHandle(const char* principal, const char* package,
                                          std::uint32_t use, void* logon_id, void* auth_data,
                                          SecHandle* credential, std::int64_t*) override {
    EXPECT_EQ(principal, nullptr);
    EXPECT_STREQ(package, "NTLM");
    EXPECT_EQ(logon_id, nullptr);
    calls.push_back(use == platform::kSecpkgCredOutbound ? "acquire client" : "acquire server");
    if (use == platform::kSecpkgCredOutbound) {
      const auto* identity = static_cast<const platform::SecWinntAuthIdentity*>(auth_data);
      EXPECT_NE(identity, nullptr);
      if (identity != nullptr) {
        // Recorded before the scripted status is applied, so the identity is seen even when the
        // acquisition then fails.
        identity_seen = std::string(identity->domain, identity->domain_length) + "|" +
                        std::string(identity->user, identity->user_length) + "|" +
                        std::string(identity->password, identity->password_length) + "|" +
                        std::to_string(identity->flags);
      }
      if (client_acquire < 0) return client_acquire;
    } else {
      EXPECT_EQ(auth_data, nullptr);
      if (server_acquire < 0) return server_acquire;
    }
    ++credentials_open;
    *credential = SecHandle{static_cast<std::uintptr_t>(use), 0xC};
    return platform::kSecEOk;
  }
  // The client's first leg starts with no context and no input token; its later leg must have
  // both.
  SecurityStatus InitializeSecurityContext(SecHandle* credential, SecHandle* context,
                                           const char* target, std::uint32_t requirements,
                                           std::uint32_t, std::uint32_t representation,
                                           SecBufferDesc* input, std::uint32_t,
                                           SecHandle* new_context, SecBufferDesc* output,
                                           std::uint32_t*, std::int64_t*) override {
    EXPECT_EQ(credential->lower, platform::kSecpkgCredOutbound);
    EXPECT_STREQ(target, "AuthSamp");
    EXPECT_EQ(requirements, 0u);
    EXPECT_EQ(representation, platform::kSecurityNativeDrep);
    // Post-increment: leg is 0 then 1, while client_leg_ is already 1 then 2 when Leg sizes the
    // token.
    const int leg = client_leg_++;
    EXPECT_EQ(context == nullptr, leg == 0);
    EXPECT_EQ(input == nullptr, leg == 0);
    if (input != nullptr) input_sizes.push_back(input->buffers[0].size);
    calls.push_back("init " + std::to_string(leg));
    return Leg(client_legs[leg], 0x11, new_context, output);
  }
  // The server always receives a token, since the client speaks first.
  SecurityStatus AcceptSecurityContext(SecHandle* credential, SecHandle* context,
                                       SecBufferDesc* input, std::uint32_t,
                                       std::uint32_t representation, SecHandle* new_context,
                                       SecBufferDesc* output, std::uint32_t*,
                                       std::int64_t*) override {
    EXPECT_EQ(credential->lower, platform::kSecpkgCredInbound);
    EXPECT_EQ(representation, platform::kSecurityNativeDrep);
    const int leg = server_leg_++;
    EXPECT_EQ(context == nullptr, leg == 0);
    EXPECT_NE(input, nullptr);
    if (input != nullptr) input_sizes.push_back(input->buffers[0].size);
    calls.push_back("accept " + std::to_string(leg));
    return Leg(server_legs[leg], 0x22, new_context, output);
  }
  bool OffersCompleteAuthToken() const override { return offers_completion; }
  // Counts and records the call, then returns the scripted completion status whichever side asked.
  SecurityStatus CompleteAuthToken(SecHandle* context, SecBufferDesc* token) override {
    EXPECT_NE(context, nullptr);
    EXPECT_NE(token, nullptr);
    ++completions;
    calls.push_back("complete");
    return completion;
  }
  SecurityStatus DeleteSecurityContext(SecHandle*) override {
    --contexts_open;
    return platform::kSecEOk;
  }
  SecurityStatus FreeCredentialsHandle(SecHandle*) override {
    --credentials_open;
    return platform::kSecEOk;
  }

 private:
  // A leg writes a token of its own length, which tells the legs apart.
  SecurityStatus Leg(SecurityStatus status, std::uint8_t fill, SecHandle* new_context,
                     SecBufferDesc* output) {
    output_rooms.push_back(output->buffers[0].size);
    if (status < 0) return status;
    // Uses the counters after their increment: init 0 writes 11 bytes, accept 0 21, init 1 12 and
    // accept 1 22.
    const std::uint32_t length = fill == 0x11 ? 10 + client_leg_ : 20 + server_leg_;
    std::memset(output->buffers[0].data, fill, length);
    output->buffers[0].size = length;
    // A context is counted only while the handle passed in still has lower 0, so a side's later
    // legs reuse the context opened by its first.
    if (new_context->lower == 0) {
      ++contexts_open;
      *new_context = SecHandle{fill, 0xD};
    }
    return status;
  }

  // The single package-info block every query hands out.
  platform::SecPkgInfo info_;
  int client_leg_ = 0;
  int server_leg_ = 0;
};

// Passes every platform call to a recording platform, except the security support, which is the
// scripted library.
class ScriptedPlatform final : public testing::ForwardingPlatform {
 public:
  // The family chosen here decides which library name the loader asks for.
  explicit ScriptedPlatform(std::uint32_t family = platform::kVerPlatformWin32Nt)
      : recording_(testing::MakeMachine(family, 5, 1)) {}
  platform::SecuritySupport& Sspi() override { return sspi; }
  ScriptedSspi sspi;

 protected:
  platform::Platform& Inner() override { return recording_.os(); }

 private:
  testing::RecordingPlatform recording_;
};

// Each case scripts one deviation from the plain exchange and checks the result and the exact
// order of calls.
TEST(ValidateCredentials, FollowsTheScriptedExchange) {
  struct Case {
    const char* name;
    // Applied to a fresh ScriptedSspi before ValidateCredentials runs.
    void (*script)(ScriptedSspi&);
    bool valid;
    std::vector<std::string> calls;
  } cases[] = {
      {"plain two rounds",
       [](ScriptedSspi&) {},
       true,
       {"acquire client", "init 0", "acquire server", "accept 0", "init 1", "accept 1"}},
      {"client completion offered",
       [](ScriptedSspi& s) { s.client_legs[1] = platform::kSecICompleteNeeded; },
       true,
       {"acquire client", "init 0", "acquire server", "accept 0", "init 1", "complete",
        "accept 1"}},
      // The client side goes on without a completion entry.
      {"client completion not offered",
       [](ScriptedSspi& s) {
         // The client asks for completion on its first leg while the table lacks the entry; the
         // exchange still succeeds with no completion call.
         s.client_legs[0] = platform::kSecICompleteAndContinue;
         s.offers_completion = false;
       },
       true,
       {"acquire client", "init 0", "acquire server", "accept 0", "init 1", "accept 1"}},
      {"client completion fails",
       [](ScriptedSspi& s) {
         // A failed client completion stops the exchange before the server's second leg.
         s.client_legs[1] = platform::kSecICompleteNeeded;
         s.completion = platform::kSecEInternalError;
       },
       false,
       {"acquire client", "init 0", "acquire server", "accept 0", "init 1", "complete"}},
      {"server completion offered",
       [](ScriptedSspi& s) { s.server_legs[0] = platform::kSecICompleteAndContinue; },
       true,
       {"acquire client", "init 0", "acquire server", "accept 0", "complete", "init 1",
        "accept 1"}},
      // The server side cannot do without one.
      {"server completion not offered",
       [](ScriptedSspi& s) {
         // Without a completion entry the server's request fails validation after accept 1, and no
         // completion is attempted.
         s.server_legs[1] = platform::kSecICompleteNeeded;
         s.offers_completion = false;
       },
       false,
       {"acquire client", "init 0", "acquire server", "accept 0", "init 1", "accept 1"}},
      {"server completion fails",
       [](ScriptedSspi& s) {
         // The server's completion runs after its last leg, and its failure makes the result
         // false.
         s.server_legs[1] = platform::kSecICompleteNeeded;
         s.completion = platform::kSecEInvalidToken;
       },
       false,
       {"acquire client", "init 0", "acquire server", "accept 0", "init 1", "accept 1",
        "complete"}},
      {"client acquire fails",
       [](ScriptedSspi& s) { s.client_acquire = platform::kSecENoCredentials; },
       false,
       {"acquire client"}},
      {"server acquire fails",
       [](ScriptedSspi& s) { s.server_acquire = platform::kSecEInternalError; },
       false,
       {"acquire client", "init 0", "acquire server"}},
      {"logon denied",
       [](ScriptedSspi& s) { s.server_legs[1] = platform::kSecELogonDenied; },
       false,
       {"acquire client", "init 0", "acquire server", "accept 0", "init 1", "accept 1"}},
      {"first client leg fails",
       [](ScriptedSspi& s) { s.client_legs[0] = platform::kSecEInvalidToken; },
       false,
       {"acquire client", "init 0"}},
  };
  // A fresh platform per case, so every counter starts at zero.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPlatform os;
    c.script(os.sspi);
    EXPECT_EQ(service::ValidateCredentials(os, "ORVALIS", "deployadmin", "D3ploy-Adm1n"), c.valid);
    EXPECT_EQ(os.sspi.calls, c.calls);
    // Identical in every case, since the client acquisition is always attempted and records before
    // it can fail.
    EXPECT_EQ(os.sspi.identity_seen, "ORVALIS|deployadmin|D3ploy-Adm1n|1");
    // Everything handed out is given back; the list is empty again.
    EXPECT_EQ(os.sspi.credentials_open, 0);
    EXPECT_EQ(os.sspi.contexts_open, 0);
    // Loaded once and freed once, and the package info released once, whether the exchange passed
    // or failed.
    EXPECT_EQ(os.sspi.loads, 1);
    EXPECT_EQ(os.sspi.frees, 1);
    EXPECT_EQ(os.sspi.info_frees, 1);
    EXPECT_TRUE(service::AuthSequencesEmpty());
    // The NT family loads security.dll.
    EXPECT_EQ(os.sspi.loaded, std::vector<std::string>{"security.dll"});
  }
}

// Checks that tokens pass between the sides unchanged and that each leg gets the full maximum
// token size.
TEST(ValidateCredentials, EachLegGetsTheOthersTokenAndTheWholeRoom) {
  ScriptedPlatform os;
  // Distinct from every token length, so a room shrunk to a previous token's size would show.
  os.sspi.max_token = 200;
  ASSERT_TRUE(service::ValidateCredentials(os, "D", "U", "P"));
  // Produced: init 0 -> 11, accept 0 -> 21, init 1 -> 12; the inputs are
  // exactly those, and every leg had the maximum token size to write into.
  EXPECT_EQ(os.sspi.input_sizes, (std::vector<std::uint32_t>{11, 21, 12}));
  // Four rooms for four legs: the caller resets the output size before each leg instead of keeping
  // the last token's length; accept 1's 22-byte token is never passed on.
  EXPECT_EQ(os.sspi.output_rooms, (std::vector<std::uint32_t>{200, 200, 200, 200}));
}

// Each case breaks one loading step; a null error means the package must load.
TEST(LoadSecurityPackage, LoadsTheFamilysLibraryAndUnloadsOnFailure) {
  struct Case {
    const char* name;
    void (*script)(ScriptedSspi&);
    const char* error;  // null: loaded
  } cases[] = {
      {"loads", [](ScriptedSspi&) {}, nullptr},
      {"no entry", [](ScriptedSspi& s) { s.init_error = platform::kErrorProcNotFound; },
       "Couldn't get sec init routine: 127"},
      {"no table", [](ScriptedSspi& s) { s.no_table = true; }, "Couldn't init package"},
      {"no package", [](ScriptedSspi& s) { s.query_status = platform::kSecESecpkgNotFound; },
       "Couldn't query package info for NTLM, error -2146893051\\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPlatform os;
    c.script(os.sspi);
    platform::SecurityFunctionTable* table = nullptr;
    std::uint32_t max_token = 0;
    // On success the library stays loaded, and the package info has already been released after
    // its maximum token size was copied out.
    if (c.error == nullptr) {
      EXPECT_EQ(service::LoadSecurityPackage(os, &table, &max_token), 0x1000u);
      EXPECT_EQ(table, &os.sspi);
      EXPECT_EQ(max_token, 64u);
      EXPECT_EQ(os.sspi.frees, 0);
      EXPECT_EQ(os.sspi.info_frees, 1);
      continue;
    }
    // A broken step throws installer::Failure carrying the message, and the library is freed
    // exactly once first.
    try {
      service::LoadSecurityPackage(os, &table, &max_token);
      ADD_FAILURE() << "no failure";
    } catch (const installer::Failure& failure) {
      EXPECT_STREQ(failure.what(), c.error);
    }
    EXPECT_EQ(os.sspi.frees, 1);
    // And the validation over it is refused, with nothing left over.
    ScriptedPlatform again;
    c.script(again.sspi);
    EXPECT_FALSE(service::ValidateCredentials(again, "D", "U", "P"));
    EXPECT_TRUE(again.sspi.calls.empty());
    EXPECT_EQ(again.sspi.frees, 1);
    EXPECT_TRUE(service::AuthSequencesEmpty());
  }

  // A refused load returns handle 0 without throwing, and with nothing loaded nothing is freed.
  ScriptedPlatform refusing;
  refusing.sspi.load_error = platform::kErrorModNotFound;
  platform::SecurityFunctionTable* table = nullptr;
  std::uint32_t max_token = 0;
  EXPECT_EQ(service::LoadSecurityPackage(refusing, &table, &max_token), 0u);
  EXPECT_FALSE(service::ValidateCredentials(refusing, "D", "U", "P"));
  EXPECT_EQ(refusing.sspi.frees, 0);
  EXPECT_TRUE(service::AuthSequencesEmpty());

  // The other family loads Secur32.dll instead.
  ScriptedPlatform windows95(platform::kVerPlatformWin32Windows);
  EXPECT_EQ(service::LoadSecurityPackage(windows95, &table, &max_token), 0x1000u);
  EXPECT_EQ(windows95.sspi.loaded, std::vector<std::string>{"Secur32.dll"});
}

// Two sequences live side by side under separate keys, and ending one leaves the other in place.
TEST(AuthSequences, AreKeyedNewestFirstAndEndedOneByOne) {
  ScriptedPlatform os;
  ASSERT_TRUE(service::BeginAuthSequence(service::kClientSequence));
  ASSERT_TRUE(service::BeginAuthSequence(service::kServerSequence));
  bool done = true;
  // 64 bytes, equal to the scripted default maximum token size.
  std::uint8_t buffer[64];
  std::uint32_t size = sizeof buffer;
  platform::SecWinntAuthIdentity identity{
      "u", 1, "d", 1, "p", 1, platform::kSecWinntAuthIdentityAnsi};
  // The first client leg yields an 11-byte token and reports continue needed, so done is cleared.
  ASSERT_TRUE(service::GenClientContext(&os.sspi, service::kClientSequence, &identity, &done, &size,
                                        buffer, 0, nullptr));
  EXPECT_FALSE(done) << "continue needed";
  EXPECT_EQ(size, 11u);
  // No sequence of that key: refused without a call.
  EXPECT_FALSE(service::GenServerContext(&os.sspi, 7, buffer, &done, &size, buffer, size));
  // Only "acquire client" and "init 0"; the refused server call added nothing.
  EXPECT_EQ(os.sspi.calls.size(), 2u);

  // Ending the client sequence frees its credential and context; the server sequence had acquired
  // neither, so both counts return to zero.
  EXPECT_TRUE(service::EndAuthSequence(&os.sspi, service::kClientSequence));
  EXPECT_EQ(os.sspi.credentials_open, 0);
  EXPECT_EQ(os.sspi.contexts_open, 0);
  // A key already ended is refused.
  EXPECT_FALSE(service::EndAuthSequence(&os.sspi, service::kClientSequence));
  EXPECT_FALSE(service::AuthSequencesEmpty());
  EXPECT_TRUE(service::EndAuthSequence(&os.sspi, service::kServerSequence));
  EXPECT_TRUE(service::AuthSequencesEmpty());
}

}  // namespace
}  // namespace ovsetup
