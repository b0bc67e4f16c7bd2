#pragma once
#include <array>
#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "kodo/error.hpp"
#include "transfer/task.hpp"
#include "transfer/transfer_prefs.hpp"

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
  // Ends what a task keeps outside the queue (a download's partial file and
  // record) once it is cancelled or deleted and no run of it is left. Empty:
  // the real records' when `run` is the real transfer, else nothing.
  std::function<void(const Task&)> forget = {};
};

class TransferState;

// The transfer queue. Up to `concurrency` tasks run at once, each on a thread of its own
// that ends when no task waits; the reporter thread lives as long as the manager.
class TransferManager {
 public:
  // Empty seams stand for the real transfers and the real file manager.
  TransferManager(App& app, TransferSeams seams = {});
  ~TransferManager();
  TransferManager(const TransferManager&) = delete;
  TransferManager& operator=(const TransferManager&) = delete;

  // `knownSize`: the file's or object's size when it is known at queueing (0: not yet).
  void AddTask(std::string type, std::string bucket, std::string localPath, std::string remotePath,
               int64_t knownSize = 0);
  // An upload of a file from a chosen folder or a drop: where it came from stays with the task.
  struct UploadOrigin {
    std::string folderRoot;  // Task::FolderRoot
    std::string dropName;    // Task::DropName
  };
  void AddUpload(std::string bucket, std::string localPath, std::string remotePath, UploadOrigin origin,
                 int64_t knownSize = 0);
  void PauseTask(const std::string& id);
  void ResumeTask(const std::string& id);
  void CancelTask(const std::string& id);
  void DeleteRecord(const std::string& id);
  // Takes every finished (done or canceled) task off the list in one pass and one write of the
  // queue; answers the tasks taken off.
  std::vector<std::shared_ptr<Task>> ClearFinished();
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

  // The account signed in has changed (App::setAccount calls this). With none, every task
  // that runs or waits is paused; with another one, the tasks of other accounts are; signing
  // in again with a task's own account lets the tasks paused this way go on.
  void accountChanged();
  // Tasks that run or wait for a place.
  int64_t activeCount() const;
  // Pauses (or cancels) every task that runs or waits; answers their ids.
  std::vector<std::string> stopActive(bool cancel);

  // Changes the local path of a task that is running (a download that had
  // to choose a free name).
  void setLocalPath(Task& task, std::string path);

  // Keeps the queue and the choices in `folder` from now on: the choices and the tasks
  // kept there come back first (before tasks added since the start). Called once.
  void attachStateFolder(const std::string& folder);
  TransferPrefs preferences() const;
  // Applies at once: a larger number starts waiting tasks, a smaller one lets running
  // tasks finish. Kept in the state folder when there is one.
  kodo::Result<void> setPreferences(TransferPrefs prefs);
  void setConcurrency(int64_t n);
  // The chosen download folder, else the desktop's.
  std::string downloadFolder() const;
  // What the user should be told about the start (a damaged queue file), once.
  std::string takeNotice();
  // Before the process ends at once: waits up to `bound` for the last change of the list to
  // reach the state folder. False when it did not (or could not) get there in time.
  bool flushQueue(std::chrono::milliseconds bound);

 private:
  struct Slot {
    std::jthread thread;
    bool busy = false;  // under mu
  };
  void reporter(std::stop_token stop);
  void runSlot(Slot& slot, std::shared_ptr<Task> task, std::stop_token stop);
  void startRuns();                  // under mu
  std::shared_ptr<Task> claimNext();  // under mu
  void holdForAccount(Task& task, const char* why);  // under mu
  // Under mu: writes the list as it is now once the lock is released.
  void commit(std::unique_lock<std::mutex>& lock);
  // Without mu.
  void forgetAll(const std::vector<std::shared_ptr<Task>>& ended);

  App& app;
  TransferSeams seams;
  mutable std::mutex mu;
  std::vector<std::shared_ptr<Task>> tasks;
  TransferPrefs prefs;
  std::unique_ptr<TransferState> state;  // set once, then only read
  uint64_t queueSeq = 0;
  std::unordered_set<std::string> savedIds;  // under mu: the tasks handed to the state last
  std::string notice;
  int64_t busySlots = 0;
  bool closing = false;
  std::array<Slot, kMaxConcurrency> slots;
  std::jthread reporterThread;
};

std::unique_ptr<TransferManager> NewTransferManager(App& app);

// The JSON array that "TransferUpdate" carries.
nlohmann::ordered_json tasksJson(const std::vector<std::shared_ptr<Task>>& tasks);

}  // namespace tarnwick
