#include "transfer/transfer_manager.hpp"

#include <pthread.h>

#include <chrono>
#include <filesystem>

#include "app/app.hpp"
#include "platform/file_explorer.hpp"
#include "transfer/worker_runs.hpp"

namespace tarnwick {
namespace {

constexpr auto kReportEvery = std::chrono::seconds(1);
constexpr auto kIdleSleep = std::chrono::seconds(1);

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
  if (!seams.run)
    seams.run = [this](Task& task, std::stop_token ctx) { return runTransfer(this->app, *this, task, ctx); };
  if (!seams.openFolder) seams.openFolder = platform::openFolderInExplorer;
  if (!seams.now) seams.now = nanosecondsNow;
  workerThread = std::jthread([this](std::stop_token stop) {
    pthread_setname_np(pthread_self(), "tw-worker");
    worker(stop);
  });
  reporterThread = std::jthread([this](std::stop_token stop) {
    pthread_setname_np(pthread_self(), "tw-reporter");
    reporter(stop);
  });
}

TransferManager::~TransferManager() {
  workerThread.request_stop();
  reporterThread.request_stop();
  workerThread.join();
  reporterThread.join();
}

void TransferManager::AddTask(std::string type, std::string bucket, std::string localPath,
                              std::string remotePath) {
  {
    std::lock_guard lock(mu);
    tasks.push_back(std::make_shared<Task>(std::to_string(seams.now()), std::move(type), std::move(bucket),
                                           std::move(localPath), std::move(remotePath)));
  }
  taskQueued.notify_all();
}

void TransferManager::PauseTask(const std::string& id) {
  std::lock_guard lock(mu);
  for (auto& task : tasks) {
    if (task->ID != id) continue;
    auto status = task->Status.load();
    if (status != TaskStatus::running && status != TaskStatus::waiting) continue;
    task->Status = TaskStatus::paused;
    if (task->cancel) task->cancel->request_stop();
  }
}

void TransferManager::ResumeTask(const std::string& id) {
  {
    std::lock_guard lock(mu);
    for (auto& task : tasks) {
      if (task->ID != id) continue;
      auto status = task->Status.load();
      if (status != TaskStatus::paused && status != TaskStatus::error) continue;
      task->Status = TaskStatus::waiting;
      task->ErrMsg.store({});
      task->Conflict = false;
    }
  }
  taskQueued.notify_all();
}

void TransferManager::CancelTask(const std::string& id) {
  std::lock_guard lock(mu);
  for (auto& task : tasks) {
    if (task->ID != id) continue;
    task->Status = TaskStatus::canceled;
    task->Conflict = false;
    if (task->cancel) task->cancel->request_stop();
  }
}

void TransferManager::DeleteRecord(const std::string& id) {
  std::lock_guard lock(mu);
  std::erase_if(tasks, [&](const auto& task) { return task->ID == id; });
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
  std::lock_guard lock(mu);
  task.LocalPath.store(std::move(path));
}

bool TransferManager::anyWaiting() const {
  for (auto& task : tasks)
    if (task->Status == TaskStatus::waiting) return true;
  return false;
}

void TransferManager::worker(std::stop_token stop) {
  while (!stop.stop_requested()) {
    std::shared_ptr<Task> task;
    std::stop_source runStop;
    {
      std::unique_lock lock(mu);
      for (auto& candidate : tasks) {
        if (candidate->Status == TaskStatus::waiting) {
          task = candidate;
          break;
        }
      }
      if (!task) {
        taskQueued.wait_for(lock, stop, kIdleSleep, [&] { return anyWaiting(); });
        continue;
      }
      task->Status = TaskStatus::running;
      task->cancel.emplace();
      task->ctx = task->cancel->get_token();
      runStop = *task->cancel;
    }
    // Closing the manager ends the run like a pause would.
    std::stop_callback onClose(stop, [runStop]() mutable { runStop.request_stop(); });
    auto result = seams.run(*task, runStop.get_token());
    {
      std::lock_guard lock(mu);
      // A pause or cancel during the run has already set the outcome.
      if (task->Status == TaskStatus::running) {
        if (result) {
          task->Status = TaskStatus::done;
          task->Progress = 100;
        } else {
          task->Status = TaskStatus::error;
          task->ErrMsg.store(result.error().text);
          task->Conflict = task->Type == "upload" && isUploadConflict(result.error());
        }
      }
    }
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
