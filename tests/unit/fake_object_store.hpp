#pragma once
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "objects/prefix_walk.hpp"

namespace tarnwick::objects {

// An in-memory service with the listing order, paging, batch and fetch semantics of the real
// one, counting the requests it receives. Objects hash to "h:" and their body.
class FakeStore : public ObjectStore {
 public:
  std::map<std::string, std::map<std::string, std::string>> buckets;
  std::map<std::string, std::string> regions;  // bucket -> region; absent: "z0"
  std::set<std::string> archived;              // keys whose move, copy and fetch are refused
  std::set<std::string> fetchedWrong;          // keys whose fetched copy differs
  std::vector<int> pageSizes;                  // items per list page, in turn; empty: 1000
  std::string noBucket;                        // a bucket the service does not know
  int lists = 0;
  int removes = 0;
  int fetches = 0;
  std::vector<size_t> batchSizes;
  int failListAt = -1;   // 1-based number of the list request that fails
  int failBatchAt = -1;  // likewise for batches
  int stats = 0;         // stat batches
  std::vector<std::string> statted;
  // Lost answers: the batch (remove) of this number is carried out, its answer lost, and it is
  // sent again as the client's retry would: the second attempt's answer is returned.
  int resendBatchAt = -1;
  int resendRemoveAt = -1;
  // The same without a second attempt: carried out, then a transport error.
  int loseBatchAt = -1;
  int failRequestAt = -1;  // 1-based number among all requests: a transport error, nothing done
  int refuseRequestAt = -1;  // likewise a 503, nothing done
  int loseRequestAt = -1;    // likewise carried out, then its answer lost (a transport error)
  int requests = 0;
  std::map<std::string, int> expiry;  // "bucket/key" -> deleteAfterDays set on it
  std::function<void(int)> beforeRequest;  // another writer, before the request of this number
  std::set<std::string> unlistedHash;  // keys listed without their hash
  std::set<std::string> fetchNoHash;   // keys whose fetch answers no hash
  std::set<std::string> fetchNotDone;  // keys whose fetch answers without copying
  std::set<std::string> diskFull;      // keys whose copy fails on this machine
  std::function<void()> beforeBatch;   // another writer, just before each batch is carried out
  std::function<void()> betweenAttempts;  // another writer, between the two attempts of a resend

  static std::string hashOf(const std::string& body) { return "h:" + body; }

  // Markers are "@" and the last key listed; "@" alone starts before the first key.
  kodo::Result<KeyPage> listKeys(const std::string& bucket, const std::string& prefix,
                                 const std::string& marker) override {
    if (++lists == failListAt) return std::unexpected(kodo::Error::local("list broke"));
    if (++requests == failRequestAt) return std::unexpected(reset());
    // a walk that keeps finding its own writes would never end
    if (lists > 1000) return std::unexpected(kodo::Error::local("runaway walk"));
    size_t size = pageSizes.empty() ? kPageLimit
                                    : static_cast<size_t>(pageSizes[(lists - 1) % pageSizes.size()]);
    KeyPage page;
    auto& keys = buckets[bucket];
    std::string after = marker.empty() ? "" : marker.substr(1);
    auto it = after.empty() ? keys.lower_bound(prefix) : keys.upper_bound(after);
    for (; it != keys.end() && it->first.starts_with(prefix); ++it) {
      if (page.keys.size() == size) {
        page.marker = "@" + (page.keys.empty() ? after : page.keys.back());
        break;
      }
      page.keys.push_back(it->first);
      page.hashes.push_back(unlistedHash.contains(it->first) ? "" : hashOf(it->second));
      page.sizes.push_back(static_cast<int64_t>(it->second.size()));
    }
    return page;
  }

  kodo::Result<std::vector<OpOutcome>> batch(OpKind kind, const std::string& srcBucket,
                                             const std::string& dstBucket,
                                             const std::vector<KeyOp>& ops) override {
    if (ops.size() > kPageLimit) return std::unexpected(kodo::Error::local("too many ops"));
    batchSizes.push_back(ops.size());
    if (auto refused = arrive()) return std::unexpected(*refused);
    const int number = requests;
    int n = static_cast<int>(batchSizes.size());
    if (n == failBatchAt) return std::unexpected(kodo::Error::local("batch broke"));
    if (beforeBatch) beforeBatch();
    if (n == resendBatchAt) {
      carryOut(kind, srcBucket, dstBucket, ops);
      if (betweenAttempts) betweenAttempts();
    }
    auto out = carryOut(kind, srcBucket, dstBucket, ops);
    if (n == loseBatchAt || number == loseRequestAt) return std::unexpected(reset());
    return out;
  }

  std::vector<OpOutcome> carryOut(OpKind kind, const std::string& srcBucket,
                                  const std::string& dstBucket, const std::vector<KeyOp>& ops) {
    auto& src = buckets[srcBucket];
    auto& dst = buckets[dstBucket];
    std::vector<OpOutcome> out;
    for (const auto& op : ops) {
      auto it = src.find(op.src);
      if (it == src.end()) {
        out.push_back({612, "no such file or directory"});
      } else if (kind == OpKind::Delete) {
        src.erase(it);
        out.push_back({});
      } else if (regionOf(srcBucket) != regionOf(dstBucket)) {
        out.push_back({400, "move across regions is not supported"});
      } else if (archived.contains(op.src)) {
        out.push_back({403, "archive unrestored"});
      } else if (!op.force && dst.contains(op.dst)) {
        out.push_back({614, "file exists"});
      } else {
        std::string body = it->second;
        if (kind == OpKind::Move) {
          src.erase(it);
          // a moved object keeps its lifecycle
          if (auto e = expiry.find(srcBucket + "/" + op.src); e != expiry.end()) {
            int days = e->second;
            expiry.erase(e);
            expiry[dstBucket + "/" + op.dst] = days;
          }
        }
        dst[op.dst] = body;
        out.push_back({});
      }
    }
    return out;
  }

  kodo::Result<void> removeKey(const std::string& bucket, const std::string& key) override {
    ++removes;
    if (++requests == failRequestAt) return std::unexpected(reset());
    bool erased = buckets[bucket].erase(key) > 0;
    if (removes == resendRemoveAt) erased = false;  // the answer of the first attempt was lost
    if (!erased) return std::unexpected(serviceError(612, "no such file or directory"));
    return {};
  }

  kodo::Result<std::vector<KeyStat>> statKeys(const std::string& bucket,
                                              const std::vector<std::string>& keys) override {
    ++stats;
    if (auto refused = arrive()) return std::unexpected(*refused);
    const int number = requests;
    std::vector<KeyStat> out;
    for (const auto& key : keys) {
      statted.push_back(key);
      auto it = buckets[bucket].find(key);
      if (it == buckets[bucket].end())
        out.push_back({612, "no such file or directory", "", 0});
      else
        out.push_back({200, "", hashOf(it->second), static_cast<int64_t>(it->second.size()), archived.contains(key)});
    }
    if (number == loseRequestAt) return std::unexpected(reset());
    return out;
  }

  kodo::Result<std::vector<OpOutcome>> expireKeys(const std::string& bucket, const std::vector<std::string>& keys,
                                                  int days) override {
    if (auto refused = arrive()) return std::unexpected(*refused);
    const int number = requests;
    std::vector<OpOutcome> out;
    for (const auto& key : keys) {
      if (!buckets[bucket].contains(key)) {
        out.push_back({612, "no such file or directory"});
        continue;
      }
      if (days == 0)
        expiry.erase(bucket + "/" + key);
      else
        expiry[bucket + "/" + key] = days;
      out.push_back({});
    }
    if (number == loseRequestAt) return std::unexpected(reset());
    return out;
  }

  // Counts a request and answers the fault set for its number, if any.
  std::optional<kodo::Error> arrive() {
    ++requests;
    if (beforeRequest) beforeRequest(requests);
    if (requests == failRequestAt) return reset();
    if (requests == refuseRequestAt) return serviceError(503, "service unavailable");
    return std::nullopt;
  }

  kodo::Result<bool> sameRegion(const std::string& a, const std::string& b) override {
    return regionOf(a) == regionOf(b);
  }

  kodo::Result<FetchedCopy> copyAcrossRegions(const std::string& srcBucket, const std::string& srcKey,
                                              int64_t /*size*/, const std::string& dstBucket,
                                              const std::string& dstKey) override {
    ++fetches;
    if (++requests == failRequestAt) return std::unexpected(reset());
    if (diskFull.contains(srcKey)) return std::unexpected(kodo::Error::local("No space left on device"));
    if (dstBucket == noBucket) return std::unexpected(serviceError(631, "no such bucket"));
    auto& src = buckets[srcBucket];
    auto it = src.find(srcKey);
    if (it == src.end()) return std::unexpected(serviceError(404, "fetch source: 404 Not Found"));
    if (archived.contains(srcKey)) return std::unexpected(serviceError(478, "fetch source: status 403"));
    std::string body = fetchedWrong.contains(srcKey) ? it->second + "?" : it->second;
    if (!fetchNotDone.contains(srcKey)) buckets[dstBucket][dstKey] = body;
    return FetchedCopy{fetchNoHash.contains(srcKey) ? "" : hashOf(body)};
  }

  static kodo::Error reset() {
    return {kodo::Error::Kind::Transport, "connection reset by peer", std::nullopt};
  }

  static kodo::Error serviceError(int status, std::string text) {
    kodo::ErrorRecord record;
    record.status = status;
    return {kodo::Error::Kind::Service, std::move(text), record};
  }

  std::string regionOf(const std::string& bucket) const {
    auto it = regions.find(bucket);
    return it == regions.end() ? "z0" : it->second;
  }

  void fill(const std::string& bucket, const std::string& prefix, int n) {
    buckets[bucket][prefix] = "";
    for (int i = 0; i < n; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "%05d", i);
      buckets[bucket][prefix + name] = std::to_string(i);
    }
  }
  std::set<std::string> keys(const std::string& bucket) {
    std::set<std::string> out;
    for (auto& [k, v] : buckets[bucket]) out.insert(k);
    return out;
  }
};

}  // namespace tarnwick::objects
