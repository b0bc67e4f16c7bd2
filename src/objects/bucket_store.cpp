/*
 * Lists, changes, inspects and copies bucket objects through one service client. The batch methods
 * write one operation per item in input order and match the answers by position, so an answer of
 * another length fails the whole call. Failure has two levels there: the Result's error means the
 * request as a whole failed, while a refused item carries its own code in the list. Copies between
 * regions start from a signed link, whose base is remembered per bucket, and the object's size
 * decides who carries the bytes.
 */
#include "objects/bucket_store.hpp"

#include <algorithm>
#include <chrono>

#include "kodo/auth.hpp"
#include "kodo/object_ops.hpp"
#include "objects/client_copy.hpp"
#include "objects/trash_key.hpp"

namespace tarnwick::objects {
namespace {

// How long the link that the service fetches a source through stays valid.
constexpr int64_t kFetchLinkSeconds = 15 * 60;

constexpr const char* kNoDomain = "源空间没有可用的域名，无法跨区域复制";

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Sorted so that two answers naming the same hosts in a different order compare equal.
std::vector<std::string> sortedHosts(const kodo::Endpoints& e) {
  auto hosts = e.ordered();
  std::ranges::sort(hosts);
  return hosts;
}

}  // namespace

// The four lists run in parallel: index i describes one object in each of them, so an entry must
// be added to all or none. Hidden keys are dropped after the service has filled the page, so a
// page may hold fewer than kPageLimit keys, or none, and its length says nothing about whether the
// listing is done.
kodo::Result<KeyPage> BucketStore::listKeys(const std::string& bucket, const std::string& prefix,
                                            const std::string& marker) {
  auto listed = client_.ListKeys(bucket, prefix, "", marker, kPageLimit);
  if (!listed) return std::unexpected(listed.error());
  KeyPage page;
  page.keys.reserve(listed->Items.size());
  page.hashes.reserve(listed->Items.size());
  page.sizes.reserve(listed->Items.size());
  for (auto& item : listed->Items) {
    // Must run before the moves below, which empty item.Key.
    if (hiddenFromListing(prefix, item.Key)) continue;
    page.keys.push_back(std::move(item.Key));
    page.hashes.push_back(std::move(item.Hash));
    page.sizes.push_back(item.Fsize);
    page.types.push_back(item.Type);
  }
  // The service's marker is passed on unchanged, so hidden keys at the end of a page do not shift
  // where the next one starts.
  page.marker = std::move(listed->Marker);
  return page;
}

// One kind applies to the whole call. Delete reads only `src` of each item; `dst`, `force` and the
// target bucket play no part in it.
kodo::Result<std::vector<OpOutcome>> BucketStore::batch(OpKind kind, const std::string& srcBucket,
                                                        const std::string& dstBucket,
                                                        const std::vector<KeyOp>& ops) {
  std::vector<std::string> operations;
  operations.reserve(ops.size());
  for (const auto& op : ops) {
    switch (kind) {
      case OpKind::Move:
        operations.push_back(kodo::MoveOp(srcBucket, op.src, dstBucket, op.dst, op.force));
        break;
      case OpKind::Copy:
        operations.push_back(kodo::CopyOp(srcBucket, op.src, dstBucket, op.dst, op.force));
        break;
      case OpKind::Delete:
        operations.push_back(kodo::DeleteOp(srcBucket, op.src));
        break;
    }
  }
  auto sent = client_.RunBatch(operations);
  if (!sent) return std::unexpected(sent.error());
  // Without one result per operation nothing tells which of them were carried out.
  if (sent->size() != ops.size())
    return std::unexpected(kodo::Error::local("batch answered " + std::to_string(sent->size()) +
                                              " results for " + std::to_string(ops.size()) +
                                              " operations"));
  // Entry i answers ops[i]. A refused operation does not fail the call, so callers have to look at
  // each code.
  std::vector<OpOutcome> outcomes;
  outcomes.reserve(sent->size());
  for (auto& r : *sent) outcomes.push_back({r.Code, std::move(r.Error)});
  return outcomes;
}

// Works like batch, with the same `days` written into each operation and entry i answering
// keys[i].
kodo::Result<std::vector<OpOutcome>> BucketStore::expireKeys(const std::string& bucket,
                                                             const std::vector<std::string>& keys,
                                                             int days) {
  std::vector<std::string> operations;
  operations.reserve(keys.size());
  for (const auto& key : keys) operations.push_back(kodo::DeleteAfterDaysOp(bucket, key, days));
  auto sent = client_.RunBatch(operations);
  if (!sent) return std::unexpected(sent.error());
  if (sent->size() != keys.size())
    return std::unexpected(kodo::Error::local("batch answered " + std::to_string(sent->size()) +
                                              " results for " + std::to_string(keys.size()) +
                                              " operations"));
  std::vector<OpOutcome> outcomes;
  outcomes.reserve(sent->size());
  for (auto& r : *sent) outcomes.push_back({r.Code, std::move(r.Error)});
  return outcomes;
}

// A single request rather than a batch of one, so a refusal arrives as the Result's error and not
// as a code in a list.
kodo::Result<void> BucketStore::removeKey(const std::string& bucket, const std::string& key) {
  return client_.RemoveKey(bucket, key);
}

kodo::Result<std::vector<KeyStat>> BucketStore::statKeys(const std::string& bucket,
                                                         const std::vector<std::string>& keys) {
  std::vector<std::string> operations;
  operations.reserve(keys.size());
  for (const auto& key : keys) operations.push_back(kodo::StatOp(bucket, key));
  auto sent = client_.RunBatch(operations);
  if (!sent) return std::unexpected(sent.error());
  if (sent->size() != keys.size())
    return std::unexpected(kodo::Error::local("stat answered " + std::to_string(sent->size()) +
                                              " results for " + std::to_string(keys.size()) +
                                              " keys"));
  std::vector<KeyStat> out;
  out.reserve(sent->size());
  for (auto& r : *sent) {
    // A key that could not be read keeps its place with its code and error, an empty hash and size
    // 0, so a size of 0 means an empty object only when ok() holds.
    KeyStat s{r.Code, std::move(r.Error), {}, 0};
    if (s.ok()) {
      auto info = kodo::readFileInfo(r.Data);
      s.hash = std::move(info.Hash);
      s.size = info.Fsize;
      s.frozen = info.frozen();
    }
    out.push_back(std::move(s));
  }
  return out;
}

kodo::Result<bool> BucketStore::sameRegion(const std::string& srcBucket,
                                           const std::string& dstBucket) {
  // Buckets whose region answers name the same rs hosts are served by one region.
  auto src = client_.RegionEndpoints(srcBucket, kodo::Service::Rs);
  if (!src) return std::unexpected(src.error());
  auto dst = client_.RegionEndpoints(dstBucket, kodo::Service::Rs);
  if (!dst) return std::unexpected(dst.error());
  // The whole host lists must match; one extra host on either side makes the regions count as
  // different.
  return sortedHosts(*src) == sortedHosts(*dst);
}

kodo::Result<std::string> BucketStore::linkBase(const std::string& bucket) {
  // A remembered base is used for the life of this object without asking again. Failures are not
  // stored, so the next call asks the service anew.
  if (auto it = linkBases_.find(bucket); it != linkBases_.end()) return it->second;
  auto domains = client_.FetchBucketDomains(bucket);
  if (!domains) {
    // every object of the bucket would fail alike, so this ends the walk
    auto e = domains.error();
    // A cancelled request keeps its kind, so it can still be told apart from a real failure.
    if (!e.isCanceled()) e.kind = kodo::Error::Kind::Local;
    return std::unexpected(std::move(e));
  }
  if (domains->empty() || domains->front().Domain.empty())
    return std::unexpected(kodo::Error::local(kNoDomain));
  // The first domain is taken, and the same string is stored and returned.
  return linkBases_[bucket] = "http://" + domains->front().Domain;
}

// Relies on the caller's `size` to choose the way and does not ask the service for it. Either way
// the result carries the hash reported for the new copy.
kodo::Result<FetchedCopy> BucketStore::copyAcrossRegions(const std::string& srcBucket,
                                                         const std::string& srcKey, int64_t size,
                                                         const std::string& dstBucket,
                                                         const std::string& dstKey) {
  auto base = linkBase(srcBucket);
  if (!base) return std::unexpected(base.error());
  // A signed link reaches the object in a private bucket as well as in a public one, and
  // escapes every key that a plain link could not carry.
  auto link = kodo::MakePrivateLink(client_.credentials(), *base, srcKey, {},
                                    unixNow() + kFetchLinkSeconds);
  // The limit itself still goes to the service: with a limit of 100, size 100 is fetched by the
  // service and 101 goes through copyThroughClient. Both ways read from the same link, so its 900
  // seconds apply to each.
  if (size > fetchLimit) {
    auto hash = copyThroughClient(client_.credentials(), link, dstBucket, dstKey);
    if (!hash) return std::unexpected(hash.error());
    return FetchedCopy{std::move(*hash)};
  }
  auto fetched = client_.FetchObject(link, dstBucket, dstKey);
  if (!fetched) return std::unexpected(fetched.error());
  return FetchedCopy{std::move(fetched->Hash)};
}

}  // namespace tarnwick::objects
