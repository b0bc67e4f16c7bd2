#pragma once
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "kodo/error.hpp"
#include "transfer/queue_changes.hpp"
#include "transfer/transfer_prefs.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace tarnwick {

inline constexpr std::string_view kQueueDbName = "transfer_queue.db";

// The queue's database: one row per task and per job, and the user's choices. The only
// place that speaks SQL. One connection, used by one thread at a time (an internal lock).
class QueueStore {
 public:
  struct Failure {
    // The file is not a database of ours or fails its checks: it may be set aside. Otherwise
    // (cannot be opened or read now, written by a newer version) it must be left as it is.
    bool damaged = false;
    std::string text;
  };
  template <typename T>
  using Answer = std::expected<T, Failure>;
  // Opens or creates `file` (mode 0600; its folder is checked by the caller) and brings its
  // schema to this version's.
  static Answer<std::unique_ptr<QueueStore>> open(const std::filesystem::path& file);
  ~QueueStore();
  QueueStore(const QueueStore&) = delete;
  QueueStore& operator=(const QueueStore&) = delete;

  // All of it in one transaction, or none of it: removals first, then the rows written.
  // A task keeps the place it was first written at; a new one goes after all others.
  kodo::Result<void> apply(const QueueChanges& changes);
  // The kept rows in the order they were first written; a row that is not JSON is an error.
  Answer<std::vector<nlohmann::json>> loadTasks();
  Answer<std::vector<nlohmann::json>> loadJobs();
  kodo::Result<void> savePrefs(const TransferPrefs& prefs);
  // Empty when none were ever saved.
  kodo::Result<std::optional<TransferPrefs>> loadPrefs();

  // The files of earlier versions, taken in: `tasks` added or replaced by id after the kept
  // ones, the choices replaced when given, and each file's content hash noted under its name,
  // all in one transaction.
  struct Imported {
    std::vector<std::shared_ptr<Task>> tasks;
    std::optional<TransferPrefs> prefs;
    std::vector<std::pair<std::string, std::string>> fileHashes;  // file name -> sha-256 hex
  };
  kodo::Result<void> importFiles(const Imported& imported);
  // The hash noted for a file taken in before; empty when none was.
  kodo::Result<std::string> importedHash(std::string_view name);

 private:
  QueueStore() = default;
  std::mutex mu_;  // the connection is used by one thread at a time
  sqlite3* db_ = nullptr;
};

}  // namespace tarnwick
