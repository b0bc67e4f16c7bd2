/*
 * Applies one setting to the objects that a list of paths names, or measures those objects. Both
 * jobs take single keys first, in batches of stats, then folders page by page, and reach the
 * service only through a SettingsStore, which the last part implements over the bucket client.
 * When a setting is applied, single keys and listed pages meet in one common send step, and counts
 * and refusals gather in one result. A failed request ends either job, and what was gathered
 * before it is returned together with the error.
 */
#include "objects/object_settings.hpp"

#include <algorithm>

#include "objects/trash_key.hpp"

namespace tarnwick::objects {
namespace {

constexpr const char* kListStage = "列举";
constexpr const char* kStatStage = "查询";

bool isFolder(const std::string& path) { return !path.empty() && path.back() == '/'; }
bool isArchived(int type) { return type == 2 || type == 3; }

std::vector<std::string> keysOf(const std::vector<ListedObject>& objects) {
  std::vector<std::string> keys;
  keys.reserve(objects.size());
  for (const auto& o : objects) keys.push_back(o.key);
  return keys;
}

kodo::Error countMismatch(size_t got, size_t sent) {
  return kodo::Error::local("batch answered " + std::to_string(got) + " results for " +
                            std::to_string(sent) + " operations");
}

// One walk over the paths. It keeps references to the store, bucket and setting, which must
// outlive it, and run() moves the result out, so an instance serves one run. The private steps
// answer true to go on; false means that stop() has already recorded the error.
class Walker {
 public:
  Walker(SettingsStore& store, const std::string& bucket, const Setting& setting)
      : store_(store), bucket_(bucket), setting_(setting) {}

  SettingResult run(const std::vector<std::string>& paths) {
    std::vector<std::string> singles;
    std::vector<std::string> folders;
    for (const auto& p : paths) {
      if (p.empty()) continue;
      (isFolder(p) ? folders : singles).push_back(p);
    }
    for (size_t start = 0; start < singles.size(); start += kPageLimit) {
      size_t end = std::min(singles.size(), start + kPageLimit);
      if (!sendKeys({singles.begin() + start, singles.begin() + end})) {
        // Counts the singles after this batch and all folders, but not the keys of the batch that
        // failed. With 2500 singles, 3 folders and a failure in the second batch of 1000, that is
        // 2500 - 2000 + 3 = 503.
        r_.walk.notReached = static_cast<int64_t>(singles.size() - end + folders.size());
        return std::move(r_);
      }
    }
    for (size_t i = 0; i < folders.size(); ++i) {
      if (!sendFolder(folders[i])) {
        // The folder that failed is not counted, as part of it may be done: a stop at index 1 of 5
        // leaves 3.
        r_.walk.notReached = static_cast<int64_t>(folders.size() - i - 1);
        break;
      }
    }
    return std::move(r_);
  }

 private:
  // Single keys: a stat tells their class (and that they exist) before anything is sent.
  bool sendKeys(const std::vector<std::string>& keys) {
    auto states = store_.stateOf(bucket_, keys);
    if (!states) return stop(kStatStage, std::move(states.error()));
    if (states->size() != keys.size()) return stop(kStatStage, countMismatch(states->size(), keys.size()));
    std::vector<ListedObject> found;
    for (size_t i = 0; i < keys.size(); ++i) {
      const auto& s = (*states)[i];
      // A key whose stat fails is refused alone and the others go on. The class found is kept
      // because send() compares it with the class asked for.
      if (!s.ok()) r_.walk.refused(keys[i], s.error);
      else found.push_back({keys[i], s.size, s.type});
    }
    return send(found);
  }

  bool sendFolder(const std::string& prefix) {
    std::string marker;
    do {
      auto page = store_.listObjects(bucket_, prefix, marker);
      if (!page) return stop(kListStage, std::move(page.error()));
      // Each page is sent before the next is listed, so memory stays at one page, and a later
      // failure leaves the earlier pages changed and counted.
      if (!send(page->objects)) return false;
      marker = std::move(page->marker);
    } while (!marker.empty());
    return true;
  }

  // Up to kPageLimit objects in one batch; false when the walk ends.
  bool send(const std::vector<ListedObject>& objects) {
    std::vector<ListedObject> chosen;
    if (setting_.archivedOnly) {
      if (!chooseArchived(objects, chosen)) return false;
    } else {
      chosen = objects;
    }
    // Nothing to send is no reason to stop: a page without suitable objects may be followed by
    // others.
    if (chosen.empty()) return true;
    std::vector<std::string> ops;
    ops.reserve(chosen.size());
    for (const auto& o : chosen) ops.push_back(setting_.op(bucket_, o.key));
    auto outcomes = store_.run(ops);
    if (!outcomes) return stop(setting_.stage, std::move(outcomes.error()));
    // Without one outcome per operation none can be tied to its object, so nothing of this batch
    // is counted although it was sent.
    if (outcomes->size() != ops.size()) return stop(setting_.stage, countMismatch(outcomes->size(), ops.size()));
    std::vector<size_t> doubtful;  // refused as already in the class asked for, maybe by our own resend
    for (size_t i = 0; i < chosen.size(); ++i) {
      const auto& out = (*outcomes)[i];
      // With class 1 asked for, a 400 on an object listed in class 0 is doubtful, since an earlier
      // attempt may have changed it. The same 400 on an object listed in class 1 is a plain
      // refusal: it was there before the walk. A negative targetType turns the doubt off.
      if (out.ok()) ++r_.walk.count;
      else if (setting_.targetType >= 0 && chosen[i].type != setting_.targetType && out.code == 400)
        doubtful.push_back(i);
      else r_.walk.refused(chosen[i].key, out.error);
    }
    if (doubtful.empty()) return true;
    std::vector<std::string> keys;
    for (size_t i : doubtful) keys.push_back(chosen[i].key);
    auto states = store_.stateOf(bucket_, keys);
    if (!states) return stop(kStatStage, std::move(states.error()));
    if (states->size() != keys.size()) return stop(kStatStage, countMismatch(states->size(), keys.size()));
    // States follow `doubtful`, not `chosen`: with doubtful {3, 7}, state 1 belongs to outcome 7.
    for (size_t j = 0; j < doubtful.size(); ++j) {
      const auto& s = (*states)[j];
      // An object that is not in the class asked for, or whose stat failed, is refused with the
      // operation's text, not the stat's.
      if (s.ok() && s.type == setting_.targetType) ++r_.walk.count;
      else r_.walk.refused(keys[j], (*outcomes)[doubtful[j]].error);
    }
    return true;
  }

  // Archived objects neither restoring nor restored, by a stat of each (the listing does not
  // tell a restore).
  bool chooseArchived(const std::vector<ListedObject>& objects, std::vector<ListedObject>& chosen) {
    std::vector<ListedObject> archived;
    for (const auto& o : objects) {
      if (isArchived(o.type)) archived.push_back(o);
      else ++r_.notArchived;
    }
    if (archived.empty()) return true;
    auto states = store_.stateOf(bucket_, keysOf(archived));
    if (!states) return stop(kStatStage, std::move(states.error()));
    // States line up with `archived`, not with `objects`: classes {0, 2, 3} give one notArchived
    // and two states.
    if (states->size() != archived.size()) return stop(kStatStage, countMismatch(states->size(), archived.size()));
    for (size_t i = 0; i < archived.size(); ++i) {
      const auto& s = (*states)[i];
      // Every archived object ends in exactly one place: refused, restoring, restored or chosen.
      // Any restore status other than 1 or 2 means that it is sent.
      if (!s.ok()) r_.walk.refused(archived[i].key, s.error);
      else if (s.restoreStatus == 1) ++r_.restoring;
      else if (s.restoreStatus == 2) ++r_.restored;
      else chosen.push_back(archived[i]);
    }
    return true;
  }

  bool stop(const char* stage, kodo::Error e) { return stop(std::string(stage), std::move(e)); }
  // Returns false so that a step can record the error and end the walk in one return statement.
  bool stop(std::string stage, kodo::Error e) {
    r_.walk.stop(std::move(stage), std::move(e));
    return false;
  }

  SettingsStore& store_;
  const std::string& bucket_;
  const Setting& setting_;
  SettingResult r_;
};

// An object of a class outside 0 to 5 still counts in the objects and bytes, so the classes can
// add up to less than the total. The range check also keeps the array index valid.
void add(PathsMeasure& m, int64_t size, int type) {
  ++m.objects;
  m.bytes += size;
  if (type >= 0 && type < kStorageClasses) ++m.byType[static_cast<size_t>(type)];
}

void addRestore(PathsMeasure& m, int type, int restoreStatus) {
  if (!isArchived(type)) return;
  if (restoreStatus == 1) ++m.restoring;
  else if (restoreStatus == 2) ++m.restored;
}

// The restore states of the archived objects of one listed page, in one batch of stats.
bool measureRestores(SettingsStore& store, const std::string& bucket,
                     const std::vector<ListedObject>& objects, PathsMeasure& m) {
  std::vector<std::string> archived;
  for (const auto& o : objects)
    if (isArchived(o.type)) archived.push_back(o.key);
  if (archived.empty()) return true;
  auto states = store.stateOf(bucket, archived);
  if (!states) {
    m.error = std::move(states.error());
    return false;
  }
  // Only the restore counters change here, since the caller has already added the objects from the
  // listing. One whose stat fails stays in those totals.
  for (const auto& s : *states)
    if (s.ok()) addRestore(m, s.type, s.restoreStatus);
  return true;
}

}  // namespace

SettingResult applySetting(SettingsStore& store, const std::string& bucket,
                           const std::vector<std::string>& paths, const Setting& setting) {
  return Walker(store, bucket, setting).run(paths);
}

PathsMeasure measurePaths(SettingsStore& store, const std::string& bucket,
                          const std::vector<std::string>& paths) {
  PathsMeasure m;
  std::vector<std::string> singles;
  for (const auto& p : paths)
    if (!p.empty() && !isFolder(p)) singles.push_back(p);
  // For single keys one stat gives size, class and restore state together; folders take size and
  // class from the listing and need stats only for archived objects.
  for (size_t start = 0; start < singles.size(); start += kPageLimit) {
    std::vector<std::string> keys(singles.begin() + start,
                                  singles.begin() + std::min(singles.size(), start + kPageLimit));
    auto states = store.stateOf(bucket, keys);
    if (!states) {
      // The totals so far go back with the error, so a caller must look at `error` before taking
      // the numbers as complete.
      m.error = std::move(states.error());
      return m;
    }
    for (const auto& s : *states) {
      if (!s.ok()) continue;
      add(m, s.size, s.type);
      addRestore(m, s.type, s.restoreStatus);
    }
  }
  for (const auto& p : paths) {
    if (!isFolder(p)) continue;
    std::string marker;
    do {
      auto page = store.listObjects(bucket, p, marker);
      if (!page) {
        m.error = std::move(page.error());
        return m;
      }
      for (const auto& o : page->objects) add(m, o.size, o.type);
      // The error is already in `m` when this answers false.
      if (!measureRestores(store, bucket, page->objects, m)) return m;
      marker = std::move(page->marker);
    } while (!marker.empty());
  }
  return m;
}

kodo::Result<ObjectPage> BucketSettingsStore::listObjects(const std::string& bucket,
                                                          const std::string& prefix,
                                                          const std::string& marker) {
  auto listed = client_.ListKeys(bucket, prefix, "", marker, kPageLimit);
  if (!listed) return std::unexpected(std::move(listed.error()));
  ObjectPage page;
  page.objects.reserve(listed->Items.size());
  // The key is tested before it is moved from. Hidden keys leave a page short or even empty while
  // its marker is set, so callers loop on the marker.
  for (auto& item : listed->Items)
    if (!hiddenFromListing(prefix, item.Key)) page.objects.push_back({std::move(item.Key), item.Fsize, item.Type});
  page.marker = std::move(listed->Marker);
  return page;
}

// Only a failure of the whole batch is an error here. A refused operation stays in the list with
// its code and text, and the callers compare the count.
kodo::Result<std::vector<OpOutcome>> BucketSettingsStore::run(const std::vector<std::string>& operations) {
  auto sent = client_.RunBatch(operations);
  if (!sent) return std::unexpected(std::move(sent.error()));
  std::vector<OpOutcome> out;
  out.reserve(sent->size());
  for (auto& r : *sent) out.push_back({r.Code, std::move(r.Error)});
  return out;
}

kodo::Result<std::vector<ObjectState>> BucketSettingsStore::stateOf(const std::string& bucket,
                                                                    const std::vector<std::string>& keys) {
  std::vector<std::string> operations;
  operations.reserve(keys.size());
  for (const auto& key : keys) operations.push_back(kodo::StatOp(bucket, key));
  auto sent = client_.RunBatch(operations);
  if (!sent) return std::unexpected(std::move(sent.error()));
  std::vector<ObjectState> out;
  out.reserve(sent->size());
  for (auto& r : *sent) {
    ObjectState s{r.Code, std::move(r.Error)};
    // A failed stat leaves size, type and restoreStatus at 0, which looks like a real answer, so
    // callers must ask ok() first. It is still added to the list, which keeps the states in step
    // with the keys.
    if (s.ok()) {
      auto info = kodo::readFileInfo(r.Data);
      s.size = info.Fsize;
      s.type = info.Type;
      s.restoreStatus = info.RestoreStatus;
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace tarnwick::objects
