#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kodo/record_store.hpp"
#include "transfer/queue_changes.hpp"
#include "transfer/queue_store.hpp"
#include "transfer/task.hpp"
#include "transfer/transfer_prefs.hpp"

namespace tarnwick {

// The files in which earlier versions kept the queue and the choices: taken into the
// database once, then renamed with this suffix.
inline constexpr std::string_view kQueueFileName = "transfer_queue.json";
inline constexpr std::string_view kPrefsFileName = "transfer_settings.json";
inline constexpr std::string_view kImportedSuffix = ".imported";

// The queue and the user's choices, kept in the user's state folder in one database. A folder
// that the record store refuses keeps nothing, and says why.
class TransferState {
 public:
  using QueueChanges = tarnwick::QueueChanges;

  explicit TransferState(const std::string& folder);

  struct Loaded {
    TransferPrefs prefs;
    std::vector<std::shared_ptr<Task>> tasks;  // in the order they were first saved
    std::vector<nlohmann::json> jobs;          // the job records, as saved
    std::string notice;  // for the user: the queue could not be read, or nothing is kept
  };
  // A database that cannot be read is moved aside under a name of its own, and a fresh one
  // started; so is a queue file of an earlier version that cannot be read.
  Loaded load();

  ~TransferState();
  TransferState(const TransferState&) = delete;
  TransferState& operator=(const TransferState&) = delete;

  // Has the changes written, as change number `seq`, by a thread that lives while there is
  // something to write: the caller never waits for the disk, and changes that arrive during a
  // write are merged by id (the newer one wins) into the next transaction. Calls come in the
  // order of their changes, with `seq` growing (the manager makes them under its lock).
  void saveChanges(QueueChanges changes, uint64_t seq);
  // Fails with the reason when nothing can be kept.
  kodo::Result<void> savePrefs(const TransferPrefs& prefs);
  // Waits until the newest change handed to saveChanges is on disk, or the writer gave up on
  // it, or `deadline` passed; true when it is on disk (or nothing was ever to be written).
  bool flush(std::chrono::steady_clock::time_point deadline);
  // Why the folder keeps nothing; empty when it keeps the queue and the choices.
  const std::string& refusal() const { return refusal_; }

 private:
  void openStore();
  void setAside();
  void importEarlierFiles();
  void writeChanges();

  std::optional<kodo::RecordStore> folder_;
  std::unique_ptr<QueueStore> store_;  // set before any writer starts, then only used
  std::string refusal_;
  std::string notice_;  // what opening found, told by load()

  std::mutex mu_;
  ChangeBatch pending_;          // under mu_
  uint64_t pendingSeq_ = 0;      // under mu_
  uint64_t written_ = 0;         // under mu_
  bool writing_ = false;         // under mu_
  std::condition_variable settled_;  // written_ or writing_ changed
  std::jthread writer_;
};

}  // namespace tarnwick
