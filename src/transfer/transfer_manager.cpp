#include "transfer/transfer_manager.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <utility>
#include <variant>

#include "app/app.hpp"
#include "objects/emit.hpp"
#include "platform/file_explorer.hpp"
#include "platform/paths.hpp"
#include "transfer/key_looks.hpp"
#include "transfer/transfer_state.hpp"
#include "transfer/worker_runs.hpp"

namespace tarnwick {
namespace {

// Deltas at most ten times a second; the full list and the tick that starts tasks made waiting
// behind the manager's back, once a second.
constexpr auto kDeltaEvery = std::chrono::milliseconds(100);
constexpr int kTicksPerFullList = 10;
constexpr int64_t kMostJobTasks = 500;
constexpr const char* kNoSuchJob = "找不到这个任务";
constexpr const char* kJobNotEnded = "任务还没有结束，请先取消";

std::string currentKey(const App& app) {
  auto account = app.account();
  return account ? account->ak : std::string();
}

bool active(const Task& task) {
  auto status = task.Status.load();
  return status == TaskStatus::running || status == TaskStatus::waiting;
}

int64_t nanosecondsNow() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
}

bool finished(TaskStatus status) {
  return status == TaskStatus::done || status == TaskStatus::canceled || status == TaskStatus::skipped;
}

// A file done or skipped counts whole in its job's bytes: nothing of it is left to send.
bool bytesDone(TaskStatus status) { return status == TaskStatus::done || status == TaskStatus::skipped; }

std::string folderOf(const std::string& path) {
  auto parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

}  // namespace

TransferManager::TransferManager(App& app, TransferSeams given) : app(app), seams(std::move(given)) {
  if (!seams.forget)
    seams.forget = seams.run ? std::function<void(const Task&)>([](const Task&) {})
                             : [](const Task& task) { forgetTransfer(task, {}); };
  if (!seams.run)
    seams.run = [this](Task& task, std::stop_token ctx) { return runTransfer(this->app, *this, task, ctx); };
  if (!seams.openFolder) seams.openFolder = platform::openFolderInExplorer;
  if (!seams.now) seams.now = nanosecondsNow;
  if (!seams.restore.stat || !seams.restore.ask) seams.restore = accountRestoreService(app);
  reporterThread = std::jthread([this](std::stop_token stop) {
    pthread_setname_np(pthread_self(), "tw-reporter");
    reporter(stop);
  });
  app.watchAccount(this);
  restoreThread = std::jthread([this](std::stop_token stop) {
    pthread_setname_np(pthread_self(), "tw-restores");
    restoreLooks(stop);
  });
}

TransferManager::~TransferManager() {
  restoreThread.request_stop();
  if (restoreThread.joinable()) restoreThread.join();
  app.unwatchAccount(this);
  {
    std::lock_guard lock(mu);
    closing = true;
    for (auto& [id, job] : jobs) job->walkStop.request_stop();
  }
  // A walk feeds no more once closing is set; it ends at its next batch.
  std::vector<Walk> ending;
  {
    std::lock_guard lock(walkMu);
    ending = std::move(walks);
  }
  ending.clear();
  reporterThread.request_stop();
  reporterThread.join();
  // No run starts now; a running one ends like a pause and its thread then leaves.
  for (auto& slot : slots) {
    slot.thread.request_stop();
    if (slot.thread.joinable()) slot.thread.join();
  }
}

std::string TransferManager::newId() {
  // From the clock, for an order people can read; never one in use, even for tasks added within
  // the same tick or kept from a run whose clock was ahead: the queue keeps each task by its id.
  int64_t candidate = std::max(seams.now(), lastIdIssued + 1);
  while (byId.contains(std::to_string(candidate)) || jobs.contains(std::to_string(candidate))) ++candidate;
  lastIdIssued = candidate;
  return std::to_string(candidate);
}

std::shared_ptr<Task> TransferManager::makeTask(std::string type, std::string bucket, std::string localPath,
                                                std::string remotePath, int64_t knownSize,
                                                std::string accessKey) {
  auto task = std::make_shared<Task>(newId(), std::move(type), std::move(bucket),
                                     std::move(localPath), std::move(remotePath));
  task->Size = std::max<int64_t>(knownSize, 0);
  task->AccessKey.store(std::move(accessKey));
  return task;
}

void TransferManager::list(std::shared_ptr<Task> task) {
  const int64_t pos = nextPos++;
  task->book.pos = pos;
  byId.emplace(task->ID, task);
  if (task->JobID.empty()) {
    looseTasks.insert(pos);
  } else if (auto* job = findJob(task->JobID)) {
    job->files.push_back(task);
  }
  auto& listedTask = *tasks.emplace(pos, std::move(task)).first->second;
  touched(listedTask);
}

void TransferManager::unlist(const std::shared_ptr<Task>& task) {
  auto at = tasks.find(task->book.pos);
  if (at == tasks.end() || at->second != task) return;
  const int64_t pos = task->book.pos;
  tasks.erase(at);
  auto [from, to] = byId.equal_range(task->ID);
  for (auto it = from; it != to; ++it) {
    if (it->second != task) continue;
    byId.erase(it);
    break;
  }
  looseTasks.erase(pos);
  waitingLarge.erase(pos);
  waitingSmall.erase(pos);
  restoringTasks.erase(pos);
  running.erase(task.get());
  dirtyTasks.erase(task.get());
  removedTasks.push_back(task->ID);
  if (task->JobID.empty()) {
    dirtyRows.insert(task->ID);
  } else if (auto* job = findJob(task->JobID)) {
    if (task->book.counted) {
      countFile(job->job, *task->book.counted, task->book.countedConflict, -1);
      job->job.Size -= task->book.countedSize;
      if (bytesDone(*task->book.counted)) job->job.DoneBytes -= task->book.countedSize;
    }
    std::erase(job->files, task);
    jobChanged(*job);
  }
  task->book.counted.reset();
}

void TransferManager::setStatus(Task& task, TaskStatus status) {
  task.Status = status;
  touched(task);
}

void TransferManager::touched(Task& task) {
  auto at = tasks.find(task.book.pos);
  const bool listedHere = at != tasks.end() && at->second.get() == &task;
  const auto status = task.Status.load();
  if (!listedHere) {  // finishing after it was taken off the list
    running.erase(&task);
    return;
  }
  const bool conflict = ((status == TaskStatus::error || status == TaskStatus::skipped) && task.Conflict.load()) ||
                        (status == TaskStatus::paused && task.HeldForClash.load());
  const int64_t size = std::max<int64_t>(task.Size.load(), 0);
  auto& book = task.book;
  if (!task.JobID.empty()) {
    if (auto* state = findJob(task.JobID)) {
      Job& job = state->job;
      if (book.counted) {
        countFile(job, *book.counted, book.countedConflict, -1);
        if (bytesDone(*book.counted)) job.DoneBytes -= book.countedSize;
      }
      countFile(job, status, conflict, 1);
      if (bytesDone(status)) job.DoneBytes += size;
      job.Size += size - book.countedSize;
      jobChanged(*state);
    }
    dirtyRows.insert(task.JobID);
  } else {
    dirtyRows.insert(task.ID);
  }
  book.counted = status;
  book.countedSize = size;
  book.countedConflict = conflict;
  if (status == TaskStatus::waiting) {
    // a task that waits for its own run to end is dropped by claimNext and comes back here after
    // only a folder job's files: a task queued on its own keeps the user's number of places
    book.small = !task.JobID.empty() && isSmallFile(size);
    (book.small ? waitingSmall : waitingLarge).insert(book.pos);
  }
  if (status == TaskStatus::restoring)
    restoringTasks.insert(book.pos);
  else
    restoringTasks.erase(book.pos);
  if (status == TaskStatus::running)
    running.emplace(&task, at->second);
  else
    running.erase(&task);
  dirtyTasks.emplace(&task, at->second);
}

TransferManager::JobState* TransferManager::findJob(const std::string& id) {
  auto at = jobs.find(id);
  return at == jobs.end() ? nullptr : at->second.get();
}

void TransferManager::jobChanged(JobState& state) {
  Job& job = state.job;
  dirtyJobs.insert(job.ID);
  dirtyRows.insert(job.ID);
  if (jobFinished(job)) {
    // the summary follows files taken off or retried after the end; the toast is for the end
    job.ErrMsg = jobSummary(job.Done, job.Failed, job.Skipped, job.ClashSkips);
    if (!job.WalkError.empty()) job.ErrMsg += "；" + job.WalkError;
    if (job.Ended) return;
    job.Ended = true;
    pendingJobEnds.push_back(job.ID);
    // a job the user cancelled ends without a toast: they know
    if (job.Canceled == 0 || job.Failed > 0)
      pendingToasts.push_back(objects::toastOf(job.ErrMsg, job.Failed == 0 && job.WalkError.empty()));
  } else if (job.Ended) {
    job.Ended = false;
    job.ErrMsg = job.WalkError;
  }
}

int64_t TransferManager::jobProgress(const Job& job) const {
  int64_t bytes = job.DoneBytes;
  for (auto& [raw, task] : running)
    if (task->JobID == job.ID) bytes += std::max<int64_t>(task->Current.load(), 0);
  return bytes;
}

std::vector<std::shared_ptr<Task>> TransferManager::listed() const {
  std::vector<std::shared_ptr<Task>> out;
  out.reserve(tasks.size());
  for (auto& [pos, task] : tasks) out.push_back(task);
  return out;
}

void TransferManager::AddTask(std::string type, std::string bucket, std::string localPath,
                              std::string remotePath, int64_t knownSize) {
  auto accessKey = currentKey(app);  // asked before taking the manager's lock
  std::unique_lock lock(mu);
  list(makeTask(std::move(type), std::move(bucket), std::move(localPath), std::move(remotePath), knownSize,
                std::move(accessKey)));
  startRuns();
  commit(lock);
}

void TransferManager::AddUpload(std::string bucket, std::string localPath, std::string remotePath,
                                UploadOrigin origin, int64_t knownSize) {
  auto accessKey = currentKey(app);  // asked before taking the manager's lock
  std::unique_lock lock(mu);
  auto task = makeTask("upload", std::move(bucket), std::move(localPath), std::move(remotePath), knownSize,
                       std::move(accessKey));
  task->FolderRoot = std::move(origin.folderRoot);
  task->DropName = std::move(origin.dropName);
  task->FileType = origin.fileType;
  list(std::move(task));
  startRuns();
  commit(lock);
}

void TransferManager::PauseTask(const std::string& id) {
  std::unique_lock lock(mu);
  auto [from, to] = byId.equal_range(id);
  for (auto it = from; it != to; ++it) {
    auto& task = it->second;
    if (!active(*task)) continue;
    task->HeldForAccount = false;
    if (task->cancel) task->cancel->request_stop();
    setStatus(*task, TaskStatus::paused);
  }
  commit(lock);
}

void TransferManager::ResumeTask(const std::string& id) {
  auto account = app.account();
  std::unique_lock lock(mu);
  auto [from, to] = byId.equal_range(id);
  for (auto it = from; it != to; ++it) {
    auto& task = it->second;
    auto status = task->Status.load();
    if (status != TaskStatus::paused && status != TaskStatus::error) continue;
    task->ErrMsg.store({});
    task->Conflict = false;
    task->HeldForAccount = false;
    task->HeldForClash = false;  // resumed alone, a clash keeps both
    // the user resumes it under the account signed in now; signed out, it keeps its own
    if (account) task->AccessKey.store(account->ak);
    setStatus(*task, TaskStatus::waiting);
  }
  startRuns();
  commit(lock);
}

void TransferManager::CancelTask(const std::string& id) {
  std::unique_lock lock(mu);
  std::vector<std::shared_ptr<Task>> ended;
  auto [from, to] = byId.equal_range(id);
  for (auto it = from; it != to; ++it) {
    auto& task = it->second;
    task->Conflict = false;
    task->HeldForAccount = false;
    task->HeldForClash = false;
    if (task->cancel) task->cancel->request_stop();
    setStatus(*task, TaskStatus::canceled);
    // A running task is forgotten when its run has ended.
    if (!task->inRun) ended.push_back(task);
  }
  commit(lock);
  forgetAll(ended);
}

void TransferManager::DeleteRecord(const std::string& id) {
  std::unique_lock lock(mu);
  std::vector<std::shared_ptr<Task>> ended;
  auto [from, to] = byId.equal_range(id);
  std::vector<std::shared_ptr<Task>> gone;
  for (auto it = from; it != to; ++it) gone.push_back(it->second);
  for (auto& task : gone) {
    unlist(task);
    // A running task finishes unlisted and is forgotten when its run has ended.
    if (!task->inRun) ended.push_back(task);
  }
  commit(lock);
  forgetAll(ended);
}

std::vector<std::shared_ptr<Task>> TransferManager::ClearFinished() {
  std::unique_lock lock(mu);
  std::vector<std::shared_ptr<Task>> removed, ended;
  for (auto pos : looseTasks) {
    auto& task = tasks.at(pos);
    if (finished(task->Status.load())) removed.push_back(task);
  }
  // A finished job goes whole; one with failures stays for its retry, like a failed task.
  std::vector<std::string> finishedJobs;
  for (auto& [id, state] : jobs) {
    auto status = jobStatus(state->job);
    if (status == "done" || status == "canceled") finishedJobs.push_back(id);
  }
  for (auto& id : finishedJobs) {
    auto state = std::move(jobs.at(id));
    jobs.erase(id);
    std::erase_if(jobOrder, [&](const auto& entry) { return entry.second == id; });
    removedJobs.insert(id);
    dirtyJobs.erase(id);
    dirtyRows.insert(id);
    std::ranges::copy(state->files, std::back_inserter(removed));
  }
  for (auto& task : removed) {
    unlist(task);
    if (!task->inRun) ended.push_back(task);
  }
  commit(lock);
  forgetAll(ended);
  return removed;
}

void TransferManager::forgetAll(const std::vector<std::shared_ptr<Task>>& ended) {
  for (auto& task : ended) seams.forget(*task);
}

std::vector<std::shared_ptr<Task>> TransferManager::tasksWithId(const std::string& id) const {
  std::vector<std::shared_ptr<Task>> found;
  {
    std::lock_guard lock(mu);
    auto [from, to] = byId.equal_range(id);
    for (auto it = from; it != to; ++it) found.push_back(it->second);
  }
  std::ranges::sort(found, {}, [](const auto& task) { return task->book.pos; });
  return found;
}

std::expected<void, std::string> TransferManager::OpenLocalDir(const std::string& id) {
  auto found = tasksWithId(id);
  std::string path = found.empty() ? std::string() : found.front()->LocalPath.load();
  if (path.empty()) return {};
  return seams.openFolder(folderOf(path));
}

std::vector<std::shared_ptr<Task>> TransferManager::snapshot() const {
  std::lock_guard lock(mu);
  return listed();
}

void TransferManager::setLocalPath(Task& task, std::string path) {
  std::unique_lock lock(mu);
  task.LocalPath.store(std::move(path));
  touched(task);
  commit(lock);
}

void TransferManager::attachStateFolder(const std::string& folder) {
  auto kept = std::make_unique<TransferState>(folder);
  auto loaded = kept->load();
  std::unique_lock lock(mu);
  if (state) return;
  prefs = loaded.prefs;
  applyBandwidthLimits(prefs);
  notice = loaded.notice;
  // The kept tasks come back before those added since the start: they take the places below.
  std::vector<std::shared_ptr<Task>> since = listed();
  const int64_t resume = nextPos;
  const std::vector<nlohmann::json>& jobRecords = loaded.jobs;
  // below every position handed out so far, with room for a job made up for each kept task
  nextPos = -2 * static_cast<int64_t>(loaded.tasks.size() + jobRecords.size()) - 1;
  restoreJobsLocked(jobRecords);
  for (auto& task : loaded.tasks) {
    if (!task->JobID.empty() && !findJob(task->JobID)) {
      // its job's record is missing: the files still show as one job
      Job job;
      job.ID = task->JobID;
      job.Type = task->Type;
      job.Bucket = task->Bucket;
      job.LocalPath = task->FolderRoot.empty() ? folderOf(task->LocalPath.load()) : task->FolderRoot;
      job.Ended = true;
      jobOrder.emplace(nextPos++, job.ID);
      jobs.emplace(job.ID, std::make_unique<JobState>(JobState{.job = std::move(job), .files = {}, .walkStop = {}}));
    }
    list(task);
  }
  nextPos = std::max(nextPos, resume);
  // A job that is over with no end told (a walk cut short before it found a file) ends now, once:
  // no change of its files will come to end it.
  for (auto& [id, kept] : jobs)
    if (!kept->job.Ended && jobFinished(kept->job)) jobChanged(*kept);
  for (auto& task : since) dirtyTasks.emplace(task.get(), task);
  state = std::move(kept);
  startRuns();
  commit(lock);
}

void TransferManager::restoreJobs(const std::vector<nlohmann::json>& records) {
  std::unique_lock lock(mu);
  restoreJobsLocked(records);
  commit(lock);
}

void TransferManager::restoreJobsLocked(const std::vector<nlohmann::json>& records) {
  for (auto& record : records) {
    auto job = decodeJob(record);
    if (!job || findJob(job->ID)) continue;  // a damaged record: its files come back as their own job
    // A walk cut short by the end of the program does not go on: what it found is the job, and the
    // row says so. Reading again would need to tell found files from new ones; it is not offered.
    if (job->Reading) {
      job->Reading = false;
      job->ReadCut = true;
      job->WalkError = readCutText(job->Found);
      job->ErrMsg = job->WalkError;
      job->Ended = false;
    }
    std::string id = job->ID;
    jobOrder.emplace(nextPos++, id);
    jobs.emplace(id, std::make_unique<JobState>(JobState{.job = std::move(*job), .files = {}, .walkStop = {}}));
    dirtyJobs.insert(id);
  }
}

TransferPrefs TransferManager::preferences() const {
  std::lock_guard lock(mu);
  return prefs;
}

kodo::Result<void> TransferManager::setPreferences(TransferPrefs next) {
  TransferState* kept = nullptr;
  {
    std::lock_guard lock(mu);
    prefs = next;
    applyBandwidthLimits(prefs);
    kept = state.get();
    startRuns();
  }
  return kept ? kept->savePrefs(next) : kodo::Result<void>{};
}

void TransferManager::setConcurrency(int64_t n) {
  std::lock_guard lock(mu);
  prefs.concurrency = std::clamp(n, kMinConcurrency, kMaxConcurrency);
  startRuns();
}

std::string TransferManager::downloadFolder() const {
  std::string chosen = preferences().downloadFolder;
  return chosen.empty() ? platform::downloadsFolder() : chosen;
}

std::string TransferManager::takeNotice() {
  std::lock_guard lock(mu);
  return std::exchange(notice, {});
}

bool TransferManager::flushQueue(std::chrono::milliseconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  TransferState* kept = nullptr;
  {
    std::lock_guard lock(mu);
    kept = state.get();
  }
  return kept ? kept->flush(deadline) : true;
}

bool TransferManager::keepRunState(Task& task, std::chrono::milliseconds bound) {
  {
    std::unique_lock lock(mu);
    touched(task);
    commit(lock);
  }
  return flushQueue(bound);
}

QueueChanges TransferManager::takeChanges() {
  QueueChanges changes;
  changes.tasks.reserve(dirtyTasks.size());
  for (auto& [raw, task] : dirtyTasks) changes.tasks.push_back(task);
  // in queue order, so that a new store lists them as they were first saved
  std::ranges::sort(changes.tasks, {}, [](const auto& task) { return task->book.pos; });
  dirtyTasks.clear();
  changes.removedTasks = std::exchange(removedTasks, {});
  for (auto& id : dirtyJobs)
    if (auto* job = findJob(id)) changes.jobs.emplace_back(id, encodeJob(job->job));
  dirtyJobs.clear();
  changes.removedJobs.assign(removedJobs.begin(), removedJobs.end());
  removedJobs.clear();
  return changes;
}

void TransferManager::commit(std::unique_lock<std::mutex>& lock) {
  auto toasts = std::exchange(pendingToasts, {});
  auto jobEnds = std::exchange(pendingJobEnds, {});
  auto listener = jobEnds.empty() ? nullptr : jobEndedListener;
  auto changes = takeChanges();
  // under mu, so that changes reach the state in their order (the call does not wait for the disk)
  if (state) state->saveChanges(std::move(changes), ++queueSeq);
  lock.unlock();
  for (auto& toast : toasts) app.emit("showToast", std::move(toast));
  if (listener)
    for (auto& id : jobEnds) listener(id);
}

void TransferManager::setJobEnded(std::function<void(const std::string& jobId)> listener) {
  std::lock_guard lock(mu);
  jobEndedListener = std::move(listener);
}

void TransferManager::holdForAccount(Task& task, const char* why) {
  task.HeldForAccount = true;
  task.ErrMsg.store(why);
  if (task.cancel) task.cancel->request_stop();
  setStatus(task, TaskStatus::paused);
}

void TransferManager::accountChanged() {
  auto account = app.account();
  const std::string key = account ? account->ak : std::string();
  std::unique_lock lock(mu);
  for (auto& [pos, task] : tasks) {
    auto owner = task->AccessKey.load();
    const bool held = task->HeldForAccount && task->Status == TaskStatus::paused;
    const char* why = !account ? kSignedOutText : owner.empty() || owner == key ? nullptr : kOtherAccountText;
    if (why && active(*task)) {
      holdForAccount(*task, why);
    } else if (why && held) {
      task->ErrMsg.store(why);  // still held, for the reason that holds now
      touched(*task);
    } else if (!why && held) {
      task->HeldForAccount = false;
      task->ErrMsg.store({});
      setStatus(*task, TaskStatus::waiting);
    }
  }
  startRuns();
  commit(lock);
}

int64_t TransferManager::activeCount() const {
  std::lock_guard lock(mu);
  return std::ranges::count_if(tasks, [](auto& entry) { return active(*entry.second); });
}

std::vector<std::string> TransferManager::stopActive(bool cancel) {
  std::unique_lock lock(mu);
  std::vector<std::string> stopped;
  std::vector<std::shared_ptr<Task>> ended;
  for (auto& [pos, task] : tasks) {
    if (!active(*task)) continue;
    stopped.push_back(task->ID);
    task->HeldForAccount = false;
    if (task->cancel) task->cancel->request_stop();
    setStatus(*task, cancel ? TaskStatus::canceled : TaskStatus::paused);
    if (cancel && !task->inRun) ended.push_back(task);
  }
  commit(lock);
  forgetAll(ended);
  return stopped;
}

std::shared_ptr<Task> TransferManager::claimNext(bool& small) {
  // Nothing runs without an account; the reporter's tick starts the tasks within a second of
  // a sign-in. A task runs only under its own account.
  auto account = app.account();
  if (!account) return nullptr;
  const std::string& key = account->ak;
  // The first position of `waiting` whose task still waits for a place of that kind.
  auto first = [&](std::set<int64_t>& waiting, bool ofSmall) -> std::optional<int64_t> {
    while (!waiting.empty()) {
      auto pos = *waiting.begin();
      auto at = tasks.find(pos);
      if (at != tasks.end() && at->second->Status == TaskStatus::waiting && !at->second->inRun &&
          at->second->book.small == ofSmall)
        return pos;
      waiting.erase(waiting.begin());
    }
    return std::nullopt;
  };
  while (true) {
    auto kind = nextToStart(prefs.concurrency, busyLarge, busySmall, first(waitingLarge, false),
                            first(waitingSmall, true));
    if (kind == RunKind::none) return nullptr;
    auto& waiting = kind == RunKind::small ? waitingSmall : waitingLarge;
    auto task = tasks.at(*waiting.begin());
    waiting.erase(waiting.begin());
    auto owner = task->AccessKey.load();
    if (owner.empty()) {
      task->AccessKey.store(key);
    } else if (owner != key) {
      holdForAccount(*task, kOtherAccountText);
      continue;
    }
    task->inRun = true;
    task->cancel.emplace();
    task->ctx = task->cancel->get_token();
    setStatus(*task, TaskStatus::running);
    small = kind == RunKind::small;
    ++(small ? busySmall : busyLarge);
    return task;
  }
}

void TransferManager::startRuns() {
  if (closing) return;
  for (auto& slot : slots) {
    if (slot.busy) continue;
    bool small = false;
    auto task = claimNext(small);
    if (!task) return;
    slot.busy = true;
    slot.small = small;
    // An idle slot's thread has left its loop and takes the lock no more: this join is short.
    if (slot.thread.joinable()) slot.thread.join();
    slot.thread = std::jthread([this, &slot, task](std::stop_token stop) {
      pthread_setname_np(pthread_self(), "tw-transfer");
      runSlot(slot, task, stop);
    });
  }
}

// A throw out of a run ends that task as failed with its text, never the program.
kodo::Result<void> TransferManager::runCaught(Task& task, std::stop_token stop) {
  try {
    return seams.run(task, stop);
  } catch (const std::exception& e) {
    return std::unexpected(kodo::Error::local(std::string("内部错误: ") + e.what()));
  } catch (...) {
    return std::unexpected(kodo::Error::local("内部错误"));
  }
}

void TransferManager::runSlot(Slot& slot, std::shared_ptr<Task> task, std::stop_token stop) {
  while (task) {
    std::stop_source runStop;
    {
      std::lock_guard lock(mu);
      runStop = *task->cancel;
    }
    kodo::Result<void> result;
    {
      // Closing the manager ends the run like a pause would.
      std::stop_callback onClose(stop, [runStop]() mutable { runStop.request_stop(); });
      result = runCaught(*task, runStop.get_token());
    }
    std::unique_lock lock(mu);
    task->inRun = false;
    std::vector<std::shared_ptr<Task>> ended;
    auto at = tasks.find(task->book.pos);
    if (task->Status == TaskStatus::canceled || at == tasks.end() || at->second != task) ended.push_back(task);
    // A pause or cancel during the run has already set the outcome; a run ended by the
    // closing stays "running" in the kept queue, to come back paused.
    // A run that finished its work is done, whatever pause or resume came while it ended:
    // its file is saved or its object written, and running it again would do it twice.
    const auto during = task->Status.load();
    if (result && (during == TaskStatus::paused || during == TaskStatus::waiting) && at != tasks.end() &&
        at->second == task)
      setStatus(*task, TaskStatus::running);
    if (task->Status == TaskStatus::running && !(stop.stop_requested() && !result)) {
      auto account = app.account();
      if (result) {
        task->Progress = 100;
        setStatus(*task, task->SameContent ? TaskStatus::skipped : TaskStatus::done);
      } else if (!account || account->ak != task->AccessKey.load()) {
        // the account changed under the run (it refused to go on): paused for its account
        holdForAccount(*task, account ? kOtherAccountText : kSignedOutText);
      } else {
        task->ErrMsg.store(result.error().text);
        task->Conflict = task->Type == "upload" && isUploadConflict(result.error());
        setStatus(*task, TaskStatus::error);
      }
    }
    touched(*task);  // a task resumed while its run was ending waits again now
    --(slot.small ? busySmall : busyLarge);
    task = nullptr;
    // A lowered number lets the surplus threads leave as their runs end.
    bool small = false;
    if (!closing && !stop.stop_requested()) task = claimNext(small);
    if (task)
      slot.small = small;
    else
      slot.busy = false;
    commit(lock);
    forgetAll(ended);
  }
}

void TransferManager::reporter(std::stop_token stop) {
  std::mutex sleepMu;
  std::condition_variable_any sleeper;
  for (int tick = 1;; ++tick) {
    {
      std::unique_lock lock(sleepMu);
      sleeper.wait_for(lock, stop, kDeltaEvery, [] { return false; });
    }
    if (stop.stop_requested()) return;
    pushDelta();
    if (tick % kTicksPerFullList != 0) continue;
    size_t count = 0;
    {
      // Tasks made waiting behind the manager's back start within a second.
      std::lock_guard lock(mu);
      startRuns();
      count = tasks.size();
    }
    // Before startup there is nobody to tell; the push is dropped. A long queue is sent only as
    // deltas: the whole list would grow with the queue.
    if (count > kFullListMostTasks) continue;
    if (auto* host = app.host()) host->emitOrdered("TransferUpdate", tasksJson(snapshot()));
  }
}

std::string TransferManager::NewJob(std::string type, std::string bucket, std::string localPath,
                                    std::string remotePath) {
  std::unique_lock lock(mu);
  Job job;
  job.ID = newId();
  job.Type = std::move(type);
  job.Bucket = std::move(bucket);
  job.LocalPath = std::move(localPath);
  job.RemotePath = std::move(remotePath);
  job.Reading = true;
  job.Created = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  std::string id = job.ID;
  jobOrder.emplace(nextPos++, id);
  auto& state = *jobs.emplace(id, std::make_unique<JobState>(JobState{.job = std::move(job), .files = {}, .walkStop = {}}))
                     .first->second;
  jobChanged(state);
  commit(lock);
  return id;
}

bool TransferManager::addJobTasks(const std::string& jobId, std::vector<JobFile> files) {
  auto accessKey = currentKey(app);  // asked before taking the manager's lock
  auto seen = lookAtJobKeys(jobId, accessKey, files);
  std::unique_lock lock(mu);
  auto* state = findJob(jobId);
  if (!state || closing || !state->job.Reading || state->walkStop.stop_requested()) return false;
  Job& job = state->job;
  for (size_t i = 0; i < files.size(); ++i) {
    auto& file = files[i];
    auto task = makeTask(job.Type, job.Bucket, std::move(file.localPath), std::move(file.remotePath),
                         file.knownSize, accessKey);
    task->JobID = jobId;
    task->FolderRoot = std::move(file.folderRoot);
    task->FileType = file.fileType;
    task->Overwrite = file.overwrite;
    task->ReplaceOnlyIf = file.replaceOnlyIf;
    if (file.overwrite && !file.replaceHash.empty()) {
      task->ReplaceHash.store(file.replaceHash);
      task->ReplaceFromPlan = true;
    }
    if (i < seen.size()) task->SeenAtKey = seen[i];
    if (file.sameContent) {
      task->Status = TaskStatus::skipped;
      task->Progress = 100;
    } else if (file.clash) {
      holdOrApplyClash(*task, job.ClashChoice);
    }
    if (job.UserPaused && task->Status == TaskStatus::waiting) task->Status = TaskStatus::paused;
    list(std::move(task));
  }
  job.Found += static_cast<int64_t>(files.size());
  jobChanged(*state);
  startRuns();
  commit(lock);
  return true;
}

std::vector<std::optional<KeySeen>> TransferManager::lookAtJobKeys(const std::string& jobId,
                                                                  const std::string& accessKey,
                                                                  const std::vector<JobFile>& files) {
  std::string bucket;
  std::stop_token stop;
  {
    std::lock_guard lock(mu);
    auto* state = findJob(jobId);
    if (!state || state->job.Type != "upload") return {};
    bucket = state->job.Bucket;
    stop = state->walkStop.get_token();
  }
  std::vector<std::string> keys;
  std::vector<size_t> at;
  for (size_t i = 0; i < files.size(); ++i) {
    if (files[i].overwrite) continue;
    keys.push_back(files[i].remotePath);
    at.push_back(i);
  }
  std::vector<std::optional<KeySeen>> seen(files.size());
  if (keys.empty() || accessKey.empty()) return seen;
  auto found = lookAtKeys(seams.restore.stat, accessKey, bucket, keys, stop);
  for (size_t n = 0; n < at.size() && n < found.size(); ++n) seen[at[n]] = std::move(found[n]);
  return seen;
}

void TransferManager::endJobWalk(const std::string& jobId, std::string failure) {
  std::unique_lock lock(mu);
  auto* state = findJob(jobId);
  // A walk ended by the closing stays "reading" in the kept job, to come back cut short.
  if (!state || closing) return;
  state->job.Reading = false;
  if (!failure.empty()) {
    state->job.WalkError = failure;
    state->job.ErrMsg = std::move(failure);
  }
  jobChanged(*state);
  commit(lock);
}

void TransferManager::startWalk(const std::string& jobId, std::function<void(std::stop_token)> walk) {
  std::stop_token stop;
  {
    std::lock_guard lock(mu);
    auto* state = findJob(jobId);
    if (!state) return;
    stop = state->walkStop.get_token();
  }
  std::lock_guard lock(walkMu);
  std::erase_if(walks, [](const Walk& w) { return w.ended->load(); });  // joined as they go
  auto ended = std::make_shared<std::atomic<bool>>(false);
  ++walksRunning;
  walks.push_back({ended, std::jthread([this, jobId, walk = std::move(walk), stop, ended] {
                     pthread_setname_np(pthread_self(), "tw-walk");
                     // a throw that reached here would end the program: it ends the job's walk instead
                     try {
                       walk(stop);
                     } catch (const std::exception& e) {
                       endJobWalk(jobId, std::string("内部错误: ") + e.what());
                     } catch (...) {
                       endJobWalk(jobId, "内部错误");
                     }
                     {
                       std::lock_guard ending(walkMu);
                       --walksRunning;
                       *ended = true;
                     }
                     walkEnded.notify_all();
                   })});
}

void TransferManager::waitForWalks() {
  std::unique_lock lock(walkMu);
  walkEnded.wait(lock, [&] { return walksRunning == 0; });
}

std::optional<Job> TransferManager::jobOf(const std::string& id) const {
  std::lock_guard lock(mu);
  auto at = jobs.find(id);
  if (at == jobs.end()) return std::nullopt;
  return at->second->job;
}

std::string TransferManager::PauseJob(const std::string& id) {
  std::unique_lock lock(mu);
  auto* state = findJob(id);
  if (!state) return kNoSuchJob;
  state->job.UserPaused = true;
  for (auto& task : state->files) {
    if (!active(*task)) continue;
    task->HeldForAccount = false;
    if (task->cancel) task->cancel->request_stop();
    setStatus(*task, TaskStatus::paused);
  }
  jobChanged(*state);
  commit(lock);
  return {};
}

std::string TransferManager::ResumeJob(const std::string& id) { return requeueJobFiles(id, TaskStatus::paused); }

std::string TransferManager::RetryFailed(const std::string& id) { return requeueJobFiles(id, TaskStatus::error); }

std::string TransferManager::requeueJobFiles(const std::string& id, TaskStatus from) {
  auto account = app.account();
  std::unique_lock lock(mu);
  auto* state = findJob(id);
  if (!state) return kNoSuchJob;
  state->job.UserPaused = false;
  for (auto& task : state->files) {
    // a file held for the job's answer to its clash waits for that answer, not for a resume
    if (task->Status != from || task->HeldForClash) continue;
    task->ErrMsg.store({});
    task->Conflict = false;
    task->HeldForAccount = false;
    if (account) task->AccessKey.store(account->ak);
    setStatus(*task, TaskStatus::waiting);
  }
  jobChanged(*state);
  startRuns();
  commit(lock);
  return {};
}

std::string TransferManager::CancelJob(const std::string& id) {
  std::unique_lock lock(mu);
  auto* state = findJob(id);
  if (!state) return kNoSuchJob;
  state->walkStop.request_stop();
  state->job.Reading = false;  // the walk adds nothing more; it ends at its next batch
  state->job.UserPaused = false;
  std::vector<std::shared_ptr<Task>> ended;
  for (auto& task : state->files) {
    if (finished(task->Status.load())) continue;
    task->Conflict = false;
    task->HeldForAccount = false;
    task->HeldForClash = false;
    if (task->cancel) task->cancel->request_stop();
    setStatus(*task, TaskStatus::canceled);
    if (!task->inRun) ended.push_back(task);
  }
  jobChanged(*state);
  commit(lock);
  forgetAll(ended);
  return {};
}

std::string TransferManager::DeleteJob(const std::string& id) {
  std::unique_lock lock(mu);
  auto* state = findJob(id);
  if (!state) return kNoSuchJob;
  if (!jobFinished(state->job)) return kJobNotEnded;
  auto gone = std::move(jobs.at(id));
  jobs.erase(id);
  std::erase_if(jobOrder, [&](const auto& entry) { return entry.second == id; });
  removedJobs.insert(id);
  dirtyJobs.erase(id);
  dirtyRows.insert(id);
  std::vector<std::shared_ptr<Task>> ended;
  for (auto& task : gone->files) {
    unlist(task);
    if (!task->inRun) ended.push_back(task);
  }
  commit(lock);
  forgetAll(ended);
  return {};
}

kodo::Result<nlohmann::json> TransferManager::JobTasks(const std::string& jobId, int64_t offset, int64_t limit,
                                                       const std::string& filter) {
  if (filter != "" && filter != "failed" && filter != "active")
    return std::unexpected(kodo::Error::local("filter must be \"\", \"failed\" or \"active\""));
  offset = std::max<int64_t>(offset, 0);
  limit = std::clamp<int64_t>(limit, 0, kMostJobTasks);
  std::vector<std::shared_ptr<Task>> page;
  int64_t total = 0;
  {
    std::lock_guard lock(mu);
    auto* state = findJob(jobId);
    if (!state) return std::unexpected(kodo::Error::local(kNoSuchJob));
    for (auto& task : state->files) {
      auto status = task->Status.load();
      if (filter == "failed" && status != TaskStatus::error) continue;
      if (filter == "active" && !active(*task)) continue;
      if (total >= offset && total < offset + limit) page.push_back(task);
      ++total;
    }
  }
  nlohmann::json rows = nlohmann::json::array();
  for (auto& task : page) rows.push_back(nlohmann::json(toJson(*task)));
  return nlohmann::json{{"total", total}, {"tasks", std::move(rows)}};
}

nlohmann::json TransferManager::TransferRows() {
  std::lock_guard report(reportMu);
  std::vector<std::variant<std::shared_ptr<Task>, std::pair<Job, int64_t>>> top;
  uint64_t seq = 0;
  {
    std::lock_guard lock(mu);
    seq = deltaSeq;
    top.reserve(looseTasks.size() + jobOrder.size());
    auto loose = looseTasks.begin();
    auto job = jobOrder.begin();
    while (loose != looseTasks.end() || job != jobOrder.end()) {
      if (job == jobOrder.end() || (loose != looseTasks.end() && *loose < job->first)) {
        top.emplace_back(tasks.at(*loose++));
      } else {
        const Job& found = jobs.at((job++)->second)->job;
        top.emplace_back(std::pair<Job, int64_t>(found, jobProgress(found)));
      }
    }
  }
  nlohmann::json rows = nlohmann::json::array();
  for (auto& row : top) {
    if (auto* task = std::get_if<std::shared_ptr<Task>>(&row))
      rows.push_back(nlohmann::json(toJson(**task)));
    else
      rows.push_back(nlohmann::json(jobRow(std::get<1>(row).first, std::get<1>(row).second)));
  }
  return {{"seq", seq}, {"rows", std::move(rows)}};
}

void TransferManager::pushDelta() {
  std::lock_guard report(reportMu);
  auto* host = app.host();
  if (!host) return;  // nothing is taken: the first delta after startup carries it
  std::vector<std::shared_ptr<Task>> taskRows;
  std::vector<std::pair<Job, int64_t>> jobRows;
  std::vector<std::string> removed;
  {
    std::lock_guard lock(mu);
    if (dirtyRows.empty() && running.empty()) return;
    auto ids = std::exchange(dirtyRows, {});
    // running rows go in each delta while their figures move
    for (auto& [raw, task] : running) ids.insert(task->JobID.empty() ? task->ID : task->JobID);
    for (auto& id : ids) {
      if (auto* state = findJob(id)) {
        jobRows.emplace_back(state->job, jobProgress(state->job));
        continue;
      }
      bool listedHere = false;
      auto [from, to] = byId.equal_range(id);
      for (auto it = from; it != to; ++it) {
        if (!it->second->JobID.empty()) continue;
        taskRows.push_back(it->second);
        listedHere = true;
      }
      if (!listedHere) removed.push_back(id);
    }
  }
  auto changed = nlohmann::ordered_json::array();
  for (auto& task : taskRows) changed.push_back(toJson(*task));
  for (auto& [job, progress] : jobRows) changed.push_back(jobRow(job, progress));
  nlohmann::ordered_json delta = {{"seq", ++deltaSeq}, {"changed", std::move(changed)}, {"removed", removed}};
  host->emitOrdered("TransferDelta", delta);
}

nlohmann::ordered_json tasksJson(const std::vector<std::shared_ptr<Task>>& list) {
  auto out = nlohmann::ordered_json::array();
  for (auto& task : list) out.push_back(toJson(*task));
  return out;
}

std::unique_ptr<TransferManager> NewTransferManager(App& app) {
  return std::make_unique<TransferManager>(app);
}

}  // namespace tarnwick
