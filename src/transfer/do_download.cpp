#include <sys/stat.h>

#include <cerrno>
#include <cstdint>

#include "app/app.hpp"
#include "kodo/etag.hpp"
#include "kodo/record_store.hpp"
#include "objects/content.hpp"
#include "platform/paths.hpp"
#include "transfer/download_get.hpp"
#include "transfer/download_record.hpp"
#include "transfer/local_name.hpp"
#include "transfer/partial_file.hpp"
#include "transfer/path_claims.hpp"
#include "transfer/progress.hpp"
#include "transfer/transfer_manager.hpp"
#include "transfer/worker_runs.hpp"

namespace tarnwick {
namespace {

// How often a filling partial file is synced and its record brought up to
// date, so that a run killed on the way resumes from the last of these.
constexpr int64_t kCheckpointBytes = kodo::kEtagBlockSize;
constexpr int kMaxNumberedNames = 10000;

// A run's partial file, its record and the etag of what it holds.
class Partial {
 public:
  Partial(std::string folder, ObjectIdentity object, std::string localPath, std::string taskId)
      : folder_(std::move(folder)) {
    record_.object = std::move(object);
    record_.localPath = std::move(localPath);
    record_.taskId = std::move(taskId);
  }
  // A run that ends before its move leaves its record at rest: the next run
  // resumes exactly this file, and nothing else.
  ~Partial() {
    if (!file_.isOpen()) return;
    if (auto identity = file_.identity()) {
      record_.partial = *identity;
      record_.atRest = true;
      record_.etagSoFar = etag_.peek();
      (void)writeDownloadRecord(folder_, record_);
    }
  }

  // Opens the partial file of an earlier run when the record still names it
  // and it is of this very object; answers how many bytes it holds.
  kodo::Result<int64_t> takeOver() {
    auto earlier = readDownloadRecord(folder_, record_.localPath);
    if (!earlier) return 0;
    std::optional<PartialFile> file;
    if (sameObject(earlier->object, record_.object)) {
      file = PartialFile::reopen(earlier->partialPath, earlier->partial, earlier->atRest, earlier->etagSoFar);
      if (!file && earlier->atRest && (finished_ = movedEarlier(*earlier))) {
        discardDownload(folder_, *earlier);
        return record_.object.size;
      }
    }
    if (!file) {
      discardDownload(folder_, *earlier);
      return 0;
    }
    file_ = std::move(*file);
    record_.partialPath = file_.path();
    // The whole file is checked at the end, so the bytes already there are hashed first.
    if (auto fed = kodo::etagFeedFile(etag_, file_.fd()); !fed) return std::unexpected(fed.error());
    if (auto r = checkpoint(); !r) return std::unexpected(r.error());
    return etag_.size();
  }

  // Makes the file empty: a fresh one, or the one held, emptied.
  kodo::Result<void> startOver() {
    etag_ = kodo::Etag();
    sinceCheckpoint_ = 0;
    if (file_.isOpen()) {
      if (auto r = file_.restart(); !r) return r;
    } else {
      // Recorded before it exists, so that a run stopped in between leaves no file nobody knows of.
      auto name = PartialFile::newName(record_.localPath);
      if (!name) return std::unexpected(name.error());
      record_.partialPath = *name;
      record_.partial = {};
      record_.atRest = false;
      if (auto r = writeDownloadRecord(folder_, record_); !r) return r;
      auto file = PartialFile::create(*name);
      if (!file) return std::unexpected(file.error());
      file_ = std::move(*file);
    }
    return checkpoint();
  }

  kodo::Result<void> write(std::string_view piece) {
    if (auto r = file_.write(piece); !r) return r;
    etag_.update(piece);
    sinceCheckpoint_ += static_cast<int64_t>(piece.size());
    if (sinceCheckpoint_ >= kCheckpointBytes) return checkpoint();
    return {};
  }

  // Where an earlier run, stopped between its move and the end of its
  // record, put the whole file.
  const std::optional<std::string>& finishedEarlier() const { return finished_; }
  bool isOpen() const { return file_.isOpen(); }
  int64_t size() const { return etag_.size(); }
  std::string etag() const { return etag_.peek(); }
  // Every byte is on disk and the record names the file at rest, so that a
  // run stopped right after the move still finds it.
  kodo::Result<void> readyToMove() {
    if (auto r = file_.sync(); !r) return r;
    auto identity = file_.identity();
    if (!identity) return std::unexpected(identity.error());
    record_.partial = *identity;
    record_.atRest = true;
    record_.etagSoFar = etag_.peek();
    return writeDownloadRecord(folder_, record_);
  }
  const std::string& path() const { return file_.path(); }

  // The file is the user's now (moved) or gone (discarded): no record stays.
  void moved() {
    file_.close();
    discardDownload(folder_, record_.localPath, record_.taskId);
  }
  void discard() {
    auto identity = file_.identity();
    file_.close();
    if (identity) {
      record_.partial = *identity;
      record_.atRest = true;
    }
    discardDownload(folder_, record_);
  }

 private:
  // The bytes written so far are on disk before the record vouches for them.
  kodo::Result<void> checkpoint() {
    sinceCheckpoint_ = 0;
    if (auto r = file_.sync(); !r) return r;
    auto identity = file_.identity();
    if (!identity) return std::unexpected(identity.error());
    record_.partial = *identity;
    record_.atRest = false;
    record_.etagSoFar = etag_.peek();
    return writeDownloadRecord(folder_, record_);
  }

  // The move keeps the inode, size and time: the file is at the final name
  // or at one of the numbered names after it, which are all taken.
  static std::optional<std::string> movedEarlier(const DownloadRecord& record) {
    for (int n = 0; n <= kMaxNumberedNames; ++n) {
      std::string path = n == 0 ? record.localPath : numberedPath(record.localPath, n);
      struct stat info{};
      if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
      if (sameFile(info, record.partial, true)) return path;
    }
    return std::nullopt;
  }

  std::string folder_;
  std::optional<std::string> finished_;
  DownloadRecord record_;
  PartialFile file_;
  kodo::Etag etag_;
  int64_t sinceCheckpoint_ = 0;
};

// Whether the file a download is to replace is still the one its plan saw: nothing there is
// nothing lost; anything else (written since, or another kind of file) is the user's.
bool stillAsPlanned(const std::string& path, const LocalFileStamp& planned) {
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0) return errno == ENOENT;
  if (!S_ISREG(info.st_mode)) return false;
  const LocalFileStamp now{static_cast<int64_t>(info.st_size),
                           static_cast<int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
  return now == planned;
}

// The text of a finished download whose bytes are not the object's.
kodo::Error verifyFailed(const std::string& local, const std::string& remote) {
  return kodo::Error::local("下载的文件校验失败: 内容与云端不一致 (本地 " + local + ", 云端 " + remote +
                            "), 已丢弃, 请重试");
}

}  // namespace

kodo::Result<void> doDownload(App& app, TransferManager& manager, Task& task, std::stop_token ctx,
                              const TransferSettings& settings) {
  auto owned = accountFor(app, task);
  if (!owned) return std::unexpected(owned.error());
  const auto& account = *owned;
  const std::string folder =
      settings.recordFolder.empty() ? platform::recordFolder() : settings.recordFolder;
  if (auto store = kodo::RecordStore::open(folder)) store->removeStaleTemporaries();
  sweepExpiredDownloads(folder);
  task.Unverified = false;

  // One task at a time per local name in this process: a second download
  // of the same name runs under the next name nobody else holds.
  const std::string owner = task.ID + "@" + std::to_string(reinterpret_cast<uintptr_t>(&task));
  PathClaim claim(owner);
  const std::string wanted = task.LocalPath.load();
  std::string local = wanted;
  for (int n = 1; !claim.take(local); ++n) {
    if (n > kMaxNumberedNames) return std::unexpected(kodo::Error::local("no free file name for " + wanted));
    local = numberedPath(wanted, n);
  }
  if (local != wanted) manager.setLocalPath(task, local);

  const std::string key = task.RemotePath.load();
  auto info = account->bucketManager->StatKey(task.Bucket, key, ctx);
  if (!info) return std::unexpected(kodo::Error::local("获取文件信息失败: " + info.error().text));
  task.Size = info->Fsize;
  // told before the request: the service answers a bare 403 to the read of a frozen archive
  if (info->frozen()) return std::unexpected(kodo::Error::local("archive unrestored"));
  const ObjectIdentity object{task.Bucket, key, info->Hash, info->Fsize};

  Partial partial(folder, object, local, task.ID);
  auto held = partial.takeOver();
  if (!held) return std::unexpected(held.error());
  task.Current = *held;
  if (auto earlier = partial.finishedEarlier()) {
    task.Unverified = !kodo::isBlockEtag(object.hash);
    if (*earlier != task.LocalPath.load()) manager.setLocalPath(task, *earlier);
    task.Progress = 100;
    return {};
  }

  if (*held < object.size || !partial.isOpen()) {
    // The link's bucket-info and domain requests take the run's stop, so a pause here ends at once.
    std::string link = objects::sourceShare(*account->bucketManager, account->mac, task.Bucket, key,
                                            settings.downloadLinkSeconds, ctx);
    if (ctx.stop_requested()) return std::unexpected(kodo::Error::canceled());
    if (link.empty()) return std::unexpected(kodo::Error::local("无法获取下载链接"));

    const int64_t offset = partial.isOpen() ? *held : 0;
    ProgressReader reader{[&](std::string_view piece) { return partial.write(piece); }, task};
    auto onStart = [&](int status, std::optional<int64_t> length) -> kodo::Result<void> {
      const bool appending = offset > 0 && status == 206;
      // A body of another length than the bytes still missing is not this
      // object (an answer made up on the way, say): none of it reaches the file.
      const int64_t missing = object.size - (appending ? offset : 0);
      if (length && *length != missing)
        return std::unexpected(kodo::Error::local("服务器返回长度异常: " + std::to_string(*length) +
                                                  ", 应为 " + std::to_string(missing)));
      task.Current = appending ? offset : 0;
      return appending ? kodo::Result<void>{} : partial.startOver();
    };
    auto answer = getDownload(link, offset, onStart,
                              [&](std::string_view piece) { return reader.Read(piece); }, ctx,
                              settings.downloadBytesPerSecond);
    if (!answer) return std::unexpected(answer.error());
    if (answer->status != 200 && answer->status != 206)
      return std::unexpected(
          kodo::Error::local("服务器返回状态异常: " + std::to_string(answer->status)));
  }
  if (partial.size() != object.size)
    return std::unexpected(kodo::Error::local("下载不完整: 收到 " + std::to_string(partial.size()) +
                                              " 字节, 应为 " + std::to_string(object.size)));

  if (kodo::isBlockEtag(object.hash)) {
    auto local_etag = partial.etag();
    if (local_etag != object.hash) {
      // Resuming these bytes would give the same file again: the next run starts from zero.
      partial.discard();
      return std::unexpected(verifyFailed(local_etag, object.hash));
    }
  } else {
    task.Unverified = true;
  }
  if (auto r = partial.readyToMove(); !r) return r;

  // The final name is chosen now: one taken meanwhile, or held by another
  // task, gives the next free name. Nothing at any name is replaced.
  // A sync's download of a changed file replaces the local one, as its plan decided; a rename
  // does it at once, so the old file stays whole until the new one takes its name.
  if (task.Overwrite && local == wanted && task.ReplaceOnlyIf && !stillAsPlanned(local, *task.ReplaceOnlyIf)) {
    partial.discard();
    return std::unexpected(kodo::Error::local("计划后本地文件又有改动，未覆盖"));
  }
  auto final = task.Overwrite && local == wanted
                   ? replaceInPlace(partial.path(), local)
                   : moveIntoPlace(partial.path(), local,
                                   [&](const std::string& path) { return PathClaims::heldByOther(path, owner); });
  if (!final) return std::unexpected(final.error());
  partial.moved();
  if (*final != task.LocalPath.load()) manager.setLocalPath(task, *final);
  task.Current = object.size;
  task.Progress = 100;
  return {};
}

}  // namespace tarnwick
