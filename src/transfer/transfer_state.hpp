#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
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

  // Writes the list encoded as number `seq`; a list older than the one on disk is dropped,
  // so writers that finish out of order never put an old list back.
  void saveQueue(const std::string& text, uint64_t seq);
  kodo::Result<void> savePrefs(const TransferPrefs& prefs);

 private:
  std::optional<kodo::RecordStore> store_;
  std::mutex writeMu_;
  uint64_t written_ = 0;
};

}  // namespace tarnwick
