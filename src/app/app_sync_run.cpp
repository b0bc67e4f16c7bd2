// A sync pair's run: its plan as one folder job, removals when asked, the report at the end.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <unordered_set>

#include "app/app_support.hpp"
#include "app/held_sync_plans.hpp"
#include "objects/bucket_store.hpp"
#include "objects/prefix_walk.hpp"
#include "platform/trash.hpp"
#include "sync/local_hashes.hpp"
#include "sync/sync_report.hpp"
#include "transfer/transfer_manager.hpp"

namespace tarnwick {
namespace {

sync::SyncPairStore pairStore() { return sync::SyncPairStore(sync::SyncPairStore::defaultFolder()); }

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

nlohmann::json item(const std::string& path, const std::string& reason) {
  return {{"path", path}, {"reason", reason}};
}

// What became of an entry that is checked again just before it is queued.
struct Recheck {
  bool send = false;
  bool overwrite = false;  // the destination's file is replaced, as the plan decided
  std::string reason;      // why it is not sent
};

struct LocalState {
  bool exists = false;
  bool regular = false;
  int64_t size = 0;
  int64_t mtimeNs = 0;
};

LocalState localState(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {true, S_ISREG(st.st_mode), static_cast<int64_t>(st.st_size),
          static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

bool asPlanned(const LocalState& now, const sync::PlanEntry& entry) {
  return now.exists && now.size == entry.localSize && now.mtimeNs == entry.mtimeNs;
}

// An upload's source, again: a file written after the plan is planned once more against the
// object, so that one written back to the object's content is not sent.
Recheck recheckUpload(const std::string& path, const sync::PlanEntry& entry, const kodo::BucketClient& client,
                      const std::string& bucket, const std::string& key, std::stop_token stop) {
  const bool replaces = entry.group != sync::PlanGroup::New;
  auto now = localState(path);
  if (!now.exists) return {.reason = "计划后文件已不存在"};
  if (!now.regular) return {.reason = "计划后已不是普通文件"};
  if (asPlanned(now, entry) || !replaces || now.size != entry.remoteSize) return {true, replaces, {}};
  auto object = client.StatKey(bucket, key, stop);
  if (!object) return {true, replaces, {}};  // the upload itself will tell what is wrong
  if (object->Fsize != now.size) return {true, true, {}};
  auto hash = sync::serviceEtagHasher()(path);
  if (hash && *hash == object->Hash) return {.reason = "计划后文件已与云端一致"};
  return {true, true, {}};
}

// A download's destination, again: a local file the plan did not see, or one written after the
// plan, is never replaced.
Recheck recheckDownload(const std::string& path, const sync::PlanEntry& entry) {
  auto now = localState(path);
  if (entry.group == sync::PlanGroup::New)
    return now.exists ? Recheck{.reason = "计划后本地出现了同名文件，未覆盖"} : Recheck{true, false, {}};
  if (!now.exists) return {true, false, {}};
  if (!now.regular) return {.reason = "本地同名项不是普通文件，未覆盖"};
  if (!asPlanned(now, entry)) return {.reason = "计划后本地文件又有改动，未覆盖"};
  return {true, true, {}};
}

// The sends are queued before RunSync answers, not by its walk: a run cut by the end of the
// program then comes back from the queue with every planned file, never with some left out.
// Answers why none could be queued ("" when they were).
std::string queueSyncSends(const App& app, TransferManager& manager, const std::string& jobId,
                           const sync::SyncPair& pair, const std::vector<sync::PlanEntry>& sends,
                           nlohmann::json& skipped, int64_t& skippedCount) {
  const bool upload = pair.direction == "upload";
  auto account = signedIn(app);
  std::error_code unresolved;
  const std::string root = std::filesystem::canonical(pair.localFolder, unresolved).string();
  if (!account) return kNoAccount;
  if (upload && unresolved) return "无法读取本地文件夹 " + pair.localFolder + ": " + unresolved.message();
  std::vector<TransferManager::JobFile> batch;
  for (const auto& entry : sends) {
    const std::string local = pair.localFolder + "/" + entry.path;
    const std::string key = pair.prefix + entry.path;
    auto check = upload ? recheckUpload(local, entry, *account->bucketManager, pair.bucket, key, {})
                        : recheckDownload(local, entry);
    if (!check.send) {
      ++skippedCount;
      if (skipped.size() < sync::kReportMostItems) skipped.push_back(item(entry.path, check.reason));
      continue;
    }
    std::error_code ignored;
    if (!upload) std::filesystem::create_directories(std::filesystem::path(local).parent_path(), ignored);
    const int64_t size = upload ? std::max<int64_t>(localState(local).size, 0) : entry.remoteSize;
    std::optional<LocalFileStamp> replaceOnlyIf;
    if (!upload && check.overwrite) replaceOnlyIf = LocalFileStamp{entry.localSize, entry.mtimeNs};
    batch.push_back({.localPath = local, .remotePath = key, .knownSize = size,
                     .folderRoot = upload ? root : std::string(), .overwrite = check.overwrite,
                     .replaceOnlyIf = replaceOnlyIf});
  }
  // one batch, so that the queue keeps all of them or none
  if (!batch.empty()) manager.addJobTasks(jobId, std::move(batch));
  return {};
}

}  // namespace

OpResult<nlohmann::json> App::RunSync(std::string pairId, std::string planId, std::vector<std::string> unticked,
                                      bool removeConfirmed) {
  auto account = signedIn(*this);
  if (!account) return std::unexpected(std::string(kNoAccount));
  auto found = pairStore().find(pairId);
  if (!found) return std::unexpected(std::move(found.error().text));
  if (!*found) return std::unexpected(std::string("同步配置不存在"));
  SyncRunWork work;
  work.pair = std::move(**found);
  if (work.pair.run.is_object()) {
    auto job = tm->jobOf(work.pair.run.value("jobId", std::string()));
    if (job && !jobFinished(*job)) return std::unexpected(std::string("此同步正在进行，请等它结束"));
  }
  sync::SyncPlan plan;
  {
    std::lock_guard lock(syncPlans_->mu);
    auto held = syncPlans_->byPair.find(pairId);
    if (held == syncPlans_->byPair.end() || held->second.planId != planId)
      return std::unexpected(std::string("同步计划已过期，请重新生成同步计划"));
    plan = std::move(held->second.plan);  // a plan runs once
    syncPlans_->byPair.erase(held);
  }
  const std::unordered_set<std::string> off(unticked.begin(), unticked.end());
  for (auto& entry : plan.entries) {
    if (!entry.transfer && !entry.remove) continue;
    if (off.contains(entry.path)) {
      ++work.unticked;
      continue;
    }
    if (entry.transfer && !entry.folder)
      work.sends.push_back(std::move(entry));
    else if (entry.remove && work.pair.removeExtra && removeConfirmed)
      work.removals.push_back(std::move(entry));
  }
  const bool upload = work.pair.direction == "upload";
  work.jobId = tm->NewJob(work.pair.direction, work.pair.bucket, work.pair.localFolder, work.pair.prefix);
  auto recorded = pairStore().update(pairId, [&](sync::SyncPair& pair) {
    pair.lastRun = nowSeconds();
    // "reported" turns true once the report is kept and the page was told
    pair.run = {{"jobId", work.jobId}, {"unticked", work.unticked}, {"reported", false}};
  });
  if (!recorded || !*recorded) {
    tm->endJobWalk(work.jobId, {});
    tm->DeleteJob(work.jobId);
    return std::unexpected(recorded ? std::string("同步配置不存在") : std::move(recorded.error().text));
  }
  work.failure = queueSyncSends(*this, *tm, work.jobId, work.pair, work.sends, work.skipped, work.skippedCount);
  nlohmann::json answer = {{"jobId", work.jobId},
                           {"transfers", work.sends.size()},
                           {"removals", work.removals.size()},
                           {"direction", upload ? "upload" : "download"}};
  // without removals the run's walk has nothing left that takes time: it ends before the answer
  if (work.removals.empty()) {
    feedSyncRun(work, {});
    return answer;
  }
  const std::string jobId = work.jobId;  // not read from `work` beside its move into the walk
  tm->startWalk(jobId, [this, work = std::move(work)](std::stop_token stop) { feedSyncRun(work, stop); });
  return answer;
}

// The walk: the removals the run confirmed, what the run decided kept with the pair, the end.
void App::feedSyncRun(const SyncRunWork& work, std::stop_token stop) {
  const auto& pair = work.pair;
  const bool upload = pair.direction == "upload";
  auto failed = nlohmann::json::array();
  int64_t removed = 0;
  auto account = signedIn(*this);
  if (work.failure.empty() && account && !work.removals.empty() && !stop.stop_requested()) {
    if (upload) {
      std::vector<std::string> keys;
      for (const auto& entry : work.removals) keys.push_back(pair.prefix + entry.path);
      objects::BucketStore store(*account->bucketManager);
      auto result = objects::deleteKeys(store, pair.bucket, keys);
      removed = result.count;
      for (const auto& refusal : result.failures)
        failed.push_back(item(refusal.key.substr(std::min(pair.prefix.size(), refusal.key.size())), refusal.error));
      if (result.error) failed.push_back(item("", "删除未完成: " + result.error->text));
    } else {
      for (const auto& entry : work.removals) {
        auto trashed = platform::moveToTrash(pair.localFolder + "/" + entry.path);
        if (trashed) {
          ++removed;
        } else {
          failed.push_back(item(entry.path, trashed.error()));
        }
      }
    }
  }
  pairStore().update(pair.id, [&](sync::SyncPair& saved) {
    if (!saved.run.is_object() || saved.run.value("jobId", std::string()) != work.jobId) return;
    saved.run["skipped"] = work.skipped;
    saved.run["skippedCount"] = work.skippedCount;
    saved.run["removed"] = removed;
    saved.run["failed"] = std::move(failed);
  });
  tm->endJobWalk(work.jobId, work.failure);
}

void App::syncJobEnded(const std::string& jobId) {
  auto pairs = pairStore().pairs();
  if (!pairs) return;
  std::string pairId;
  nlohmann::json run;
  std::string prefix, localFolder, direction;
  for (auto& pair : *pairs)
    if (pair.run.is_object() && pair.run.value("jobId", std::string()) == jobId) {
      pairId = pair.id;
      run = pair.run;
      prefix = pair.prefix;
      localFolder = pair.localFolder + "/";
      direction = pair.direction;
    }
  if (pairId.empty()) return;  // not a sync run's job
  sync::JobOutcome outcome;
  if (auto job = tm->jobOf(jobId)) {
    outcome.found = true;
    outcome.done = job->Done + job->Skipped;  // a file the other side already held is in sync too
    outcome.canceled = job->Canceled;
    outcome.failedCount = job->Failed;
    outcome.walkError = job->WalkError;
    if (auto tasks = tm->JobTasks(jobId, 0, sync::kReportMostItems, "failed"))
      for (const auto& task : tasks->at("tasks")) {
        // the path as the plan named it, relative to both folders
        std::string path = direction == "upload" ? task.value("remotePath", std::string())
                                                 : task.value("localPath", std::string());
        const std::string& base = direction == "upload" ? prefix : localFolder;
        if (path.starts_with(base)) path.erase(0, base.size());
        outcome.failures.push_back({std::move(path), task.value("errMsg", std::string())});
      }
  }
  auto report = sync::runReport(run, outcome, nowSeconds());
  // Before startup (a job that ended as the queue came back) nobody hears the event: the run
  // stays unreported, and settleSyncRuns tells it again once the page is there.
  const bool told = host() != nullptr;
  pairStore().update(pairId, [&](sync::SyncPair& pair) {
    pair.lastReport = report;
    if (told && pair.run.is_object() && pair.run.value("jobId", std::string()) == jobId) pair.run["reported"] = true;
  });
  emit("SyncEnded", {{"pairId", pairId}, {"report", report}});
}

void App::settleSyncRuns() {
  auto store = pairStore();
  if (!store.anySaved()) return;
  auto pairs = store.pairs();
  if (!pairs) return;
  for (const auto& pair : *pairs) {
    // runs of earlier versions carry no "reported": their report was written when they ended
    if (!pair.run.is_object() || pair.run.value("reported", true)) continue;
    const std::string jobId = pair.run.value("jobId", std::string());
    auto job = tm->jobOf(jobId);
    // a job still under way reports at its end; a lost one reports that its outcome is unknown
    if (!job || jobFinished(*job)) syncJobEnded(jobId);
  }
}

}  // namespace tarnwick
