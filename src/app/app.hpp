#pragma once
#include <atomic>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/account.hpp"
#include "app/host_context.hpp"
#include "app/session_secret.hpp"

namespace tarnwick {

class TransferManager;

// An operation that can fail answers the error's text, which rejects the
// page's promise.
template <typename T>
using OpResult = std::expected<T, std::string>;

// The one application object; every operation the page may call is a method.
class App {
 public:
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  void startup(HostContext* context);

  // Account
  bool AKSK(std::string ak, std::string sk);
  OpResult<void> SaveSecretKey(std::string sk);
  std::string LoadSecretKey();
  OpResult<void> ClearSecretKey();

  // Listing
  nlohmann::json Get_bucket();
  nlohmann::json Get_dirlist(std::string bucket, std::string prefix);

  // Prefix operations
  std::string BatchMove(std::string srcBucket, std::string dstBucket,
                        std::map<std::string, std::string> mapping);
  std::string BatchCopy(std::string srcBucket, std::string dstBucket,
                        std::map<std::string, std::string> mapping);
  std::string Rename(std::string srcBucket, std::string srcKey, std::string dstBucket,
                     std::string dstKey);
  std::string Delete(std::string bucket, std::vector<std::string> keys);
  OpResult<int64_t> AdvMove(std::string srcBucket, std::string srcPrefix, std::string dstBucket,
                            std::string dstPrefix);
  OpResult<int64_t> AdvCopy(std::string srcBucket, std::string srcPrefix, std::string dstBucket,
                            std::string dstPrefix);
  OpResult<int64_t> DeletePath(std::string bucket, std::string key);
  std::vector<std::string> ClearNull(std::vector<std::string> list);
  // kind "move" or "copy"; pairs [{"source","target","overwrite"}] with full destination
  // keys (folders end in "/" on both sides); force is sent only where overwrite is true.
  // Both answer a report: {"text","done","refused","failures":[{"key","error"}],
  // "conflicts":[{"source","target"}],"stopped","notReached"}; they reject only malformed
  // arguments.
  OpResult<nlohmann::json> TransferPairs(std::string kind, std::string srcBucket,
                                         std::string dstBucket, nlohmann::json pairs);
  // Removals go through the remote door into the bucket's trash (kept 回收站保留天数 days; 0:
  // deleted outright). The report adds {"trashed","keepDays","needPermanent":[{"key","error"}]}:
  // needPermanent are objects that cannot be moved aside (archived not restored, key too long),
  // left in place until RemoveKeys with permanent=true.
  OpResult<nlohmann::json> DeleteKeys(std::string bucket, std::vector<std::string> keys);
  OpResult<nlohmann::json> RemoveKeys(std::string bucket, std::vector<std::string> keys, bool permanent);

  // The bucket's trash. TrashList: {"items":[{"trashKey","key","removedAt","size","type"}],"marker"}
  // a page at a time. TrashRestore: onTaken "ask" | "keepBoth" | "skip"; answers
  // {"restored","taken":[{"trashKey","key"}],"failures":[{"key","error"}]}. TrashEmpty: the given
  // trash keys, or the whole trash for none; answers {"removed","failures"}.
  OpResult<nlohmann::json> TrashList(std::string bucket, std::string marker);
  OpResult<nlohmann::json> TrashRestore(std::string bucket, std::vector<std::string> trashKeys, std::string onTaken);
  OpResult<nlohmann::json> TrashEmpty(std::string bucket, std::vector<std::string> trashKeys);

  // Folders, links, content
  std::string CreateFolder(std::string bucket, std::string key);
  std::string CreateFile(std::string bucket, std::string key);
  std::string SourceShare(std::string bucket, std::string key, int64_t seconds);
  std::string GetFileContent(std::string url);
  void SaveAndEdit(std::string bucket, std::string key, std::string content);
  // The same, replacing only the version opened: openedHash is GetFileContentStatus's "hash".
  void SaveAndEditSeen(std::string bucket, std::string key, std::string content, std::string openedHash);

  // Capture
  OpResult<nlohmann::json> GetScreenshot();
  std::string UploadBase64Image(std::string base64, std::string bucket, std::string prefix);

  // Paged listing and destination checks
  OpResult<nlohmann::json> ListPage(std::string bucket, std::string prefix, std::string marker);
  OpResult<std::vector<std::string>> ExistingKeys(std::string bucket,
                                                  std::vector<std::string> keys);

  // One object's details; ChangeMime answers the type now set
  OpResult<nlohmann::json> StatObject(std::string bucket, std::string key);
  OpResult<std::string> ChangeMime(std::string bucket, std::string key, std::string mimeType);
  // change {"mimeType"?, "cacheControl"?, "contentDisposition"?, "meta"?: {name: value}}: the
  // parts given, in one chgm; an empty metadata value removes that entry. Answers the object's
  // details after the change.
  OpResult<nlohmann::json> ChangeMeta(std::string bucket, std::string key, nlohmann::json change);

  // Settings of ticked files and whole folders (paths ending in "/"), in batches. Each answers
  // the report of DeleteKeys; a restore adds {"notArchived","restoring","restored"}: objects
  // not sent because they are not archived or already restoring or restored. They reject only
  // arguments out of range.
  // MeasurePaths: {"objects","bytes","byType":[6 counts],"restoring","restored"} of what the
  // paths hold; the last two count archived objects being restored and restored.
  OpResult<nlohmann::json> MeasurePaths(std::string bucket, std::vector<std::string> keys);
  // type 0 标准 … 5 智能分层
  OpResult<nlohmann::json> ChangeType(std::string bucket, std::vector<std::string> keys, int64_t type);
  // days 1–7: how long a restored copy stays before the object is frozen again
  OpResult<nlohmann::json> RestoreArchived(std::string bucket, std::vector<std::string> keys,
                                           int64_t days);
  // days after the upload; 0 cancels the expiry
  OpResult<nlohmann::json> ExpireAfterDays(std::string bucket, std::vector<std::string> keys,
                                           int64_t days);
  // stages {"toIA","toArchiveIR","toArchive","toDeepArchive","deleteAfter"}: days after the
  // upload, 0 (or left out) keeps a stage, -1 cancels it
  OpResult<nlohmann::json> SetLifecycle(std::string bucket, std::vector<std::string> keys,
                                        nlohmann::json stages);

  // Content with its answer's status
  nlohmann::json GetFileContentStatus(std::string url);

  // Transfers
  // The uploads answer empty when all that was chosen was queued, else what was queued and
  // which paths were not, with why.
  std::string Upload(std::string bucket, std::string prefix);
  // The same with the storage class of the new objects chosen (0–5); the ones without take the
  // class of the transfer settings.
  OpResult<std::string> UploadAs(std::string bucket, std::string prefix, int64_t fileType);
  std::string Download(std::string bucket, std::vector<std::string> keys);
  // Like Download, with each key's size as listed (an array as long as keys; 0: not known),
  // shown from the start.
  OpResult<std::string> DownloadListed(std::string bucket, std::vector<std::string> keys, nlohmann::json sizes);
  void PauseTask(std::string id);
  void ResumeTask(std::string id);
  // A download stopped on an archived object: waits for its restore (the restored copy kept
  // `days` days, 1–7), then downloads; the wait goes on across restarts.
  OpResult<void> ContinueAfterRestore(std::string id, int64_t days);
  // The files of a TransferPairs call that met archived objects ("archive unrestored"): each is
  // queued as a move or copy (kind) that waits for its restore (kept `days` days, 1–7), then
  // runs; pairs as for TransferPairs, files only.
  OpResult<void> ContinueTransferAfterRestore(std::string kind, std::string srcBucket, std::string dstBucket,
                                              nlohmann::json pairs, int64_t days);
  void CancelTask(std::string id);
  void DeleteTask(std::string id);
  // Clears every finished task's record at once; answers how many were cleared.
  int64_t ClearFinished();
  OpResult<void> OpenLocalDir(std::string id);
  // choice: "overwrite", "skip" or "keepBoth", for an upload whose key already exists
  void ResolveUploadConflict(std::string id, std::string choice);
  // Tasks that run or wait for a place: asked before signing out or closing.
  int64_t ActiveTransfers();
  // how "pause" or "cancel": every task that runs or waits; answers how many.
  OpResult<int64_t> StopTransfers(std::string how);

  // A chosen folder, and what was dropped onto the file view, uploaded under the prefix
  std::string UploadFolder(std::string bucket, std::string prefix);
  OpResult<std::string> UploadFolderAs(std::string bucket, std::string prefix, int64_t fileType);
  std::string UploadDropped(std::vector<std::string> dropIds, std::string bucket, std::string prefix);

  // Transfer settings: how many run at once, the download folder, and whether
  // unfinished transfers go on at start; the answer also carries a notice about the start.
  nlohmann::json GetTransferSettings();
  OpResult<nlohmann::json> SetTransferSettings(int64_t concurrency, std::string downloadFolder,
                                               bool continueAtStart);
  // Upload and download limits in KiB/s (0: none), shared by all transfers, at once.
  OpResult<nlohmann::json> SetBandwidthLimits(int64_t uploadKiB, int64_t downloadKiB);
  // The storage class of new uploads when none is chosen with them (0–5), kept with the settings.
  OpResult<nlohmann::json> SetUploadClass(int64_t fileType);
  // 回收站保留天数 (0–3650; 0 removes at once), answered like SetBandwidthLimits
  OpResult<nlohmann::json> SetTrashKeepDays(int64_t days);
  OpResult<void> OpenDownloadFolder();

  // Sync: the plan of one run between a local folder and a bucket folder, before anything is
  // sent. direction "upload" or "download"; filters {"include","exclude","removeExtraneous"}.
  // Answers the counts of each group and the first entries (see sync/plan_answer.hpp).
  OpResult<nlohmann::json> SyncPlan(std::string localFolder, std::string bucket, std::string prefix,
                                    std::string direction, nlohmann::json filters);
  // Saved sync pairs (see sync/sync_pairs.hpp): the list with each pair's last run and report
  // and whether a run is under way ("running"); SaveSyncPair answers the pair with its id.
  OpResult<nlohmann::json> SyncPairs();
  OpResult<nlohmann::json> SaveSyncPair(nlohmann::json pair);
  OpResult<void> DeleteSyncPair(std::string id);
  // The plan of the saved pair's next run, kept until it runs: the SyncPlan answer with its
  // "planId" and the "pair".
  OpResult<nlohmann::json> SyncPairPlan(std::string id);
  // Runs the plan `planId` of the pair as one folder job: every entry to send but those
  // `unticked`; the removals only when the pair asks for them and `removeConfirmed`.
  // Answers {"jobId","transfers","removals"}; the report follows when the job ends.
  OpResult<nlohmann::json> RunSync(std::string pairId, std::string planId, std::vector<std::string> unticked,
                                   bool removeConfirmed);
  // The report of the pair's last run that ended; null when none.
  OpResult<nlohmann::json> SyncReport(std::string pairId);

  // The transfer panel: top rows and their deltas, a job's files, whole-job operations.
  nlohmann::json TransferRows();
  OpResult<nlohmann::json> JobTasks(std::string jobId, int64_t offset, int64_t limit, std::string filter);
  std::string PauseJob(std::string id);
  std::string ResumeJob(std::string id);
  // The one answer to a folder download's clashes: "overwrite" | "skip" | "keepBoth"; "" or why not.
  std::string ResolveJobClashes(std::string jobId, std::string choice);
  std::string CancelJob(std::string id);
  std::string RetryFailed(std::string id);
  std::string DeleteJob(std::string id);

  // Messages
  void SendJsMsg(std::string text);
  void SendJsToast(std::string text);

  // For the back end's own parts.
  void emit(std::string_view event, nlohmann::json payload) const;  // dropped before startup
  HostContext* host() const { return ctx.load(); }
  std::shared_ptr<const Account> account() const { return account_.load(); }
  // Publishes the account (null: signed out) and tells every transfer manager of this App,
  // which pauses the tasks that may not run under it.
  void setAccount(std::shared_ptr<const Account> next);
  void watchAccount(TransferManager* manager);
  void unwatchAccount(TransferManager* manager);
  TransferManager& transfers() { return *tm; }
  // Files and folders (walked whole) as upload tasks under `prefix`; answers the tasks added
  // and the chosen paths that could not be queued, each with its reason.
  struct UploadsQueued {
    size_t queued = 0;
    size_t folders = 0;  // each a job whose walk goes on
    std::vector<std::string> failures;
  };
  // Download's work; `sizes` is as long as `keys`.
  std::string queueDownloads(const std::string& bucket, const std::vector<std::string>& keys,
                             const std::vector<int64_t>& sizes);
  // Empty when every chosen path was queued (then the toast says so), else what to tell.
  std::string uploadsAnswer(const UploadsQueued& queued, bool toastWhenNone);
  UploadsQueued enqueueUploads(const std::vector<HostContext::DroppedItem>& items, const std::string& bucket,
                               const std::string& prefix, int fileType = 0);
  std::string uploadChosenFiles(const std::string& bucket, const std::string& prefix, int fileType);
  std::string uploadChosenFolder(const std::string& bucket, const std::string& prefix, int fileType);
  // The class new uploads take when none is chosen with them.
  int defaultUploadClass() const;
  // A folder job's walk, on the manager's walk thread: feeds the job in batches as it goes.
  void walkFolderUpload(const std::string& jobId, const std::string& folder, const std::string& keyBase,
                        const std::string& bucket, const std::string& prefix, int fileType = 0);
  void walkFolderDownload(const std::string& jobId, const std::string& bucket, const std::string& folderKey,
                          const std::string& downloads, bool windowsRules, const Account& account);
  // Files handed to the manager at a time by a folder walk: the first start early, memory stays small.
  static constexpr size_t kWalkBatch = 256;
  // Every key under the folder `folderKey` as a download into its layout under `downloads`.
  // When the listing fails part-way, the keys listed before are queued and `failure` says why
  // the rest is missing.
  struct FolderDownloadQueued {
    size_t queued = 0;
    std::string failure;
    std::string jobId;  // the job its walk feeds; empty when none was made
  };
  // Makes the job; its listing is left to walkFolderDownload, which queueDownloads starts.
  FolderDownloadQueued enqueueFolderDownload(const std::string& bucket, const std::string& folderKey,
                                             const std::string& downloads, bool windowsRules);

 private:
  std::atomic<HostContext*> ctx{nullptr};
  // ak, sk, mac and bucketManager, published as one record so that no call
  // ever sees a mix of two accounts.
  std::atomic<std::shared_ptr<const Account>> account_;
  // AKSK calls are numbered as they start; an answer only replaces the
  // account of an earlier-started call, so the latest sign-in wins.
  std::atomic<uint64_t> akskStarted_{0};
  std::mutex akskMu_;
  uint64_t akskPublished_ = 0;
  SessionSecret sessionSecret_;
  // The managers told of account changes; set before `tm` is made.
  std::mutex watchMu_;
  std::vector<TransferManager*> watchers_;
  std::unique_ptr<TransferManager> tm;
  // The plans shown and not yet run, by pair.
  struct HeldSyncPlans;
  std::unique_ptr<HeldSyncPlans> syncPlans_;
  // A sync run's job has ended: its report goes to its pair.
  void syncJobEnded(const std::string& jobId);
  // At startup: the runs whose job ended (or was lost) while nobody could be told, as when the
  // program was killed between a job's end and its report, get their report and their event.
  void settleSyncRuns();
  // The walk of a sync run, on the manager's walk thread.
  struct SyncRunWork;
  void feedSyncRun(const SyncRunWork& work, std::stop_token stop);
};

}  // namespace tarnwick
