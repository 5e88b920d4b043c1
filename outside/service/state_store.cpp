/*
 * Keeps the service's state in one SQLite file in a state folder: a request log and what the SOAP
 * pages register, queue and look up. OpenForService creates the folder and file, turns on
 * write-ahead logging and brings the schema to the last migration step in one locked transaction;
 * OpenForReading opens the file read-only and accepts only that same version. Every public method
 * holds the store's mutex, since the connection is opened without SQLite's own locking, runs
 * statements through the self-finalizing Statement and reports failure as false with a message in
 * `error`.
 */
#include "outside/service/state_store.h"

#include <sqlite3.h>

#include <system_error>

#include <nlohmann/json.hpp>

namespace ovsetup::service {

// A step runs once, in list order, when the file's user_version is below its number; its SQL is
// one string of several statements, which Exec runs together. Numbers must ascend, since the last
// entry is taken as the current version.
const std::vector<Migration>& StateMigrations() {
  // Example of step 3 on step 2's rows: a row of status Malware and type Adware gets type Malware,
  // any other type outside the four, such as Firewall, becomes Valid, and a nonzero conflict
  // becomes 1; that malware row's conflict is then set to 0. The rename keeps the old table name,
  // so the queries below are unchanged.
  static const std::vector<Migration> migrations = {
      {1,
       "CREATE TABLE request_log ("
       " id INTEGER PRIMARY KEY,"
       " time TEXT NOT NULL,"
       " scheme TEXT NOT NULL,"
       " method TEXT NOT NULL,"
       " path TEXT NOT NULL,"
       " host TEXT,"
       " status INTEGER NOT NULL,"
       " if_modified_since TEXT,"
       " user_agent TEXT,"
       " soap_action TEXT,"
       " body_size INTEGER NOT NULL);"},
      // What the SOAP pages keep: registered machines (a machine name is
      // Windows', compared without regard to case), the reports they send,
      // the proxy lists configured per customer, and the providers the
      // layered-provider check knows.
      {2,
       "CREATE TABLE clients ("
       " id INTEGER PRIMARY KEY,"
       " customer TEXT NOT NULL,"
       " machine TEXT NOT NULL COLLATE NOCASE,"
       " registered TEXT NOT NULL,"
       " UNIQUE (customer, machine));"
       "CREATE TABLE deployers ("
       " id INTEGER PRIMARY KEY,"
       " customer TEXT NOT NULL,"
       " machine TEXT NOT NULL COLLATE NOCASE,"
       " registered TEXT NOT NULL,"
       " UNIQUE (customer, machine));"
       "CREATE TABLE queued_data ("
       " id INTEGER PRIMARY KEY,"
       " client INTEGER NOT NULL,"
       " type INTEGER NOT NULL,"
       " client_time TEXT NOT NULL,"
       " received TEXT NOT NULL,"
       " data TEXT NOT NULL);"
       "CREATE TABLE proxy_lists ("
       " customer TEXT PRIMARY KEY,"
       " list TEXT NOT NULL);"
       "CREATE TABLE lsp_reports ("
       " id INTEGER PRIMARY KEY,"
       " client INTEGER NOT NULL,"
       " received TEXT NOT NULL,"
       " count INTEGER NOT NULL,"
       " lsps TEXT NOT NULL,"
       " all_entries TEXT NOT NULL,"
       " layered_over TEXT NOT NULL);"
       "CREATE TABLE known_lsps ("
       " name TEXT PRIMARY KEY COLLATE NOCASE,"
       " status TEXT NOT NULL,"
       " type TEXT NOT NULL,"
       " description TEXT NOT NULL,"
       " conflict INTEGER NOT NULL,"
       " workaround TEXT NOT NULL);"
       // Keyed by the provider's DLL file name, which is what the check
       // sends as the name.
       "INSERT INTO known_lsps VALUES"
       " ('nwpfilter.dll', 'OK', 'Content filter',"
       "  'Northwind Parental Filter: filters web pages for a family account', 0, ''),"
       " ('qzvpnlsp.dll', 'OK', 'VPN', 'Quartz VPN Layer: routes traffic through the VPN', 0,"
       "  ''),"
       " ('bfwebguard.dll', 'Conflict', 'Firewall',"
       "  'Bluefin Firewall Web Guard: inspects outgoing HTTP connections', 1,"
       "  'Turn off the Web Guard in Bluefin Firewall before installing, on again after'),"
       " ('hvhttpscan.dll', 'Conflict', 'Antivirus',"
       "  'Harbor Antivirus HTTP Scanner: scans downloads as they arrive', 1,"
       "  'Update Harbor Antivirus to version 9 or later'),"
       " ('wspeedlsp.dll', 'Malware', 'Adware',"
       "  'WebSpeed Accelerator: injects advertisements into web pages', 1,"
       "  'Remove WebSpeed Accelerator with an anti-malware tool, then install again');"},
      // The type is the service's verdict the client draws by ("Malware",
      // "Valid", "Unknown", "Debatable"), held to those four; the kind of
      // product the first rows gave it is in their descriptions already.
      // The status says why the service cares (OK, Conflict, Malware), and
      // the conflict flag is 0 or 1. Rows of an older state keep their texts:
      // a malware row stays malware, any other type becomes "Valid".
      {3,
       "CREATE TABLE known_lsps_3 ("
       " name TEXT PRIMARY KEY COLLATE NOCASE,"
       " status TEXT NOT NULL,"
       " type TEXT NOT NULL CHECK (type IN ('Malware', 'Valid', 'Unknown', 'Debatable')),"
       " description TEXT NOT NULL,"
       " conflict INTEGER NOT NULL CHECK (conflict IN (0, 1)),"
       " workaround TEXT NOT NULL);"
       "INSERT INTO known_lsps_3 SELECT name, status,"
       " CASE WHEN status = 'Malware' OR type = 'Malware' THEN 'Malware'"
       "      WHEN type IN ('Valid', 'Unknown', 'Debatable') THEN type"
       "      ELSE 'Valid' END,"
       " description, CASE WHEN conflict = 0 THEN 0 ELSE 1 END, workaround FROM known_lsps;"
       "DROP TABLE known_lsps;"
       "ALTER TABLE known_lsps_3 RENAME TO known_lsps;"
       // Malware that gets along with the client still needs the user's eye:
       // its type alone makes it red.
       "UPDATE known_lsps SET conflict = 0 WHERE name = 'wspeedlsp.dll' AND type = 'Malware';"
       "INSERT OR IGNORE INTO known_lsps VALUES"
       " ('tbsearchlsp.dll', 'OK', 'Debatable',"
       "  'Toolbar Search Helper: records the searches typed into web pages', 0,"
       "  'Remove the toolbar if it was not installed on purpose');"},
  };
  return migrations;
}

namespace {

// sqlite3_open_v2 leaves the handle null only when it cannot allocate one, hence the out-of-memory
// text.
std::string Message(sqlite3* db, const std::string& what) {
  return what + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
}

// A prepared statement that finalizes itself.
class Statement {
 public:
  // A failed prepare leaves stmt_ null and rc_ unequal to SQLITE_OK; callers check ok() before
  // binding or stepping, and sqlite3_finalize accepts a null statement.
  Statement(sqlite3* db, const char* sql) {
    rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return rc_ == SQLITE_OK && stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }

  // SQLITE_TRANSIENT makes SQLite copy the text, so the bound string may be a temporary gone
  // before the step; the explicit length keeps embedded NUL bytes.
  void Bind(int index, const std::string& text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  // An absent value is stored as SQL NULL, which OptionalText reads back as nullopt.
  void Bind(int index, const std::optional<std::string>& text) {
    if (text) {
      Bind(index, *text);
    } else {
      sqlite3_bind_null(stmt_, index);
    }
  }
  void Bind(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }

  // The length is taken after the text call, so text with NUL bytes comes back whole; a NULL
  // column reads as empty text.
  std::string Text(int column) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
             : std::string();
  }
  std::optional<std::string> OptionalText(int column) const {
    if (sqlite3_column_type(stmt_, column) == SQLITE_NULL) return std::nullopt;
    return Text(column);
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
  int rc_ = SQLITE_ERROR;
};

int ReadUserVersion(sqlite3* db, std::string& error) {
  Statement s(db, "PRAGMA user_version");
  if (!s.ok() || sqlite3_step(s.get()) != SQLITE_ROW) {
    error = Message(db, "cannot read the state's schema version");
    return -1;
  }
  return sqlite3_column_int(s.get(), 0);
}

// sqlite3_exec runs each statement of `sql` in turn; its message is allocated by SQLite and freed
// here, a null one included.
bool Exec(sqlite3* db, const std::string& sql, const std::string& what, std::string& error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
  error = what + ": " + (message ? message : sqlite3_errmsg(db));
  sqlite3_free(message);
  return false;
}

// Example: a file at version 2 with steps 1 to 3 skips two, runs step 3, sets user_version to 3
// and commits. A failing step or version write rolls everything back, leaving the old version and
// no half-applied step. A file newer than the last step is refused untouched; with an empty list
// only a version-0 file passes.
bool Migrate(sqlite3* db, const std::vector<Migration>& migrations, std::string& error) {
  const int known = migrations.empty() ? 0 : migrations.back().version;
  // Taken with the write lock, so two services started on one folder
  // cannot both apply the same step.
  if (!Exec(db, "BEGIN IMMEDIATE", "cannot lock the state", error)) return false;
  int version = ReadUserVersion(db, error);
  std::string ignored;
  if (version < 0) {
    Exec(db, "ROLLBACK", "", ignored);
    return false;
  }
  if (version > known) {
    Exec(db, "ROLLBACK", "", ignored);
    error = "the state's schema version " + std::to_string(version) +
            " is newer than this program's " + std::to_string(known);
    return false;
  }
  for (const Migration& m : migrations) {
    if (m.version <= version) continue;
    // The version is a number of our own table, never outside text; PRAGMA
    // takes no bound parameters.
    if (!Exec(db, m.sql, "schema step " + std::to_string(m.version) + " failed", error) ||
        !Exec(db, "PRAGMA user_version = " + std::to_string(m.version),
              "cannot set the schema version", error)) {
      Exec(db, "ROLLBACK", "", ignored);
      return false;
    }
    version = m.version;
  }
  return Exec(db, "COMMIT", "cannot save the migrated state", error);
}

// SQLITE_OPEN_NOMUTEX drops SQLite's own locking on this connection, which is why each StateStore
// method holds mutex_. The handle is closed on failure too, since sqlite3_open_v2 can hand one
// back with an error.
sqlite3* OpenDatabase(const std::filesystem::path& file, int flags, std::string& error) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    error = Message(db, "cannot open " + file.string());
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_extended_result_codes(db, 1);
  // A dump while the service writes waits for the write instead of failing.
  sqlite3_busy_timeout(db, 5000);
  return db;
}

}  // namespace

// An existing folder is no error for create_directories, and is_directory catches a path that is a
// file. The store owns the handle from here on, so each early return closes the database through
// the destructor.
std::unique_ptr<StateStore> StateStore::OpenForService(const std::filesystem::path& dir,
                                                       std::string& error,
                                                       const std::vector<Migration>& migrations) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir)) {
    error = "cannot make the state folder " + dir.string() + ": " +
            (ec ? ec.message() : "not a folder");
    return nullptr;
  }
  sqlite3* db = OpenDatabase(dir / kFileName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
  if (!db) return nullptr;
  std::unique_ptr<StateStore> store(new StateStore(db));
  // WAL lets dump read while workers write; NORMAL skips a sync per logged
  // request, which a test service can afford to lose in a power cut.
  if (!Exec(db, "PRAGMA journal_mode = WAL", "cannot set the journal mode", error) ||
      !Exec(db, "PRAGMA synchronous = NORMAL", "cannot set the sync mode", error) ||
      !Migrate(db, migrations, error)) {
    return nullptr;
  }
  return store;
}

// Opens read-only, so it never creates or migrates the file; the version must equal the last
// migration's exactly, older and newer both refused.
std::unique_ptr<StateStore> StateStore::OpenForReading(const std::filesystem::path& dir,
                                                       std::string& error) {
  const std::filesystem::path file = dir / kFileName;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    error = "no state in " + dir.string() + " (" + kFileName + " is missing)";
    return nullptr;
  }
  sqlite3* db = OpenDatabase(file, SQLITE_OPEN_READONLY, error);
  if (!db) return nullptr;
  std::unique_ptr<StateStore> store(new StateStore(db));
  const int version = ReadUserVersion(db, error);
  if (version < 0) return nullptr;
  const int known = StateMigrations().back().version;
  if (version != known) {
    error = "the state's schema version is " + std::to_string(version) + ", this program's " +
            std::to_string(known) +
            (version < known ? " (starting the service migrates it)" : "");
    return nullptr;
  }
  return store;
}

StateStore::~StateStore() {
  sqlite3_close(db_);
}

int StateStore::SchemaVersion() {
  std::lock_guard lock(mutex_);
  std::string error;
  return ReadUserVersion(db_, error);
}

// Absent optional fields go in as NULL, so the log keeps a missing header apart from an empty one.
bool StateStore::LogRequest(const RequestRecord& r, std::string& error) {
  std::lock_guard lock(mutex_);
  Statement s(db_,
              "INSERT INTO request_log (time, scheme, method, path, host, status,"
              " if_modified_since, user_agent, soap_action, body_size)"
              " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  if (!s.ok()) {
    error = Message(db_, "cannot log a request");
    return false;
  }
  s.Bind(1, r.time);
  s.Bind(2, r.scheme);
  s.Bind(3, r.method);
  s.Bind(4, r.path);
  s.Bind(5, r.host);
  s.Bind(6, std::int64_t{r.status});
  s.Bind(7, r.if_modified_since);
  s.Bind(8, r.user_agent);
  s.Bind(9, r.soap_action);
  s.Bind(10, static_cast<std::int64_t>(r.body_size));
  if (sqlite3_step(s.get()) != SQLITE_DONE) {
    error = Message(db_, "cannot log a request");
    return false;
  }
  return true;
}

// Rows come back in insertion order. `records` is cleared first and, on a failing step, keeps the
// rows read so far.
bool StateStore::Requests(std::vector<RequestRecord>& records, std::string& error) {
  std::lock_guard lock(mutex_);
  Statement s(db_,
              "SELECT time, scheme, method, path, host, status, if_modified_since, user_agent,"
              " soap_action, body_size FROM request_log ORDER BY id");
  if (!s.ok()) {
    error = Message(db_, "cannot read the request log");
    return false;
  }
  records.clear();
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) {
    RequestRecord r;
    r.time = s.Text(0);
    r.scheme = s.Text(1);
    r.method = s.Text(2);
    r.path = s.Text(3);
    r.host = s.OptionalText(4);
    r.status = sqlite3_column_int(s.get(), 5);
    r.if_modified_since = s.OptionalText(6);
    r.user_agent = s.OptionalText(7);
    r.soap_action = s.OptionalText(8);
    r.body_size = static_cast<std::uint64_t>(sqlite3_column_int64(s.get(), 9));
    records.push_back(std::move(r));
  }
  if (rc != SQLITE_DONE) {
    error = Message(db_, "cannot read the request log");
    return false;
  }
  return true;
}

namespace {

// Runs `s` to its end; false with the message of `what` on failure.
bool Done(sqlite3* db, Statement& s, const std::string& what, std::string& error) {
  if (!s.ok() || sqlite3_step(s.get()) != SQLITE_DONE) {
    error = Message(db, what);
    return false;
  }
  return true;
}

// Reads every row of `s` with `row`; false with the message of `what`.
template <typename Row>
bool EachRow(sqlite3* db, Statement& s, const std::string& what, std::string& error, Row row) {
  if (!s.ok()) {
    error = Message(db, what);
    return false;
  }
  int rc;
  while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) row();
  if (rc != SQLITE_DONE) {
    error = Message(db, what);
    return false;
  }
  return true;
}

// Only these two fixed names reach the SQL text, since a table name cannot be a bound parameter.
const char* MachineTable(MachineKind kind) {
  return kind == MachineKind::kClient ? "clients" : "deployers";
}

}  // namespace

// INSERT OR IGNORE with the table's UNIQUE (customer, machine) makes a repeated registration
// insert nothing, keep the first time and find the first id. The machine compares without case, so
// PC1 and pc1 under one customer are one row; the customer compares exactly. Both statements run
// under one hold of the mutex.
bool StateStore::Register(MachineKind kind, const std::string& customer,
                          const std::string& machine, const std::string& now, std::int64_t& id,
                          std::string& error) {
  std::lock_guard lock(mutex_);
  const std::string table = MachineTable(kind);
  const std::string what = "cannot register a machine in " + table;
  Statement insert(db_, ("INSERT OR IGNORE INTO " + table +
                         " (customer, machine, registered) VALUES (?, ?, ?)").c_str());
  if (insert.ok()) {
    insert.Bind(1, customer);
    insert.Bind(2, machine);
    insert.Bind(3, now);
  }
  if (!Done(db_, insert, what, error)) return false;
  Statement select(db_,
                   ("SELECT id FROM " + table + " WHERE customer = ? AND machine = ?").c_str());
  if (!select.ok()) {
    error = Message(db_, what);
    return false;
  }
  select.Bind(1, customer);
  select.Bind(2, machine);
  // The row must exist after the insert, whether this call or an earlier one added it.
  if (sqlite3_step(select.get()) != SQLITE_ROW) {
    error = Message(db_, what);
    return false;
  }
  id = sqlite3_column_int64(select.get(), 0);
  return true;
}

// The id is the primary key, so at most one row sets `client`; no row leaves it empty and still
// succeeds.
bool StateStore::FindClient(std::int64_t id, std::optional<MachineRecord>& client,
                            std::string& error) {
  std::lock_guard lock(mutex_);
  client.reset();
  Statement s(db_, "SELECT id, customer, machine, registered FROM clients WHERE id = ?");
  if (s.ok()) s.Bind(1, id);
  return EachRow(db_, s, "cannot look up a client", error, [&] {
    client = MachineRecord{sqlite3_column_int64(s.get(), 0), s.Text(1), s.Text(2), s.Text(3)};
  });
}

// client_time is NOT NULL, so a nil time arrives as empty text, not NULL.
bool StateStore::AddQueuedData(const QueuedData& d, std::string& error) {
  std::lock_guard lock(mutex_);
  Statement s(db_,
              "INSERT INTO queued_data (client, type, client_time, received, data)"
              " VALUES (?, ?, ?, ?, ?)");
  if (s.ok()) {
    s.Bind(1, d.client);
    s.Bind(2, d.type);
    s.Bind(3, d.client_time);
    s.Bind(4, d.received);
    s.Bind(5, d.data);
  }
  return Done(db_, s, "cannot queue the data", error);
}

// The customer is the key, so setting a list again replaces the earlier one.
bool StateStore::SetProxyList(const ProxyList& list, std::string& error) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "INSERT OR REPLACE INTO proxy_lists (customer, list) VALUES (?, ?)");
  if (s.ok()) {
    s.Bind(1, list.customer);
    s.Bind(2, list.list);
  }
  return Done(db_, s, "cannot set a proxy list", error);
}

bool StateStore::ProxyListOf(const std::string& customer, std::optional<std::string>& list,
                             std::string& error) {
  std::lock_guard lock(mutex_);
  list.reset();
  Statement s(db_, "SELECT list FROM proxy_lists WHERE customer = ?");
  if (s.ok()) s.Bind(1, customer);
  return EachRow(db_, s, "cannot read a proxy list", error, [&] { list = s.Text(0); });
}

// The name compares without case, so a provider sent in other capitals still finds its row.
bool StateStore::FindKnownLsp(const std::string& name, std::optional<KnownLsp>& lsp,
                              std::string& error) {
  std::lock_guard lock(mutex_);
  lsp.reset();
  Statement s(db_,
              "SELECT name, status, type, description, conflict, workaround FROM known_lsps"
              " WHERE name = ?");
  if (s.ok()) s.Bind(1, name);
  return EachRow(db_, s, "cannot look up a provider", error, [&] {
    lsp = KnownLsp{s.Text(0), s.Text(1), s.Text(2), s.Text(3), sqlite3_column_int64(s.get(), 4),
                   s.Text(5)};
  });
}

// The JSON is built before the lock, touching no database state. The replace handler turns bytes
// that are not valid UTF-8 into U+FFFD instead of throwing, so any provider text can be stored;
// dump(-1) writes it on one line.
bool StateStore::AddLspReport(const LspReport& r, std::string& error) {
  nlohmann::json lsps = nlohmann::json::array();
  for (const auto& [name, description] : r.lsps) {
    lsps.push_back({{"name", name}, {"description", description}});
  }
  const std::string lsps_text = lsps.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::lock_guard lock(mutex_);
  Statement s(db_,
              "INSERT INTO lsp_reports (client, received, count, lsps, all_entries, layered_over)"
              " VALUES (?, ?, ?, ?, ?, ?)");
  if (s.ok()) {
    s.Bind(1, r.client);
    s.Bind(2, r.received);
    s.Bind(3, r.count);
    s.Bind(4, lsps_text);
    s.Bind(5, r.all_entries);
    s.Bind(6, r.layered_over);
  }
  return Done(db_, s, "cannot keep the provider report", error);
}

// Fills `state` from a default start: machines by id, queued data by id, proxy lists by customer,
// reports by id. On a failure it returns false with the lists read up to that point.
bool StateStore::ReadPageState(PageState& state, std::string& error) {
  std::lock_guard lock(mutex_);
  state = PageState();
  for (MachineKind kind : {MachineKind::kClient, MachineKind::kDeployer}) {
    auto& list = kind == MachineKind::kClient ? state.clients : state.deployers;
    Statement s(db_, (std::string("SELECT id, customer, machine, registered FROM ") +
                      MachineTable(kind) + " ORDER BY id")
                         .c_str());
    if (!EachRow(db_, s, "cannot read the registered machines", error, [&] {
          list.push_back(
              {sqlite3_column_int64(s.get(), 0), s.Text(1), s.Text(2), s.Text(3)});
        })) {
      return false;
    }
  }
  {
    Statement s(db_,
                "SELECT client, type, client_time, received, data FROM queued_data ORDER BY id");
    if (!EachRow(db_, s, "cannot read the queued data", error, [&] {
          state.queued_data.push_back({sqlite3_column_int64(s.get(), 0),
                                       sqlite3_column_int64(s.get(), 1), s.Text(2), s.Text(3),
                                       s.Text(4)});
        })) {
      return false;
    }
  }
  {
    Statement s(db_, "SELECT customer, list FROM proxy_lists ORDER BY customer");
    if (!EachRow(db_, s, "cannot read the proxy lists", error,
                 [&] { state.proxy_lists.push_back({s.Text(0), s.Text(1)}); })) {
      return false;
    }
  }
  Statement s(db_,
              "SELECT client, received, count, lsps, all_entries, layered_over FROM lsp_reports"
              " ORDER BY id");
  return EachRow(db_, s, "cannot read the provider reports", error, [&] {
    LspReport r;
    r.client = sqlite3_column_int64(s.get(), 0);
    r.received = s.Text(1);
    r.count = sqlite3_column_int64(s.get(), 2);
    // Written above as an array of {name, description}; anything else is
    // shown as no providers rather than failing the dump.
    const nlohmann::json lsps = nlohmann::json::parse(s.Text(3), nullptr, false);
    if (lsps.is_array()) {
      for (const auto& item : lsps) {
        // Items missing either text or holding another type there are skipped one by one; value()
        // with a null default avoids an exception on a missing key.
        if (item.is_object() && item.value("name", nlohmann::json()).is_string() &&
            item.value("description", nlohmann::json()).is_string()) {
          r.lsps.emplace_back(item["name"].get<std::string>(),
                              item["description"].get<std::string>());
        }
      }
    }
    r.all_entries = s.Text(4);
    r.layered_over = s.Text(5);
    state.lsp_reports.push_back(std::move(r));
  });
}

}  // namespace ovsetup::service
