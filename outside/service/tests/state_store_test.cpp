/*
 * Tests a SQLite-backed state store and the dump formatters. Opening a folder for the service
 * creates the database, or brings it up to the last step of a migration list, and refuses a newer
 * one. Opening for reading needs an existing file already at the last version. Request records
 * must come back with their optional fields kept apart as NULL or empty. Tests pass longer or
 * shorter migration lists to stand for newer or older programs, and change the file directly
 * through Sql. The dump tests format records with no store at all.
 */
#include "outside/service/state_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "outside/service/dump.h"
#include "outside/service/tests/scratch_dir.h"

namespace ovsetup::service {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDir;

// Fills every field the tests do not vary; host and user_agent are set so that tests can reset
// them to see NULL come back.
RequestRecord Record(const std::string& path, int status) {
  RequestRecord r;
  r.time = "2024-05-01T10:00:00.123Z";
  r.scheme = "https";
  r.method = "GET";
  r.path = path;
  r.host = "service.ovsetup.test";
  r.status = status;
  r.user_agent = "Borland HTTP 1.1";
  return r;
}

// Runs one statement on the state file from outside the store.
void Sql(const fs::path& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  // With no callback, an error message is allocated by sqlite and freed with sqlite3_free, which
  // also accepts null.
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
  sqlite3_free(message);
  sqlite3_close(db);
}

// The nested path does not exist yet; opening makes the folders and a file at the last version
// with an empty request log.
TEST(StateStore, CreatedInAnEmptyFolderAtTheLastVersion) {
  ScratchDir dir;
  std::string error;
  auto store = StateStore::OpenForService(dir / "state/nested", error);
  ASSERT_TRUE(store) << error;
  EXPECT_EQ(store->SchemaVersion(), StateMigrations().back().version);
  EXPECT_TRUE(fs::exists(dir / "state/nested" / StateStore::kFileName));
  std::vector<RequestRecord> rows;
  ASSERT_TRUE(store->Requests(rows, error)) << error;
  EXPECT_TRUE(rows.empty());
}

TEST(StateStore, KeepsRecordsAcrossReopeningWithoutRedoingItsSteps) {
  ScratchDir dir;
  std::string error;
  {
    auto store = StateStore::OpenForService(dir.path(), error);
    ASSERT_TRUE(store) << error;
    // if_modified_since set to "" must come back as "", not as absent.
    RequestRecord a = Record("/installer_check.txt", 200);
    a.if_modified_since = "";  // sent empty: not the same as not sent
    a.soap_action = "\"\"";
    a.body_size = 1234;
    ASSERT_TRUE(store->LogRequest(a, error)) << error;
    // The quotes and semicolons in this path come back byte for byte, and both rows are still read
    // from request_log afterwards.
    RequestRecord b = Record("/a'); DROP TABLE request_log; --", 404);
    b.user_agent.reset();
    b.host.reset();
    ASSERT_TRUE(store->LogRequest(b, error)) << error;
  }
  // A reopened state at the last version: its steps are not applied again
  // (the tables would exist), and what it held is still there, NULLs
  // included.
  auto store = StateStore::OpenForService(dir.path(), error);
  ASSERT_TRUE(store) << error;
  EXPECT_EQ(store->SchemaVersion(), StateMigrations().back().version);
  std::vector<RequestRecord> rows;
  ASSERT_TRUE(store->Requests(rows, error)) << error;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].path, "/installer_check.txt");
  EXPECT_EQ(rows[0].if_modified_since, std::optional<std::string>(""));
  EXPECT_EQ(rows[0].soap_action, std::optional<std::string>("\"\""));
  EXPECT_EQ(rows[0].body_size, 1234u);
  EXPECT_EQ(rows[0].scheme, "https");
  EXPECT_EQ(rows[0].time, "2024-05-01T10:00:00.123Z");
  EXPECT_EQ(rows[1].path, "/a'); DROP TABLE request_log; --");
  EXPECT_EQ(rows[1].status, 404);
  EXPECT_FALSE(rows[1].if_modified_since);
  EXPECT_FALSE(rows[1].user_agent);
  EXPECT_FALSE(rows[1].host);
}

TEST(StateStore, MigratesAnOlderStateStepByStep) {
  ScratchDir dir;
  std::string error;
  {
    auto store = StateStore::OpenForService(dir.path(), error);
    ASSERT_TRUE(store) << error;
    ASSERT_TRUE(store->LogRequest(Record("/old", 200), error)) << error;
  }
  // The shipped list plus two more steps: opening with it runs only those two, and the row already
  // logged stays.
  const int last = StateMigrations().back().version;
  std::vector<Migration> steps = StateMigrations();
  steps.push_back({last + 1, "CREATE TABLE registration2 (id INTEGER PRIMARY KEY, name TEXT);"});
  steps.push_back({last + 2, "ALTER TABLE registration2 ADD COLUMN customer TEXT;"});
  {
    auto store = StateStore::OpenForService(dir.path(), error, steps);
    ASSERT_TRUE(store) << error;
    EXPECT_EQ(store->SchemaVersion(), last + 2);
    std::vector<RequestRecord> rows;
    ASSERT_TRUE(store->Requests(rows, error)) << error;
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].path, "/old");
  }
  // A row in the new table, so the file holds data only the longer list knows.
  Sql(dir / StateStore::kFileName, "INSERT INTO registration2 (name, customer) VALUES ('m', 'c')");

  // This program knows up to `last` only: a newer state is refused, untouched.
  auto older = StateStore::OpenForService(dir.path(), error);
  // With the shipped list, a file at last+2 is refused with both versions in the message, and so
  // is reading it.
  EXPECT_FALSE(older);
  EXPECT_NE(error.find("schema version " + std::to_string(last + 2) +
                       " is newer than this program's " + std::to_string(last)),
            std::string::npos)
      << error;
  EXPECT_FALSE(StateStore::OpenForReading(dir.path(), error));
  EXPECT_NE(error.find("version is " + std::to_string(last + 2)), std::string::npos) << error;
}

// Step last+1 works on its own and step last+2 is a syntax error. The run fails as a whole, so the
// file stays at last.
TEST(StateStore, AFailedStepLeavesTheStateAtItsVersion) {
  ScratchDir dir;
  std::string error;
  ASSERT_TRUE(StateStore::OpenForService(dir.path(), error)) << error;
  const int last = StateMigrations().back().version;
  std::vector<Migration> steps = StateMigrations();
  steps.push_back({last + 1, "CREATE TABLE half (x);"});
  steps.push_back({last + 2, "CREATE TABLE broken (;"});
  EXPECT_FALSE(StateStore::OpenForService(dir.path(), error, steps));
  EXPECT_NE(error.find("schema step " + std::to_string(last + 2) + " failed"),
            std::string::npos)
      << error;
  // Neither new step stayed: the reader sees the last version and no table
  // half.
  auto store = StateStore::OpenForService(dir.path(), error);
  ASSERT_TRUE(store) << error;
  EXPECT_EQ(store->SchemaVersion(), last);
  // Leaves only the half step. The store is released before the same file is opened again with
  // that list.
  steps.pop_back();
  store.reset();
  auto again = StateStore::OpenForService(dir.path(), error, steps);
  ASSERT_TRUE(again) << error;  // CREATE TABLE half would fail had it stayed
  EXPECT_EQ(again->SchemaVersion(), last + 1);
}

// One state is made fresh. The other is made with only the first two steps and given a row with
// type Proxy, which the later steps must convert.
TEST(StateStore, KnownProvidersHoldOnlyTheFourVerdictTypesNewOrMigrated) {
  // A new state, and one made before the verdict types with a row of its own.
  ScratchDir dir;
  const fs::path fresh = dir / "fresh";
  const fs::path old = dir / "old";
  std::string error;
  ASSERT_TRUE(StateStore::OpenForService(fresh, error)) << error;
  // The first two steps; the assert checks that they end at version 2 so the cut lines up.
  const std::vector<Migration> before(StateMigrations().begin(), StateMigrations().begin() + 2);
  ASSERT_EQ(before.back().version, 2);
  ASSERT_TRUE(StateStore::OpenForService(old, error, before)) << error;
  Sql(old / StateStore::kFileName,
      "INSERT INTO known_lsps VALUES ('own.dll', 'Conflict', 'Proxy', 'Own proxy', 2, 'none')");

  struct Case {
    const char* name;
    const char* status;
    const char* type;
    std::int64_t conflict;
  };
  // Every seeded row must be there with these values in both states, whichever way they were made.
  const std::vector<Case> seeded = {{"nwpfilter.dll", "OK", "Valid", 0},
                                    {"QZVPNLSP.DLL", "OK", "Valid", 0},
                                    {"bfwebguard.dll", "Conflict", "Valid", 1},
                                    {"hvhttpscan.dll", "Conflict", "Valid", 1},
                                    {"wspeedlsp.dll", "Malware", "Malware", 0},
                                    {"tbsearchlsp.dll", "OK", "Debatable", 0}};
  for (const fs::path& state : {fresh, old}) {
    auto store = StateStore::OpenForService(state, error);
    ASSERT_TRUE(store) << error;
    for (const Case& c : seeded) {
      std::optional<KnownLsp> known;
      ASSERT_TRUE(store->FindKnownLsp(c.name, known, error)) << error;
      ASSERT_TRUE(known) << c.name;
      EXPECT_EQ(known->status, c.status) << c.name;
      EXPECT_EQ(known->type, c.type) << c.name;
      EXPECT_EQ(known->conflict, c.conflict) << c.name;
      EXPECT_FALSE(known->description.empty()) << c.name;
    }
  }
  // The older state's own row keeps its texts; its kind of product is no
  // verdict, and any conflict is a conflict.
  auto store = StateStore::OpenForService(old, error);
  ASSERT_TRUE(store) << error;
  std::optional<KnownLsp> own;
  ASSERT_TRUE(store->FindKnownLsp("own.dll", own, error)) << error;
  ASSERT_TRUE(own);
  // The migrated row has type Valid in place of Proxy, its conflict of 2 reads as 1, and its texts
  // are kept.
  EXPECT_EQ(own->type, "Valid");
  EXPECT_EQ(own->conflict, 1);
  EXPECT_EQ(own->description, "Own proxy");
  EXPECT_EQ(own->workaround, "none");
  store.reset();

  // A type outside the four cannot be put in.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((old / StateStore::kFileName).c_str(), &db), SQLITE_OK);
  // A direct insert with a fourth kind of type fails with SQLITE_CONSTRAINT, so the table itself
  // limits type.
  EXPECT_EQ(sqlite3_exec(db,
                         "INSERT INTO known_lsps VALUES ('x.dll', 'OK', 'Adware', 'x', 0, '')",
                         nullptr, nullptr, nullptr),
            SQLITE_CONSTRAINT);
  sqlite3_close(db);
}

TEST(StateStore, ReadingNeedsAnExistingStateAtTheLastVersion) {
  ScratchDir dir;
  std::string error;
  // A missing folder is refused for reading, and the check after it shows that reading does not
  // create the folder.
  EXPECT_FALSE(StateStore::OpenForReading(dir / "none", error));
  EXPECT_NE(error.find("service.sqlite is missing"), std::string::npos) << error;
  EXPECT_FALSE(fs::exists(dir / "none"));

  fs::create_directories(dir / "old");
  // A file at user_version 0 is refused for reading with a hint that starting the service migrates
  // it.
  Sql(dir / "old" / StateStore::kFileName, "PRAGMA user_version = 0");
  EXPECT_FALSE(StateStore::OpenForReading(dir / "old", error));
  EXPECT_NE(error.find("starting the service migrates it"), std::string::npos) << error;

  // 4096 bytes that are not a database are refused both for reading and for the service, with some
  // error message.
  dir.Write("garbage/service.sqlite", std::string(4096, 'x'));
  EXPECT_FALSE(StateStore::OpenForReading(dir / "garbage", error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(StateStore::OpenForService(dir / "garbage", error));
  EXPECT_FALSE(error.empty());

  dir.Write("file-not-folder", "x");
  // A plain file where the folder should be stops the service open before any database is touched.
  EXPECT_FALSE(StateStore::OpenForService(dir / "file-not-folder", error));
  EXPECT_NE(error.find("cannot make the state folder"), std::string::npos) << error;
}

TEST(StateStore, WorkersLogAtOnceWithoutLosingARecord) {
  ScratchDir dir;
  std::string error;
  auto store = StateStore::OpenForService(dir.path(), error);
  ASSERT_TRUE(store) << error;
  // Eight threads each log 50 records on one store, so all 400 must be there with no failed call;
  // each thread keeps its own error string.
  constexpr int kThreads = 8, kEach = 50;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string e;
        const std::string path = "/t" + std::to_string(t) + "/" + std::to_string(i);
        if (!store->LogRequest(Record(path, 200), e)) {
          ++failures;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  std::vector<RequestRecord> rows;
  ASSERT_TRUE(store->Requests(rows, error)) << error;
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(kThreads * kEach));
}

TEST(Dump, TextLinesQuoteValuesAndMarkHeadersNotSent) {
  RequestRecord a = Record("/a b\"\\\n\xff", 304);
  a.if_modified_since = "Sun, 06 Nov 1994 08:49:37 GMT";
  a.soap_action.reset();
  a.body_size = 7;
  // Values are quoted with backslash escapes: the quote and backslash are escaped, the newline
  // becomes \x0a and the invalid byte \xff. A header not sent prints as -, and an empty list gives
  // empty text.
  EXPECT_EQ(DumpText({a}),
            "request 2024-05-01T10:00:00.123Z https \"GET\" \"/a b\\\"\\\\\\x0a\\xff\" 304 "
            "host=\"service.ovsetup.test\" if-modified-since=\"Sun, 06 Nov 1994 08:49:37 GMT\" "
            "user-agent=\"Borland HTTP 1.1\" soapaction=- body=7\n");
  EXPECT_EQ(DumpText({}), "");
}

// A two-byte UTF-8 sequence is kept, and the lone 0xff becomes U+FFFD (ef bf bd), so the JSON
// stays parsable. "" stays "", and a reset optional becomes null.
TEST(Dump, JsonKeepsNullApartFromEmptyAndSurvivesBadUtf8) {
  RequestRecord a = Record("/\xc3\xa9\xff", 200);
  a.if_modified_since = "";
  a.soap_action.reset();
  const auto doc = nlohmann::json::parse(DumpJson(1, {a}));
  EXPECT_EQ(doc["schema_version"], 1);
  ASSERT_EQ(doc["requests"].size(), 1u);
  const auto& r = doc["requests"][0];
  EXPECT_EQ(r["if_modified_since"], "");
  EXPECT_TRUE(r["soap_action"].is_null());
  EXPECT_EQ(r["path"], "/\xc3\xa9\xef\xbf\xbd");
  EXPECT_EQ(r["status"], 200);
  EXPECT_EQ(r["scheme"], "https");
  // body_size was never set, so it reads as 0.
  EXPECT_EQ(r["body_size"], 0);
  EXPECT_EQ(r["user_agent"], "Borland HTTP 1.1");
}

}  // namespace
}  // namespace ovsetup::service
