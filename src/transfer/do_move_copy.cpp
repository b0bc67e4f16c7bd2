#include "transfer/move_copy_run.hpp"

#include "app/app.hpp"
#include "objects/bucket_store.hpp"
#include "transfer/transfer_manager.hpp"
#include "transfer/worker_runs.hpp"
#include "kodo/service_codes.hpp"

namespace tarnwick {
namespace {

using kodo::kNoSuchKey;

bool isMove(const Task& task) { return task.Type == "move"; }
std::string action(const Task& task) { return isMove(task) ? "移动" : "复制"; }

// The stat of one key; an answer of the service for the key (612 included) is a value.
kodo::Result<objects::KeyStat> statOne(objects::ObjectStore& store, const std::string& bucket,
                                       const std::string& key) {
  auto stats = store.statKeys(bucket, {key});
  if (!stats) return std::unexpected(stats.error());
  if (stats->size() != 1) return std::unexpected(kodo::Error::local("查询未得到结果"));
  return std::move(stats->front());
}

// Whether the work is already done, by stats: the destination holds `hash`, and for a move the
// source is gone. An error when a stat got no answer.
kodo::Result<bool> doneByStat(objects::ObjectStore& store, const Task& task, const std::string& hash) {
  if (hash.empty()) return false;
  auto target = statOne(store, task.DestBucket, task.DestKey);
  if (!target) return std::unexpected(target.error());
  if (!target->ok() || target->hash != hash) return false;
  if (!isMove(task)) return true;
  auto source = statOne(store, task.Bucket, task.RemotePath.load());
  if (!source) return std::unexpected(source.error());
  return source->code == kNoSuchKey;
}

}  // namespace

kodo::Result<void> moveOrCopyObject(objects::ObjectStore& store, Task& task,
                                    const std::function<void(Task&)>& keep) {
  const std::string key = task.RemotePath.load();
  auto source = statOne(store, task.Bucket, key);
  if (!source) return std::unexpected(kodo::Error::local("获取文件信息失败: " + source.error().text));
  if (!source->ok()) {
    // an earlier run's move whose answer was lost left the source gone: done when proven
    if (isMove(task) && source->code == kNoSuchKey) {
      auto done = doneByStat(store, task, task.SourceHash.load());
      if (done && *done) return {};
    }
    return std::unexpected(kodo::Error::local(action(task) + "失败: " + source->error));
  }
  task.SourceHash.store(source->hash);
  task.Size = source->size;
  if (keep) keep(task);

  const auto kind = isMove(task) ? objects::OpKind::Move : objects::OpKind::Copy;
  auto r = objects::transferPairs(store, kind, task.Bucket, task.DestBucket,
                                  std::vector<objects::TransferPair>{{key, task.DestKey, task.Overwrite.load()}});
  if (r.count == 1 && !r.error) return {};
  if (!r.conflicts.empty())
    return std::unexpected(kodo::Error::local(action(task) + "失败: 目标位置已有同名文件 " + task.DestKey));
  if (r.failed > 0) return std::unexpected(kodo::Error::local(action(task) + "失败: " + r.firstFailure));
  if (r.error) {
    // the request may have been carried out with its answer lost: the stats decide
    auto done = doneByStat(store, task, task.SourceHash.load());
    if (done && *done) return {};
    return std::unexpected(kodo::Error{r.error->kind, action(task) + "失败: " + r.error->text, r.error->record});
  }
  // nothing sent: the source and the destination are the same object
  if (task.Bucket == task.DestBucket && key == task.DestKey) return {};
  return std::unexpected(kodo::Error::local(action(task) + "未完成"));
}

kodo::Result<void> doMoveOrCopy(App& app, TransferManager& manager, Task& task) {
  auto account = accountFor(app, task);
  if (!account) return std::unexpected(account.error());
  objects::BucketStore store(*(*account)->bucketManager);
  // a slow disk only delays the request: without the saved hash a kill in flight would end in
  // a failure the next run cannot settle, not in lost data
  auto done = moveOrCopyObject(store, task, [&](Task& sending) {
    manager.keepRunState(sending, std::chrono::seconds(2));
  });
  if (done) {
    // the row shows the whole object as handled, as a finished download's does
    task.Current = task.Size.load();
    task.Progress = 100;
  }
  return done;
}

}  // namespace tarnwick
