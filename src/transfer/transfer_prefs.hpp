#pragma once
#include <cstdint>
#include <expected>
#include <string>

#include <nlohmann/json.hpp>

namespace tarnwick {

inline constexpr int64_t kMinConcurrency = 1;
inline constexpr int64_t kMaxConcurrency = 10;
inline constexpr int64_t kDefaultConcurrency = 3;

// What the user chose for the transfers; kept beside the queue so that the worker has it
// before any page connects.
struct TransferPrefs {
  int64_t concurrency = kDefaultConcurrency;  // transfers running at the same time
  std::string downloadFolder;                 // empty: the desktop's download folder
  bool continueAtStart = false;               // unfinished tasks come back waiting, not paused
};

nlohmann::json prefsJson(const TransferPrefs& prefs);
// Members that are missing or out of range keep their defaults.
TransferPrefs prefsFromJson(const nlohmann::json& json);

// The user's choice as the page sent it, or why it cannot be kept. A download
// folder must be absolute and one the user can write in; it is made when missing and
// kept normalised (no ".", "..", or trailing slash).
std::expected<TransferPrefs, std::string> checkedPrefs(int64_t concurrency, std::string downloadFolder,
                                                       bool continueAtStart);

}  // namespace tarnwick
