#pragma once
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "kodo/error.hpp"
#include "transfer/task.hpp"

namespace tarnwick {

class App;

// The outside work of the manager, replaceable so that the queue can be
// exercised without a service or a desktop.
struct TransferSeams {
  // Carries out one run of a task; answers its error or success.
  std::function<kodo::Result<void>(Task&, std::stop_token)> run;
  // Shows a folder in the platform's file manager; answers why it could not.
  std::function<std::expected<void, std::string>(const std::string& folder)> openFolder;
  // Nanoseconds since 1970, the source of task ids.
  std::function<int64_t()> now;
};

// The transfer queue; its worker and reporter threads live as long as it does.
class TransferManager {
 public:
  // Empty seams stand for the real transfers and the real file manager.
  TransferManager(App& app, TransferSeams seams = {});
  ~TransferManager();
  TransferManager(const TransferManager&) = delete;
  TransferManager& operator=(const TransferManager&) = delete;

  void AddTask(std::string type, std::string bucket, std::string localPath, std::string remotePath);
  void PauseTask(const std::string& id);
  void ResumeTask(const std::string& id);
  void CancelTask(const std::string& id);
  void DeleteRecord(const std::string& id);
  std::expected<void, std::string> OpenLocalDir(const std::string& id);

  // The listed tasks, in order; the records themselves are shared.
  std::vector<std::shared_ptr<Task>> snapshot() const;

  // What to do with an upload that ended in a conflict: "overwrite" queues it again with
  // leave to replace the object, "keepBoth" queues it again under the free key that
  // `freeKey` names, "skip" cancels it. Other tasks and choices are left alone.
  using FreeKeyFinder =
      std::function<kodo::Result<std::string>(const std::string& bucket, const std::string& key)>;
  kodo::Result<void> ResolveUploadConflict(const std::string& id, std::string_view choice,
                                           const FreeKeyFinder& freeKey);

  // Changes the local path of a task that is running (a download that had
  // to choose a free name).
  void setLocalPath(Task& task, std::string path);

 private:
  void worker(std::stop_token stop);
  void reporter(std::stop_token stop);
  bool anyWaiting() const;  // under mu

  App& app;
  TransferSeams seams;
  mutable std::mutex mu;
  std::vector<std::shared_ptr<Task>> tasks;
  std::condition_variable_any taskQueued;  // wakes an idle worker early
  std::jthread workerThread;
  std::jthread reporterThread;
};

std::unique_ptr<TransferManager> NewTransferManager(App& app);

// The JSON array that "TransferUpdate" carries.
nlohmann::ordered_json tasksJson(const std::vector<std::shared_ptr<Task>>& tasks);

}  // namespace tarnwick
