#pragma once
#include <cstdint>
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
// continuation marker (empty on the last page).
struct KeyPage {
  std::vector<std::string> keys;
  std::string marker;
};

enum class OpKind { Move, Copy, Delete };

struct KeyOp {
  std::string src;
  std::string dst;  // unused for Delete
};

// What the prefix operations need from the account's bucket client.
class ObjectStore {
 public:
  virtual ~ObjectStore() = default;
  virtual kodo::Result<KeyPage> listKeys(const std::string& bucket, const std::string& prefix,
                                         const std::string& marker) = 0;
  // One batch request; Move and Copy are sent with the force flag.
  virtual kodo::Result<void> batch(OpKind kind, const std::string& srcBucket,
                                   const std::string& dstBucket, const std::vector<KeyOp>& ops) = 0;
  virtual kodo::Result<void> removeKey(const std::string& bucket, const std::string& key) = 0;
};

// Count of objects whose operations went out in an accepted batch; valid also
// when `error` is set (it counts what was done before the failure).
struct WalkResult {
  int64_t count = 0;
  std::optional<kodo::Error> error;
};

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

// Every key under t.srcPrefix, page by page, one batch per page.
WalkResult walkPrefix(ObjectStore& store, const Transfer& t);
// The single object named by t.srcPrefix (no trailing "/") to t.dstPrefix.
WalkResult transferObject(ObjectStore& store, const Transfer& t);
// AdvMove / AdvCopy: a folder walk when the source ends with "/", else the single object.
WalkResult transferPath(ObjectStore& store, const Transfer& t);
// DeletePath: a folder walk when the key ends with "/", else one delete request.
WalkResult deletePath(ObjectStore& store, const std::string& bucket, const std::string& key);

// BatchMove / BatchCopy: each source key to its destination path (a folder's
// path without its trailing "/"); errors of single pairs are dropped.
int64_t transferPairs(ObjectStore& store, OpKind kind, const std::string& srcBucket,
                      const std::string& dstBucket, const std::map<std::string, std::string>& pairs);
// Delete: sum of deletePath over the non-empty keys; errors are dropped.
int64_t deleteKeys(ObjectStore& store, const std::string& bucket,
                   const std::vector<std::string>& keys);

std::vector<std::string> clearNull(std::vector<std::string> list);

}  // namespace tarnwick::objects
