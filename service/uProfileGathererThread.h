// The list of the machine's user profiles: every ordinary account that has
// a profile, by user name and domain, gathered from the registry's profile
// list and sent to the web service as an XML text.
//
// The gatherer is a thread class; this library uses it as a plain object on
// the calling thread and never starts its thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "service/uBaseThread.h"

namespace ovsetup::service {

struct TProfileListUser {
  std::string UserName;
  std::string Domain;
};

// Owns its entries.
using TProfileList = std::vector<TProfileListUser>;

// The profile-list document: a root "profiles" with one empty "profile"
// element (attributes "user" and "domain") per entry.
class TProfileDocument {
 public:
  void Clear() {
    has_root_ = false;
    profiles_.clear();
  }
  void CreateRoot() { has_root_ = true; }
  void AppendProfile(std::string_view user, std::string_view domain) {
    profiles_.push_back({std::string(user), std::string(domain)});
  }
  // The text, without declaration or whitespace between elements, values
  // escaped as &amp; &lt; &#34; &#xA;; an empty root is "<profiles/>", and a
  // document without one is empty. The bytes are the entries' own (ANSI).
  [[nodiscard]] std::string XmlText() const;

 private:
  bool has_root_ = false;
  TProfileList profiles_;
};

// One attribute value as the document writes it.
[[nodiscard]] std::string EscapeProfileAttribute(std::string_view value);

class TProfileGathererThread : public TBaseThread {
 public:
  TProfileGathererThread(platform::Platform& os, bool create_suspended, IDebugLogger* logger,
                         std::string_view file_name);
  ~TProfileGathererThread() override;

  // GetProfiles, BuildProfileXML, and the document's text.
  std::string GatherProfileList();

  // Scans the profile list into the known list on the first run, into the
  // current list afterwards, and calls DoOnChange when the lists differ.
  void GetProfiles();
  // The account of a SID text; `system` for the service accounts and every
  // "NT AUTHORITY" account. False when the SID does not resolve.
  bool GetUsernameFromSid(std::string_view sid, std::string& user_name, std::string& domain,
                          bool& system);
  // Appends an entry unless both texts are blank.
  void AddUser(TProfileList& list, std::string_view user_name, std::string_view domain);
  // The first entry equal to both texts without regard to case, else -1.
  int IndexOf(const TProfileList& list, std::string_view user_name, std::string_view domain);
  // Whether an entry of either list is missing from the other; with
  // `copy`, `known` becomes a copy of `current` either way.
  bool ListsDifferent(const TProfileList& current, TProfileList& known, bool copy);
  void Clear(TProfileList& list);
  void DoOnChange();
  void BuildProfileXML();
  // False (and nothing sent) while the thread has no client identifier.
  bool SendDataToDaruZaziruServer();

  [[nodiscard]] const TProfileList& KnownUsers() const { return FKnownUsers; }
  [[nodiscard]] const TProfileList& CurrentUsers() const { return FCurrentUsers; }
  [[nodiscard]] bool SendPending() const { return FSendPending; }
  [[nodiscard]] double LastSendAttempt() const { return FLastSendAttempt; }

 protected:
  bool SendIntervalPassed() override;
  void HandleData(bool final) override;
  void DoThreadTask() override;

 private:
  double FLastSendAttempt = 0;
  double FSendInterval = 0;
  TProfileDocument FProfileDocument;
  TProfileList FKnownUsers;
  TProfileList FCurrentUsers;
  bool FFirstRun = true;
  bool FSendPending = false;
  bool FIncludeSystemAccounts = false;
};

}  // namespace ovsetup::service
