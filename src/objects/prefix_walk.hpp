#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kodo/error.hpp"

namespace tarnwick::objects {

// Page size of listings and the service's limit of operations per batch.
inline constexpr int kPageLimit = 1000;

// One page of a listing without delimiter: keys in the service's order and the
// continuation marker (empty on the last page). A page may be short or even empty while
// more follow; only the marker tells.
struct KeyPage {
  std::vector<std::string> keys;
  std::vector<std::string> hashes;  // content hash of each key, in the same order
  std::vector<int64_t> sizes;       // and its size in bytes
  std::string marker;
};

enum class OpKind { Move, Copy, Delete };

struct KeyOp {
  std::string src;
  std::string dst;  // unused for Delete
};

// What the service answered for one operation of a batch.
struct OpOutcome {
  int code = 200;
  std::string error;  // the service's text when the operation failed
  bool ok() const { return code >= 200 && code < 300; }
};

// A copy made in another region.
struct FetchedCopy {
  std::string hash;
};

// What the prefix operations need from the account's bucket client.
class ObjectStore {
 public:
  virtual ~ObjectStore() = default;
  virtual kodo::Result<KeyPage> listKeys(const std::string& bucket, const std::string& prefix,
                                         const std::string& marker) = 0;
  // One batch request; Move and Copy are sent with the force flag. Answers one outcome per
  // operation, in order.
  virtual kodo::Result<std::vector<OpOutcome>> batch(OpKind kind, const std::string& srcBucket,
                                                     const std::string& dstBucket,
                                                     const std::vector<KeyOp>& ops) = 0;
  virtual kodo::Result<void> removeKey(const std::string& bucket, const std::string& key) = 0;
  // Whether batch moves and copies can go from one bucket to the other (the service moves
  // and copies only within one region).
  virtual kodo::Result<bool> sameRegion(const std::string& srcBucket,
                                        const std::string& dstBucket) = 0;
  // Copies one object of `size` bytes into a bucket of another region. A refusal of this
  // object is a Service error; any other error ends the walk.
  virtual kodo::Result<FetchedCopy> copyAcrossRegions(const std::string& srcBucket,
                                                      const std::string& srcKey, int64_t size,
                                                      const std::string& dstBucket,
                                                      const std::string& dstKey) = 0;
};

// Objects the service moved, copied or deleted (count), and the operations it refused
// (failed, with the first refusal's text). `error` ends a walk early; the figures are still
// valid then (they tell what was done before).
struct WalkResult {
  int64_t count = 0;
  std::optional<kodo::Error> error;
  int64_t failed = 0;
  std::string firstFailure;

  void refused(int64_t n, const std::string& text) {
    if (failed == 0) firstFailure = text;
    failed += n;
  }
};

// Called once for every object handled during a walk across regions.
using WalkProgress = std::function<void()>;

struct Transfer {
  OpKind kind = OpKind::Move;  // Move or Copy
  std::string srcBucket;
  std::string srcPrefix;
  std::string dstBucket;
  std::string dstPrefix;
};

// `key` with its leading `srcPrefix` replaced by `dstPrefix`.
std::string destinationKey(std::string_view key, std::string_view srcPrefix,
                           std::string_view dstPrefix);

// Moving an object onto itself can only fail or destroy it, so such operations are never sent.
bool sameObject(std::string_view srcBucket, std::string_view srcKey, std::string_view dstBucket,
                std::string_view dstKey);

// True when keys written by the walk could be listed again by the same walk
// (same bucket, one prefix inside the other): such walks list every source key
// before the first batch so that each key is handled once.
bool writesIntoSource(const Transfer& t);

// Every key under t.srcPrefix, page by page, one batch per page; between regions, one fetch
// per key (and for a move one delete batch per page of verified copies).
WalkResult walkPrefix(ObjectStore& store, const Transfer& t, const WalkProgress& progress = {});
// The single object named by t.srcPrefix (no trailing "/") to t.dstPrefix.
WalkResult transferObject(ObjectStore& store, const Transfer& t);
// AdvMove / AdvCopy: a folder walk when the source ends with "/", else the single object.
WalkResult transferPath(ObjectStore& store, const Transfer& t, const WalkProgress& progress = {});
// DeletePath: a folder walk when the key ends with "/", else one delete request.
WalkResult deletePath(ObjectStore& store, const std::string& bucket, const std::string& key);

// BatchMove / BatchCopy: each source key to its destination path (a folder's path without
// its trailing "/"). Counts and refusals are summed; errors of single pairs are dropped.
WalkResult transferPairs(ObjectStore& store, OpKind kind, const std::string& srcBucket,
                         const std::string& dstBucket,
                         const std::map<std::string, std::string>& pairs,
                         const WalkProgress& progress = {});
// Delete: sum of deletePath over the non-empty keys; errors of single keys are dropped, a
// single delete the service refused (other than for a missing key) counts as refused.
WalkResult deleteKeys(ObjectStore& store, const std::string& bucket,
                      const std::vector<std::string>& keys);

std::vector<std::string> clearNull(std::vector<std::string> list);

}  // namespace tarnwick::objects
