#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <condition_variable>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "kodo/error.hpp"
#include "transfer/job.hpp"
#include "transfer/queue_changes.hpp"
#include "transfer/restore_service.hpp"
#include "transfer/run_places.hpp"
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
  // The service's side of waiting for restores (batched stats and restore requests) and the
  // clock in Unix seconds. Empty: the signed-in account's service and the system clock.
  RestoreService restore = {};
  std::function<int64_t()> clock = {};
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
    int fileType = 0;        // Task::FileType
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
  // "overwrite" replaces only the object `seenHash` finds at the key as the choice is made (its
  // hash; "" when nothing is there); without it, what is there when the upload starts.
  using SeenHashFinder =
      std::function<kodo::Result<std::string>(const std::string& bucket, const std::string& key)>;
  kodo::Result<void> ResolveUploadConflict(const std::string& id, std::string_view choice,
                                           const FreeKeyFinder& freeKey, const SeenHashFinder& seenHash = {});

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
  // Writes a running task as it is now and waits up to `bound` for it to reach the state
  // folder: for a run about to send a request whose lost answer only that state can settle.
  bool keepRunState(Task& task, std::chrono::milliseconds bound);

  // A download that ended on an archived object waits for the object's restore (asked for with
  // the restored copy kept `days` days, unless one is under way), then downloads. Answers "" or
  // why it cannot.
  std::string WaitForRestore(const std::string& id, int days);
  // Queues a move or copy ("move" / "copy") of each archived object that waits for its restore,
  // kept `days` days, and then runs: a pair's source key to its full destination key, replacing
  // an object there only when its overwrite is set. Empty, or why nothing was queued.
  struct ObjectPair {
    std::string source;
    std::string target;
    bool overwrite = false;
  };
  std::string QueueAfterRestore(const std::string& type, const std::string& srcBucket, const std::string& dstBucket,
                                const std::vector<ObjectPair>& pairs, int days);
  // One look at the waits that are due, also for tests: batched stats, the restores to ask
  // for, and the downloads to queue. Passes never overlap.
  void lookAtRestores();
  // When a download waiting in the queue asked for the restore of bucket/key (Unix seconds), for
  // the latest such wait; 0 when none did.
  int64_t restoreAskedAt(const std::string& bucket, const std::string& key) const;

  // The tasks listed under `id` (normally one).
  std::vector<std::shared_ptr<Task>> tasksWithId(const std::string& id) const;

  // Folder jobs. A job is made at once and fed by a walk on a thread of the manager's, so its
  // first files start while the walk goes on.
  std::string NewJob(std::string type, std::string bucket, std::string localPath, std::string remotePath);
  struct JobFile {
    std::string localPath;
    std::string remotePath;
    int64_t knownSize = 0;
    std::string folderRoot;  // uploads: Task::FolderRoot
    int fileType = 0;        // uploads: Task::FileType
    // Task::Overwrite: an upload may replace the object, a download the local file
    bool overwrite = false;
    std::optional<LocalFileStamp> replaceOnlyIf = std::nullopt;  // downloads: Task::ReplaceOnlyIf
    std::string replaceHash = {};  // uploads that overwrite: the object as the plan saw it
    // A download whose local name already holds exactly the object's content: listed skipped.
    bool sameContent = false;
    // A download whose local name holds other content (replaceOnlyIf: that file as seen): it
    // waits for the job's one answer, or takes the answer already given.
    bool clash = false;
  };
  // An upload job's files not chosen to overwrite are looked at before they are listed, one
  // batched stat per 1000 of them: a feeder that wants one request per 1000 files hands over
  // batches of this many.
  static constexpr size_t kLookBatch = 1000;
  // Lists a batch of the walk's files under the job; false when the job takes no more (it was
  // cancelled or deleted, or the manager closes): the walk should end. An upload job's files not
  // chosen to overwrite carry what a batched look at their keys found (Task::SeenAtKey).
  bool addJobTasks(const std::string& jobId, std::vector<JobFile> files);
  // The walk has ended; `failure` (empty when none) says why it could not read everything.
  void endJobWalk(const std::string& jobId, std::string failure);
  // Runs `walk` on a thread of its own; its stop token is set by CancelJob, DeleteJob and the
  // manager's end. The walk must call endJobWalk before it returns.
  void startWalk(const std::string& jobId, std::function<void(std::stop_token)> walk);
  // Waits until no walk runs.
  void waitForWalks();

  // Every top row (tasks on their own and jobs), numbered as the delta stream: the delta
  // numbered seq + 1 follows it. {"seq": n, "rows": [...]}.
  nlohmann::json TransferRows();
  // {"total": n, "tasks": [...]}: the job's files in queue order; filter "failed" or "active".
  kodo::Result<nlohmann::json> JobTasks(const std::string& jobId, int64_t offset, int64_t limit,
                                        const std::string& filter);
  // The answer to every clash of a folder download (files whose local names hold other
  // content), now and found later: "overwrite" replaces each local file (when it is still as it
  // was seen), "skip" leaves it and skips the file, "keepBoth" saves under the next free name.
  // "" or why it could not.
  std::string ResolveJobClashes(const std::string& id, std::string_view choice);
  // Each answers "" or why it could not.
  std::string PauseJob(const std::string& id);
  std::string ResumeJob(const std::string& id);
  std::string CancelJob(const std::string& id);
  std::string RetryFailed(const std::string& id);
  std::string DeleteJob(const std::string& id);
  // The job as it stands (a copy), if there is one.
  std::optional<Job> jobOf(const std::string& id) const;
  // Told each job's id as the job ends (every file ended, nothing more read), without the
  // manager's lock, on the thread that made the last change. Set once, before jobs run.
  void setJobEnded(std::function<void(const std::string& jobId)> listener);

  // The reporter's step, also for tests: pushes "TransferDelta" with the top rows changed or
  // removed since the last one and the rows running now; nothing when there is none.
  void pushDelta();
  // Restores the jobs kept between runs from their records (before their files are listed).
  void restoreJobs(const std::vector<nlohmann::json>& records);

 private:
  struct Slot {
    std::jthread thread;
    bool busy = false;  // under mu
    bool small = false;  // the place it holds, under mu
  };
  struct JobState {
    Job job;
    std::vector<std::shared_ptr<Task>> files;  // queue order
    std::stop_source walkStop;
  };
  void reporter(std::stop_token stop);
  void runSlot(Slot& slot, std::shared_ptr<Task> task, std::stop_token stop);
  kodo::Result<void> runCaught(Task& task, std::stop_token stop);
  void startRuns();                  // under mu
  std::shared_ptr<Task> claimNext(bool& small);  // under mu
  void holdForAccount(Task& task, const char* why);  // under mu
  // Without mu: for an upload job's files, what their keys hold (absent where not looked at).
  std::vector<std::optional<KeySeen>> lookAtJobKeys(const std::string& jobId, const std::string& accessKey,
                                                    const std::vector<JobFile>& files);
  // Under mu, before or after the task is listed: holds a clashing download for the job's
  // answer (none given yet) or applies the answer given. Sets the status, not the counts.
  static void holdOrApplyClash(Task& task, const std::string& choice);
  // Queues again the job's files whose status is `from` (resume: paused; retry: failed).
  std::string requeueJobFiles(const std::string& id, TaskStatus from);
  // Under mu: the one way a listed task's status changes.
  void setStatus(Task& task, TaskStatus status);
  // Under mu: after any change of a listed task: its job's figures, the waiting queue, the
  // rows and records to send and write.
  void touched(Task& task);
  void list(std::shared_ptr<Task> task);    // under mu: appends to the queue
  void unlist(const std::shared_ptr<Task>& task);  // under mu
  void jobChanged(JobState& job);  // under mu
  std::string newId();  // under mu: an id no task or job holds
  std::shared_ptr<Task> makeTask(std::string type, std::string bucket, std::string localPath,
                                 std::string remotePath, int64_t knownSize, std::string accessKey);
  std::vector<std::shared_ptr<Task>> listed() const;  // under mu
  JobState* findJob(const std::string& id);  // under mu
  int64_t jobProgress(const Job& job) const;  // under mu
  QueueChanges takeChanges();  // under mu
  void restoreJobsLocked(const std::vector<nlohmann::json>& records);
  // Under mu: writes the list as it is now once the lock is released.
  void commit(std::unique_lock<std::mutex>& lock);
  // Without mu.
  void forgetAll(const std::vector<std::shared_ptr<Task>>& ended);

  App& app;
  TransferSeams seams;
  mutable std::mutex mu;
  // The queue by position; positions only grow (kept tasks come back before new ones).
  std::map<int64_t, std::shared_ptr<Task>> tasks;
  int64_t nextPos = 0;
  int64_t lastIdIssued = 0;
  std::unordered_multimap<std::string, std::shared_ptr<Task>> byId;
  // Positions of tasks perhaps waiting, of each kind; a position whose task no longer waits is
  // dropped when it comes up.
  std::set<int64_t> waitingLarge, waitingSmall;
  std::unordered_map<Task*, std::shared_ptr<Task>> running;
  std::set<int64_t> looseTasks;  // positions of tasks on their own: top rows
  std::map<int64_t, std::string> jobOrder;  // position -> job id
  std::unordered_map<std::string, std::unique_ptr<JobState>> jobs;
  // Since the last save: the records to write and the ids to drop.
  std::unordered_map<Task*, std::shared_ptr<Task>> dirtyTasks;
  std::vector<std::string> removedTasks;
  std::unordered_set<std::string> dirtyJobs, removedJobs;
  // Since the last delta: the ids of top rows changed or removed.
  std::unordered_set<std::string> dirtyRows;
  std::vector<nlohmann::json> pendingToasts;  // pushed by commit once mu is released
  std::vector<std::string> pendingJobEnds;     // told by commit once mu is released
  std::function<void(const std::string&)> jobEndedListener;
  std::mutex reportMu;  // one delta or TransferRows answer at a time, in seq order
  uint64_t deltaSeq = 0;  // under reportMu
  std::mutex walkMu;
  std::condition_variable walkEnded;
  struct Walk {
    std::shared_ptr<std::atomic<bool>> ended;
    std::jthread thread;  // last: joined before `ended` goes
  };
  std::vector<Walk> walks;  // under walkMu
  int64_t walksRunning = 0;          // under walkMu
  TransferPrefs prefs;
  std::unique_ptr<TransferState> state;  // set once, then only read
  uint64_t queueSeq = 0;
  std::string notice;
  int64_t busyLarge = 0, busySmall = 0;
  bool closing = false;
  std::array<Slot, kMaxConcurrency * (1 + kSmallPlacesFactor)> slots;
  std::jthread reporterThread;
  // Restores: positions of tasks waiting for one (under mu), one look at a time, and the thread
  // that looks once a second or when woken. Last, so it stops first.
  std::set<int64_t> restoringTasks;
  std::mutex restorePassMu;
  std::condition_variable_any restoreWake;
  void restoreLooks(std::stop_token stop);
  int64_t restoreNow() const;
  std::jthread restoreThread;
};

std::unique_ptr<TransferManager> NewTransferManager(App& app);

// "TransferUpdate" is sent only while the queue holds at most this many tasks.
inline constexpr size_t kFullListMostTasks = 1000;

// The JSON array that "TransferUpdate" carries.
nlohmann::ordered_json tasksJson(const std::vector<std::shared_ptr<Task>>& tasks);

}  // namespace tarnwick
