#include "objects/prefix_walk.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <span>

#include "objects/key_rules.hpp"
#include "kodo/service_codes.hpp"

namespace tarnwick::objects {
namespace {

using kodo::kNoSuchKey;
using kodo::kKeyExists;
// Empty pages in a row that leave the marker where it was: the listing is stuck.
constexpr int kMaxStalledPages = 100;

constexpr const char* kCopyDiffers = "跨区域复制后的内容与源文件不一致";
constexpr const char* kCopyUnverified = "跨区域复制后无法确认内容与源文件一致，源文件已保留";
constexpr const char* kListingStuck = "列举没有进展，已停止";
constexpr const char* kFileExists = "file exists";

// What failed when a walk ends early, as the answer names it.
constexpr const char* kListing = "列举";
constexpr const char* kStat = "查询";
constexpr const char* kRegion = "查询区域";
constexpr const char* kFetch = "跨区域复制";
constexpr const char* kRemove = "删除";

const char* batchStage(OpKind kind) {
  switch (kind) {
    case OpKind::Move:
      return "移动";
    case OpKind::Copy:
      return "复制";
    case OpKind::Delete:
      return kRemove;
  }
  return "";
}

bool isFolder(std::string_view key) { return key.ends_with('/'); }

bool isService(const kodo::Error& e, int status) {
  return e.kind == kodo::Error::Kind::Service && e.status() == status;
}

// One listed object: what a walk knows of it before it sends anything.
struct Listed {
  std::string key;
  std::string hash;
  int64_t size = 0;
};

std::vector<Listed> itemsOf(KeyPage& page) {
  std::vector<Listed> out;
  out.reserve(page.keys.size());
  for (size_t i = 0; i < page.keys.size(); ++i)
    out.push_back({std::move(page.keys[i]), i < page.hashes.size() ? page.hashes[i] : std::string(),
                   i < page.sizes.size() ? page.sizes[i] : int64_t{0}});
  return out;
}

WalkResult stoppedBy(const char* stage, kodo::Error e) {
  WalkResult r;
  r.stop(stage, std::move(e));
  return r;
}

kodo::Result<KeyStat> statOne(ObjectStore& store, const std::string& bucket, const std::string& key) {
  auto stats = store.statKeys(bucket, {key});
  if (!stats) return std::unexpected(stats.error());
  if (stats->size() != 1) return std::unexpected(kodo::Error::local("stat answered no result"));
  return std::move(stats->front());
}

// Sends the items' operations as one batch; an empty batch is not sent. Work that an answer
// lost on the way already did comes back 612 or 614 when the batch is sent again: it counts
// only when the listing and a stat prove it.
void sendBatch(ObjectStore& store, const Transfer& t, std::span<const Listed> items, WalkResult& r) {
  std::vector<KeyOp> ops;
  std::vector<const Listed*> listed;
  for (const auto& item : items) {
    if (t.kind == OpKind::Delete) {
      ops.push_back({item.key, {}, false});
    } else {
      std::string dst = destinationKey(item.key, t.srcPrefix, t.dstPrefix);
      if (sameObject(t.srcBucket, item.key, t.dstBucket, dst)) continue;
      ops.push_back({item.key, std::move(dst), t.force});
    }
    listed.push_back(&item);
  }
  if (ops.empty()) return;
  auto sent = store.batch(t.kind, t.srcBucket, t.dstBucket, ops);
  if (!sent) return r.stop(batchStage(t.kind), sent.error());
  const auto& outcomes = *sent;
  std::vector<size_t> unsure;  // maybe done by an earlier attempt of this batch
  for (size_t i = 0; i < ops.size(); ++i) {
    const auto& o = outcomes[i];
    if (o.ok() || (t.kind == OpKind::Delete && o.code == kNoSuchKey))
      ++r.count;  // a listed key that is gone is deleted
    else if ((t.kind == OpKind::Move && o.code == kNoSuchKey) ||
             (t.kind == OpKind::Copy && o.code == kKeyExists && !ops[i].force))
      unsure.push_back(i);
    else if (o.code == kKeyExists && !ops[i].force)
      r.conflict(ops[i].src, ops[i].dst, o.error);
    else
      r.refused(ops[i].src, o.error);
  }
  if (unsure.empty()) return;
  std::vector<std::string> targets;
  for (auto i : unsure) targets.push_back(ops[i].dst);
  auto stats = store.statKeys(t.dstBucket, targets);
  if (stats && stats->size() != targets.size())
    stats = std::unexpected(kodo::Error::local("stat answered a wrong number of results"));
  if (!stats) return r.stop(kStat, stats.error());
  for (size_t k = 0; k < unsure.size(); ++k) {
    auto i = unsure[k];
    const auto& found = (*stats)[k];
    const auto& o = outcomes[i];
    if (found.ok() && !listed[i]->hash.empty() && found.hash == listed[i]->hash)
      ++r.count;
    else if (o.code == kKeyExists)
      r.conflict(ops[i].src, ops[i].dst, o.error);
    else
      r.refused(ops[i].src, o.error);
  }
}

// A refusal of one object ends only that object; no answer at all, or a refusal of the
// account or of a bucket (which every other object would meet too), ends the walk.
bool refusedOnlyThisObject(const kodo::Error& e) {
  constexpr int kBadToken = 401, kNoSuchBucket = 631;
  return e.kind == kodo::Error::Kind::Service && e.status() != kBadToken &&
         e.status() != kNoSuchBucket;
}

// `known`, or the hash a stat finds (empty when the key is not there).
kodo::Result<std::string> hashOf(ObjectStore& store, const std::string& known,
                                 const std::string& bucket, const std::string& key) {
  if (!known.empty()) return known;
  auto found = statOne(store, bucket, key);
  if (!found) return std::unexpected(found.error());
  return found->ok() ? found->hash : std::string();
}

// The fetch of a frozen archive is refused with the source's bare status; a stat tells it apart,
// so that the refusal is the one a restore lifts. The fetch's text when the stat cannot tell.
std::string fetchRefusal(ObjectStore& store, const std::string& bucket, const std::string& key, std::string text) {
  auto found = statOne(store, bucket, key);
  if (found && found->ok() && found->frozen) return "archive unrestored";
  return text;
}

// The service's batch cannot move or copy between regions: each object is fetched into the
// destination, and a move deletes its source right after the copy is verified: both content
// hashes known and equal.
void sendAcrossRegions(ObjectStore& store, const Transfer& t, std::span<const Listed> items,
                       WalkResult& r, const WalkProgress& progress) {
  for (const auto& item : items) {
    if (r.error) return;
    std::string dst = destinationKey(item.key, t.srcPrefix, t.dstPrefix);
    std::string landed;  // the destination's hash when an earlier run's fetch is already there
    if (!t.force) {
      // the fetch replaces what is there, so a taken destination is a conflict beforehand,
      // unless it holds the source's bytes: a run cut after its fetch is then done but for
      // its last step
      auto there = statOne(store, t.dstBucket, dst);
      if (!there) return r.stop(kStat, there.error());
      if (there->ok()) {
        auto srcHash = hashOf(store, item.hash, t.srcBucket, item.key);
        if (!srcHash) return r.stop(kStat, srcHash.error());
        if (srcHash->empty() || *srcHash != there->hash) {
          r.conflict(item.key, dst, kFileExists);
          if (progress) progress();
          continue;
        }
        landed = there->hash;
      }
    }
    if (landed.empty()) {
      auto copy = store.copyAcrossRegions(t.srcBucket, item.key, item.size, t.dstBucket, dst);
      if (progress) progress();
      if (!copy) {
        if (!refusedOnlyThisObject(copy.error())) return r.stop(kFetch, copy.error());
        r.refused(item.key, fetchRefusal(store, t.srcBucket, item.key, copy.error().text));
        continue;
      }
      landed = copy->hash;
    } else if (progress) {
      progress();
    }
    auto srcHash = hashOf(store, item.hash, t.srcBucket, item.key);
    if (!srcHash) return r.stop(kStat, srcHash.error());
    auto dstHash = hashOf(store, landed, t.dstBucket, dst);
    if (!dstHash) return r.stop(kStat, dstHash.error());
    if (srcHash->empty() || dstHash->empty()) {
      r.refused(item.key, kCopyUnverified);
      continue;
    }
    if (*srcHash != *dstHash) {
      r.refused(item.key, kCopyDiffers);
      continue;
    }
    if (t.kind == OpKind::Copy) {
      ++r.count;
      continue;
    }
    auto removed = store.removeKey(t.srcBucket, item.key);
    // a source gone meanwhile (or by an attempt whose answer was lost) is moved all the same:
    // its verified copy exists
    if (removed || isService(removed.error(), kNoSuchKey))
      ++r.count;
    else if (refusedOnlyThisObject(removed.error()))
      r.refused(item.key, removed.error().text);
    else
      return r.stop(kRemove, removed.error());
  }
}

// Whether a move or copy crosses regions (then the service's batch refuses it).
kodo::Result<bool> acrossRegions(ObjectStore& store, const Transfer& t) {
  if (t.kind == OpKind::Delete || t.srcBucket == t.dstBucket) return false;
  auto same = store.sameRegion(t.srcBucket, t.dstBucket);
  if (!same) return std::unexpected(same.error());
  return !*same;
}

// Lists page after page for as long as the marker is not empty: a page may be short or even
// empty while more follow. `onPage` answers false to stop.
template <typename OnPage>
std::optional<kodo::Error> eachPage(ObjectStore& store, const std::string& bucket,
                                    const std::string& prefix, OnPage&& onPage) {
  std::string marker;
  int stalled = 0;
  while (true) {
    auto page = store.listKeys(bucket, prefix, marker);
    if (!page) return page.error();
    bool empty = page->keys.empty();
    if (!empty && !onPage(*page)) return std::nullopt;
    if (page->marker.empty()) return std::nullopt;
    stalled = empty && page->marker == marker ? stalled + 1 : 0;
    if (stalled == kMaxStalledPages) return kodo::Error::local(kListingStuck);
    marker = std::move(page->marker);
  }
}

WalkResult walkInterleaved(ObjectStore& store, const Transfer& t, bool crossRegion,
                           const WalkProgress& progress) {
  WalkResult r;
  auto listError = eachPage(store, t.srcBucket, t.srcPrefix, [&](KeyPage& page) {
    auto items = itemsOf(page);
    if (crossRegion)
      sendAcrossRegions(store, t, items, r, progress);
    else
      sendBatch(store, t, items, r);
    return !r.error;
  });
  if (listError) r.stop(kListing, std::move(*listError));
  return r;
}

// Rounds of operations such that every key is moved or copied out in an earlier round than
// anything moved or copied onto it: the service promises no order within one batch. Within
// one walk a destination is the source of at most one operation, and following destinations
// changes the key's length in one direction only, so the chains end.
std::vector<std::vector<Listed>> inRounds(const Transfer& t, std::vector<Listed> items) {
  std::map<std::string, size_t> bySource;
  for (size_t i = 0; i < items.size(); ++i) bySource.emplace(items[i].key, i);
  std::vector<int> round(items.size(), -1);
  int rounds = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    std::vector<size_t> chain;  // i, then the operation that must go before it, and so on
    int first = 0;              // the round of the chain's last operation
    for (size_t at = i; chain.size() <= items.size();) {
      if (round[at] >= 0) {
        first = round[at] + 1;
        break;
      }
      chain.push_back(at);
      auto next = bySource.find(destinationKey(items[at].key, t.srcPrefix, t.dstPrefix));
      if (next == bySource.end() || next->second == at) break;
      at = next->second;
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) round[*it] = first++;
    rounds = std::max(rounds, first);
  }
  std::vector<std::vector<Listed>> out(static_cast<size_t>(rounds));
  for (size_t i = 0; i < items.size(); ++i) out[round[i]].push_back(std::move(items[i]));
  std::erase_if(out, [](const auto& r) { return r.empty(); });
  return out;
}

WalkResult walkListedFirst(ObjectStore& store, const Transfer& t) {
  std::vector<Listed> items;
  auto listError = eachPage(store, t.srcBucket, t.srcPrefix, [&](KeyPage& page) {
    auto more = itemsOf(page);
    items.insert(items.end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
    return true;
  });
  if (listError) return stoppedBy(kListing, std::move(*listError));
  WalkResult r;
  for (const auto& round : inRounds(t, std::move(items))) {
    std::span<const Listed> rest(round);
    while (!rest.empty() && !r.error) {
      auto n = std::min<size_t>(rest.size(), kPageLimit);
      sendBatch(store, t, rest.first(n), r);
      rest = rest.subspan(n);
    }
    if (r.error) break;
  }
  return r;
}

// One key: a stat before the delete proves that it existed, so that a delete whose answer was
// lost and that is sent again (612) counts. Answers false when the key was not there.
bool deleteFile(ObjectStore& store, const std::string& bucket, const std::string& key,
                WalkResult& r) {
  auto found = statOne(store, bucket, key);
  if (!found) {
    r.stop(kStat, found.error());
    return true;
  }
  if (found->code == kNoSuchKey) {
    r.refused(key, found->error);
    return false;
  }
  auto removed = store.removeKey(bucket, key);
  if (removed || isService(removed.error(), kNoSuchKey))
    ++r.count;
  else if (refusedOnlyThisObject(removed.error()))
    r.refused(key, removed.error().text);
  else
    r.stop(kRemove, removed.error());
  return true;
}

void addUp(WalkResult& total, WalkResult part) {
  total.count += part.count;
  if (total.failed == 0) total.firstFailure = part.firstFailure;
  total.failed += part.failed;
  for (auto& f : part.failures)
    if (total.failures.size() < kMaxFailures) total.failures.push_back(std::move(f));
  total.conflicts.insert(total.conflicts.end(), std::make_move_iterator(part.conflicts.begin()),
                         std::make_move_iterator(part.conflicts.end()));
  for (auto& key : part.unrestored)
    if (total.unrestored.size() < kMaxUnrestored) total.unrestored.push_back(std::move(key));
  if (part.error) total.stop(std::move(part.stage), std::move(*part.error));
}

}  // namespace

bool isUnrestoredRefusal(const std::string& text) { return text.find("archive unrestored") != std::string::npos; }

std::string WalkResult::stoppedText() const {
  if (!error) return {};
  if (stage.empty()) return error->text;
  bool serverTrouble = error->kind == kodo::Error::Kind::Service && error->status() >= 500;
  std::string why = serverTrouble || error->text.empty() ? std::to_string(error->status()) : error->text;
  return stage + "失败（" + why + "）";
}

std::string destinationKey(std::string_view key, std::string_view srcPrefix,
                           std::string_view dstPrefix) {
  std::string out(dstPrefix);
  if (key.starts_with(srcPrefix)) key.remove_prefix(srcPrefix.size());
  out.append(key);
  return out;
}

bool sameObject(std::string_view srcBucket, std::string_view srcKey, std::string_view dstBucket,
                std::string_view dstKey) {
  return srcBucket == dstBucket && srcKey == dstKey;
}

std::string destinationProblem(OpKind kind, std::string_view srcBucket, std::string_view src,
                               std::string_view dstBucket, std::string_view dst) {
  if (kind == OpKind::Delete || sameObject(srcBucket, src, dstBucket, dst)) return {};
  // "" as a folder's destination is the top of the bucket, not a key being made
  if (!(isFolder(src) && dst.empty()))
    if (auto why = keyProblem(dst); !why.empty()) return why;
  if (srcBucket != dstBucket || !isFolder(src) || !dst.starts_with(src)) return {};
  return kind == OpKind::Move ? "不能移动到自身或其子文件夹" : "不能复制到自身或其子文件夹";
}

bool writesIntoSource(const Transfer& t) {
  if (t.kind == OpKind::Delete || t.srcBucket != t.dstBucket) return false;
  return t.dstPrefix.starts_with(t.srcPrefix) || t.srcPrefix.starts_with(t.dstPrefix);
}

WalkResult walkPrefix(ObjectStore& store, const Transfer& t, const WalkProgress& progress) {
  if (writesIntoSource(t)) return walkListedFirst(store, t);
  auto cross = acrossRegions(store, t);
  if (!cross) return stoppedBy(kRegion, cross.error());
  return walkInterleaved(store, t, *cross, progress);
}

WalkResult transferObject(ObjectStore& store, const Transfer& t) {
  if (sameObject(t.srcBucket, t.srcPrefix, t.dstBucket, t.dstPrefix)) return {};
  // The first key at or after the name; keys that merely begin with the name are other
  // objects.
  std::optional<Listed> found;
  auto listError = eachPage(store, t.srcBucket, t.srcPrefix, [&](KeyPage& page) {
    auto items = itemsOf(page);
    if (items.front().key == t.srcPrefix) found = std::move(items.front());
    return false;
  });
  if (listError) return stoppedBy(kListing, std::move(*listError));
  WalkResult r;
  if (!found) {
    // not listed: the service's own answer for the key says why
    auto stat = statOne(store, t.srcBucket, t.srcPrefix);
    if (!stat) return stoppedBy(kStat, stat.error());
    if (!stat->ok()) {
      r.refused(t.srcPrefix, stat->error);
      return r;
    }
    found = Listed{t.srcPrefix, stat->hash, stat->size};
  }
  auto cross = acrossRegions(store, t);
  if (!cross) return stoppedBy(kRegion, cross.error());
  std::span<const Listed> one(&*found, 1);
  if (*cross)
    sendAcrossRegions(store, t, one, r, {});
  else
    sendBatch(store, t, one, r);
  return r;
}

WalkResult transferPath(ObjectStore& store, const Transfer& t, const WalkProgress& progress) {
  if (auto why = destinationProblem(t.kind, t.srcBucket, t.srcPrefix, t.dstBucket, t.dstPrefix);
      !why.empty()) {
    WalkResult r;
    r.refused(t.srcPrefix, why);
    return r;
  }
  return isFolder(t.srcPrefix) ? walkPrefix(store, t, progress) : transferObject(store, t);
}

WalkResult deletePath(ObjectStore& store, const std::string& bucket, const std::string& key) {
  if (isFolder(key)) return walkPrefix(store, {OpKind::Delete, bucket, key, {}, {}});
  WalkResult r;
  deleteFile(store, bucket, key, r);
  return r;
}

WalkResult transferPairs(ObjectStore& store, OpKind kind, const std::string& srcBucket,
                         const std::string& dstBucket,
                         const std::map<std::string, std::string>& pairs,
                         const WalkProgress& progress) {
  std::vector<TransferPair> full;
  full.reserve(pairs.size());
  for (const auto& [src, dst] : pairs) full.push_back({src, isFolder(src) ? dst + "/" : dst, true});
  return transferPairs(store, kind, srcBucket, dstBucket, full, progress);
}

WalkResult transferPairs(ObjectStore& store, OpKind kind, const std::string& srcBucket,
                         const std::string& dstBucket, const std::vector<TransferPair>& pairs,
                         const WalkProgress& progress) {
  WalkResult total;
  for (const auto& p : pairs) {
    // the failure that ended one walk would most likely end the next one too
    if (total.error) {
      ++total.notReached;
      continue;
    }
    addUp(total, transferPath(store, {kind, srcBucket, p.source, dstBucket, p.target, p.overwrite},
                              progress));
  }
  return total;
}

WalkResult deleteKeys(ObjectStore& store, const std::string& bucket,
                      const std::vector<std::string>& keys) {
  WalkResult total;
  for (const auto& key : keys) {
    if (key.empty()) continue;
    if (total.error) {
      ++total.notReached;
      continue;
    }
    if (isFolder(key)) {
      addUp(total, walkPrefix(store, {OpKind::Delete, bucket, key, {}, {}}));
      continue;
    }
    // a single key that was not there is not reported: nothing was asked of it that failed
    WalkResult one;
    if (deleteFile(store, bucket, key, one)) addUp(total, std::move(one));
  }
  return total;
}

std::vector<std::string> clearNull(std::vector<std::string> list) {
  std::erase_if(list, [](const std::string& s) { return s.empty(); });
  return list;
}

}  // namespace tarnwick::objects
