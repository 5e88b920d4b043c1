// Network management, account rights and the security support interface on
// the Win32 backend, run under Wine: what this system answers, each call
// printed with its answer, and checked where Windows and Wine agree. What a
// machine outside a domain cannot do (no browser, no controller) is checked
// to fail with one of the answers Windows gives for it, not to succeed.
//
//   ovsetup_network_security.exe
//
// The NTLM exchange needs Samba's ntlm_auth under Wine: without it the
// package is missing, and the program says so and checks that the
// password check then answers false, as it must for "no package".
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/win32/win32_platform.h"
#include "service/uSSPI.h"
#include "tests/wine/checks.h"

#include <windows.h>

namespace {

using ovsetup::testing::Checks;
namespace platform = ovsetup::platform;

// True when got equals any code in answers, and false for an empty list. Windows and Wine report
// the same missing service with different codes, so each check passes a set of acceptable codes.
bool OneOf(platform::WinError got, std::initializer_list<platform::WinError> answers) {
  for (const platform::WinError answer : answers) {
    if (got == answer) return true;
  }
  return false;
}

// Builds the printed form of a list. {"a","b"} gives "[a, b]" and an empty vector gives "[]". A
// separator goes before a name only once text is non-empty.
std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return "[" + text + "]";
}

// Returns the account running the program, or an empty string if GetUserNameA fails. The 257-byte
// buffer holds a 256-character name plus its NUL, and size is passed in bytes as the ANSI call
// takes it.
std::string ThisUser() {
  char name[257] = {};
  DWORD size = sizeof name;
  if (!::GetUserNameA(name, &size)) return {};
  return name;
}

// Returns the computer name, or an empty string when GetComputerNameA fails. The buffer fits
// MAX_COMPUTERNAME_LENGTH characters and the NUL.
std::string ThisComputer() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (!::GetComputerNameA(name, &size)) return {};
  return name;
}

// Runs the NetApi calls in a fixed order, reusing names between them. Each call's raw code is
// printed, so a run on Windows can be compared line by line with one under Wine.
void NetworkManagement(platform::NetworkManagement& net, Checks& checks) {
  std::vector<std::string> names;
  // Outside a domain there is no browser to ask: Windows answers that no
  // browser server was found, Wine that the call is not there at all.
  const platform::WinError domains = net.ServerEnum("", platform::kSvTypeDomainEnum, "", &names);
  // The names are joined only when the call returned 0. On failure only the code is shown.
  std::printf("NetServerEnum(\"\", 100, SV_TYPE_DOMAIN_ENUM) -> %u %s\n",
              static_cast<unsigned>(domains), domains == 0 ? Joined(names).c_str() : "");
  checks.ExpectTrue("NetServerEnum outside a domain fails as Windows' does without a browser",
                    OneOf(domains, {platform::kErrorNoBrowserServersFound,
                                    platform::kErrorNotSupported,
                                    platform::kErrorCallNotImplemented}));

  // "unchanged" is a sentinel: if the failing call wrote anything into controller, the check that
  // follows sees a different string.
  std::string controller = "unchanged";
  const platform::WinError dc = net.GetDCName("", "ORVALIS", &controller);
  std::printf("NetGetDCName(\"\", \"ORVALIS\") -> %u\n", static_cast<unsigned>(dc));
  checks.ExpectTrue("NetGetDCName of a domain that is not there fails",
                    OneOf(dc, {platform::kNerrDCNotFound, platform::kErrorNotSupported,
                               platform::kErrorCallNotImplemented}));
  checks.ExpectTrue("NetGetDCName leaves the name alone when it fails", controller == "unchanged");

  // This computer's own accounts are there on every system.
  const std::string user = ThisUser();
  // Cleared so that the list holds only what UserEnum adds, not what the domain enumeration left
  // in it.
  names.clear();
  const platform::WinError users = net.UserEnum("", platform::kFilterNormalAccount, &names);
  std::printf("NetUserEnum(\"\", 0, FILTER_NORMAL_ACCOUNT) -> %u %s\n",
              static_cast<unsigned>(users), Joined(names).c_str());
  checks.Expect("NetUserEnum of this computer", users, 0);
  // Windows account names ignore case, so the comparison does too. If ThisUser failed, user is
  // empty and no listed name matches it, so the check fails.
  bool listed = false;
  for (const std::string& name : names) {
    listed = listed || lstrcmpiA(name.c_str(), user.c_str()) == 0;
  }
  checks.ExpectTrue("NetUserEnum lists the user running this (" + user + ")", listed);

  // 99 lies above every privilege level, so a value at or below kUserPrivAdmin afterwards shows
  // the call wrote one.
  std::uint32_t privilege = 99;
  const platform::WinError own = net.UserGetPrivilege("", user, &privilege);
  std::printf("NetUserGetInfo(\"\", \"%s\", 1) -> %u, usri1_priv %u\n", user.c_str(),
              static_cast<unsigned>(own), static_cast<unsigned>(privilege));
  checks.Expect("NetUserGetInfo of the user running this", own, 0);
  checks.ExpectTrue("the privilege level is one of guest, user, administrator",
                    privilege <= platform::kUserPrivAdmin);

  // Reset to the sentinel so the next check can tell whether the failing lookup touched the level.
  privilege = 99;
  const platform::WinError unknown = net.UserGetPrivilege("", "no-such-user-ov", &privilege);
  std::printf("NetUserGetInfo(\"\", \"no-such-user-ov\", 1) -> %u\n",
              static_cast<unsigned>(unknown));
  checks.Expect("NetUserGetInfo of an unknown user", unknown, platform::kNerrUserNotFound);
  checks.ExpectTrue("an unknown user's level is left alone", privilege == 99);

  // The check below needs exactly this one entry afterwards: the failing call must neither clear
  // the list nor append to it.
  names = {"unchanged"};
  const platform::WinError remote =
      net.UserEnum("\\\\NO-SUCH-HOST-OV", platform::kFilterNormalAccount, &names);
  std::printf("NetUserEnum(\"\\\\NO-SUCH-HOST-OV\", 0) -> %u %s\n", static_cast<unsigned>(remote),
              Joined(names).c_str());
  checks.ExpectTrue("NetUserEnum of a server that is not there fails and lists nothing",
                    remote != 0 && names.size() == 1 && names[0] == "unchanged");

  // A NUL inside a name would ask for another one: refused at this door.
  checks.Expect("a user name with a NUL",
                net.UserGetPrivilege("", std::string_view("a\0b", 3), &privilege),
                platform::kErrorInvalidName);
}

// Calls the rights interface in sequence. The first enumeration's code, listed, is the reference
// that later checks compare with, so its call must come first.
void AccountRights(platform::AccountRights& lsa, Checks& checks) {
  std::vector<std::string> accounts = {"unchanged"};
  const platform::WinError listed =
      lsa.EnumerateAccountsWithUserRight("", "SeServiceLogonRight", &accounts);
  std::printf("LsaEnumerateAccountsWithUserRight(this computer, SeServiceLogonRight) -> %u %s\n",
              static_cast<unsigned>(listed), Joined(accounts).c_str());
  // Wine keeps no account rights: its LSA answers "not implemented",
  // which LsaNtStatusToWinError gives as ERROR_MR_MID_NOT_FOUND (317).
  checks.ExpectTrue("the enumeration succeeds, or fails as an authority without rights does",
                    listed == 0 || listed == 317 || listed == platform::kErrorCallNotImplemented);
  // An untouched list is required only on failure. A successful call may replace it.
  if (listed != 0) checks.ExpectTrue("a failed enumeration leaves the list alone",
                                     accounts.size() == 1 && accounts[0] == "unchanged");

  accounts = {"unchanged"};
  const platform::WinError no_right =
      lsa.EnumerateAccountsWithUserRight("", "SeNoSuchRightOv", &accounts);
  std::printf("LsaEnumerateAccountsWithUserRight(this computer, SeNoSuchRightOv) -> %u %s\n",
              static_cast<unsigned>(no_right), Joined(accounts).c_str());
  // Accepts either of two answers for an unknown right name: a refusal with kErrorNoSuchPrivilege,
  // or success with an empty list.
  checks.ExpectTrue("a right the authority does not know is refused, or (Wine) has no holders",
                    no_right == platform::kErrorNoSuchPrivilege ||
                        (no_right == 0 && accounts.empty()));

  accounts = {"unchanged"};
  const platform::WinError remote =
      lsa.EnumerateAccountsWithUserRight("\\\\NO-SUCH-HOST-OV", "SeServiceLogonRight", &accounts);
  std::printf("LsaEnumerateAccountsWithUserRight(\\\\NO-SUCH-HOST-OV) -> %u %s\n",
              static_cast<unsigned>(remote), Joined(accounts).c_str());
  // Wine's LSA serves this computer only: any other name is
  // STATUS_ACCESS_VIOLATION, ERROR_NOACCESS (998) as a Windows error.
  checks.ExpectTrue("a machine that is not there is unreachable (Wine: ERROR_NOACCESS)",
                    (remote == platform::kRpcServerUnavailable || remote == 998) &&
                        accounts.size() == 1 && accounts[0] == "unchanged");

  // The computer's own name, as the grant names it, is this computer.
  const platform::WinError by_name =
      lsa.EnumerateAccountsWithUserRight(ThisComputer(), "SeServiceLogonRight", &accounts);
  // ThisComputer is called again here only to print the name that was used.
  std::printf("LsaEnumerateAccountsWithUserRight(\"%s\") -> %u %s\n", ThisComputer().c_str(),
              static_cast<unsigned>(by_name), Joined(accounts).c_str());
  // Naming this computer must behave exactly like the empty name, whether both calls succeed or
  // both fail with the same code.
  checks.Expect("the enumeration on this computer by its name", by_name, listed);

  // A domain-qualified account whose name cannot be resolved must be answered with
  // kErrorNoneMapped.
  const platform::WinError unknown_account =
      lsa.AddAccountRights("", "NO-SUCH-DOMAIN-OV\\nobody", "SeServiceLogonRight");
  std::printf("LsaAddAccountRights(\"NO-SUCH-DOMAIN-OV\\nobody\") -> %u\n",
              static_cast<unsigned>(unknown_account));
  checks.Expect("an account that cannot be looked up", unknown_account,
                platform::kErrorNoneMapped);

  const std::string own = ThisComputer() + "\\" + ThisUser();
  const platform::WinError added = lsa.AddAccountRights("", own, "SeServiceLogonRight");
  std::printf("LsaAddAccountRights(\"%s\", SeServiceLogonRight) -> %u\n", own.c_str(),
              static_cast<unsigned>(added));
  // If the authority refused the enumeration, it must refuse the grant with that same code.
  checks.ExpectTrue("adding the right to this user succeeds, or fails as the enumeration does",
                    added == 0 || added == listed);
  // Only a grant that succeeded is read back.
  if (added == 0) {
    accounts.clear();
    const platform::WinError again =
        lsa.EnumerateAccountsWithUserRight("", "SeServiceLogonRight", &accounts);
    std::printf("LsaEnumerateAccountsWithUserRight after the grant -> %u %s\n",
                static_cast<unsigned>(again), Joined(accounts).c_str());
    bool holds = false;
    for (const std::string& name : accounts) {
      holds = holds || lstrcmpiA(name.c_str(), own.c_str()) == 0;
    }
    // Windows lists the account now; Wine's authority keeps no rights and
    // answers every enumeration with none.
    if (!holds) std::printf("the grant is not kept: this authority keeps no account rights\n");
    // The re-enumeration itself must succeed. It passes if it either lists the account or lists
    // nobody at all.
    checks.ExpectTrue("after the grant the account is listed, or none is",
                      again == 0 && (holds || accounts.empty()));
  }
}

// The server side of the exchange for the client's NEGOTIATE message: a
// CHALLENGE back, the client's AUTHENTICATE for it, and the server's
// verdict on that, which needs a domain controller (winbindd under Wine)
// to check the answer against: it fails here, and the program says how.
void ServerSide(platform::SecurityFunctionTable& table, Checks& checks,
                platform::SecHandle* client_credential, platform::SecHandle* client_context,
                std::vector<std::uint8_t>& negotiate, std::uint32_t negotiate_size) {
  // Inbound credentials take no principal and no identity. The same handle serves both Accept
  // steps and is freed on every path out.
  platform::SecHandle inbound;
  std::int64_t expiry = 0;
  const platform::SecurityStatus acquired = table.AcquireCredentialsHandle(
      nullptr, "NTLM", platform::kSecpkgCredInbound, nullptr, nullptr, &inbound, &expiry);
  std::printf("AcquireCredentialsHandleA(inbound, NTLM) -> 0x%08X\n",
              static_cast<unsigned>(acquired));
  checks.Expect("inbound credentials", static_cast<platform::WinError>(acquired), 0);
  if (acquired != platform::kSecEOk) return;

  // 4096 bytes of room for the CHALLENGE. The call overwrites out_buffer.size with the token's
  // real length, and later steps read that field.
  std::vector<std::uint8_t> challenge(4096);
  platform::SecBuffer in_buffer{negotiate_size, platform::kSecbufferToken, negotiate.data()};
  platform::SecBufferDesc input{platform::kSecbufferVersion, 1, &in_buffer};
  platform::SecBuffer out_buffer{static_cast<std::uint32_t>(challenge.size()),
                                 platform::kSecbufferToken, challenge.data()};
  platform::SecBufferDesc output{platform::kSecbufferVersion, 1, &out_buffer};
  platform::SecHandle server_context;
  std::uint32_t attributes = 0;
  // With a null context the call creates server_context. kSecIContinueNeeded means a CHALLENGE was
  // produced and another step is expected.
  const platform::SecurityStatus first =
      table.AcceptSecurityContext(&inbound, nullptr, &input, 0, platform::kSecurityNativeDrep,
                                  &server_context, &output, &attributes, &expiry);
  std::printf("AcceptSecurityContext(NEGOTIATE) -> 0x%08X, token of %u bytes\n",
              static_cast<unsigned>(first), static_cast<unsigned>(out_buffer.size));
  // Any other status means no CHALLENGE. A negative status counts as failure, and no context is
  // deleted for it.
  if (first != platform::kSecIContinueNeeded) {
    std::printf("no CHALLENGE: the server side of NTLM is missing here\n");
    if (first >= 0) table.DeleteSecurityContext(&server_context);
    table.FreeCredentialsHandle(&inbound);
    return;
  }
  // An NTLMSSP message starts with the 8-byte signature followed by a message type at offset 8,
  // here 2. The 12-byte minimum covers the signature and a 4-byte type field.
  checks.ExpectTrue("the server's token is an NTLMSSP CHALLENGE message",
                    out_buffer.size >= 12 && std::memcmp(challenge.data(), "NTLMSSP\0", 8) == 0 &&
                        challenge[8] == 2);

  std::vector<std::uint8_t> answer(4096);
  // Uses the length the server wrote, not the 4096 bytes allocated, so the client reads only the
  // CHALLENGE.
  platform::SecBuffer challenge_buffer{out_buffer.size, platform::kSecbufferToken,
                                       challenge.data()};
  platform::SecBufferDesc challenge_desc{platform::kSecbufferVersion, 1, &challenge_buffer};
  platform::SecBuffer answer_buffer{static_cast<std::uint32_t>(answer.size()),
                                    platform::kSecbufferToken, answer.data()};
  platform::SecBufferDesc answer_desc{platform::kSecbufferVersion, 1, &answer_buffer};
  // client_context is passed as both the existing and the new context, so the client's handle is
  // continued in place.
  const platform::SecurityStatus second = table.InitializeSecurityContext(
      client_credential, client_context, "AuthSamp", 0, 0, platform::kSecurityNativeDrep,
      &challenge_desc, 0, client_context, &answer_desc, &attributes, &expiry);
  std::printf("InitializeSecurityContextA(CHALLENGE) -> 0x%08X, token of %u bytes\n",
              static_cast<unsigned>(second), static_cast<unsigned>(answer_buffer.size));
  // The answer must be type 3. A negative status fails this check, and the final Accept is then
  // skipped.
  checks.ExpectTrue("the client answers the challenge with an AUTHENTICATE message",
                    second >= 0 && answer_buffer.size >= 12 &&
                        std::memcmp(answer.data(), "NTLMSSP\0", 8) == 0 && answer[8] == 3);
  if (second >= 0) {
    platform::SecBuffer final_in{answer_buffer.size, platform::kSecbufferToken, answer.data()};
    platform::SecBufferDesc final_input{platform::kSecbufferVersion, 1, &final_in};
    // The challenge vector is reused as output space, since its content is no longer read.
    platform::SecBuffer final_out{static_cast<std::uint32_t>(challenge.size()),
                                  platform::kSecbufferToken, challenge.data()};
    platform::SecBufferDesc final_output{platform::kSecbufferVersion, 1, &final_out};
    const platform::SecurityStatus verdict = table.AcceptSecurityContext(
        &inbound, &server_context, &final_input, 0, platform::kSecurityNativeDrep,
        &server_context, &final_output, &attributes, &expiry);
    std::printf("AcceptSecurityContext(AUTHENTICATE of a wrong password) -> 0x%08X\n",
                static_cast<unsigned>(verdict));
    // Any negative status passes. Which failure comes depends on whether a domain controller can
    // check the answer.
    checks.ExpectTrue("a wrong password is not accepted", verdict < 0);
  }
  // Reached after a CHALLENGE, so server_context exists and is deleted whatever the verdict.
  table.DeleteSecurityContext(&server_context);
  table.FreeCredentialsHandle(&inbound);
}

// Loads the library, gets its table, runs the NTLM client and server steps when the package
// exists, frees everything, and then runs ValidateCredentials end to end.
void SecuritySupport(platform::Platform& os, Checks& checks) {
  platform::SecuritySupport& sspi = os.Sspi();
  // A DLL that cannot be found must give kErrorModNotFound.
  platform::ModuleHandle missing = 0;
  checks.Expect("a security library that is not there",
                sspi.LoadSecurityLibrary("no-such-security-ov.dll", &missing),
                platform::kErrorModNotFound);

  platform::ModuleHandle module = 0;
  const platform::WinError loaded = sspi.LoadSecurityLibrary("security.dll", &module);
  checks.Expect("LoadLibraryA(\"security.dll\")", loaded, 0);
  // Without the library no table exists, so nothing further here can run.
  if (loaded != 0) return;
  // error starts at 99, so the check passes only if the call sets it to 0.
  platform::WinError error = 99;
  platform::SecurityFunctionTable* table = sspi.InitSecurityInterface(module, &error);
  checks.ExpectTrue("InitSecurityInterfaceA gives a table", table != nullptr && error == 0);
  if (table == nullptr) {
    checks.Expect("FreeLibrary", sspi.FreeSecurityLibrary(module), 0);
    return;
  }
  // Asking a second time for the same module must return the same pointer.
  checks.ExpectTrue("the same library's table is the same object",
                    sspi.InitSecurityInterface(module, &error) == table);

  platform::SecPkgInfo* info = nullptr;
  // An unknown package name gives kSecESecpkgNotFound, and info is not examined.
  checks.Expect("QuerySecurityPackageInfoA of a package that is not there",
                table->QuerySecurityPackageInfo("NoSuchPackageOv", &info),
                platform::kSecESecpkgNotFound);
  const platform::SecurityStatus ntlm = table->QuerySecurityPackageInfo("NTLM", &info);
  std::printf("QuerySecurityPackageInfoA(\"NTLM\") -> 0x%08X", static_cast<unsigned>(ntlm));
  if (ntlm == platform::kSecEOk && info != nullptr) {
    std::printf(", \"%s\", max token %u\n", info->name, static_cast<unsigned>(info->max_token));
    checks.ExpectTrue("NTLM's information names it and has room for a token",
                      info->name != nullptr && lstrcmpiA(info->name, "NTLM") == 0 &&
                          info->max_token > 0);
    // The package information belongs to the security library and is released through its
    // FreeContextBuffer.
    checks.Expect("FreeContextBuffer of the information", table->FreeContextBuffer(info), 0);
  } else {
    std::printf("\nNTLM package missing: Wine's secur32 offers it only with Samba's ntlm_auth "
                "(Debian package winbind)\n");
    checks.Expect("without ntlm_auth the package is not found", ntlm,
                  platform::kSecESecpkgNotFound);
  }

  // The client steps run only when NTLM is present. Otherwise control goes straight to freeing the
  // library and the whole-path check.
  if (ntlm == platform::kSecEOk) {
    // The client's first token: a NEGOTIATE message, made by ntlm_auth from
    // the identity given, with no domain controller needed.
    static const char kUser[] = "nobody";
    static const char kDomain[] = "WORKGROUP";
    static const char kPassword[] = "not-the-password";
    // In an ANSI identity the lengths are character counts without the NUL, hence sizeof minus 1:
    // "nobody" gives 6, "WORKGROUP" 9 and "not-the-password" 16.
    platform::SecWinntAuthIdentity identity;
    identity.user = kUser;
    identity.user_length = sizeof kUser - 1;
    identity.domain = kDomain;
    identity.domain_length = sizeof kDomain - 1;
    identity.password = kPassword;
    identity.password_length = sizeof kPassword - 1;
    identity.flags = platform::kSecWinntAuthIdentityAnsi;
    platform::SecHandle credential;
    std::int64_t expiry = 0;
    const platform::SecurityStatus acquired = table->AcquireCredentialsHandle(
        nullptr, "NTLM", platform::kSecpkgCredOutbound, nullptr, &identity, &credential,
        &expiry);
    std::printf("AcquireCredentialsHandleA(outbound, NTLM, identity) -> 0x%08X\n",
                static_cast<unsigned>(acquired));
    checks.Expect("outbound credentials from an ANSI identity",
                  static_cast<platform::WinError>(acquired), 0);
    if (acquired == platform::kSecEOk) {
      std::vector<std::uint8_t> token(4096);
      platform::SecBuffer buffer{static_cast<std::uint32_t>(token.size()),
                                 platform::kSecbufferToken, token.data()};
      platform::SecBufferDesc output{platform::kSecbufferVersion, 1, &buffer};
      platform::SecHandle context;
      std::uint32_t attributes = 0;
      // A null context and null input start the exchange. The output buffer's size is rewritten to
      // the NEGOTIATE length and passed on to ServerSide.
      const platform::SecurityStatus initialised = table->InitializeSecurityContext(
          &credential, nullptr, "AuthSamp", 0, 0, platform::kSecurityNativeDrep, nullptr, 0,
          &context, &output, &attributes, &expiry);
      std::printf("InitializeSecurityContextA(first) -> 0x%08X, token of %u bytes\n",
                  static_cast<unsigned>(initialised), static_cast<unsigned>(buffer.size));
      checks.Expect("the first client step wants another",
                    static_cast<platform::WinError>(initialised),
                    static_cast<platform::WinError>(platform::kSecIContinueNeeded));
      checks.ExpectTrue("the token is an NTLMSSP NEGOTIATE message",
                        buffer.size >= 12 && std::memcmp(token.data(), "NTLMSSP\0", 8) == 0 &&
                            token[8] == 1);
      // ServerSide needs the NEGOTIATE token and a live client context, so it runs only after a
      // non-negative first step. The client context is deleted here rather than there.
      if (initialised >= 0) {
        ServerSide(*table, checks, &credential, &context, token, buffer.size);
        checks.Expect("DeleteSecurityContext", table->DeleteSecurityContext(&context), 0);
      }
      checks.Expect("FreeCredentialsHandle", table->FreeCredentialsHandle(&credential), 0);
    }
  }
  // Freed only after every use of table, since the table comes from this module.
  checks.Expect("FreeLibrary", sspi.FreeSecurityLibrary(module), 0);

  // The whole check: without a domain or a server side a password cannot
  // be proven, and a wrong one never is.
  const bool valid = ovsetup::service::ValidateCredentials(os, ThisComputer(), ThisUser(),
                                                           "not-the-password");
  std::printf("ValidateCredentials(this computer, this user, a wrong password) -> %s\n",
              valid ? "true" : "false");
  checks.ExpectTrue("a wrong password is not valid", !valid);
  // ValidateCredentials must leave no conversation behind, even when it answers false.
  checks.ExpectTrue("no conversation is left in the list",
                    ovsetup::service::AuthSequencesEmpty());
}

}  // namespace

// Network management, then account rights, then security support, all reporting into one Checks
// object whose Finish result is the exit code.
int main() {
  Checks checks;
  platform::win32::Win32Platform os;
  NetworkManagement(os.NetApi(), checks);
  AccountRights(os.Lsa(), checks);
  SecuritySupport(os, checks);
  return checks.Finish();
}
