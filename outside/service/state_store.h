// The service's state, DIR/service.sqlite: its schema created and migrated
// by version when the service starts, then one connection that every worker
// thread writes through in turn.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace ovsetup::service {

// One step of the schema: run in a transaction with PRAGMA user_version set
// to `version`, so a state is at one version or the one before it.
struct Migration {
  int version;
  const char* sql;
};

// The schema's steps, oldest first, versions 1, 2, ...; a new table or
// column is a new step at the end, never an edit of an old one.
const std::vector<Migration>& StateMigrations();

// One answered request, as the request log keeps it. Header values are kept
// as received; a header not sent is nothing (NULL), not an empty text.
struct RequestRecord {
  std::string time;    // "2024-05-01T10:00:00.123Z", UTC
  std::string scheme;  // "http" or "https"
  std::string method, path;
  std::optional<std::string> host;
  int status = 0;
  std::optional<std::string> if_modified_since;
  std::optional<std::string> user_agent;
  std::optional<std::string> soap_action;
  std::uint64_t body_size = 0;  // request body bytes read
};

// A machine registered by registerClient (a client) or registerDeployer (a
// deployer); its id is assigned once and kept.
struct MachineRecord {
  std::int64_t id = 0;
  std::string customer, machine;
  std::string registered;  // UTC, as RequestRecord::time
};
enum class MachineKind { kClient, kDeployer };

// A report sent with addDataToQueue, its client time as the client wrote it.
struct QueuedData {
  std::int64_t client = 0;
  std::int64_t type = 0;
  std::string client_time, received, data;
};

struct ProxyList {
  std::string customer, list;
};

// A provider the layered-provider check knows.
struct KnownLsp {
  std::string name, status, type, description;
  std::int64_t conflict = 0;
  std::string workaround;
};

// A catalogue report sent with addClientLSPs.
struct LspReport {
  std::int64_t client = 0;
  std::string received;
  std::int64_t count = 0;  // LSPCount as sent
  std::vector<std::pair<std::string, std::string>> lsps;  // name, description
  std::string all_entries, layered_over;
};

// Everything the SOAP pages keep, for dump.
struct PageState {
  std::vector<MachineRecord> clients, deployers;
  std::vector<QueuedData> queued_data;
  std::vector<ProxyList> proxy_lists;
  std::vector<LspReport> lsp_reports;
};

class StateStore {
 public:
  static constexpr const char* kFileName = "service.sqlite";

  // Opens (creating the folder and the file) and migrates to the last step
  // of `migrations`. A state newer than `migrations` knows is refused.
  static std::unique_ptr<StateStore> OpenForService(
      const std::filesystem::path& dir, std::string& error,
      const std::vector<Migration>& migrations = StateMigrations());
  // Opens an existing state read-only, for dump; it must be at the last
  // version (the service migrates it when it starts).
  static std::unique_ptr<StateStore> OpenForReading(const std::filesystem::path& dir,
                                                    std::string& error);

  ~StateStore();
  StateStore(const StateStore&) = delete;
  StateStore& operator=(const StateStore&) = delete;

  int SchemaVersion();
  [[nodiscard]] bool LogRequest(const RequestRecord& record, std::string& error);
  // The log in the order the requests were answered.
  [[nodiscard]] bool Requests(std::vector<RequestRecord>& records, std::string& error);

  // The id of `machine` of `customer`, assigned now (at `now`) when it has
  // none: the same machine asked again keeps its id.
  [[nodiscard]] bool Register(MachineKind kind, const std::string& customer,
                              const std::string& machine, const std::string& now,
                              std::int64_t& id, std::string& error);
  // The registered client of that id, or nothing.
  [[nodiscard]] bool FindClient(std::int64_t id, std::optional<MachineRecord>& client,
                                std::string& error);
  [[nodiscard]] bool AddQueuedData(const QueuedData& data, std::string& error);
  // Sets (or replaces) the proxy list of a customer.
  [[nodiscard]] bool SetProxyList(const ProxyList& list, std::string& error);
  [[nodiscard]] bool ProxyListOf(const std::string& customer, std::optional<std::string>& list,
                                 std::string& error);
  // The known provider of that name (compared without regard to case), or nothing.
  [[nodiscard]] bool FindKnownLsp(const std::string& name, std::optional<KnownLsp>& lsp,
                                  std::string& error);
  [[nodiscard]] bool AddLspReport(const LspReport& report, std::string& error);
  [[nodiscard]] bool ReadPageState(PageState& state, std::string& error);

 private:
  explicit StateStore(sqlite3* db) : db_(db) {}

  std::mutex mutex_;
  sqlite3* db_;
};

}  // namespace ovsetup::service
