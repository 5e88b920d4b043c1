/*
 * A worker thread that, on each task, lists the subkeys of the registry's ProfileList key as SIDs,
 * resolves each one to a user and domain, and optionally drops system accounts. On the first pass
 * the users go straight into FKnownUsers and always count as a change. Later passes fill
 * FCurrentUsers and compare it both ways with FKnownUsers, which is then replaced by the current
 * list. A change rebuilds FProfileDocument from FKnownUsers and tries to send it.
 * GatherProfileList runs the same steps on demand and returns the document's text. Each step
 * catches std::exception and logs it rather than letting it escape.
 */
#include "service/uProfileGathererThread.h"

#include <exception>

#include "installer/text.h"

namespace ovsetup::service {
namespace {

constexpr std::string_view kNtProfileListKey =
    "Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
constexpr std::string_view kProfileListKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\ProfileList";


// The platform id picks which of the two ProfileList keys is read; a failed version query counts
// as not NT.
bool IsNtPlatform(platform::Platform& os) {
  platform::OsVersionInfoEx info;
  platform::WinError error = 0;
  return os.Version().GetVersionEx(&info, &error) &&
         info.platform_id == platform::kVerPlatformWin32Nt;
}

}  // namespace

// Only &, <, " and newline are replaced, so a"b becomes a&#34;b and everything else is copied as
// it is.
std::string EscapeProfileAttribute(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '"': out += "&#34;"; break;
      case '\n': out += "&#xA;"; break;
      default: out += c; break;
    }
  }
  return out;
}

std::string TProfileDocument::XmlText() const {
  // A cleared document with no root gives an empty string, not an empty element.
  if (!has_root_) return {};
  if (profiles_.empty()) return "<profiles/>";
  std::string text = "<profiles>";
  for (const TProfileListUser& entry : profiles_) {
    text += "<profile user=\"" + EscapeProfileAttribute(entry.UserName) + "\" domain=\"" +
            EscapeProfileAttribute(entry.Domain) + "\"/>";
  }
  text += "</profiles>";
  return text;
}

TProfileGathererThread::TProfileGathererThread(platform::Platform& os, bool create_suspended,
                                               IDebugLogger* logger, std::string_view file_name)
    : TBaseThread(os, create_suspended, logger, file_name, "TProfileGathererThread") {
  AfterConstruction();
}

TProfileGathererThread::~TProfileGathererThread() {
  LogInfo("Destroy", "Destroying", 1);
  // The thread is stopped before the lists are cleared, because its task reads and writes them.
  EndThread();
  FProfileDocument.Clear();
  Clear(FKnownUsers);
  Clear(FCurrentUsers);
}

std::string TProfileGathererThread::GatherProfileList() {
  GetProfiles();
  // The document is built from FKnownUsers, which GetProfiles has just brought up to date.
  BuildProfileXML();
  return FProfileDocument.XmlText();
}

void TProfileGathererThread::GetProfiles() {
  try {
    // Emptied on every pass; on the first pass it stays empty because users go to FKnownUsers
    // instead.
    Clear(FCurrentUsers);
    std::vector<std::string> sids;
    platform::UniqueRegKey key;
    if (platform::OpenKey(os_.Reg(), platform::kHkeyLocalMachine,
                          IsNtPlatform(os_) ? kNtProfileListKey : kProfileListKey,
                          platform::kKeyRead, &key) == platform::kErrorSuccess) {
      // Enumeration stops at the first index EnumKey rejects, whether that is the end of the list
      // or an error.
      for (std::uint32_t index = 0;; ++index) {
        std::string name;
        if (os_.Reg().EnumKey(key.get(), index, &name) != platform::kErrorSuccess) break;
        sids.push_back(std::move(name));
      }
    }
    // The key is closed before the slower account lookups.
    key.reset();
    for (const std::string& sid : sids) {
      std::string user_name, domain;
      bool system = false;
      // A SID that cannot be resolved is skipped; GetUsernameFromSid has already logged why.
      if (!GetUsernameFromSid(sid, user_name, domain, system)) continue;
      if (FIncludeSystemAccounts || !system) {
        AddUser(FFirstRun ? FKnownUsers : FCurrentUsers, user_name, domain);
      }
    }
    // With copy true, FKnownUsers becomes FCurrentUsers. Known {A,B} and current {A} report a
    // change, and known becomes {A} for the next pass.
    if (FFirstRun || ListsDifferent(FCurrentUsers, FKnownUsers, true)) DoOnChange();
    FFirstRun = false;
  } catch (const std::exception& e) {
    LogError("GetProfiles", e.what(), 1);
  }
}

bool TProfileGathererThread::GetUsernameFromSid(std::string_view sid, std::string& user_name,
                                                std::string& domain, bool& system) {
  try {
    platform::AccountName account;
    const platform::WinError error = os_.Acct().LookupAccountSid(sid, &account);
    if (error != platform::kErrorSuccess) {
      LogError("GetUsernameFromSid", platform::DescribeError(error), 1);
      return false;
    }
    user_name = account.name;
    domain = account.domain;
    const bool local_system = account.use == platform::kSidTypeWellKnownGroup &&
                              platform::CanonicalSidText(sid) == platform::kLocalSystemSid;
    // A SID counts as a system account if it is LocalSystem as a well-known group, if its domain
    // is NT AUTHORITY, or if its text is one of the three service SIDs, compared without regard to
    // case.
    system = local_system || installer::SameTextAscii(domain, "NT AUTHORITY") || installer::SameTextAscii(sid, "S-1-5-18") ||
             installer::SameTextAscii(sid, "S-1-5-19") || installer::SameTextAscii(sid, "S-1-5-20");
    return true;
  } catch (const std::exception& e) {
    LogError("GetUsernameFromSid", e.what(), 1);
    return false;
  }
}

void TProfileGathererThread::AddUser(TProfileList& list, std::string_view user_name,
                                     std::string_view domain) {
  try {
    // An entry is skipped only when both parts are blank. Duplicates are added as they come.
    if (installer::IsBlankAfterTrim(user_name) && installer::IsBlankAfterTrim(domain)) return;
    list.push_back({std::string(user_name), std::string(domain)});
  } catch (const std::exception& e) {
    LogError("AddUser", e.what(), 1);
  }
}

int TProfileGathererThread::IndexOf(const TProfileList& list, std::string_view user_name,
                                    std::string_view domain) {
  try {
    // Names compare as the system's upper case sees them, so accented
    // letters match across case too.
    auto upper = [this](std::string_view text) {
      std::string out(text);
      // The copy is upper-cased in place, and the result of the call is ignored.
      if (!out.empty()) (void)os_.Loc().ToUpper(out.data(), static_cast<std::uint32_t>(out.size()));
      return out;
    };
    const std::string wanted_user = upper(user_name);
    const std::string wanted_domain = upper(domain);
    for (std::size_t i = 0; i < list.size(); ++i) {
      // Both sides are upper-cased on every comparison, and the first matching index is returned.
      if (upper(list[i].UserName) == wanted_user && upper(list[i].Domain) == wanted_domain) {
        return static_cast<int>(i);
      }
    }
    return -1;
  } catch (const std::exception& e) {
    LogError("IndexOf", e.what(), 1);
    return -1;
  }
}

bool TProfileGathererThread::ListsDifferent(const TProfileList& current, TProfileList& known,
                                            bool copy) {
  try {
    bool different = false;
    for (const TProfileListUser& entry : known) {
      if (IndexOf(current, entry.UserName, entry.Domain) < 0) {
        different = true;
        break;
      }
    }
    // Checking both directions compares membership only: {A,A} and {A} are not different.
    if (!different) {
      for (const TProfileListUser& entry : current) {
        if (IndexOf(known, entry.UserName, entry.Domain) < 0) {
          different = true;
          break;
        }
      }
    }
    // The copy happens whether or not the lists differ; the identity check keeps a list from being
    // cleared onto itself.
    if (copy && &known != &current) {
      Clear(known);
      for (const TProfileListUser& entry : current) known.push_back(entry);
    }
    return different;
  } catch (const std::exception& e) {
    LogError("ListsDifferent", e.what(), 1);
    // A failure reports no change, so DoOnChange is not called.
    return false;
  }
}

void TProfileGathererThread::Clear(TProfileList& list) { list.clear(); }

void TProfileGathererThread::DoOnChange() {
  try {
    LogInfo("DoOnChange", "Profiles Have Changed", 1);
    // Stays set so that HandleData keeps trying to send on later loop passes.
    FSendPending = true;
    BuildProfileXML();
    (void)SendDataToDaruZaziruServer();
  } catch (const std::exception& e) {
    LogError("DoOnChange", e.what(), 1);
  }
}

void TProfileGathererThread::BuildProfileXML() {
  FProfileDocument.Clear();
  FProfileDocument.CreateRoot();
  for (const TProfileListUser& entry : FKnownUsers) {
    FProfileDocument.AppendProfile(entry.UserName, entry.Domain);
  }
}

bool TProfileGathererThread::SendDataToDaruZaziruServer() {
  // This only logs; the attempt is stamped below either way.
  if (FClientID <= 0) {
    LogInfo("SendDataToDaruZaziruServer",
            "Client is not Registered. Not Sending Results to Daru Zaziru Server", 1);
  }
  // Nothing in this library gives the gatherer a client identifier: the
  // export that uses it registers the client and queues the list itself.
  FLastSendAttempt = NowAsDateTime(os_);
  // The stamp restarts SendIntervalPassed's wait even though nothing was sent.
  return false;
}

bool TProfileGathererThread::SendIntervalPassed() {
  // The values are NowAsDateTime day counts, so FSendInterval is compared in days: 1/24 is one
  // hour.
  return NowAsDateTime(os_) - FLastSendAttempt >= FSendInterval;
}

void TProfileGathererThread::HandleData(bool final) {
  // No send is attempted on the final call or once termination has been requested.
  if (!final && FSendPending && !Terminated()) (void)SendDataToDaruZaziruServer();
}

void TProfileGathererThread::DoThreadTask() {
  TBaseThread::DoThreadTask();
  // The registry is read again on every TaskInterval.
  GetProfiles();
}

}  // namespace ovsetup::service
