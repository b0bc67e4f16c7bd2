#include "transfer/transfer_manager.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <utility>

#include "app/app.hpp"
#include "platform/file_explorer.hpp"
#include "platform/paths.hpp"
#include "transfer/transfer_state.hpp"
#include "transfer/worker_runs.hpp"

namespace tarnwick {
namespace {

constexpr auto kReportEvery = std::chrono::seconds(1);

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
  reporterThread = std::jthread([this](std::stop_token stop) {
    pthread_setname_np(pthread_self(), "tw-reporter");
    reporter(stop);
  });
  app.watchAccount(this);
}

TransferManager::~TransferManager() {
  app.unwatchAccount(this);
  {
    std::lock_guard lock(mu);
    closing = true;
  }
  reporterThread.request_stop();
  reporterThread.join();
  // No run starts now; a running one ends like a pause and its thread then leaves.
  for (auto& slot : slots) {
    slot.thread.request_stop();
    if (slot.thread.joinable()) slot.thread.join();
  }
}

void TransferManager::AddTask(std::string type, std::string bucket, std::string localPath,
                              std::string remotePath, int64_t knownSize) {
  auto accessKey = currentKey(app);  // asked before taking the manager's lock
  std::unique_lock lock(mu);
  auto task = std::make_shared<Task>(std::to_string(seams.now()), std::move(type), std::move(bucket),
                                     std::move(localPath), std::move(remotePath));
  task->Size = std::max<int64_t>(knownSize, 0);
  task->AccessKey.store(std::move(accessKey));
  tasks.push_back(std::move(task));
  startRuns();
  commit(lock);
}

void TransferManager::AddUpload(std::string bucket, std::string localPath, std::string remotePath,
                                UploadOrigin origin, int64_t knownSize) {
  auto accessKey = currentKey(app);  // asked before taking the manager's lock
  std::unique_lock lock(mu);
  auto task = std::make_shared<Task>(std::to_string(seams.now()), "upload", std::move(bucket),
                                     std::move(localPath), std::move(remotePath));
  task->Size = std::max<int64_t>(knownSize, 0);
  task->AccessKey.store(std::move(accessKey));
  task->FolderRoot = std::move(origin.folderRoot);
  task->DropName = std::move(origin.dropName);
  tasks.push_back(std::move(task));
  startRuns();
  commit(lock);
}

void TransferManager::PauseTask(const std::string& id) {
  std::unique_lock lock(mu);
  for (auto& task : tasks) {
    if (task->ID != id) continue;
    auto status = task->Status.load();
    if (status != TaskStatus::running && status != TaskStatus::waiting) continue;
    task->Status = TaskStatus::paused;
    task->HeldForAccount = false;
    if (task->cancel) task->cancel->request_stop();
  }
  commit(lock);
}

void TransferManager::ResumeTask(const std::string& id) {
  std::unique_lock lock(mu);
  for (auto& task : tasks) {
    if (task->ID != id) continue;
    auto status = task->Status.load();
    if (status != TaskStatus::paused && status != TaskStatus::error) continue;
    task->Status = TaskStatus::waiting;
    task->ErrMsg.store({});
    task->Conflict = false;
    task->HeldForAccount = false;
    // the user resumes it under the account signed in now; signed out, it keeps its own
    if (auto account = app.account()) task->AccessKey.store(account->ak);
  }
  startRuns();
  commit(lock);
}

void TransferManager::CancelTask(const std::string& id) {
  std::unique_lock lock(mu);
  std::vector<std::shared_ptr<Task>> ended;
  for (auto& task : tasks) {
    if (task->ID != id) continue;
    task->Status = TaskStatus::canceled;
    task->Conflict = false;
    task->HeldForAccount = false;
    if (task->cancel) task->cancel->request_stop();
    // A running task is forgotten when its run has ended.
    if (!task->inRun) ended.push_back(task);
  }
  commit(lock);
  forgetAll(ended);
}

void TransferManager::DeleteRecord(const std::string& id) {
  std::unique_lock lock(mu);
  std::vector<std::shared_ptr<Task>> ended;
  std::erase_if(tasks, [&](const auto& task) {
    if (task->ID != id) return false;
    // A running task finishes unlisted and is forgotten when its run has ended.
    if (!task->inRun) ended.push_back(task);
    return true;
  });
  commit(lock);
  forgetAll(ended);
}

std::vector<std::shared_ptr<Task>> TransferManager::ClearFinished() {
  std::unique_lock lock(mu);
  std::vector<std::shared_ptr<Task>> removed, ended;
  std::erase_if(tasks, [&](const auto& task) {
    auto status = task->Status.load();
    if (status != TaskStatus::done && status != TaskStatus::canceled) return false;
    removed.push_back(task);
    if (!task->inRun) ended.push_back(task);
    return true;
  });
  commit(lock);
  forgetAll(ended);
  return removed;
}

void TransferManager::forgetAll(const std::vector<std::shared_ptr<Task>>& ended) {
  for (auto& task : ended) seams.forget(*task);
}

std::expected<void, std::string> TransferManager::OpenLocalDir(const std::string& id) {
  std::string path;
  {
    std::lock_guard lock(mu);
    for (auto& task : tasks) {
      if (task->ID != id) continue;
      path = task->LocalPath.load();
      break;
    }
  }
  if (path.empty()) return {};
  return seams.openFolder(folderOf(path));
}

std::vector<std::shared_ptr<Task>> TransferManager::snapshot() const {
  std::lock_guard lock(mu);
  return tasks;
}

void TransferManager::setLocalPath(Task& task, std::string path) {
  std::unique_lock lock(mu);
  task.LocalPath.store(std::move(path));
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
  tasks.insert(tasks.begin(), loaded.tasks.begin(), loaded.tasks.end());
  state = std::move(kept);
  startRuns();
  commit(lock);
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

void TransferManager::commit(std::unique_lock<std::mutex>& lock) {
  if (!state) return;
  auto list = tasks;
  auto seq = ++queueSeq;
  auto* kept = state.get();
  lock.unlock();
  kept->saveQueue(std::move(list), seq);
}

void TransferManager::holdForAccount(Task& task, const char* why) {
  task.Status = TaskStatus::paused;
  task.HeldForAccount = true;
  task.ErrMsg.store(why);
  if (task.cancel) task.cancel->request_stop();
}

void TransferManager::accountChanged() {
  auto account = app.account();
  const std::string key = account ? account->ak : std::string();
  std::unique_lock lock(mu);
  for (auto& task : tasks) {
    auto owner = task->AccessKey.load();
    const bool held = task->HeldForAccount && task->Status == TaskStatus::paused;
    const char* why = !account ? kSignedOutText : owner.empty() || owner == key ? nullptr : kOtherAccountText;
    if (why && active(*task)) {
      holdForAccount(*task, why);
    } else if (why && held) {
      task->ErrMsg.store(why);  // still held, for the reason that holds now
    } else if (!why && held) {
      task->Status = TaskStatus::waiting;
      task->HeldForAccount = false;
      task->ErrMsg.store({});
    }
  }
  startRuns();
  commit(lock);
}

int64_t TransferManager::activeCount() const {
  std::lock_guard lock(mu);
  return std::ranges::count_if(tasks, [](auto& t) { return active(*t); });
}

std::vector<std::string> TransferManager::stopActive(bool cancel) {
  std::unique_lock lock(mu);
  std::vector<std::string> stopped;
  std::vector<std::shared_ptr<Task>> ended;
  for (auto& task : tasks) {
    if (!active(*task)) continue;
    stopped.push_back(task->ID);
    task->Status = cancel ? TaskStatus::canceled : TaskStatus::paused;
    task->HeldForAccount = false;
    if (task->cancel) task->cancel->request_stop();
    if (cancel && !task->inRun) ended.push_back(task);
  }
  commit(lock);
  forgetAll(ended);
  return stopped;
}

std::shared_ptr<Task> TransferManager::claimNext() {
  // Nothing runs without an account; the reporter's tick starts the tasks within a second of
  // a sign-in. A task runs only under its own account.
  auto account = app.account();
  if (!account) return nullptr;
  const std::string& key = account->ak;
  for (auto& task : tasks) {
    if (task->Status != TaskStatus::waiting || task->inRun) continue;
    auto owner = task->AccessKey.load();
    if (owner.empty()) {
      task->AccessKey.store(key);
    } else if (owner != key) {
      holdForAccount(*task, kOtherAccountText);
      continue;
    }
    task->Status = TaskStatus::running;
    task->inRun = true;
    task->cancel.emplace();
    task->ctx = task->cancel->get_token();
    return task;
  }
  return nullptr;
}

void TransferManager::startRuns() {
  if (closing) return;
  for (auto& slot : slots) {
    if (busySlots >= prefs.concurrency) return;
    if (slot.busy) continue;
    auto task = claimNext();
    if (!task) return;
    slot.busy = true;
    ++busySlots;
    // An idle slot's thread has left its loop and takes the lock no more: this join is short.
    if (slot.thread.joinable()) slot.thread.join();
    slot.thread = std::jthread([this, &slot, task](std::stop_token stop) {
      pthread_setname_np(pthread_self(), "tw-transfer");
      runSlot(slot, task, stop);
    });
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
      result = seams.run(*task, runStop.get_token());
    }
    std::unique_lock lock(mu);
    task->inRun = false;
    std::vector<std::shared_ptr<Task>> ended;
    if (task->Status == TaskStatus::canceled || std::ranges::find(tasks, task) == tasks.end())
      ended.push_back(task);
    // A pause or cancel during the run has already set the outcome; a run ended by the
    // closing stays "running" in the kept queue, to come back paused.
    if (task->Status == TaskStatus::running && !(stop.stop_requested() && !result)) {
      auto account = app.account();
      if (result) {
        task->Status = TaskStatus::done;
        task->Progress = 100;
      } else if (!account || account->ak != task->AccessKey.load()) {
        // the account changed under the run (it refused to go on): paused for its account
        holdForAccount(*task, account ? kOtherAccountText : kSignedOutText);
      } else {
        task->Status = TaskStatus::error;
        task->ErrMsg.store(result.error().text);
        task->Conflict = task->Type == "upload" && isUploadConflict(result.error());
      }
    }
    task = nullptr;
    // A lowered number lets the surplus threads leave as their runs end.
    if (!closing && !stop.stop_requested() && busySlots <= prefs.concurrency) task = claimNext();
    if (!task) {
      slot.busy = false;
      --busySlots;
    }
    commit(lock);
    forgetAll(ended);
  }
}

void TransferManager::reporter(std::stop_token stop) {
  std::mutex sleepMu;
  std::condition_variable_any sleeper;
  while (true) {
    {
      std::unique_lock lock(sleepMu);
      sleeper.wait_for(lock, stop, kReportEvery, [] { return false; });
    }
    if (stop.stop_requested()) return;
    {
      // Tasks made waiting behind the manager's back start within a second.
      std::lock_guard lock(mu);
      startRuns();
    }
    // Before startup there is nobody to tell; the push is dropped.
    if (auto* host = app.host()) host->emitOrdered("TransferUpdate", tasksJson(snapshot()));
  }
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
