#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>

#include "app/app.hpp"
#include "kodo/etag.hpp"
#include "kodo/record_store.hpp"
#include "objects/content.hpp"
#include "platform/local_door.hpp"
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
  // `dirFd`: the folder of `localPath`, opened beneath the download's root; every name is looked up in it.
  Partial(std::string folder, ObjectIdentity object, std::string localPath, std::string taskId, int dirFd)
      : folder_(std::move(folder)), dirFd_(dirFd) {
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
      file = PartialFile::reopen(earlier->partialPath, earlier->partial, earlier->atRest, earlier->etagSoFar,
                                 dirFd_);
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
      auto file = PartialFile::create(*name, dirFd_);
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
  std::optional<std::string> movedEarlier(const DownloadRecord& record) const {
    for (int n = 0; n <= kMaxNumberedNames; ++n) {
      std::string path = n == 0 ? record.localPath : numberedPath(record.localPath, n);
      struct stat info{};
      if (::fstatat(dirFd_, nameIn(dirFd_, path).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
      if (sameFile(info, record.partial, true)) return path;
    }
    return std::nullopt;
  }

  std::string folder_;
  int dirFd_;
  std::optional<std::string> finished_;
  DownloadRecord record_;
  PartialFile file_;
  kodo::Etag etag_;
  int64_t sinceCheckpoint_ = 0;
};

// The folder a download writes into, opened beneath the task's root with no link followed below
// it: a key cannot lead the file out through a link inside the folder. A single file's root is
// its own folder, which may be a link the user chose.
struct DownloadFolder {
  OwnedFd fd;
  std::string path;
};

kodo::Result<DownloadFolder> openDownloadFolder(const Task& task, const std::string& local) {
  const bool single = task.FolderRoot.empty();
  std::string root = single ? std::filesystem::path(local).parent_path().string() : task.FolderRoot;
  while (root.size() > 1 && root.ends_with('/')) root.pop_back();
  if (root.empty()) root = ".";
  const std::string prefix = root == "/" ? root : root + "/";
  if (!local.starts_with(prefix) || local.size() == prefix.size())
    return std::unexpected(kodo::Error::local("不在所选文件夹 " + root + " 中: " + local));
  const std::string relative = local.substr(prefix.size());
  if (auto element = overlongElement(relative); !element.empty())
    return std::unexpected(kodo::Error::local("文件名超过 255 字节，无法保存: " + std::string(element)));
  auto rootFd = platform::openChosenFolder(root, single);
  if (!rootFd) return std::unexpected(kodo::Error::local(rootFd.error().reason));
  const auto slash = relative.rfind('/');
  const std::string below = slash == std::string::npos ? std::string() : relative.substr(0, slash);
  auto dir = platform::openFolderBeneath(rootFd->get(), below, true);
  if (!dir) return std::unexpected(kodo::Error::local(dir.error().reason + ": " + local));
  return DownloadFolder{std::move(*dir), below.empty() ? root : prefix + below};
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
  // before any request: a name the file system cannot hold, or a link on the way, fails at once
  auto place = openDownloadFolder(task, local);
  if (!place) return std::unexpected(place.error());

  const std::string key = task.RemotePath.load();
  auto info = account->bucketManager->StatKey(task.Bucket, key, ctx);
  if (!info) return std::unexpected(kodo::Error::local("获取文件信息失败: " + info.error().text));
  task.Size = info->Fsize;
  // told before the request: the service answers a bare 403 to the read of a frozen archive
  if (info->frozen()) return std::unexpected(kodo::Error::local("archive unrestored"));
  const ObjectIdentity object{task.Bucket, key, info->Hash, info->Fsize};

  Partial partial(folder, object, local, task.ID, place->fd.get());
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
  // A download chosen to replace the local file (a sync's download of a changed file, as its plan
  // decided) moves the old one to the trash first, only when it is still the file that was seen,
  // and lands without replacing: a file that appeared in between is the user's.
  kodo::Result<std::string> final;
  if (task.Overwrite && local == wanted) {
    const std::string name = nameIn(place->fd.get(), local);
    std::optional<LocalFileStamp> seen = task.ReplaceOnlyIf;
    if (!seen) {
      auto now = platform::lookBeneath(place->fd.get(), name);
      if (now) seen = now->file;
    }
    auto landed = platform::replaceBeneath(place->fd.get(), place->path, nameIn(place->fd.get(), partial.path()),
                                           name, seen);
    if (!landed && landed.error().kind == platform::DoorError::Kind::conflict) {
      partial.discard();
      return std::unexpected(kodo::Error::local("计划后已改动，未覆盖"));
    }
    if (landed) final = local;
    else final = std::unexpected(kodo::Error::local(landed.error().reason));
  } else {
    final = moveIntoPlace(partial.path(), local,
                          [&](const std::string& path) { return PathClaims::heldByOther(path, owner); },
                          place->fd.get());
  }
  if (!final) return std::unexpected(final.error());
  partial.moved();
  if (*final != task.LocalPath.load()) manager.setLocalPath(task, *final);
  task.Current = object.size;
  task.Progress = 100;
  return {};
}

}  // namespace tarnwick
