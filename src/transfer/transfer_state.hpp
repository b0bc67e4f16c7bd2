#pragma once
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
// whole like the records. A folder that the record store refuses keeps nothing.
class TransferState {
 public:
  explicit TransferState(const std::string& folder);

  struct Loaded {
    TransferPrefs prefs;
    std::vector<std::shared_ptr<Task>> tasks;
    std::string notice;  // for the user: the queue file could not be read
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
  kodo::Result<void> savePrefs(const TransferPrefs& prefs);

 private:
  std::optional<kodo::RecordStore> store_;
  void writeQueue();

  std::mutex mu_;
  std::vector<std::shared_ptr<Task>> pending_;  // under mu_
  uint64_t pendingSeq_ = 0;                     // under mu_
  uint64_t written_ = 0;                        // under mu_
  bool writing_ = false;                        // under mu_
  std::jthread writer_;
};

}  // namespace tarnwick
