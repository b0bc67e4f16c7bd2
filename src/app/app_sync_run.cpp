// A sync pair's run: its plan as one folder job, removals when asked, the report at the end.
#include <sys/stat.h>

#include <chrono>
#include <span>
#include <filesystem>
#include <unordered_set>

#include "app/app_support.hpp"
#include "app/held_sync_plans.hpp"
#include "objects/bucket_store.hpp"
#include "objects/prefix_walk.hpp"
#include "objects/remote_door.hpp"
#include "platform/local_door.hpp"
#include "sync/local_hashes.hpp"
#include "sync/sync_report.hpp"
#include "transfer/local_name.hpp"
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
  if (!asPlanned(now, entry)) return {.reason = "计划后已改动，未覆盖"};
  return {true, true, {}};
}

// The pair's folder as its tasks and removals name it: without trailing slashes.
std::string folderRootOf(std::string folder) {
  while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
  return folder;
}

// A key's path below the pair's prefix as a local path: each element cleaned as a download
// cleans a key's name (control characters and NUL, "." and "..", become "_").
std::string localPathFor(std::string_view path) {
  std::string out;
  while (true) {
    auto slash = path.find('/');
    if (!out.empty()) out += '/';
    out += safeLocalName(path.substr(0, slash), false);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return out;
}

platform::LocalSeen seenByPlan(const sync::PlanEntry& entry) {
  return {.device = entry.device, .inode = entry.inode, .size = entry.localSize, .mtimeNs = entry.mtimeNs,
          .ctimeNs = entry.ctimeNs};
}

// A download sync's removals, each through the local door: only the file the plan saw goes, into
// the trash, from its folder beneath the pair's folder (never through a link). A file changed
// since is skipped and named. Answers how many went.
int64_t removeLocalFiles(const std::string& folder, const std::vector<sync::PlanEntry>& removals, int keepDays,
                         nlohmann::json& skipped, int64_t& skippedCount, nlohmann::json& failed,
                         bool& toTrash, std::stop_token stop) {
  const std::string root = folderRootOf(folder);
  auto rootFd = platform::openChosenFolder(root, false);
  if (!rootFd) {
    failed.push_back(item("", "未删除: " + rootFd.error().reason));
    return 0;
  }
  int64_t removed = 0;
  for (const auto& entry : removals) {
    if (stop.stop_requested()) break;
    const auto slash = entry.path.rfind('/');
    const std::string below = slash == std::string::npos ? std::string() : entry.path.substr(0, slash);
    const std::string name = slash == std::string::npos ? entry.path : entry.path.substr(slash + 1);
    auto dir = platform::openFolderBeneath(rootFd->get(), below, false);
    auto gone = dir ? platform::removeBeneath(dir->get(), below.empty() ? root : root + "/" + below, name,
                                              seenByPlan(entry), keepDays == 0 ? 0 : platform::kKeepInTrash)
                    : platform::DoorResult<platform::Removed>(std::unexpected(dir.error()));
    if (gone) {
      ++removed;
      toTrash = toTrash || *gone == platform::Removed::toTrash;
    } else if (gone.error().kind == platform::DoorError::Kind::conflict) {
      ++skippedCount;
      if (skipped.size() < sync::kReportMostItems) skipped.push_back(item(entry.path, "计划后已改动，未删除"));
    } else {
      failed.push_back(item(entry.path, gone.error().reason));
    }
  }
  return removed;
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
  // an upload reads beneath the folder with links resolved; a download writes beneath the folder
  // as the pair names it, and refuses it once it has become a link
  const std::string root = upload ? std::filesystem::canonical(pair.localFolder, unresolved).string()
                                  : folderRootOf(pair.localFolder);
  if (!account) return kNoAccount;
  if (upload && unresolved) return "无法读取本地文件夹 " + pair.localFolder + ": " + unresolved.message();
  std::vector<TransferManager::JobFile> batch;
  for (const auto& entry : sends) {
    const std::string local = upload ? pair.localFolder + "/" + entry.path : root + "/" + localPathFor(entry.path);
    const std::string key = pair.prefix + entry.path;
    auto check = upload ? recheckUpload(local, entry, *account->bucketManager, pair.bucket, key, {})
                        : recheckDownload(local, entry);
    if (!check.send) {
      ++skippedCount;
      if (skipped.size() < sync::kReportMostItems) skipped.push_back(item(entry.path, check.reason));
      continue;
    }
    const int64_t size = upload ? std::max<int64_t>(localState(local).size, 0) : entry.remoteSize;
    std::optional<LocalFileStamp> replaceOnlyIf;
    if (!upload && check.overwrite) replaceOnlyIf = seenByPlan(entry);
    batch.push_back({.localPath = local, .remotePath = key, .knownSize = size,
                     .folderRoot = root, .overwrite = check.overwrite,
                     .replaceOnlyIf = replaceOnlyIf,
                     .replaceHash = upload && check.overwrite ? entry.remoteHash : std::string()});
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
    if (!sync::planStillFits(held->second.planned, work.pair)) {
      syncPlans_->byPair.erase(held);
      return std::unexpected(std::string("同步配置已修改，请重新生成同步计划"));
    }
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

// The walk: the removals the run confirmed, in batches whose outcome is kept with the pair as
// each ends, so that a run cut by the end of the program tells what it removed and how many it
// did not confirm; then the end.
void App::feedSyncRun(const SyncRunWork& work, std::stop_token stop) {
  const auto& pair = work.pair;
  const bool upload = pair.direction == "upload";
  auto failed = nlohmann::json::array();
  auto skipped = work.skipped;
  int64_t skippedCount = work.skippedCount;
  int64_t removed = 0, settled = 0;
  std::string removedTo;
  auto keep = [&] {
    pairStore().update(pair.id, [&](sync::SyncPair& saved) {
      if (!saved.run.is_object() || saved.run.value("jobId", std::string()) != work.jobId) return;
      saved.run["skipped"] = skipped;
      saved.run["skippedCount"] = skippedCount;
      saved.run["removed"] = removed;
      saved.run["removedTo"] = removedTo;
      saved.run["failed"] = failed;
      saved.run["removals"] = static_cast<int64_t>(work.removals.size());
      saved.run["removalsSettled"] = settled;
    });
  };
  auto account = signedIn(*this);
  const bool removing = work.failure.empty() && account && !work.removals.empty();
  if (removing) keep();  // the count of confirmed removals is on disk before the first goes
  const int keepDays = static_cast<int>(tm->preferences().trashKeepDays);
  std::string trashFolder;  // one trash folder for the whole run
  for (size_t from = 0; removing && from < work.removals.size() && !stop.stop_requested();) {
    const size_t to = std::min(work.removals.size(), from + objects::kPageLimit);
    const std::span<const sync::PlanEntry> batch(work.removals.data() + from, to - from);
    if (upload) {
      // only what the plan saw goes, into the bucket's trash
      std::vector<objects::SeenObject> seen;
      for (const auto& entry : batch) seen.push_back({pair.prefix + entry.path, entry.remoteHash, entry.remoteSize});
      objects::BucketStore store(*account->bucketManager);
      auto result = objects::removeSeen(store, pair.bucket, seen, {.keepDays = keepDays, .trashFolder = trashFolder});
      trashFolder = result.trashFolder;
      removed += result.removed();
      if (result.count(objects::Removal::Trashed) > 0) removedTo = sync::trashedText(keepDays);
      for (const auto& done : result.items) {
        const std::string path = done.key.substr(std::min(pair.prefix.size(), done.key.size()));
        if (done.outcome == objects::Removal::Changed || done.outcome == objects::Removal::Gone) {
          ++skippedCount;
          if (skipped.size() < sync::kReportMostItems)
            skipped.push_back(item(path, done.outcome == objects::Removal::Gone ? "计划后已不存在，未删除" : "计划后已改动，未删除"));
        } else if (done.outcome == objects::Removal::NeedsPermanent || done.outcome == objects::Removal::Failed) {
          failed.push_back(item(path, done.reason));
        }
      }
      // each object the run did not reach is named with why
      for (size_t i = result.items.size(); result.error && i < batch.size(); ++i)
        failed.push_back(item(batch[i].path, "删除未完成: " + result.error->text));
      settled = static_cast<int64_t>(to);
      keep();
      if (result.error) break;
    } else {
      bool toTrash = false;
      const std::vector<sync::PlanEntry> entries(batch.begin(), batch.end());
      removed += removeLocalFiles(pair.localFolder, entries, keepDays, skipped, skippedCount, failed, toTrash, stop);
      if (toTrash) removedTo = "已移入回收站";
      if (stop.stop_requested()) break;  // the batch is not settled: the next start tells it
      settled = static_cast<int64_t>(to);
      keep();
    }
    from = to;
  }
  // removals never settled (a batch that ended the run, or the end of the program) are counted
  // by the report from "removals" and "removalsSettled"
  keep();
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
