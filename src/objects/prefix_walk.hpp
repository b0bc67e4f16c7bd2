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

// What every walk below keeps true, whatever fails, at any request:
// - Conservation: every object exists with its original content at its source or at its
//   destination. A move or copy never sends an object onto a key that is itself still to be
//   moved or copied out (such keys go in an earlier batch); a move between regions deletes a
//   source only after its copy is verified by equal, known content hashes; a delete removes
//   only keys it listed (or, for a single key, found by a stat first).
// - Honest answers: `count` holds only effects that happened. An answer lost on the way and
//   sent again finds its work done (612 or 614): such work is counted only when a stat proves
//   it (the destination holds the source's listed hash; a listed key is gone after a delete).
//   A walk that ends early says so (`error`, `stage`); nothing after it is reported as done.
// - A destination the key rules refuse, and a folder moved or copied into itself or its own
//   sub-folder, are refused before anything is sent (destinationProblem).

// Page size of listings and the service's limit of operations per batch.
inline constexpr int kPageLimit = 1000;

// One page of a listing without delimiter: keys in the service's order and the
// continuation marker (empty on the last page). A page may be short or even empty while
// more follow; only the marker tells.
struct KeyPage {
  std::vector<std::string> keys;
  std::vector<std::string> hashes;  // content hash of each key, in the same order
  std::vector<int64_t> sizes;       // and its size in bytes
  std::vector<int> types;           // and its storage class (may be left empty)
  std::string marker;
};

enum class OpKind { Move, Copy, Delete };

struct KeyOp {
  std::string src;
  std::string dst;     // unused for Delete
  bool force = true;   // Move and Copy: replace an existing destination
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

// What a stat found: the content hash, or the service's code and text for the key.
struct KeyStat {
  int code = 200;
  std::string error;
  std::string hash;
  int64_t size = 0;
  bool frozen = false;  // archived and not restored: reading, fetching or moving it is refused
  bool ok() const { return code >= 200 && code < 300; }
};

// What the prefix operations need from the account's bucket client.
class ObjectStore {
 public:
  virtual ~ObjectStore() = default;
  virtual kodo::Result<KeyPage> listKeys(const std::string& bucket, const std::string& prefix,
                                         const std::string& marker) = 0;
  // One batch request; Move and Copy carry each operation's force flag. Answers one outcome
  // per operation, in order.
  virtual kodo::Result<std::vector<OpOutcome>> batch(OpKind kind, const std::string& srcBucket,
                                                     const std::string& dstBucket,
                                                     const std::vector<KeyOp>& ops) = 0;
  virtual kodo::Result<void> removeKey(const std::string& bucket, const std::string& key) = 0;
  // Stats of up to kPageLimit keys of one bucket in one request, in order.
  virtual kodo::Result<std::vector<KeyStat>> statKeys(const std::string& bucket,
                                                      const std::vector<std::string>& keys) = 0;
  // deleteAfterDays of up to kPageLimit keys of one bucket in one batch (0 cancels the expiry),
  // one outcome per key, in order.
  virtual kodo::Result<std::vector<OpOutcome>> expireKeys(const std::string& bucket,
                                                          const std::vector<std::string>& keys,
                                                          int days) = 0;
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

// One object the service refused, with its text.
struct Refusal {
  std::string key;
  std::string error;
};

// An object not moved or copied because its destination exists and overwrite was off.
struct Conflict {
  std::string source;
  std::string target;
};

// Refusals kept with their keys; the count goes on beyond.
inline constexpr size_t kMaxFailures = 100;
// Keys refused because they wait for a restore, kept apart and far beyond the other refusals:
// each can be queued to go on after its restore.
inline constexpr size_t kMaxUnrestored = 10000;

// The service's refusal of an archived object that is not restored.
bool isUnrestoredRefusal(const std::string& text);

// Objects the service moved, copied or deleted (count), and the operations it refused
// (failed, with the first refusal's text; conflicts are among them). `error` ends a walk
// early, `stage` names the request that failed; the figures are still valid then (they tell
// what was done before).
struct WalkResult {
  int64_t count = 0;
  std::optional<kodo::Error> error;
  std::string stage;  // "列举" / "移动" / ...: what failed when `error` is set
  int64_t failed = 0;
  std::string firstFailure;
  std::vector<Refusal> failures;    // refusals other than conflicts, the first kMaxFailures
  std::vector<Conflict> conflicts;  // every one
  int64_t notReached = 0;           // pairs or keys not started after `error`
  std::vector<std::string> unrestored;  // refused as not restored, the first kMaxUnrestored

  void refused(const std::string& key, const std::string& text) {
    if (failed == 0) firstFailure = text;
    ++failed;
    if (failures.size() < kMaxFailures) failures.push_back({key, text});
    if (unrestored.size() < kMaxUnrestored && isUnrestoredRefusal(text)) unrestored.push_back(key);
  }
  void conflict(std::string source, std::string target, const std::string& text) {
    if (failed == 0) firstFailure = text;
    ++failed;
    conflicts.push_back({std::move(source), std::move(target)});
  }
  void stop(std::string what, kodo::Error e) {
    stage = std::move(what);
    error = std::move(e);
  }
  // Refusals other than conflicts.
  int64_t refusedCount() const { return failed - static_cast<int64_t>(conflicts.size()); }
  // "列举失败（503）": the stage and the status of a server error, else the error's text
  // (the text alone without a stage).
  std::string stoppedText() const;
};

// Called once for every object handled during a walk across regions.
using WalkProgress = std::function<void()>;

struct Transfer {
  OpKind kind = OpKind::Move;  // Move or Copy
  std::string srcBucket;
  std::string srcPrefix;
  std::string dstBucket;
  std::string dstPrefix;
  bool force = true;  // replace existing destinations; without it they are conflicts
};

// One pair of TransferPairs: a key to its full destination key (folders end in "/" on both).
struct TransferPair {
  std::string source;
  std::string target;
  bool overwrite = false;
};

// Why a move or copy must not be sent at all: a destination key the key rules refuse (the
// source is not checked: keys already in a bucket may be odd), or a folder into itself or its
// own sub-folder in the same bucket. Empty when it may go, also when it stays where it is.
std::string destinationProblem(OpKind kind, std::string_view srcBucket, std::string_view src,
                               std::string_view dstBucket, std::string_view dst);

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
// its trailing "/"), force on. Counts and refusals are summed; the first error that ends a
// walk ends the call, and the pairs after it count as not reached.
WalkResult transferPairs(ObjectStore& store, OpKind kind, const std::string& srcBucket,
                         const std::string& dstBucket,
                         const std::map<std::string, std::string>& pairs,
                         const WalkProgress& progress = {});
// TransferPairs: the same with full destination keys and force only where chosen.
WalkResult transferPairs(ObjectStore& store, OpKind kind, const std::string& srcBucket,
                         const std::string& dstBucket, const std::vector<TransferPair>& pairs,
                         const WalkProgress& progress = {});
// Delete: sum of deletePath over the non-empty keys, ending at the first error that ends a
// walk; a single key that does not exist is neither counted nor refused.
WalkResult deleteKeys(ObjectStore& store, const std::string& bucket,
                      const std::vector<std::string>& keys);

std::vector<std::string> clearNull(std::vector<std::string> list);

}  // namespace tarnwick::objects
