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

#include "kodo/record_store.hpp"
#include "transfer/task.hpp"
#include "transfer/transfer_prefs.hpp"

namespace tarnwick {

inline constexpr std::string_view kQueueFileName = "transfer_queue.json";
inline constexpr std::string_view kPrefsFileName = "transfer_settings.json";

// The queue and the user's choices, kept in the user's state folder and each replaced
// whole like the records. A folder that the record store refuses keeps nothing, and says why.
class TransferState {
 public:
  explicit TransferState(const std::string& folder);

  struct Loaded {
    TransferPrefs prefs;
    std::vector<std::shared_ptr<Task>> tasks;
    std::string notice;  // for the user: the queue file could not be read, or nothing is kept
  };
  // A queue file that cannot be read is moved aside under a name of its own.
  Loaded load();

  ~TransferState();
  TransferState(const TransferState&) = delete;
  TransferState& operator=(const TransferState&) = delete;

  // Has the list written as it is now, as change number `seq`, by a thread that lives while
  // there is something to write: the caller never waits for the disk, changes that arrive
  // during a write go out together in the next one, and an older list never replaces a newer.
  void saveQueue(std::vector<std::shared_ptr<Task>> tasks, uint64_t seq);
  // Fails with the reason when nothing can be kept.
  kodo::Result<void> savePrefs(const TransferPrefs& prefs);
  // Waits until the newest list handed to saveQueue is on disk, or the writer gave up on it,
  // or `deadline` passed; true when it is on disk (or nothing was ever to be written).
  bool flush(std::chrono::steady_clock::time_point deadline);
  // Why the folder keeps nothing; empty when it keeps the queue and the choices.
  const std::string& refusal() const { return refusal_; }

 private:
  std::optional<kodo::RecordStore> store_;
  std::string refusal_;
  void writeQueue();

  std::mutex mu_;
  std::vector<std::shared_ptr<Task>> pending_;  // under mu_
  uint64_t pendingSeq_ = 0;                     // under mu_
  uint64_t written_ = 0;                        // under mu_
  bool writing_ = false;                        // under mu_
  std::condition_variable settled_;             // written_ or writing_ changed
  std::jthread writer_;
};

}  // namespace tarnwick
