#pragma once
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "transfer/task.hpp"

namespace tarnwick {

// What changed in the queue since the last save: rows written whole, by id.
struct QueueChanges {
  std::vector<std::shared_ptr<Task>> tasks = {};                  // added or changed since the last save
  std::vector<std::string> removedTasks = {};                     // ids
  std::vector<std::pair<std::string, nlohmann::json>> jobs = {};  // job id -> job record (as the manager encodes it)
  std::vector<std::string> removedJobs = {};                      // ids
};

// Changes that wait for the disk, merged by id as they arrive: a row changed twice is written
// once, as the newer change has it, at the place of its first change; a row changed and then
// removed is only removed; a row removed and then added again is removed first and then
// written as new. Applying the batch equals applying every change added, in order.
class ChangeBatch {
 public:
  void add(QueueChanges newer);
  bool empty() const { return rows_ == 0 && removedTasks_.empty() && removedJobs_.empty(); }
  // The merged changes (removals to be applied before the rows); the batch is empty after.
  QueueChanges take();

 private:
  // Rows in the order of their first change; a row removed since is a gap (nullptr / nullopt).
  std::vector<std::shared_ptr<Task>> tasks_;
  std::unordered_map<std::string, size_t> taskAt_;
  std::vector<std::optional<std::pair<std::string, nlohmann::json>>> jobs_;
  std::unordered_map<std::string, size_t> jobAt_;
  std::vector<std::string> removedTasks_, removedJobs_;
  std::unordered_set<std::string> removedTaskSet_, removedJobSet_;
  size_t rows_ = 0;  // rows that are not gaps
};

}  // namespace tarnwick
