#pragma once
#include <cstdint>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace tarnwick {

inline constexpr int64_t kMinConcurrency = 1;
inline constexpr int64_t kMaxConcurrency = 10;
inline constexpr int64_t kDefaultConcurrency = 3;
// Bandwidth limits in KiB/s; 0 is no limit, the most is 1 GiB/s.
inline constexpr int64_t kMaxLimitKiB = 1024 * 1024;
// Days a removed or replaced object stays in its bucket's trash; 0 deletes at once.
inline constexpr int64_t kDefaultTrashKeepDays = 30;
inline constexpr int64_t kMaxTrashKeepDays = 3650;

// What the user chose for the transfers; kept beside the queue so that the worker has it
// before any page connects.
struct TransferPrefs {
  int64_t concurrency = kDefaultConcurrency;  // transfers running at the same time
  std::string downloadFolder;                 // empty: the desktop's download folder
  bool continueAtStart = false;               // unfinished tasks come back waiting, not paused
  int64_t uploadLimitKiB = 0;                 // KiB/s shared by all uploads, 0: no limit
  int64_t downloadLimitKiB = 0;               // KiB/s shared by all downloads, 0: no limit
  int64_t uploadFileType = 0;                 // the storage class of new objects, 0 standard
  int64_t trashKeepDays = kDefaultTrashKeepDays;  // 回收站保留天数, 0: removed outright
};

nlohmann::json prefsJson(const TransferPrefs& prefs);
// Members that are missing or out of range keep their defaults.
TransferPrefs prefsFromJson(const nlohmann::json& json);

// The user's choice as the page sent it, or why it cannot be kept. A download
// folder must be absolute and one the user can write in; it is made when missing and
// kept normalised (no ".", "..", or trailing slash).
std::expected<TransferPrefs, std::string> checkedPrefs(int64_t concurrency, std::string downloadFolder,
                                                       bool continueAtStart);

// The limits as the page sent them, or why they cannot be kept.
std::expected<void, std::string> checkedLimits(int64_t uploadKiB, int64_t downloadKiB);

// The storage class chosen for new uploads, or why it cannot be one.
std::expected<void, std::string> checkedUploadClass(int64_t fileType);

// The days the trash keeps removed objects, or why they cannot be kept.
std::expected<void, std::string> checkedTrashKeepDays(int64_t days);

// Sets the process's upload and download limits to the ones in `prefs`; they apply at once,
// also to transfers under way.
void applyBandwidthLimits(const TransferPrefs& prefs);

}  // namespace tarnwick
