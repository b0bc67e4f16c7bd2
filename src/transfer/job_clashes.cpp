#include "transfer/transfer_manager.hpp"

namespace tarnwick {
namespace {

constexpr const char* kNoSuchJob = "找不到这个任务";

bool knownChoice(std::string_view choice) {
  return choice == "overwrite" || choice == "skip" || choice == "keepBoth";
}

}  // namespace

void TransferManager::holdOrApplyClash(Task& task, const std::string& choice) {
  task.HeldForClash = false;
  task.ErrMsg.store({});
  if (choice.empty()) {
    task.HeldForClash = true;
    task.ErrMsg.store(kClashWaits);
    task.Status = TaskStatus::paused;
  } else if (choice == "skip") {
    task.Conflict = true;  // counted as a chosen skip, apart from files of the same content
    task.ErrMsg.store(kClashSkipped);
    task.Status = TaskStatus::skipped;
  } else {
    // the file is replaced only while it is as the walk saw it (Task::ReplaceOnlyIf); keeping
    // both saves under the next free name, as any download does
    task.Overwrite = choice == "overwrite";
    task.Status = TaskStatus::waiting;
  }
}

std::string TransferManager::ResolveJobClashes(const std::string& id, std::string_view choice) {
  if (!knownChoice(choice)) return "choice must be \"overwrite\", \"skip\" or \"keepBoth\"";
  std::unique_lock lock(mu);
  auto* state = findJob(id);
  if (!state) return kNoSuchJob;
  state->job.ClashChoice = std::string(choice);
  for (auto& task : state->files) {
    if (!task->HeldForClash || task->Status != TaskStatus::paused) continue;
    holdOrApplyClash(*task, state->job.ClashChoice);
    if (state->job.UserPaused && task->Status == TaskStatus::waiting) task->Status = TaskStatus::paused;
    touched(*task);
  }
  jobChanged(*state);
  startRuns();
  commit(lock);
  return {};
}

}  // namespace tarnwick
