#include "transfer/transfer_manager.hpp"

#include <algorithm>
#include <filesystem>

#include "transfer/drop_spool.hpp"

namespace tarnwick {

kodo::Result<void> TransferManager::ResolveUploadConflict(const std::string& id,
                                                          std::string_view choice,
                                                          const FreeKeyFinder& freeKey,
                                                          const SeenHashFinder& seenHash) {
  if (choice != "overwrite" && choice != "skip" && choice != "keepBoth") return {};
  auto inConflict = [](const Task& task) {
    return task.Status == TaskStatus::error && task.Conflict;
  };
  std::vector<std::shared_ptr<Task>> chosen;
  {
    std::lock_guard lock(mu);
    auto [from, to] = byId.equal_range(id);
    for (auto it = from; it != to; ++it)
      if (inConflict(*it->second)) chosen.push_back(it->second);
    std::ranges::sort(chosen, {}, [](const auto& task) { return task->book.pos; });
  }
  if (chosen.empty()) return {};

  // Free keys are looked up without the lock; a task that changed meanwhile is left alone.
  std::vector<std::string> freeKeys;
  if (choice == "keepBoth") {
    for (auto& task : chosen) {
      auto key = freeKey(task->Bucket, task->RemotePath.load());
      if (!key) return std::unexpected(key.error());
      freeKeys.push_back(std::move(*key));
    }
  }
  // what the user decided to replace, seen as the choice is made
  std::vector<std::string> seenHashes;
  if (choice == "overwrite" && seenHash) {
    for (auto& task : chosen) {
      auto hash = seenHash(task->Bucket, task->RemotePath.load());
      if (!hash) return std::unexpected(hash.error());
      // nothing there: anything found later was not seen, and is not replaced
      seenHashes.push_back(hash->empty() ? std::string(kNothingSeen) : std::move(*hash));
    }
  }
  std::vector<std::string> skippedCopies;
  std::unique_lock lock(mu);
  for (size_t i = 0; i < chosen.size(); ++i) {
    Task& task = *chosen[i];
    if (!inConflict(task)) continue;
    task.Conflict = false;
    if (choice == "skip") {
      setStatus(task, TaskStatus::canceled);
      // a skipped drop is never sent: its copy goes now (no run holds it, the task is not running)
      if (std::string path = task.LocalPath.load(); isDropSpoolFile(path)) skippedCopies.push_back(path);
      continue;
    }
    if (choice == "overwrite") {
      task.Overwrite = true;
      task.ReplaceHash.store(seenHashes.empty() ? std::string() : seenHashes[i]);
      task.ReplaceFromPlan = false;
    }
    if (choice == "keepBoth") {
      task.Overwrite = false;
      task.RemotePath.store(freeKeys[i]);
    }
    task.ErrMsg.store({});
    setStatus(task, TaskStatus::waiting);
  }
  startRuns();
  commit(lock);
  for (auto& path : skippedCopies) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  return {};
}

}  // namespace tarnwick
