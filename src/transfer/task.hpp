#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/local_door.hpp"
#include "transfer/restore_wait.hpp"

namespace tarnwick {

// A local file as a plan saw it: device, inode, size, modification and change time.
using LocalFileStamp = platform::LocalSeen;

// restoring: a download, move or copy waiting for its archived object's restore (Task::restore), then waiting.
// skipped: ended without sending anything, for the other side already held the same content.
enum class TaskStatus { waiting, running, paused, error, done, canceled, restoring, skipped };

// What the row of a skipped task says.
inline constexpr const char* kSameContentSkipped = "已存在相同内容，跳过";
// A folder download's file held for its job's answer, and one skipped by that answer.
inline constexpr const char* kClashWaits = "本地已有同名文件，等待选择";
inline constexpr const char* kClashSkipped = "本地已有同名文件，已跳过";

// What a look at an upload's key found: nothing there, or an object of this size and hash.
struct KeySeen {
  bool exists = false;
  int64_t size = 0;
  std::string hash;
};

std::string_view statusName(TaskStatus status);

// A text written whole under the manager's lock and read whole without it,
// so a push never shows half of an old and half of a new value.
class AtomicText {
 public:
  AtomicText() = default;
  explicit AtomicText(std::string text) { store(std::move(text)); }
  void store(std::string text) {
    value_.store(std::make_shared<const std::string>(std::move(text)));
  }
  std::string load() const {
    auto text = value_.load();
    return text ? *text : std::string{};
  }

 private:
  std::atomic<std::shared_ptr<const std::string>> value_;
};

// Task::ReplaceHash when the decision to replace found no object at the key: it matches no hash.
inline constexpr const char* kNothingSeen = "-";

// One upload, download, move or copy. Status, ErrMsg, LocalPath, RemotePath, Conflict,
// Overwrite, ctx, cancel and inRun change under TransferManager::mu; the counters are
// written by the running transfer without it.
struct Task {
  Task(std::string id, std::string type, std::string bucket, std::string localPath,
       std::string remotePath)
      : ID(std::move(id)),
        Type(std::move(type)),
        LocalPath(std::move(localPath)),
        RemotePath(std::move(remotePath)),
        Bucket(std::move(bucket)) {}

  const std::string ID;
  const std::string Type;
  std::atomic<TaskStatus> Status{TaskStatus::waiting};
  std::atomic<int64_t> Progress{0};
  AtomicText LocalPath;
  AtomicText RemotePath;  // changes when an upload keeps both under a free name
  const std::string Bucket;
  std::atomic<int64_t> Size{0};
  std::atomic<int64_t> Current{0};
  AtomicText ErrMsg;
  // The upload ended because its key holds other content; the user chooses what next.
  std::atomic<bool> Conflict{false};
  // The user (or a sync plan) chose to replace the object at the key: the old version goes into
  // the bucket's trash through the remote door, then the new one is written add-only.
  std::atomic<bool> Overwrite{false};
  // The replaced object's hash as the decision saw it; empty: what is at the key when the
  // upload starts. Written under TransferManager::mu before a run.
  AtomicText ReplaceHash;  // kNothingSeen: no object was there
  // The decision was a sync plan's: a changed object is told as such, not offered as a conflict.
  std::atomic<bool> ReplaceFromPlan{false};
  // An upload not chosen to overwrite: its key as a batched look found it when the task was
  // listed. Absent: the run looks itself. Set before the task is listed, never changed after.
  std::optional<KeySeen> SeenAtKey;
  // A folder download's file whose local name holds other content: it waits (paused) for the
  // one answer its job gets (TransferManager::ResolveJobClashes). Changed under TransferManager::mu.
  std::atomic<bool> HeldForClash{false};
  // The run found the other side holding exactly this file's content and sent nothing: it ends
  // skipped rather than done. Written by the run, read as it ends.
  std::atomic<bool> SameContent{false};
  // An upload from a chosen folder: the folder (links resolved) that LocalPath lies below; the
  // file is opened relative to it, so the upload cannot leave it. A download of a folder job or
  // a sync: the folder it writes beneath, following no link below it (nor the folder itself,
  // when it became one). Empty for single files (a download's own folder is then its root).
  std::string FolderRoot;
  // A file dropped onto the page: the name it was dropped as (LocalPath is its spool copy).
  std::string DropName;
  // A finished download whose object's hash has no form we can compute: its bytes were not checked.
  std::atomic<bool> Unverified{false};
  // The access key of the account the task runs under: set when it is queued or resumed, and
  // by the first account signed in for a task that has none. It never runs under another.
  AtomicText AccessKey;
  // Paused because its account was signed out (or another signed in): signing in again with
  // its own account lets it go on. Under TransferManager::mu.
  bool HeldForAccount = false;

  std::stop_token ctx;                  // of the current or last run
  std::optional<std::stop_source> cancel;  // absent until the first run
  // A run is under way, perhaps already told to stop: no second run may start beside it.
  bool inRun = false;

  // The folder job the task belongs to; empty for a task queued on its own. Set before the
  // task is listed, never changed after.
  std::string JobID;
  // Kept by TransferManager under mu: the task's place in the queue, and what the task was
  // last counted as in its job's figures and its run places.
  struct Book {
    int64_t pos = 0;
    std::optional<TaskStatus> counted;  // absent until first counted
    int64_t countedSize = 0;
    bool countedConflict = false;
    bool small = false;  // ran or waits in a small file's place
  } book;
  // An upload's storage class for the new object (the upload policy's fileType), 0 standard.
  // Set before the task is listed, never changed after.
  int FileType = 0;
  // A download waiting for its object's restore (status restoring). Under TransferManager::mu.
  RestoreWait restore;
  // A download that replaces a local file (Overwrite): the file as the sync plan saw it. Anything
  // else at the name when the download ends is newer work of the user's, and is not replaced.
  // Set before the task is listed, never changed after.
  std::optional<LocalFileStamp> ReplaceOnlyIf;
  // A move or copy (Type "move" / "copy"): the object Bucket:RemotePath goes to DestBucket:DestKey,
  // replacing an object there only when Overwrite is set. LocalPath stays empty. Set before the
  // task is listed, never changed after.
  std::string DestBucket;
  std::string DestKey;
  // A move or copy: the source's hash as its last run found it before sending, so that a later
  // run can tell a move whose answer was lost (source gone, destination holding this hash) from
  // a source deleted by someone else. Written by the task's run while the queue may be saving it.
  AtomicText SourceHash;
};

// A task that changes objects at the service rather than moving bytes to or from this machine.
bool isObjectTransfer(const Task& task);

// The record as the page receives it; the members keep this fixed order.
nlohmann::ordered_json toJson(const Task& task);

}  // namespace tarnwick
