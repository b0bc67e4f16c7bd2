#include "objects/trash_ops.hpp"
#include "kodo/service_codes.hpp"

#include <algorithm>

namespace tarnwick::objects {
namespace {

using kodo::kNoSuchKey;
using kodo::kKeyExists;

constexpr const char* kNotInTrash = "不是回收站中的对象";
constexpr const char* kNoLongerInTrash = "回收站中已没有该对象";
constexpr const char* kExpiryKept = "已恢复，但未能取消回收站的保留期限（到期将被删除）：";

std::string originalKey(const std::string& trashKey) {
  auto read = readTrashKey(trashKey);
  return read ? read->key : trashKey;
}

kodo::Result<std::vector<KeyStat>> statAll(ObjectStore& store, const std::string& bucket,
                                           const std::vector<std::string>& keys) {
  auto stats = store.statKeys(bucket, keys);
  if (stats && stats->size() != keys.size()) return std::unexpected(kodo::Error::local("stat answered short"));
  return stats;
}

// One batch of restores: trash keys that exist, their hashes and their destinations.
struct Pending {
  std::string trashKey;
  std::string key;  // the destination
  std::string hash;
};

// Moves without force; answers per pending one: moved, taken, or the failure's text. An answer
// lost on the way is settled by a stat of the destination against the trashed hash.
std::vector<std::optional<std::string>> moveOut(ObjectStore& store, const std::string& bucket,
                                                const std::vector<Pending>& pending, std::vector<bool>& taken) {
  std::vector<std::optional<std::string>> failed(pending.size());
  taken.assign(pending.size(), false);
  std::vector<KeyOp> ops;
  for (const auto& p : pending) ops.push_back({p.trashKey, p.key, false});
  auto sent = store.batch(OpKind::Move, bucket, bucket, ops);
  if (sent && sent->size() != ops.size()) sent = std::unexpected(kodo::Error::local("batch answered short"));
  std::vector<size_t> settle;
  for (size_t i = 0; i < pending.size(); ++i) {
    if (!sent || (*sent)[i].code == kNoSuchKey || (*sent)[i].code == kKeyExists) {
      settle.push_back(i);
      continue;
    }
    if (!(*sent)[i].ok()) failed[i] = (*sent)[i].error;
  }
  if (settle.empty()) return failed;
  std::vector<std::string> keys;
  for (size_t i : settle) keys.push_back(pending[i].trashKey);
  for (size_t i : settle) keys.push_back(pending[i].key);
  auto stats = statAll(store, bucket, keys);
  for (size_t n = 0; n < settle.size(); ++n) {
    size_t i = settle[n];
    if (!stats) {
      failed[i] = sent ? (*sent)[i].error : sent.error().text;
      continue;
    }
    const auto& inTrash = (*stats)[n];
    const auto& atKey = (*stats)[settle.size() + n];
    const bool arrived = inTrash.code == kNoSuchKey && atKey.ok() && atKey.hash == pending[i].hash;
    if (arrived) continue;
    if (inTrash.ok() && atKey.ok())
      taken[i] = true;
    else
      failed[i] = sent ? (*sent)[i].error : sent.error().text;
  }
  return failed;
}

}  // namespace

kodo::Result<TrashPage> listTrash(ObjectStore& store, const std::string& bucket, const std::string& marker) {
  auto page = store.listKeys(bucket, std::string(kTrashPrefix), marker);
  if (!page) return std::unexpected(page.error());
  TrashPage out;
  for (size_t i = 0; i < page->keys.size(); ++i) {
    TrashItem item;
    item.trashKey = page->keys[i];
    if (auto read = readTrashKey(item.trashKey)) {
      item.key = read->key;
      item.removedAt = read->removedAt;
    } else {
      item.key = item.trashKey.substr(kTrashPrefix.size());
    }
    item.size = i < page->sizes.size() ? page->sizes[i] : 0;
    item.type = i < page->types.size() ? page->types[i] : 0;
    out.items.push_back(std::move(item));
  }
  std::ranges::stable_sort(out.items, std::greater<>(), &TrashItem::removedAt);
  out.marker = std::move(page->marker);
  return out;
}

RestoreResult restoreFromTrash(ObjectStore& store, const std::string& bucket,
                               const std::vector<std::string>& trashKeys, OnTaken onTaken,
                               const FreeKeyFinder& freeKey) {
  RestoreResult r;
  for (size_t start = 0; start < trashKeys.size(); start += kPageLimit) {
    std::vector<std::string> keys;
    for (size_t i = start; i < std::min(trashKeys.size(), start + kPageLimit); ++i) {
      if (readTrashKey(trashKeys[i]))
        keys.push_back(trashKeys[i]);
      else
        r.failures.push_back({trashKeys[i], kNotInTrash});
    }
    if (keys.empty()) continue;
    auto stats = statAll(store, bucket, keys);
    if (!stats) {
      for (const auto& k : keys) r.failures.push_back({originalKey(k), stats.error().text});
      continue;
    }
    std::vector<Pending> pending;
    for (size_t i = 0; i < keys.size(); ++i) {
      const auto& s = (*stats)[i];
      if (s.ok())
        pending.push_back({keys[i], originalKey(keys[i]), s.hash});
      else
        r.failures.push_back({originalKey(keys[i]), s.code == kNoSuchKey ? kNoLongerInTrash : s.error});
    }
    // a taken key, then again under a free name when asked to keep both
    std::vector<std::string> restoredKeys;
    for (int round = 0; round < 2 && !pending.empty(); ++round) {
      std::vector<bool> taken;
      auto failed = moveOut(store, bucket, pending, taken);
      std::vector<Pending> again;
      for (size_t i = 0; i < pending.size(); ++i) {
        if (failed[i]) {
          r.failures.push_back({pending[i].key, *failed[i]});
        } else if (!taken[i]) {
          restoredKeys.push_back(pending[i].key);
        } else if (round == 0 && onTaken == OnTaken::KeepBoth) {
          auto free = freeKey(pending[i].key);
          if (!free)
            r.failures.push_back({pending[i].key, free.error().text});
          else
            again.push_back({pending[i].trashKey, *free, pending[i].hash});
        } else if (onTaken == OnTaken::Ask && round == 0) {
          r.taken.push_back({pending[i].trashKey, pending[i].key, 0, 0, 0});
        } else if (round == 1) {
          r.failures.push_back({pending[i].key, "目标已存在"});
        }
      }
      pending = std::move(again);
    }
    if (restoredKeys.empty()) continue;
    r.restored += static_cast<int64_t>(restoredKeys.size());
    // the trash's expiry went with the move: it is cancelled now
    auto cancelled = store.expireKeys(bucket, restoredKeys, 0);
    for (size_t i = 0; i < restoredKeys.size(); ++i) {
      std::string why;
      if (!cancelled)
        why = cancelled.error().text;
      else if (i >= cancelled->size())
        why = "no answer";
      else if (!(*cancelled)[i].ok())
        why = (*cancelled)[i].error;
      if (!why.empty()) r.failures.push_back({restoredKeys[i], kExpiryKept + why});
    }
  }
  return r;
}

namespace {

// Deletes trash keys in one batch; a lost answer is settled by a stat.
void deleteBatch(ObjectStore& store, const std::string& bucket, const std::vector<std::string>& keys,
                 EmptyResult& r) {
  std::vector<KeyOp> ops;
  for (const auto& k : keys) ops.push_back({k, {}, false});
  auto sent = store.batch(OpKind::Delete, bucket, bucket, ops);
  if (sent && sent->size() == ops.size()) {
    for (size_t i = 0; i < keys.size(); ++i) {
      // 612: gone already, as emptying asks
      if ((*sent)[i].ok() || (*sent)[i].code == kNoSuchKey)
        ++r.removed;
      else
        r.failures.push_back({originalKey(keys[i]), (*sent)[i].error});
    }
    return;
  }
  const std::string why = sent ? "batch answered short" : sent.error().text;
  auto stats = statAll(store, bucket, keys);
  for (size_t i = 0; i < keys.size(); ++i) {
    if (stats && (*stats)[i].code == kNoSuchKey)
      ++r.removed;
    else
      r.failures.push_back({originalKey(keys[i]), why});
  }
}

}  // namespace

EmptyResult emptyTrash(ObjectStore& store, const std::string& bucket, const std::vector<std::string>& trashKeys) {
  EmptyResult r;
  if (!trashKeys.empty()) {
    std::vector<std::string> keys;
    for (const auto& k : trashKeys) {
      if (readTrashKey(k) || isTrashKey(k))
        keys.push_back(k);
      else
        r.failures.push_back({k, kNotInTrash});
      if (keys.size() == static_cast<size_t>(kPageLimit)) {
        deleteBatch(store, bucket, keys, r);
        keys.clear();
      }
    }
    if (!keys.empty()) deleteBatch(store, bucket, keys, r);
    return r;
  }
  std::string marker;
  do {
    auto page = store.listKeys(bucket, std::string(kTrashPrefix), marker);
    if (!page) {
      r.failures.push_back({"", "列举失败: " + page.error().text});
      return r;
    }
    if (!page->keys.empty()) deleteBatch(store, bucket, page->keys, r);
    // the marker of a listing whose keys were just deleted still leads on
    marker = std::move(page->marker);
  } while (!marker.empty());
  return r;
}

}  // namespace tarnwick::objects
