#include "outside/service/state_store.h"

#include <sqlite3.h>

#include <system_error>

namespace ovsetup::service {

const std::vector<Migration>& StateMigrations() {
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
  };
  return migrations;
}

namespace {

std::string Message(sqlite3* db, const std::string& what) {
  return what + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
}

// A prepared statement that finalizes itself.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return rc_ == SQLITE_OK && stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }

  void Bind(int index, const std::string& text) {
    sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  }
  void Bind(int index, const std::optional<std::string>& text) {
    if (text) {
      Bind(index, *text);
    } else {
      sqlite3_bind_null(stmt_, index);
    }
  }
  void Bind(int index, std::int64_t value) { sqlite3_bind_int64(stmt_, index, value); }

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

bool Exec(sqlite3* db, const std::string& sql, const std::string& what, std::string& error) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) == SQLITE_OK) return true;
  error = what + ": " + (message ? message : sqlite3_errmsg(db));
  sqlite3_free(message);
  return false;
}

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

sqlite3* OpenFile(const std::filesystem::path& file, int flags, std::string& error) {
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
  sqlite3* db = OpenFile(dir / kFileName, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, error);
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

std::unique_ptr<StateStore> StateStore::OpenForReading(const std::filesystem::path& dir,
                                                       std::string& error) {
  const std::filesystem::path file = dir / kFileName;
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec)) {
    error = "no state in " + dir.string() + " (" + kFileName + " is missing)";
    return nullptr;
  }
  sqlite3* db = OpenFile(file, SQLITE_OPEN_READONLY, error);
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

}  // namespace ovsetup::service
