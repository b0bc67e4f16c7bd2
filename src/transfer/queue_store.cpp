#include "transfer/queue_store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "transfer/queue_file.hpp"
#include "kodo/json_text.hpp"

namespace tarnwick {
namespace {

using Statement = std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)>;

// Step i brings a database of schema version i to version i + 1. A task or job is a row of
// the JSON that queue_file encodes (one small write per change of status); its place in the
// list is its rowid, given once when it is first written.
constexpr int kSchemaVersion = 1;
constexpr std::array<const char*, kSchemaVersion> kMigrations = {
    "CREATE TABLE schema_version(version INTEGER NOT NULL);"
    "CREATE TABLE tasks(pos INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, body TEXT NOT NULL);"
    "CREATE TABLE jobs(pos INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, body TEXT NOT NULL);"
    "CREATE TABLE prefs(one INTEGER PRIMARY KEY CHECK (one = 1), body TEXT NOT NULL);"
    "CREATE TABLE imports(name TEXT PRIMARY KEY, sha256 TEXT NOT NULL);",
};
// What the code below reads and writes: a database that cannot answer these is not ours.
constexpr std::array<const char*, 4> kSchemaProbes = {
    "SELECT pos, id, body FROM tasks LIMIT 0", "SELECT pos, id, body FROM jobs LIMIT 0",
    "SELECT one, body FROM prefs LIMIT 0", "SELECT name, sha256 FROM imports LIMIT 0"};

constexpr const char* kUpsertTask =
    "INSERT INTO tasks(id, body) VALUES(?1, ?2) ON CONFLICT(id) DO UPDATE SET body = excluded.body";
constexpr const char* kUpsertJob =
    "INSERT INTO jobs(id, body) VALUES(?1, ?2) ON CONFLICT(id) DO UPDATE SET body = excluded.body";
constexpr const char* kUpsertPrefs =
    "INSERT INTO prefs(one, body) VALUES(1, ?1) ON CONFLICT(one) DO UPDATE SET body = excluded.body";

kodo::Error sqlError(sqlite3* db, std::string_view what) {
  return kodo::Error::local("queue database: " + std::string(what) + ": " + sqlite3_errmsg(db));
}

bool damagedCode(int rc) {
  rc &= 0xff;
  return rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT;
}

kodo::Result<Statement> prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return std::unexpected(sqlError(db, sql));
  }
  return Statement(raw, &sqlite3_finalize);
}

kodo::Result<void> exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) return std::unexpected(sqlError(db, sql));
  return {};
}

void bindText(sqlite3_stmt* statement, int index, std::string_view text) {
  sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

std::string columnText(sqlite3_stmt* statement, int column) {
  auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
  return text ? std::string(text, static_cast<size_t>(sqlite3_column_bytes(statement, column))) : std::string();
}

// Runs a statement that answers nothing, once, and makes it ready for its next values.
kodo::Result<void> runOnce(sqlite3* db, sqlite3_stmt* statement) {
  int rc = sqlite3_step(statement);
  sqlite3_reset(statement);
  sqlite3_clear_bindings(statement);
  if (rc != SQLITE_DONE) return std::unexpected(sqlError(db, sqlite3_sql(statement)));
  return {};
}

std::string bodyText(const nlohmann::ordered_json& row) {
  return row.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One write transaction: rolled back unless committed. IMMEDIATE takes the write lock at
// once, so a transaction never fails half-way for want of it.
class Transaction {
 public:
  static kodo::Result<Transaction> begin(sqlite3* db) {
    if (auto begun = exec(db, "BEGIN IMMEDIATE"); !begun) return std::unexpected(begun.error());
    return Transaction(db);
  }
  Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction() {
    if (db_ && !sqlite3_get_autocommit(db_)) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  // A commit that fails (the disk full) leaves the transaction to be rolled back.
  kodo::Result<void> commit() {
    auto done = exec(db_, "COMMIT");
    if (done) db_ = nullptr;
    return done;
  }

 private:
  explicit Transaction(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

// Rows written by id, keeping the place of a row already there.
class Upserts {
 public:
  static kodo::Result<Upserts> prepare(sqlite3* db, const char* sql) {
    auto statement = tarnwick::prepare(db, sql);
    if (!statement) return std::unexpected(statement.error());
    return Upserts(db, std::move(*statement));
  }
  kodo::Result<void> write(std::string_view id, std::string_view body) {
    bindText(statement_.get(), 1, id);
    bindText(statement_.get(), 2, body);
    return runOnce(db_, statement_.get());
  }

 private:
  Upserts(sqlite3* db, Statement statement) : db_(db), statement_(std::move(statement)) {}
  sqlite3* db_;
  Statement statement_;
};

kodo::Result<void> removeRows(sqlite3* db, const char* sql, const std::vector<std::string>& ids) {
  if (ids.empty()) return {};
  auto statement = prepare(db, sql);
  if (!statement) return std::unexpected(statement.error());
  for (auto& id : ids) {
    bindText(statement->get(), 1, id);
    if (auto done = runOnce(db, statement->get()); !done) return done;
  }
  return {};
}

kodo::Result<void> writeTasks(sqlite3* db, const std::vector<std::shared_ptr<Task>>& tasks) {
  if (tasks.empty()) return {};
  auto upserts = Upserts::prepare(db, kUpsertTask);
  if (!upserts) return std::unexpected(upserts.error());
  for (auto& task : tasks)
    if (auto written = upserts->write(task->ID, bodyText(encodeTask(*task))); !written) return written;
  return {};
}

QueueStore::Answer<std::vector<nlohmann::json>> loadRows(sqlite3* db, const char* sql) {
  auto failed = [&](bool damaged, std::string text) { return std::unexpected(QueueStore::Failure{damaged, text}); };
  auto statement = prepare(db, sql);
  if (!statement) return failed(damagedCode(sqlite3_errcode(db)), statement.error().text);
  std::vector<nlohmann::json> rows;
  int rc;
  while ((rc = sqlite3_step(statement->get())) == SQLITE_ROW) {
    auto row = nlohmann::json::parse(columnText(statement->get(), 0), nullptr, false);
    if (row.is_discarded()) return failed(true, "queue database: a row is not JSON");
    rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) return failed(damagedCode(rc), sqlError(db, sql).text);
  return rows;
}

// The single text a statement answers (a pragma's value), or why there is none.
struct Reply {
  int rc = SQLITE_OK;
  std::string text;
};
Reply answerOf(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
  Statement statement(raw, &sqlite3_finalize);
  if (rc != SQLITE_OK) return {rc, sqlite3_errmsg(db)};
  rc = sqlite3_step(raw);
  if (rc == SQLITE_ROW) return {SQLITE_OK, columnText(raw, 0)};
  if (rc == SQLITE_DONE) return {SQLITE_OK, ""};
  return {rc, sqlite3_errmsg(db)};
}

}  // namespace

QueueStore::Answer<std::unique_ptr<QueueStore>> QueueStore::open(const std::filesystem::path& file) {
  auto failed = [&](bool damaged, const std::string& why) {
    return std::unexpected(Failure{damaged, "queue database " + file.string() + ": " + why});
  };
  // Made here, so that it is ours alone before SQLite writes a byte; its journal files take
  // the database file's mode.
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return failed(false, std::strerror(errno));
  struct stat info{};
  bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  bool privateMode = regular && ((info.st_mode & 0777) == 0600 || ::fchmod(fd, 0600) == 0);
  ::close(fd);
  if (!regular) return failed(false, "is not a regular file");
  if (!privateMode) return failed(false, "cannot be made private");

  std::unique_ptr<QueueStore> store(new QueueStore());
  // One connection, used under mu_: SQLite's own per-connection lock is not needed.
  int rc = sqlite3_open_v2(file.c_str(), &store->db_,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr);
  sqlite3* db = store->db_;
  if (rc != SQLITE_OK) return failed(damagedCode(rc), db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  sqlite3_busy_timeout(db, 5000);

  if (auto check = answerOf(db, "PRAGMA quick_check"); check.rc != SQLITE_OK || check.text != "ok")
    return failed(check.rc == SQLITE_OK || damagedCode(check.rc), "integrity check: " + check.text);

  // The schema, brought to this version's in one transaction; nothing is written to a file
  // that turns out not to be ours.
  auto transaction = Transaction::begin(db);
  if (!transaction) return failed(damagedCode(sqlite3_errcode(db)), transaction.error().text);
  auto tables = answerOf(db, "SELECT count(*) FROM sqlite_master");
  auto versioned = answerOf(db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'schema_version'");
  if (tables.rc != SQLITE_OK || versioned.rc != SQLITE_OK)
    return failed(damagedCode(tables.rc) || damagedCode(versioned.rc), tables.text + versioned.text);
  int version = 0;
  if (versioned.text != "0") {
    auto rows = answerOf(db, "SELECT count(*) FROM schema_version");
    auto stored = answerOf(db, "SELECT version FROM schema_version");
    if (rows.rc != SQLITE_OK || stored.rc != SQLITE_OK || rows.text != "1")
      return failed(true, "no single schema version");
    try {
      version = std::stoi(stored.text);
    } catch (const std::exception&) {
      return failed(true, "schema version " + stored.text);
    }
    if (version < 1) return failed(true, "schema version " + stored.text);
    if (version > kSchemaVersion)
      return failed(false, "written by a newer version of the program (schema " + stored.text + ")");
  } else if (tables.text != "0") {
    return failed(true, "holds tables that are not the queue's");
  }
  for (int step = version; step < kSchemaVersion; ++step)
    if (auto migrated = exec(db, kMigrations[static_cast<size_t>(step)]); !migrated)
      return failed(damagedCode(sqlite3_errcode(db)), migrated.error().text);
  if (version < kSchemaVersion) {
    std::string mark = "DELETE FROM schema_version; INSERT INTO schema_version VALUES(" +
                       std::to_string(kSchemaVersion) + ")";
    if (auto marked = exec(db, mark.c_str()); !marked) return failed(false, marked.error().text);
  }
  for (const char* probe : kSchemaProbes)
    if (auto answer = answerOf(db, probe); answer.rc != SQLITE_OK) return failed(true, answer.text);
  if (auto committed = transaction->commit(); !committed) return failed(false, committed.error().text);

  // Write-ahead log with synchronous=NORMAL: a commit has appended its pages to the log with
  // write() before COMMIT returns, so a killed process loses nothing committed (the kernel
  // holds those bytes); the log is synced at each checkpoint, so a power loss can take the
  // last transactions since then, but never leaves a torn database.
  if (auto mode = answerOf(db, "PRAGMA journal_mode=WAL"); mode.rc != SQLITE_OK || mode.text != "wal")
    return failed(damagedCode(mode.rc), mode.rc != SQLITE_OK ? mode.text : "no write-ahead log: " + mode.text);
  // A log grown by one large transaction is cut back after its checkpoint.
  for (const char* pragma : {"PRAGMA synchronous=NORMAL", "PRAGMA journal_size_limit=8388608"})
    if (auto set = answerOf(db, pragma); set.rc != SQLITE_OK) return failed(damagedCode(set.rc), set.text);
  return store;
}

QueueStore::~QueueStore() {
  // The last connection to close folds the log into the database and removes it.
  sqlite3_close_v2(db_);
}

kodo::Result<void> QueueStore::apply(const QueueChanges& changes) {
  std::lock_guard lock(mu_);
  auto transaction = Transaction::begin(db_);
  if (!transaction) return std::unexpected(transaction.error());
  if (auto done = removeRows(db_, "DELETE FROM tasks WHERE id = ?1", changes.removedTasks); !done) return done;
  if (auto done = removeRows(db_, "DELETE FROM jobs WHERE id = ?1", changes.removedJobs); !done) return done;
  if (auto done = writeTasks(db_, changes.tasks); !done) return done;
  if (!changes.jobs.empty()) {
    auto upserts = Upserts::prepare(db_, kUpsertJob);
    if (!upserts) return std::unexpected(upserts.error());
    for (auto& [id, record] : changes.jobs)
      if (auto written = upserts->write(id, record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
          !written)
        return written;
  }
  return transaction->commit();
}

QueueStore::Answer<std::vector<nlohmann::json>> QueueStore::loadTasks() {
  std::lock_guard lock(mu_);
  return loadRows(db_, "SELECT body FROM tasks ORDER BY pos");
}

QueueStore::Answer<std::vector<nlohmann::json>> QueueStore::loadJobs() {
  std::lock_guard lock(mu_);
  return loadRows(db_, "SELECT body FROM jobs ORDER BY pos");
}

kodo::Result<void> QueueStore::savePrefs(const TransferPrefs& prefs) {
  std::lock_guard lock(mu_);
  auto statement = prepare(db_, kUpsertPrefs);
  if (!statement) return std::unexpected(statement.error());
  bindText(statement->get(), 1, kodo::jsonText(prefsJson(prefs)));
  return runOnce(db_, statement->get());
}

kodo::Result<std::optional<TransferPrefs>> QueueStore::loadPrefs() {
  std::lock_guard lock(mu_);
  auto rows = loadRows(db_, "SELECT body FROM prefs WHERE one = 1");
  if (!rows) return std::unexpected(kodo::Error::local(rows.error().text));
  if (rows->empty()) return std::nullopt;
  return prefsFromJson(rows->front());
}

kodo::Result<void> QueueStore::importFiles(const Imported& imported) {
  std::lock_guard lock(mu_);
  // The files are renamed once this returns: the rows must be on disk first, even across a
  // power loss, or the tasks would be in neither place.
  if (auto full = exec(db_, "PRAGMA synchronous=FULL"); !full) return full;
  struct Normal {
    sqlite3* db;
    ~Normal() { sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr); }
  } normalAfter{db_};
  auto transaction = Transaction::begin(db_);
  if (!transaction) return std::unexpected(transaction.error());
  if (auto done = writeTasks(db_, imported.tasks); !done) return done;
  if (imported.prefs) {
    auto statement = prepare(db_, kUpsertPrefs);
    if (!statement) return std::unexpected(statement.error());
    bindText(statement->get(), 1, kodo::jsonText(prefsJson(*imported.prefs)));
    if (auto done = runOnce(db_, statement->get()); !done) return done;
  }
  if (!imported.fileHashes.empty()) {
    auto upserts = Upserts::prepare(db_, "INSERT OR REPLACE INTO imports(name, sha256) VALUES(?1, ?2)");
    if (!upserts) return std::unexpected(upserts.error());
    for (auto& [name, hash] : imported.fileHashes)
      if (auto done = upserts->write(name, hash); !done) return done;
  }
  return transaction->commit();
}

kodo::Result<std::string> QueueStore::importedHash(std::string_view name) {
  std::lock_guard lock(mu_);
  auto statement = prepare(db_, "SELECT sha256 FROM imports WHERE name = ?1");
  if (!statement) return std::unexpected(statement.error());
  bindText(statement->get(), 1, name);
  int rc = sqlite3_step(statement->get());
  if (rc == SQLITE_ROW) return columnText(statement->get(), 0);
  if (rc == SQLITE_DONE) return std::string();
  return std::unexpected(sqlError(db_, "imports"));
}

}  // namespace tarnwick
