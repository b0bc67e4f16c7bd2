#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "kodo/error.hpp"

namespace tarnwick::sync {

// A local folder and a bucket folder synced in one direction, as the user saved them.
struct SyncPair {
  std::string id;
  std::string localFolder;  // absolute
  std::string bucket;
  std::string prefix;       // the bucket folder; "" is the whole bucket, else it ends in "/"
  std::string direction;    // "upload" (上传同步) or "download" (下载同步)
  std::vector<std::string> include, exclude;  // gitignore-style patterns
  bool removeExtra = false;  // also remove what is only at the destination
  int64_t lastRun = 0;       // seconds since 1970 when the last run started; 0: never run
  // {"sent","skipped","removed","failed":[{"path","reason"}],...} of the last run that ended
  nlohmann::json lastReport;
  // The run under way (null when none): {"jobId", "skipped":[{"path","reason"}], "removed",
  // "failed":[{"path","reason"}], "unticked"}: what the run itself decided before its job ends.
  nlohmann::json run;
};

// The pair as the page sends it, checked: the folder absolute, a bucket, a known direction,
// patterns that parse. `id` and the run's records are taken as given.
kodo::Result<SyncPair> pairFromJson(const nlohmann::json& json);
nlohmann::json pairJson(const SyncPair& pair);
// Whether two pairs name the same places and rules: folders, bucket, prefix, direction, patterns
// and removal. A plan made for one is valid for the other.
bool planStillFits(const SyncPair& a, const SyncPair& b);

// The saved pairs, one JSON file in the state folder, replaced whole on each change (a crash
// leaves the old list or the new one) and readable by the user alone. Changes are serialised
// within the process (one lock for every store object); each reads the file afresh.
class SyncPairStore {
 public:
  explicit SyncPairStore(std::string folder) : folder_(std::move(folder)) {}
  // The store under the program's state folder.
  static std::string defaultFolder();

  kodo::Result<std::vector<SyncPair>> pairs() const;
  // Whether a list was ever saved here; asks without making the folder.
  bool anySaved() const;
  kodo::Result<std::optional<SyncPair>> find(const std::string& id) const;
  // Adds the pair (a new id when it has none, or the id of a saved pair of the same two
  // folders and direction) or replaces the saved one of its id, keeping its history.
  kodo::Result<SyncPair> save(SyncPair pair);
  // A missing pair is no failure.
  kodo::Result<void> remove(const std::string& id);
  // Changes one saved pair in place; false when there is none of that id.
  kodo::Result<bool> update(const std::string& id, const std::function<void(SyncPair&)>& change);

 private:
  kodo::Result<std::vector<SyncPair>> load() const;  // under the lock
  kodo::Result<void> store(const std::vector<SyncPair>& pairs) const;  // under the lock

  std::string folder_;
};

}  // namespace tarnwick::sync
