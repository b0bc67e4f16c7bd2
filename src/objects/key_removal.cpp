/*
 * Removes a mixed list of single keys and folders and adds everything into one total. Single keys
 * are gathered into batches for removeSeen, a folder goes through it one listed page at a time,
 * and addDoorResult folds in each result. The steps share total.walk.error: once it is set, no
 * further listing or removal starts and the remaining keys are only counted as not reached.
 */
#include "objects/key_removal.hpp"

#include <algorithm>
#include <chrono>

namespace tarnwick::objects {
namespace {

constexpr int kMaxStalledPages = 100;
constexpr const char* kListing = "列举";
constexpr const char* kListingStuck = "列举没有进展，已停止";

}  // namespace

void addDoorResult(KeyRemoval& total, const DoorResult& r) {
  for (const auto& item : r.items) {
    switch (item.outcome) {
      case Removal::Trashed:
        ++total.walk.count;
        ++total.trashed;
        break;
      case Removal::Deleted:
        ++total.walk.count;
        break;
      case Removal::Gone:
        break;  // nothing there to remove: neither done nor refused
      case Removal::NeedsPermanent:
        if (total.walk.failed == 0) total.walk.firstFailure = item.reason;
        ++total.walk.failed;
        // The list is capped while failed keeps counting, so failed can be larger than the list.
        if (total.needPermanent.size() < kMaxUnrestored) total.needPermanent.push_back({item.key, item.reason});
        break;
      case Removal::Changed:
      case Removal::Failed:
        total.walk.refused(item.key, item.reason);
        break;
    }
  }
  if (r.error) {
    total.walk.stop(r.stage, *r.error);
    total.walk.notReached += r.notReached;
  }
  if (!r.trashFolder.empty()) total.trashFolder = r.trashFolder;
}

KeyRemoval removeKeys(ObjectStore& store, const std::string& bucket, const std::vector<std::string>& keys,
                      DoorChoice choice) {
  KeyRemoval total;
  // Single keys are passed with no hash and size -1, so the door has to be allowed to take them
  // unseen.
  choice.takeUnseen = true;
  // one trash folder for the whole removal
  if (!choice.deletesOutright() && choice.trashFolder.empty()) {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    auto folder = newTrashFolder(now.count());
    if (!folder) {
      total.walk.stop("移入回收站", kodo::Error::local("secure random source failed"));
      total.walk.notReached = std::ranges::count_if(keys, [](const std::string& k) { return !k.empty(); });
      return total;
    }
    choice.trashFolder = *folder;
  }
  // in the order given, the single keys between two folders in one go
  std::vector<SeenObject> single;
  auto flush = [&] {
    if (single.empty()) return;
    if (total.walk.error)
      total.walk.notReached += static_cast<int64_t>(single.size());
    else
      addDoorResult(total, removeSeen(store, bucket, single, choice));
    single.clear();
  };
  for (const auto& key : keys) {
    if (key.empty()) continue;
    if (!key.ends_with('/')) {
      single.push_back({key, "", -1});
      continue;
    }
    // Pending single keys go first to keep the order: for "a", "b", "d/", "c" the door gets a and
    // b together, then the pages of d/, and c in the last flush.
    flush();
    if (total.walk.error) {
      // A folder counts as one here, since its objects were not listed.
      ++total.walk.notReached;
      continue;
    }
    const std::string& folder = key;
    std::string marker;
    int stalled = 0;
    while (true) {
      auto page = store.listKeys(bucket, folder, marker);
      if (!page) {
        total.walk.stop(kListing, page.error());
        break;
      }
      std::vector<SeenObject> seen;
      // hashes and sizes may be shorter than keys; a missing entry gets the same "" or -1 as a
      // single key.
      for (size_t i = 0; i < page->keys.size(); ++i)
        seen.push_back({page->keys[i], i < page->hashes.size() ? page->hashes[i] : std::string(),
                        i < page->sizes.size() ? page->sizes[i] : int64_t{-1}});
      if (!seen.empty()) addDoorResult(total, removeSeen(store, bucket, seen, choice));
      if (total.walk.error || page->marker.empty()) break;
      // Counts pages in a row that are empty and leave the marker where it was; any other page
      // sets the count back to 0.
      stalled = seen.empty() && page->marker == marker ? stalled + 1 : 0;
      if (stalled == kMaxStalledPages) {
        total.walk.stop(kListing, kodo::Error::local(kListingStuck));
        break;
      }
      marker = std::move(page->marker);
    }
  }
  flush();
  return total;
}

}  // namespace tarnwick::objects
