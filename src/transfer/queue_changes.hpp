#pragma once
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "transfer/task.hpp"

namespace tarnwick {

// What changed in the queue since the last save: one small write per change, not the list.
struct QueueChanges {
  std::vector<std::shared_ptr<Task>> tasks;                  // added or changed since the last save
  std::vector<std::string> removedTasks;                     // ids
  std::vector<std::pair<std::string, nlohmann::json>> jobs;  // job id -> job record (encodeJob)
  std::vector<std::string> removedJobs;                      // ids
};

}  // namespace tarnwick
