// The transfer queue's waits for restores of archived objects: a download that met one waits
// (status restoring) while a thread of the manager looks at the due ones with batched stats,
// asks for the restores not yet under way, and queues each download once its object is readable.
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "app/app.hpp"
#include "transfer/transfer_manager.hpp"

namespace tarnwick {
namespace {

constexpr auto kLookEvery = std::chrono::seconds(1);

struct Due {
  std::shared_ptr<Task> task;
  std::string key;
  RestoreDecision decision{RestoreMove::wait, {}};
  int objectType = 0;  // as this look's stat found it; 0 without an answer
  int64_t size = -1;    // likewise; -1 without an answer
};

}  // namespace

int64_t TransferManager::restoreNow() const {
  if (seams.clock) return seams.clock();
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string TransferManager::WaitForRestore(const std::string& id, int days) {
  if (days < 1 || days > 7) return "解冻天数应在 1 到 7 之间";
  std::unique_lock lock(mu);
  auto [from, to] = byId.equal_range(id);
  if (from == to) return "找不到这个任务";
  bool any = false;
  for (auto it = from; it != to; ++it) {
    auto& task = it->second;
    const auto status = task->Status.load();
    if (task->Type == "upload" || (status != TaskStatus::error && status != TaskStatus::paused)) continue;
    task->restore = RestoreWait{};
    task->restore.days = days;
    task->ErrMsg.store({});
    setStatus(*task, TaskStatus::restoring);
    any = true;
  }
  commit(lock);
  if (!any) return "只有停下的下载任务可以解冻后继续";
  restoreWake.notify_all();
  return {};
}

std::string TransferManager::QueueAfterRestore(const std::string& type, const std::string& srcBucket,
                                              const std::string& dstBucket, const std::vector<ObjectPair>& pairs,
                                              int days) {
  if (type != "move" && type != "copy") return "只能移动或复制";
  if (days < 1 || days > 7) return "解冻天数应在 1 到 7 之间";
  if (srcBucket.empty() || dstBucket.empty()) return "缺少存储空间";
  for (auto& pair : pairs)
    if (pair.source.empty() || pair.target.empty() || pair.source.ends_with('/') || pair.target.ends_with('/'))
      return "只能逐个文件解冻后继续";
  if (pairs.empty()) return "没有要解冻的文件";
  const std::string accessKey = [&] {  // asked before taking the manager's lock
    auto account = app.account();
    return account ? account->ak : std::string();
  }();
  std::unique_lock lock(mu);
  for (auto& pair : pairs) {
    auto task = makeTask(type, srcBucket, "", pair.source, 0, accessKey);
    task->DestBucket = dstBucket;
    task->DestKey = pair.target;
    task->Overwrite = pair.overwrite;
    task->restore.days = days;
    Task& listed = *task;
    list(std::move(task));
    setStatus(listed, TaskStatus::restoring);
  }
  commit(lock);
  restoreWake.notify_all();
  return {};
}

void TransferManager::lookAtRestores() {
  std::lock_guard pass(restorePassMu);
  const int64_t now = restoreNow();
  const std::string signedIn = [&] {
    auto account = app.account();
    return account ? account->ak : std::string();
  }();
  // The due waits by account and bucket; a wait of another account waits for its own.
  std::map<std::pair<std::string, std::string>, std::vector<Due>> due;
  {
    std::lock_guard lock(mu);
    if (signedIn.empty()) return;
    for (auto pos : restoringTasks) {
      auto& task = tasks.at(pos);
      if (task->restore.nextLook > now) continue;
      auto owner = task->AccessKey.load();
      if (!owner.empty() && owner != signedIn) continue;
      due[{signedIn, task->Bucket}].push_back({task, task->RemotePath.load()});
    }
  }
  if (due.empty()) return;
  std::stop_token stop = restoreThread.get_stop_token();
  for (auto& [where, waits] : due) {
    const auto& [accessKey, bucket] = where;
    std::vector<std::string> keys;
    for (auto& d : waits) keys.push_back(d.key);
    auto stats = seams.restore.stat(accessKey, bucket, keys, stop);
    // days per wait: the restores asked together keep their copies alike
    std::map<int, std::vector<Due*>> asks;
    for (size_t i = 0; i < waits.size(); ++i) {
      waits[i].decision = i < stats.size() ? decideRestore(stats[i])
                                           : RestoreDecision{RestoreMove::wait, "查看解冻状态未得到回答"};
      if (i < stats.size() && stats[i]) {
        waits[i].objectType = stats[i]->Type;
        waits[i].size = stats[i]->Fsize;
      }
      if (waits[i].decision.move == RestoreMove::ask) asks[waits[i].task->restore.days].push_back(&waits[i]);
    }
    for (auto& [days, asking] : asks) {
      std::vector<std::string> askKeys;
      for (auto* d : asking) askKeys.push_back(d->key);
      auto answers = seams.restore.ask(accessKey, bucket, askKeys, days, stop);
      for (size_t i = 0; i < asking.size(); ++i)
        asking[i]->decision = i < answers.size() ? afterAsk(answers[i])
                                                 : RestoreDecision{RestoreMove::wait, "解冻申请未得到回答"};
    }
  }
  std::unique_lock lock(mu);
  for (auto& [where, waits] : due) {
    for (auto& d : waits) {
      Task& task = *d.task;
      // paused, cancelled or taken off meanwhile: the user's choice stands
      if (task.Status.load() != TaskStatus::restoring || !restoringTasks.contains(task.book.pos)) continue;
      if (d.objectType != 0) task.restore.objectType = d.objectType;
      // a move or copy queued from a report knows its size only from the service
      if (task.Size.load() <= 0 && d.size > 0) task.Size = d.size;
      switch (d.decision.move) {
        case RestoreMove::go:
          task.restore.lastFailure.clear();
          setStatus(task, TaskStatus::waiting);
          break;
        case RestoreMove::fail:
          task.ErrMsg.store(d.decision.why);
          setStatus(task, TaskStatus::error);
          break;
        case RestoreMove::ask:
        case RestoreMove::wait:
          scheduleNextLook(task.restore, d.decision.move, now, d.decision.why);
          touched(task);
          break;
      }
    }
  }
  startRuns();
  commit(lock);
}

int64_t TransferManager::restoreAskedAt(const std::string& bucket, const std::string& key) const {
  std::lock_guard lock(mu);
  int64_t latest = 0;
  for (auto pos : restoringTasks) {
    const auto& task = tasks.at(pos);
    if (task->restore.asked && task->Bucket == bucket && task->RemotePath.load() == key)
      latest = std::max(latest, task->restore.askedAt);
  }
  return latest;
}

void TransferManager::restoreLooks(std::stop_token stop) {
  std::mutex sleepMu;
  // waits first: the manager may be made before the rest of the App
  while (true) {
    {
      std::unique_lock lock(sleepMu);
      restoreWake.wait_for(lock, stop, kLookEvery, [] { return false; });
    }
    if (stop.stop_requested()) return;
    lookAtRestores();
  }
}

}  // namespace tarnwick
