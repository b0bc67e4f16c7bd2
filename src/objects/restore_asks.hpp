#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "kodo/error.hpp"

namespace tarnwick::objects {

// Restores asked from the file view, remembered so that the details can estimate when one ends
// (the service's stat says only that an object is restoring): one per key the service took the
// request for, so that an object someone else had asked for gets no estimate.
struct RestoreAsk {
  std::string bucket;
  std::string key;
  int64_t askedAt = 0;  // Unix seconds
};

// Asks are kept a day: the longest restore the service documents (deep archive) takes 12 hours.
inline constexpr int64_t kRestoreAskKeptSeconds = 24 * 3600;

// Unix seconds now, as asks are noted and looked up.
int64_t restoreAskNow();

// The asks with `keys` of `bucket` asked at `now`: each key's earlier ask replaced, asks older
// than kept dropped, at most `most` of the latest kept (a restore of a whole folder keeps its last).
std::vector<RestoreAsk> withRestoreAsks(std::vector<RestoreAsk> asks, const std::string& bucket,
                                        const std::vector<std::string>& keys, int64_t now, size_t most = 5000);
// When bucket/key was last asked for, within the kept time; 0 when it was not.
int64_t restoreAskedAt(const std::vector<RestoreAsk>& asks, const std::string& bucket, const std::string& key,
                       int64_t now);

// The asks as a record in `folder` (the program's state folder). A record that cannot be read
// counts as none: an estimate is a convenience, never a reason to refuse.
class RestoreAskStore {
 public:
  explicit RestoreAskStore(std::string folder) : folder_(std::move(folder)) {}
  std::vector<RestoreAsk> load() const;
  kodo::Result<void> note(const std::string& bucket, const std::vector<std::string>& keys, int64_t now) const;

 private:
  std::string folder_;
};

}  // namespace tarnwick::objects
