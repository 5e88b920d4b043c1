// The profile list: which accounts of the machine's profile list are
// reported, the document's bytes, the list comparisons, and the thread
// base's lifecycle.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "service/uProfileGathererThread.h"
#include "tests/support/default_machine.h"
#include "tests/support/test_machine.h"

namespace ovsetup::testing {
namespace {

using namespace platform;
using service::TProfileGathererThread;
using platform::host::Machine;
using service::TProfileList;

constexpr std::string_view kProfileList =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// A machine whose profile list holds `sids`, in that order, and whose
// accounts are `accounts` (JSON).
Machine WithProfiles(const std::vector<std::string>& sids, std::string_view accounts,
                     std::uint32_t platform_id = kVerPlatformWin32Nt,
                     std::string_view list_key = kProfileList) {
  Machine m = MakeMachine(platform_id, platform_id == kVerPlatformWin32Nt ? 10 : 4, 10);
  m.document["accounts"] = nlohmann::json::parse(accounts);
  RecordingPlatform p(std::move(m));
  for (const std::string& sid : sids) {
    UniqueRegKey key;
    EXPECT_EQ(CreateKey(p.os().Reg(), kHkeyLocalMachine, std::string(list_key) + "\\" + sid,
                        kKeyAllAccess, &key),
              kErrorSuccess);
  }
  return p.machine();
}

std::string Gather(Platform& os) {
  TProfileGathererThread gatherer(os, true, nullptr, "");
  return gatherer.GatherProfileList();
}

TEST(ProfileGatherer, TheDefaultMachinesUsersInListOrder) {
  // Its list also holds the three service accounts and a SID whose account
  // was deleted; the users stay in the order of the list.
  RecordingPlatform p(DefaultMachine());
  EXPECT_EQ(Gather(p.os()),
            "<profiles><profile user=\"alex\" domain=\"DESKTOP-OV10\"/>"
            "<profile user=\"sam\" domain=\"DESKTOP-OV10\"/></profiles>");
}

TEST(ProfileGatherer, SystemAccountsAreNeverListed) {
  RecordingPlatform p(WithProfiles(
      {"S-1-5-11", "S-1-5-21-9-9-9-500", "s-1-5-19", "S-1-5-018", "S-1-5-21-9-9-9-1001",
       "S-1-5-20"},
      R"([
    {"sid": "S-1-5-11", "name": "Authenticated Users", "domain": "NT AUTHORITY", "kind": "well_known_group"},
    {"sid": "S-1-5-21-9-9-9-500", "name": "svc", "domain": "nt authority", "kind": "user"},
    {"sid": "S-1-5-19", "name": "LOKALER DIENST", "domain": "NT-AUTORIT\u00c4T", "kind": "well_known_group"},
    {"sid": "S-1-5-18", "name": "SYST\u00c8ME", "domain": "AUTORITE NT", "kind": "well_known_group"},
    {"sid": "S-1-5-20", "name": "NETWORK SERVICE", "domain": "WORKGROUP", "kind": "user"},
    {"sid": "S-1-5-21-9-9-9-1001", "name": "kim", "domain": "OFFICE", "kind": "user"}
  ])"));
  // By domain (any case), by the service accounts' SID text (any case), and
  // the local system account by its kind whatever its text and names.
  EXPECT_EQ(Gather(p.os()), "<profiles><profile user=\"kim\" domain=\"OFFICE\"/></profiles>");
}

TEST(ProfileGatherer, ListShapes) {
  struct Case {
    const char* what;
    std::vector<std::string> sids;
    const char* accounts;
    std::string xml;
  } cases[] = {
      {"no profile key", {}, "[]", "<profiles/>"},
      // Windows leaves keys named "<SID>.bak" behind, which are no SID.
      {"nothing resolves",
       {"S-1-5-21-1-1-1-1001", "S-1-5-21-1-1-1-1002.bak"},
       R"([{"sid": "S-1-5-21-1-1-1-1002", "name": "ann", "domain": "PC", "kind": "user"}])",
       "<profiles/>"},
      {"one account under two SIDs",
       {"S-1-5-21-1-1-1-1001", "S-1-5-21-2-2-2-1001"},
       R"([{"sid": "S-1-5-21-1-1-1-1001", "name": "ann", "domain": "PC", "kind": "user"},
           {"sid": "S-1-5-21-2-2-2-1001", "name": "ann", "domain": "PC", "kind": "user"}])",
       "<profiles><profile user=\"ann\" domain=\"PC\"/><profile user=\"ann\" "
       "domain=\"PC\"/></profiles>"},
      {"escaped values",
       {"S-1-5-21-1-1-1-1001"},
       R"([{"sid": "S-1-5-21-1-1-1-1001", "name": "a&b<c\"d\ne>f'g", "domain": "&amp;", "kind": "user"}])",
       "<profiles><profile user=\"a&amp;b&lt;c&#34;d&#xA;e>f'g\" "
       "domain=\"&amp;amp;\"/></profiles>"},
      {"blank names are left out, others kept untrimmed",
       {"S-1-5-21-1-1-1-1001", "S-1-5-21-1-1-1-1002"},
       R"([{"sid": "S-1-5-21-1-1-1-1001", "name": " ", "domain": "  ", "kind": "user"},
           {"sid": "S-1-5-21-1-1-1-1002", "name": " bo ", "domain": "", "kind": "user"}])",
       "<profiles><profile user=\" bo \" domain=\"\"/></profiles>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingPlatform p(WithProfiles(c.sids, c.accounts));
    EXPECT_EQ(Gather(p.os()), c.xml);
  }
}

TEST(ProfileGatherer, Windows9xHasItsOwnProfileList) {
  const char* accounts =
      R"([{"sid": "S-1-5-21-1-1-1-1001", "name": "ann", "domain": "PC", "kind": "user"}])";
  RecordingPlatform nine_x(WithProfiles({"S-1-5-21-1-1-1-1001"}, accounts,
                                        kVerPlatformWin32Windows,
                                        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\ProfileList"));
  EXPECT_EQ(Gather(nine_x.os()), "<profiles><profile user=\"ann\" domain=\"PC\"/></profiles>");
  RecordingPlatform nt_key_on_9x(
      WithProfiles({"S-1-5-21-1-1-1-1001"}, accounts, kVerPlatformWin32Windows));
  EXPECT_EQ(Gather(nt_key_on_9x.os()), "<profiles/>");
}

TEST(ProfileGatherer, ListComparisonIgnoresCaseAndCopies) {
  RecordingPlatform p(MakeMachine(2, 10, 0));
  TProfileGathererThread g(p.os(), true, nullptr, "");
  const TProfileList current = {{"J\xFCrgen", "Office"}, {"ann", "PC"}};
  TProfileList known = {{"ANN", "pc"}, {"J\xDCRGEN", "OFFICE"}};
  EXPECT_EQ(g.IndexOf(known, "ann", "PC"), 0);
  EXPECT_EQ(g.IndexOf(known, "j\xFCrgen", "office"), 1);  // the code page's upper case
  EXPECT_EQ(g.IndexOf(known, "ann", "PC2"), -1);
  EXPECT_EQ(g.IndexOf({}, "", ""), -1);

  // Same entries in another order and case: not different, but copied.
  EXPECT_FALSE(g.ListsDifferent(current, known, true));
  ASSERT_EQ(known.size(), 2u);
  EXPECT_EQ(known[0].UserName, "J\xFCrgen");
  EXPECT_EQ(known[1].Domain, "PC");

  struct Case {
    const char* what;
    TProfileList current, known;
    bool different;
  } cases[] = {
      {"one gone", {{"a", "d"}}, {{"a", "d"}, {"b", "d"}}, true},
      {"one new", {{"a", "d"}, {"b", "d"}}, {{"a", "d"}}, true},
      {"both empty", {}, {}, false},
      {"a duplicate", {{"a", "d"}, {"A", "D"}}, {{"a", "d"}}, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    TProfileList kept = c.known;
    EXPECT_EQ(g.ListsDifferent(c.current, kept, false), c.different);
    EXPECT_EQ(kept.size(), c.known.size());  // without copy, untouched
    EXPECT_EQ(g.ListsDifferent(c.current, kept, true), c.different);
    EXPECT_EQ(kept.size(), c.current.size());
  }
}

TEST(ProfileGatherer, LaterScansReportOnlyChanges) {
  RecordingPlatform p(DefaultMachine());
  TProfileGathererThread g(p.os(), true, nullptr, "");
  g.GetProfiles();  // the first run fills the known list
  EXPECT_EQ(g.KnownUsers().size(), 2u);
  EXPECT_TRUE(g.CurrentUsers().empty());
  EXPECT_TRUE(g.SendPending());
  EXPECT_GT(g.LastSendAttempt(), 0);  // tried, and skipped for want of a client id

  g.GetProfiles();  // later runs fill the current list and compare
  EXPECT_EQ(g.CurrentUsers().size(), 2u);
  EXPECT_EQ(g.KnownUsers().size(), 2u);
}

// Records what the base logs and whether the body ever ran.
class Logger final : public service::IDebugLogger {
 public:
  void WriteText(std::uint32_t, std::string_view, std::string_view, std::string_view,
                 std::int32_t) override {}
  void WriteTrace(std::uint32_t, std::string_view, std::string_view, std::string_view,
                  std::int32_t) override {}
  void WriteDebug(std::uint32_t, std::string_view, std::string_view, std::string_view,
                  std::int32_t) override {}
  void WriteInfo(std::uint32_t, std::string_view class_name, std::string_view source,
                 std::string_view message, std::int32_t level) override {
    lines.push_back("info " + std::string(class_name) + " " + std::string(source) + ": " +
                    std::string(message) + " " + std::to_string(level));
  }
  void WriteNotice(std::uint32_t, std::string_view, std::string_view, std::string_view,
                   std::int32_t) override {}
  void WriteWarning(std::uint32_t, std::string_view, std::string_view, std::string_view,
                    std::int32_t) override {}
  void WriteError(std::uint32_t, std::string_view class_name, std::string_view source,
                  std::string_view message, std::int32_t level) override {
    lines.push_back("error " + std::string(class_name) + " " + std::string(source) + ": " +
                    std::string(message) + " " + std::to_string(level));
  }
  void WriteFatal(std::uint32_t, std::string_view, std::string_view, std::string_view,
                  std::int32_t) override {}
  std::vector<std::string> lines;
};

TEST(ProfileGatherer, LogsThroughItsLoggerOnly) {
  RecordingPlatform p(DefaultMachine());
  Logger logger;
  {
    TProfileGathererThread g(p.os(), true, &logger, "profiles.log");
    (void)g.GatherProfileList();
  }
  const std::vector<std::string> expected = {
      "info TProfileGathererThread Create: ThreadID: 0 1",
      "info TProfileGathererThread SetFileName: FileName: profiles.log 1",
      "error TProfileGathererThread GetUsernameFromSid: "
      "No mapping between account names and security IDs was done. (1332) 1",
      "info TProfileGathererThread DoOnChange: Profiles Have Changed 1",
      "info TProfileGathererThread SendDataToDaruZaziruServer: Client is not Registered. Not "
      "Sending Results to Daru Zaziru Server 1",
      "info TProfileGathererThread Destroy: Destroying 1",
      "info TProfileGathererThread Destroy:  1",
  };
  EXPECT_EQ(logger.lines, expected);
  EXPECT_TRUE(p.debug.empty());  // no logger of the library's own
}

class CountingThread final : public service::TBaseThread {
 public:
  CountingThread(Platform& os, bool suspended, std::atomic<int>& finals)
      : TBaseThread(os, suspended, nullptr, "", "CountingThread"), finals_(finals) {
    AfterConstruction();
  }
  ~CountingThread() override { EndThread(); }
  std::atomic<int> tasks{0};

 protected:
  void DoThreadTask() override { ++tasks; }
  void HandleData(bool final) override {
    if (final) ++finals_;
  }

 private:
  std::atomic<int>& finals_;
};

TEST(BaseThread, ASuspendedThreadEndsAtDestructionWithoutItsBody) {
  RecordingPlatform p(MakeMachine(2, 10, 0));
  auto& com = static_cast<host::HostComRuntime&>(p.os().Com());
  std::atomic<int> finals{0};
  {
    CountingThread t(p.os(), true, finals);
    EXPECT_EQ(t.ThreadID(), 0u);
  }
  EXPECT_EQ(finals, 0);  // Execute never ran
  EXPECT_EQ(com.initialized, 0);
  EXPECT_EQ(com.uninitialized, 0);
}

TEST(BaseThread, AStartedThreadRunsItsTaskUntilTerminated) {
  RecordingPlatform p(MakeMachine(2, 10, 0));
  auto& com = static_cast<host::HostComRuntime&>(p.os().Com());
  std::atomic<int> finals{0};
  auto thread = std::make_unique<CountingThread>(p.os(), false, finals);
  for (int i = 0; i < 2000 && thread->tasks < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(thread->tasks, 2);  // TaskInterval 0: every round
  EXPECT_NE(thread->ThreadID(), 0u);
  EXPECT_EQ(finals, 0);
  thread.reset();  // waits for the body, which ends with HandleData(true)
  EXPECT_EQ(finals, 1);
  EXPECT_EQ(com.initialized, 1);
  EXPECT_EQ(com.uninitialized, 1);
}

}  // namespace
}  // namespace ovsetup::testing
