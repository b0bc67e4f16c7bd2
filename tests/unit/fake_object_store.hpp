#pragma once
#include <cstdio>
#include <map>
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

  static std::string hashOf(const std::string& body) { return "h:" + body; }

  // Markers are "@" and the last key listed; "@" alone starts before the first key.
  kodo::Result<KeyPage> listKeys(const std::string& bucket, const std::string& prefix,
                                 const std::string& marker) override {
    if (++lists == failListAt) return std::unexpected(kodo::Error::local("list broke"));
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
      page.hashes.push_back(hashOf(it->second));
      page.sizes.push_back(static_cast<int64_t>(it->second.size()));
    }
    return page;
  }

  kodo::Result<std::vector<OpOutcome>> batch(OpKind kind, const std::string& srcBucket,
                                             const std::string& dstBucket,
                                             const std::vector<KeyOp>& ops) override {
    if (ops.size() > kPageLimit) return std::unexpected(kodo::Error::local("too many ops"));
    batchSizes.push_back(ops.size());
    if (static_cast<int>(batchSizes.size()) == failBatchAt)
      return std::unexpected(kodo::Error::local("batch broke"));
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
      } else {
        std::string body = it->second;
        if (kind == OpKind::Move) src.erase(it);
        dst[op.dst] = body;
        out.push_back({});
      }
    }
    return out;
  }

  kodo::Result<void> removeKey(const std::string& bucket, const std::string& key) override {
    ++removes;
    if (!buckets[bucket].erase(key)) return std::unexpected(serviceError(612, "no such file or directory"));
    return {};
  }

  kodo::Result<bool> sameRegion(const std::string& a, const std::string& b) override {
    return regionOf(a) == regionOf(b);
  }

  kodo::Result<FetchedCopy> copyAcrossRegions(const std::string& srcBucket, const std::string& srcKey,
                                              int64_t /*size*/, const std::string& dstBucket,
                                              const std::string& dstKey) override {
    ++fetches;
    if (dstBucket == noBucket) return std::unexpected(serviceError(631, "no such bucket"));
    auto& src = buckets[srcBucket];
    auto it = src.find(srcKey);
    if (it == src.end()) return std::unexpected(serviceError(404, "fetch source: 404 Not Found"));
    if (archived.contains(srcKey)) return std::unexpected(serviceError(478, "fetch source: status 403"));
    std::string body = fetchedWrong.contains(srcKey) ? it->second + "?" : it->second;
    buckets[dstBucket][dstKey] = body;
    return FetchedCopy{hashOf(body)};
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
