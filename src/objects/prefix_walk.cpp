#include "objects/prefix_walk.hpp"

#include <algorithm>
#include <span>

namespace tarnwick::objects {
namespace {

bool isFolder(std::string_view key) { return key.ends_with('/'); }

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

// Sends the keys' operations as one batch; an empty batch is not sent.
WalkResult sendPage(ObjectStore& store, const Transfer& t, std::span<const std::string> keys,
                    int64_t countSoFar) {
  auto ops = buildOps(t, keys);
  if (ops.empty()) return {countSoFar, std::nullopt};
  if (auto sent = store.batch(t.kind, t.srcBucket, t.dstBucket, ops); !sent)
    return {countSoFar, sent.error()};
  return {countSoFar + static_cast<int64_t>(ops.size()), std::nullopt};
}

WalkResult walkInterleaved(ObjectStore& store, const Transfer& t) {
  WalkResult result;
  std::string marker;
  while (true) {
    auto page = store.listKeys(t.srcBucket, t.srcPrefix, marker);
    if (!page) return {result.count, page.error()};
    if (page->keys.empty()) return result;
    result = sendPage(store, t, page->keys, result.count);
    if (result.error || page->marker.empty()) return result;
    marker = std::move(page->marker);
  }
}

WalkResult walkListedFirst(ObjectStore& store, const Transfer& t) {
  std::vector<std::string> keys;
  std::string marker;
  while (true) {
    auto page = store.listKeys(t.srcBucket, t.srcPrefix, marker);
    if (!page) return {0, page.error()};
    if (page->keys.empty()) break;
    keys.insert(keys.end(), std::make_move_iterator(page->keys.begin()),
                std::make_move_iterator(page->keys.end()));
    if (page->marker.empty()) break;
    marker = std::move(page->marker);
  }
  WalkResult result;
  std::span<const std::string> rest(keys);
  while (!rest.empty()) {
    auto n = std::min<size_t>(rest.size(), kPageLimit);
    result = sendPage(store, t, rest.first(n), result.count);
    if (result.error) return result;
    rest = rest.subspan(n);
  }
  return result;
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

WalkResult walkPrefix(ObjectStore& store, const Transfer& t) {
  return writesIntoSource(t) ? walkListedFirst(store, t) : walkInterleaved(store, t);
}

WalkResult transferObject(ObjectStore& store, const Transfer& t) {
  if (sameObject(t.srcBucket, t.srcPrefix, t.dstBucket, t.dstPrefix)) return {};
  auto page = store.listKeys(t.srcBucket, t.srcPrefix, "");
  if (!page) return {0, page.error()};
  // Keys that merely begin with the name are other objects.
  if (std::ranges::find(page->keys, t.srcPrefix) == page->keys.end()) return {};
  if (auto sent = store.batch(t.kind, t.srcBucket, t.dstBucket, {{t.srcPrefix, t.dstPrefix}});
      !sent)
    return {0, sent.error()};
  return {1, std::nullopt};
}

WalkResult transferPath(ObjectStore& store, const Transfer& t) {
  return isFolder(t.srcPrefix) ? walkPrefix(store, t) : transferObject(store, t);
}

WalkResult deletePath(ObjectStore& store, const std::string& bucket, const std::string& key) {
  if (isFolder(key)) return walkPrefix(store, {OpKind::Delete, bucket, key, {}, {}});
  if (auto removed = store.removeKey(bucket, key); !removed) return {0, removed.error()};
  return {1, std::nullopt};
}

int64_t transferPairs(ObjectStore& store, OpKind kind, const std::string& srcBucket,
                      const std::string& dstBucket,
                      const std::map<std::string, std::string>& pairs) {
  int64_t total = 0;
  for (const auto& [src, dst] : pairs) {
    std::string dstPath = isFolder(src) ? dst + "/" : dst;
    total += transferPath(store, {kind, srcBucket, src, dstBucket, std::move(dstPath)}).count;
  }
  return total;
}

int64_t deleteKeys(ObjectStore& store, const std::string& bucket,
                   const std::vector<std::string>& keys) {
  int64_t total = 0;
  for (const auto& key : keys) {
    if (key.empty()) continue;
    total += deletePath(store, bucket, key).count;
  }
  return total;
}

std::vector<std::string> clearNull(std::vector<std::string> list) {
  std::erase_if(list, [](const std::string& s) { return s.empty(); });
  return list;
}

}  // namespace tarnwick::objects
