#pragma once
#include <stop_token>
#include <string>

#include "kodo/bucket_client.hpp"
#include "sync/local_hashes.hpp"
#include "sync/sync_plan.hpp"

namespace tarnwick::sync {

// Where a pair's two sides are.
struct PairSides {
  std::string localFolder;  // absolute
  std::string bucket;
  std::string prefix;       // the bucket folder, with or without its final "/"
};

// Reads both sides of a pair and plans its run: walks the local folder (leaving excluded
// folders out), lists the bucket folder once, takes the local hashes the plan needs from the
// index at `indexFile` (hashing through `hasher` what it does not know), then plans.
kodo::Result<SyncPlan> readAndPlan(const kodo::BucketClient& client, const PairSides& sides,
                                   const PairRules& rules, const std::string& indexFile,
                                   const FileHasher& hasher = serviceEtagHasher(), std::stop_token stop = {});

}  // namespace tarnwick::sync
