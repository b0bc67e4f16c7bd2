#include "objects/prefix_walk.hpp"

#include <algorithm>
#include <optional>
#include <span>

namespace tarnwick::objects {
namespace {

// The service's code for a key that does not exist; a delete of such a key has nothing to do.
constexpr int kNoSuchKey = 612;
// Empty pages in a row that leave the marker where it was: the listing is stuck.
constexpr int kMaxStalledPages = 100;

constexpr const char* kCopyDiffers = "跨区域复制后的内容与源文件不一致";
constexpr const char* kListingStuck = "列举没有进展，已停止";

bool isFolder(std::string_view key) { return key.ends_with('/'); }

WalkResult stoppedBy(kodo::Error e) {
  WalkResult r;
  r.error = std::move(e);
  return r;
}

std::vector<KeyOp> buildOps(const Transfer& t, std::span<const std::string> keys) {
  std::vector<KeyOp> ops;
  ops.reserve(keys.size());
  for (const auto& key : keys) {
    if (t.kind == OpKind::Delete) {
      ops.push_back({key, {}});
      continue;
    }
    std::string dst = destinationKey(key, t.srcPrefix, t.dstPrefix);
    if (sameObject(t.srcBucket, key, t.dstBucket, dst)) continue;
    ops.push_back({key, std::move(dst)});
  }
  return ops;
}

// Counts what the service did with each operation of a batch.
void tally(WalkResult& r, OpKind kind, const std::vector<OpOutcome>& outcomes) {
  for (const auto& o : outcomes) {
    if (o.ok())
      ++r.count;
    else if (kind != OpKind::Delete || o.code != kNoSuchKey)
      r.refused(1, o.error);
  }
}

// Sends the keys' operations as one batch; an empty batch is not sent.
void sendPage(ObjectStore& store, const Transfer& t, std::span<const std::string> keys,
              WalkResult& r) {
  auto ops = buildOps(t, keys);
  if (ops.empty()) return;
  auto sent = store.batch(t.kind, t.srcBucket, t.dstBucket, ops);
  if (!sent) {
    r.error = sent.error();
    return;
  }
  tally(r, t.kind, *sent);
}

// A refusal of one object ends only that object; no answer at all, or a refusal of the
// account or of a bucket (which every other object would meet too), ends the walk.
bool refusedOnlyThisObject(const kodo::Error& e) {
  constexpr int kBadToken = 401, kNoSuchBucket = 631;
  return e.kind == kodo::Error::Kind::Service && e.status() != kBadToken &&
         e.status() != kNoSuchBucket;
}

// The service's batch cannot move or copy between regions: each object is fetched into the
// destination, and a move deletes a source only once its copy holds the same content hash.
void sendPageAcrossRegions(ObjectStore& store, const Transfer& t, const KeyPage& page,
                           WalkResult& r, const WalkProgress& progress) {
  std::vector<KeyOp> copied;
  for (size_t i = 0; i < page.keys.size(); ++i) {
    const auto& key = page.keys[i];
    int64_t size = i < page.sizes.size() ? page.sizes[i] : 0;
    auto copy = store.copyAcrossRegions(t.srcBucket, key, size, t.dstBucket,
                                        destinationKey(key, t.srcPrefix, t.dstPrefix));
    if (progress) progress();
    if (!copy) {
      if (!refusedOnlyThisObject(copy.error())) {
        r.error = copy.error();
        break;
      }
      r.refused(1, copy.error().text);
    } else if (i >= page.hashes.size() || copy->hash != page.hashes[i]) {
      r.refused(1, kCopyDiffers);
    } else if (t.kind == OpKind::Copy) {
      ++r.count;
    } else {
      copied.push_back({key, {}});
    }
  }
  if (copied.empty()) return;
  auto removed = store.batch(OpKind::Delete, t.srcBucket, t.srcBucket, copied);
  if (!removed) {
    r.error = removed.error();
    return;
  }
  for (const auto& o : *removed) {
    // a source that vanished meanwhile is moved all the same: its copy exists
    if (o.ok() || o.code == kNoSuchKey)
      ++r.count;
    else
      r.refused(1, o.error);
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
  auto listError = eachPage(store, t.srcBucket, t.srcPrefix, [&](const KeyPage& page) {
    if (crossRegion)
      sendPageAcrossRegions(store, t, page, r, progress);
    else
      sendPage(store, t, page.keys, r);
    return !r.error;
  });
  if (listError) r.error = std::move(listError);
  return r;
}

WalkResult walkListedFirst(ObjectStore& store, const Transfer& t) {
  std::vector<std::string> keys;
  auto listError = eachPage(store, t.srcBucket, t.srcPrefix, [&](KeyPage& page) {
    keys.insert(keys.end(), std::make_move_iterator(page.keys.begin()),
                std::make_move_iterator(page.keys.end()));
    return true;
  });
  if (listError) return stoppedBy(std::move(*listError));
  WalkResult r;
  std::span<const std::string> rest(keys);
  while (!rest.empty() && !r.error) {
    auto n = std::min<size_t>(rest.size(), kPageLimit);
    sendPage(store, t, rest.first(n), r);
    rest = rest.subspan(n);
  }
  return r;
}

}  // namespace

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

bool writesIntoSource(const Transfer& t) {
  if (t.kind == OpKind::Delete || t.srcBucket != t.dstBucket) return false;
  return t.dstPrefix.starts_with(t.srcPrefix) || t.srcPrefix.starts_with(t.dstPrefix);
}

WalkResult walkPrefix(ObjectStore& store, const Transfer& t, const WalkProgress& progress) {
  if (writesIntoSource(t)) return walkListedFirst(store, t);
  auto cross = acrossRegions(store, t);
  if (!cross) return stoppedBy(cross.error());
  return walkInterleaved(store, t, *cross, progress);
}

WalkResult transferObject(ObjectStore& store, const Transfer& t) {
  if (sameObject(t.srcBucket, t.srcPrefix, t.dstBucket, t.dstPrefix)) return {};
  // The first key at or after the name; keys that merely begin with the name are other
  // objects.
  std::optional<KeyPage> found;
  auto listError = eachPage(store, t.srcBucket, t.srcPrefix, [&](KeyPage& page) {
    if (page.keys.front() == t.srcPrefix)
      found = KeyPage{{page.keys.front()},
                      {page.hashes.empty() ? std::string() : page.hashes.front()},
                      {page.sizes.empty() ? int64_t{0} : page.sizes.front()},
                      {}};
    return false;
  });
  if (listError) return stoppedBy(std::move(*listError));
  if (!found) return {};
  auto cross = acrossRegions(store, t);
  if (!cross) return stoppedBy(cross.error());
  WalkResult r;
  if (*cross)
    sendPageAcrossRegions(store, t, *found, r, {});
  else
    sendPage(store, t, found->keys, r);
  return r;
}

WalkResult transferPath(ObjectStore& store, const Transfer& t, const WalkProgress& progress) {
  return isFolder(t.srcPrefix) ? walkPrefix(store, t, progress) : transferObject(store, t);
}

WalkResult deletePath(ObjectStore& store, const std::string& bucket, const std::string& key) {
  if (isFolder(key)) return walkPrefix(store, {OpKind::Delete, bucket, key, {}, {}});
  if (auto removed = store.removeKey(bucket, key); !removed) return stoppedBy(removed.error());
  WalkResult r;
  r.count = 1;
  return r;
}

namespace {

void addUp(WalkResult& total, const WalkResult& part) {
  total.count += part.count;
  if (part.failed) total.refused(part.failed, part.firstFailure);
}

}  // namespace

WalkResult transferPairs(ObjectStore& store, OpKind kind, const std::string& srcBucket,
                         const std::string& dstBucket,
                         const std::map<std::string, std::string>& pairs,
                         const WalkProgress& progress) {
  WalkResult total;
  for (const auto& [src, dst] : pairs) {
    std::string dstPath = isFolder(src) ? dst + "/" : dst;
    addUp(total, transferPath(store, {kind, srcBucket, src, dstBucket, std::move(dstPath)}, progress));
  }
  return total;
}

WalkResult deleteKeys(ObjectStore& store, const std::string& bucket,
                      const std::vector<std::string>& keys) {
  WalkResult total;
  for (const auto& key : keys) {
    if (key.empty()) continue;
    auto r = deletePath(store, bucket, key);
    addUp(total, r);
    // a single key the service refused to delete is reported; one that was not there is not
    if (!isFolder(key) && r.error && r.error->kind == kodo::Error::Kind::Service &&
        r.error->status() != kNoSuchKey)
      total.refused(1, r.error->text);
  }
  return total;
}

std::vector<std::string> clearNull(std::vector<std::string> list) {
  std::erase_if(list, [](const std::string& s) { return s.empty(); });
  return list;
}

}  // namespace tarnwick::objects
