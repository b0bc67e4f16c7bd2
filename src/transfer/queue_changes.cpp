/*
 * Folds successive QueueChanges into one, so a task or job changed several times is handed on
 * once, in its latest form. The maps give each live id's slot in the vectors, and rows_ counts the
 * live slots; take() leaves out the emptied ones and resets the batch.
 */
#include "transfer/queue_changes.hpp"

namespace tarnwick {
namespace {

void noteRemoval(std::string id, std::vector<std::string>& removed, std::unordered_set<std::string>& seen) {
  if (seen.insert(id).second) removed.push_back(std::move(id));
}

}  // namespace

void ChangeBatch::add(QueueChanges newer) {
  // Removals come first, as in QueueStore::apply: an id both removed and added in `newer` ends up
  // present.
  for (auto& id : newer.removedTasks) {
    if (auto at = taskAt_.find(id); at != taskAt_.end()) {
      // The slot is emptied, not erased, so later indexes stay right: with A removed from [A, B],
      // B is still at 1.
      tasks_[at->second] = nullptr;
      taskAt_.erase(at);
      --rows_;
    }
    // Noted even if the id was only in this batch, and kept if it is added again: the store then
    // deletes the old row and inserts a new one.
    noteRemoval(std::move(id), removedTasks_, removedTaskSet_);
  }
  for (auto& id : newer.removedJobs) {
    if (auto at = jobAt_.find(id); at != jobAt_.end()) {
      jobs_[at->second].reset();
      jobAt_.erase(at);
      --rows_;
    }
    noteRemoval(std::move(id), removedJobs_, removedJobSet_);
  }
  for (auto& task : newer.tasks) {
    if (auto at = taskAt_.find(task->ID); at != taskAt_.end()) {
      // The newer record takes the old one's slot, keeping the order of first addition.
      tasks_[at->second] = std::move(task);
      continue;
    }
    taskAt_.emplace(task->ID, tasks_.size());
    tasks_.push_back(std::move(task));
    ++rows_;
  }
  for (auto& job : newer.jobs) {
    if (auto at = jobAt_.find(job.first); at != jobAt_.end()) {
      jobs_[at->second] = std::move(job);
      continue;
    }
    jobAt_.emplace(job.first, jobs_.size());
    jobs_.push_back(std::move(job));
    ++rows_;
  }
}

QueueChanges ChangeBatch::take() {
  QueueChanges out;
  out.tasks.reserve(taskAt_.size());
  for (auto& task : tasks_)
    if (task) out.tasks.push_back(std::move(task));
  out.jobs.reserve(jobAt_.size());
  for (auto& job : jobs_)
    if (job) out.jobs.push_back(std::move(*job));
  out.removedTasks = std::move(removedTasks_);
  out.removedJobs = std::move(removedJobs_);
  *this = ChangeBatch();
  return out;
}

}  // namespace tarnwick
