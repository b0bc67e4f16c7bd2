#include "objects/remote_door.hpp"

#include <algorithm>
#include <chrono>

#include "objects/key_rules.hpp"
#include "kodo/service_codes.hpp"

namespace tarnwick::objects {
namespace {

using kodo::kNoSuchKey;
using kodo::kKeyExists;

constexpr const char* kStat = "查询";
constexpr const char* kMove = "移入回收站";
constexpr const char* kRemove = "删除";

constexpr const char* kUnseen = "未得知删除前的内容，未删除";
constexpr const char* kLeftInTrash = "已被改动，未删除；原位置又有新对象，改动后的对象留在回收站";
constexpr const char* kNotFoundInTrash = "移入回收站后未找到该对象";
constexpr const char* kNoExpiry = "未能设置回收站保留天数：";
constexpr const char* kUnverified = "未能核对是否为所见的版本，在回收站中不会过期：";

int64_t unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool matches(const SeenObject& seen, const KeyStat& now) {
  return now.hash == seen.hash && (seen.size < 0 || now.size == seen.size);
}

// One batch of up to kPageLimit seen objects on its way through the door.
class Chunk {
 public:
  Chunk(ObjectStore& store, const std::string& bucket, const DoorChoice& choice, const std::string& folder,
        std::vector<SeenObject> seen)
      : store_(store), bucket_(bucket), choice_(choice), folder_(folder), seen_(std::move(seen)),
        decided_(seen_.size()), frozen_(seen_.size(), false) {}

  // False when the run must stop (`error` and `stage` set); the objects not decided then are
  // left as they were.
  bool run() {
    if (!takeUnseen()) return false;
    return choice_.deletesOutright() ? deleteOutright() : moveAside();
  }

  // The decided objects in their order; the others were not reached.
  void collect(DoorResult& r) {
    for (auto& d : decided_)
      if (d) r.items.push_back(std::move(*d));
      else ++r.notReached;
    if (error_) {
      r.error = std::move(error_);
      r.stage = stage_;
    }
  }

 private:
  std::vector<size_t> open() const {
    std::vector<size_t> out;
    for (size_t i = 0; i < seen_.size(); ++i)
      if (!decided_[i]) out.push_back(i);
    return out;
  }
  void decide(size_t i, Removal outcome, std::string reason = {}, std::string trashKey = {}) {
    decided_[i] = DoorItem{seen_[i].key, outcome, std::move(trashKey), std::move(reason), {}};
  }
  bool stop(const char* stage, kodo::Error e) {
    stage_ = stage;
    error_ = std::move(e);
    return false;
  }
  std::string trashKeyOf(size_t i) const { return folder_ + seen_[i].key; }

  kodo::Result<std::vector<KeyStat>> stat(const std::vector<std::string>& keys) {
    auto stats = store_.statKeys(bucket_, keys);
    if (stats && stats->size() != keys.size())
      return std::unexpected(kodo::Error::local("stat answered " + std::to_string(stats->size()) +
                                                " results for " + std::to_string(keys.size()) + " keys"));
    return stats;
  }
  kodo::Result<std::vector<OpOutcome>> send(OpKind kind, const std::vector<KeyOp>& ops) {
    auto sent = store_.batch(kind, bucket_, bucket_, ops);
    if (sent && sent->size() != ops.size())
      return std::unexpected(kodo::Error::local("batch answered " + std::to_string(sent->size()) +
                                                " results for " + std::to_string(ops.size()) + " operations"));
    return sent;
  }

  // Objects seen without a hash take what is at the key now.
  bool takeUnseen() {
    std::vector<size_t> unseen;
    for (size_t i = 0; i < seen_.size(); ++i) {
      if (!seen_[i].hash.empty()) continue;
      if (choice_.takeUnseen)
        unseen.push_back(i);
      else
        decide(i, Removal::Failed, kUnseen);
    }
    if (unseen.empty()) return true;
    std::vector<std::string> keys;
    for (size_t i : unseen) keys.push_back(seen_[i].key);
    auto stats = stat(keys);
    if (!stats) return stop(kStat, stats.error());
    for (size_t n = 0; n < unseen.size(); ++n) {
      size_t i = unseen[n];
      const auto& s = (*stats)[n];
      if (s.code == kNoSuchKey) {
        decide(i, Removal::Gone);
      } else if (!s.ok()) {
        decide(i, Removal::Failed, s.error);
      } else {
        seen_[i].hash = s.hash;
        seen_[i].size = s.size;
        frozen_[i] = s.frozen;
        statted_.push_back(i);
      }
    }
    return true;
  }

  // Permanent: only what was seen is deleted. There is no conditional delete, so an object
  // written between the stat below and the delete is deleted too: that window is the service's.
  bool deleteOutright() {
    std::vector<size_t> check;
    for (size_t i : open())
      if (std::ranges::find(statted_, i) == statted_.end()) check.push_back(i);
    if (!check.empty()) {
      std::vector<std::string> keys;
      for (size_t i : check) keys.push_back(seen_[i].key);
      auto stats = stat(keys);
      if (!stats) return stop(kStat, stats.error());
      for (size_t n = 0; n < check.size(); ++n) {
        const auto& s = (*stats)[n];
        if (s.code == kNoSuchKey)
          decide(check[n], Removal::Gone);
        else if (!s.ok())
          decide(check[n], Removal::Failed, s.error);
        else if (!matches(seen_[check[n]], s))
          decide(check[n], Removal::Changed, kChangedSinceSeen);
      }
    }
    auto live = open();
    if (live.empty()) return true;
    std::vector<KeyOp> ops;
    for (size_t i : live) ops.push_back({seen_[i].key, {}, false});
    auto sent = send(OpKind::Delete, ops);
    if (sent) {
      for (size_t n = 0; n < live.size(); ++n) {
        const auto& o = (*sent)[n];
        // 612 after the stat found it: an answer lost and the delete sent again, or another
        // remover; either way the key no longer holds it
        if (o.ok() || o.code == kNoSuchKey)
          decide(live[n], Removal::Deleted);
        else
          decide(live[n], Removal::Failed, o.error);
      }
      return true;
    }
    // the answer was lost: what is gone was deleted
    std::vector<std::string> keys;
    for (size_t i : live) keys.push_back(seen_[i].key);
    auto stats = stat(keys);
    if (!stats) {
      for (size_t i : live) decide(i, Removal::Failed, "删除结果未知: " + sent.error().text);
      return stop(kRemove, sent.error());
    }
    bool allGone = true;
    for (size_t n = 0; n < live.size(); ++n) {
      if ((*stats)[n].code == kNoSuchKey) {
        decide(live[n], Removal::Deleted);
      } else {
        decide(live[n], Removal::Failed, sent.error().text);
        allGone = false;
      }
    }
    // the service did not take the batch: the next one would most likely fare no better
    return allGone || stop(kRemove, sent.error());
  }

  bool moveAside() {
    for (size_t i : open()) {
      if (frozen_[i])
        decide(i, Removal::NeedsPermanent, kArchivedNotMovable);
      else if (folder_.size() + seen_[i].key.size() > kMaxKeyBytes)
        decide(i, Removal::NeedsPermanent, kKeyTooLongForTrash);
    }
    auto live = open();
    if (live.empty()) return true;
    std::vector<KeyOp> ops;
    for (size_t i : live) ops.push_back({seen_[i].key, trashKeyOf(i), false});
    auto sent = send(OpKind::Move, ops);
    // Moves whose effect only a stat of the trash key tells: answered, or lost, or 612 (the
    // move sent again after a lost answer finds its source gone).
    std::vector<size_t> check;
    std::vector<bool> answeredMissing(seen_.size(), false);
    for (size_t n = 0; n < live.size(); ++n) {
      size_t i = live[n];
      if (!sent) {
        check.push_back(i);
        continue;
      }
      const auto& o = (*sent)[n];
      if (o.ok()) {
        check.push_back(i);
      } else if (o.code == kNoSuchKey) {
        answeredMissing[i] = true;
        check.push_back(i);
      } else if (isUnrestoredRefusal(o.error)) {
        decide(i, Removal::NeedsPermanent, kArchivedNotMovable);
      } else {
        decide(i, Removal::Failed, o.error);
      }
    }
    if (check.empty()) return true;
    std::vector<std::string> trashKeys;
    for (size_t i : check) trashKeys.push_back(trashKeyOf(i));
    auto stats = stat(trashKeys);
    if (!stats) {
      // Nothing tells whether what was moved is what was seen: all of it goes back. What cannot
      // go back is removed, unverified, and kept in the trash without expiry.
      auto back = moveBack(check);
      bool anyBack = false;
      for (size_t n = 0; n < check.size(); ++n) {
        if (!sent) {
          anyBack = true;  // a move that failed and that nothing confirmed: left as not reached
        } else if (back[n]) {
          decide(check[n], Removal::Failed, stats.error().text);
          anyBack = true;
        } else {
          decide(check[n], Removal::Trashed, {}, trashKeys[n]);
          decided_[check[n]]->note = kUnverified + stats.error().text;
        }
      }
      if (!sent) return stop(kMove, sent.error());
      return !anyBack || stop(kStat, stats.error());
    }
    std::vector<size_t> keep, differ;
    bool anyLeft = false;  // not moved because the batch failed
    for (size_t n = 0; n < check.size(); ++n) {
      size_t i = check[n];
      const auto& s = (*stats)[n];
      if (s.ok() && matches(seen_[i], s)) {
        keep.push_back(i);
      } else if (s.ok()) {
        differ.push_back(i);
      } else if (!sent) {
        anyLeft = true;  // not moved: left at its key, not reached
      } else if (answeredMissing[i]) {
        decide(i, Removal::Gone);
      } else {
        decide(i, Removal::Failed, s.code == kNoSuchKey || s.error.empty() ? kNotFoundInTrash : s.error);
      }
    }
    if (!differ.empty()) {
      auto back = moveBack(differ);
      for (size_t n = 0; n < differ.size(); ++n)
        decide(differ[n], Removal::Changed, back[n] ? kChangedSinceSeen : kLeftInTrash,
               back[n] ? std::string() : trashKeyOf(differ[n]));
    }
    if (!keep.empty()) expire(keep);
    // a batch the service did not take: the next one would most likely fare no better
    return !anyLeft || stop(kMove, sent.error());
  }

  // Moves trashed objects back to their keys without force; answers, for each, whether it
  // left the trash.
  std::vector<bool> moveBack(const std::vector<size_t>& which) {
    std::vector<bool> back(which.size(), false);
    std::vector<size_t> pending(which.size());  // positions in `which` still in the trash
    for (size_t n = 0; n < which.size(); ++n) pending[n] = n;
    // a second try for what a failed request left in the trash: it holds another writer's object
    for (int attempt = 0; attempt < 2 && !pending.empty(); ++attempt) {
      std::vector<KeyOp> ops;
      for (size_t n : pending) ops.push_back({trashKeyOf(which[n]), seen_[which[n]].key, false});
      auto sent = send(OpKind::Move, ops);
      std::vector<size_t> settle;
      for (size_t k = 0; k < pending.size(); ++k) {
        if (sent && (*sent)[k].ok())
          back[pending[k]] = true;
        else if (!sent || (*sent)[k].code != kKeyExists)
          settle.push_back(pending[k]);
        // 614: the key was taken again; what we moved stays in the trash
      }
      pending.clear();
      if (settle.empty()) break;
      std::vector<std::string> keys;
      for (size_t n : settle) keys.push_back(trashKeyOf(which[n]));
      auto stats = stat(keys);
      if (!stats) break;  // not known: told as left in the trash
      for (size_t k = 0; k < settle.size(); ++k) {
        // gone from the trash: a move back whose answer was lost (a 612 there after a lost
        // answer is the move sent again)
        if ((*stats)[k].code == kNoSuchKey)
          back[settle[k]] = true;
        else if ((*stats)[k].ok())
          pending.push_back(settle[k]);
      }
    }
    return back;
  }

  void expire(const std::vector<size_t>& keep) {
    std::vector<std::string> keys;
    for (size_t i : keep) keys.push_back(trashKeyOf(i));
    auto set = store_.expireKeys(bucket_, keys, choice_.keepDays);
    for (size_t n = 0; n < keep.size(); ++n) {
      decide(keep[n], Removal::Trashed, {}, keys[n]);
      std::string why;
      if (!set)
        why = set.error().text;
      else if (n >= set->size())
        why = "no answer";
      else if (!(*set)[n].ok())
        why = (*set)[n].error;
      if (!why.empty()) decided_[keep[n]]->note = kNoExpiry + why;
    }
  }

  ObjectStore& store_;
  const std::string& bucket_;
  const DoorChoice& choice_;
  const std::string& folder_;
  std::vector<SeenObject> seen_;
  std::vector<std::optional<DoorItem>> decided_;
  std::vector<bool> frozen_;
  std::vector<size_t> statted_;  // stat'ed by takeUnseen just now
  std::optional<kodo::Error> error_;
  std::string stage_;
};

}  // namespace

int64_t DoorResult::count(Removal r) const {
  return std::ranges::count_if(items, [r](const DoorItem& item) { return item.outcome == r; });
}

DoorResult removeSeen(ObjectStore& store, const std::string& bucket, const std::vector<SeenObject>& seen,
                      const DoorChoice& choice) {
  DoorResult r;
  r.trashFolder = choice.trashFolder;
  if (!choice.deletesOutright() && r.trashFolder.empty()) {
    auto folder = newTrashFolder(unixNow());
    if (!folder) {
      r.error = kodo::Error::local("secure random source failed");
      r.stage = kMove;
      r.notReached = static_cast<int64_t>(seen.size());
      return r;
    }
    r.trashFolder = *folder;
  }
  for (size_t start = 0; start < seen.size(); start += kPageLimit) {
    if (r.error) {
      r.notReached += static_cast<int64_t>(std::min(seen.size() - start, size_t{kPageLimit}));
      continue;
    }
    const size_t end = std::min(seen.size(), start + kPageLimit);
    Chunk chunk(store, bucket, choice, r.trashFolder,
                std::vector<SeenObject>(seen.begin() + static_cast<ptrdiff_t>(start),
                                        seen.begin() + static_cast<ptrdiff_t>(end)));
    chunk.run();
    chunk.collect(r);
  }
  return r;
}

Replacement replaceSeen(ObjectStore& store, const std::string& bucket, const SeenObject& old,
                        const DoorChoice& choice, const AddOnlyWrite& write) {
  Replacement out;
  auto r = removeSeen(store, bucket, {old}, choice);
  if (r.items.empty()) {
    out.old = {old.key, Removal::Failed, {}, r.error ? r.error->text : std::string(), {}};
    out.error = r.error ? *r.error : kodo::Error::local("未处理");
    return out;
  }
  out.old = r.items.front();
  switch (out.old.outcome) {
    case Removal::Changed:
      out.conflict = true;
      return out;
    case Removal::NeedsPermanent:
    case Removal::Failed:
      out.error = r.error ? *r.error : kodo::Error::local(out.old.reason);
      return out;
    case Removal::Trashed:
    case Removal::Deleted:
    case Removal::Gone:
      break;
  }
  auto written = write();
  if (written) {
    out.written = true;
    return out;
  }
  out.error = written.error();
  if (written.error().status() == kKeyExists) {
    out.conflict = true;
    return out;
  }
  if (out.old.outcome != Removal::Trashed) return out;
  // the new version did not land: the old one goes back where it was, unless the key is taken
  auto back = store.batch(OpKind::Move, bucket, bucket, {{out.old.trashKey, old.key, false}});
  bool returned = back && back->size() == 1 && back->front().ok();
  if (!returned) {
    auto stats = store.statKeys(bucket, {out.old.trashKey});
    returned = stats && stats->size() == 1 && stats->front().code == kNoSuchKey;
  }
  if (returned) out.old = {old.key, Removal::Failed, {}, written.error().text, {}};
  return out;
}

}  // namespace tarnwick::objects
