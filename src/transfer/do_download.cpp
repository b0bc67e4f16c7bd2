#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/app.hpp"
#include "kodo/record_store.hpp"
#include "objects/content.hpp"
#include "platform/paths.hpp"
#include "transfer/download_get.hpp"
#include "transfer/download_record.hpp"
#include "transfer/progress.hpp"
#include "transfer/transfer_manager.hpp"
#include "transfer/worker_runs.hpp"

namespace tarnwick {
namespace {

kodo::Error fileError(std::string_view what, const std::string& path) {
  return kodo::Error::local(std::string(what) + " " + path + ": " + std::strerror(errno));
}

class LocalFile {
 public:
  ~LocalFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  kodo::Result<void> open(const std::string& path, int flags) {
    fd_ = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ < 0) return std::unexpected(fileError("open", path));
    path_ = path;
    return {};
  }
  bool isOpen() const { return fd_ >= 0; }
  kodo::Result<void> write(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(fileError("write", path_));
      }
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }
  kodo::Result<int64_t> closeAndStamp() {
    struct stat info{};
    bool statted = ::fstat(fd_, &info) == 0;
    int closed = ::close(fd_);
    fd_ = -1;
    if (closed != 0 || !statted) return std::unexpected(fileError("close", path_));
    return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  }

 private:
  int fd_ = -1;
  std::string path_;
};

kodo::Result<void> markComplete(const std::string& folder, const ObjectIdentity& object,
                                const std::string& path, int64_t modifiedNs) {
  return writeDownloadRecord(folder, {object, path, true, modifiedNs});
}

int64_t modifiedNsOf(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return 0;
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

}  // namespace

kodo::Result<void> doDownload(App& app, TransferManager& manager, Task& task, std::stop_token ctx,
                              const TransferSettings& settings) {
  auto account = app.account();
  if (!account || !account->bucketManager) return std::unexpected(kodo::Error::local("未登录"));
  const std::string folder =
      settings.recordFolder.empty() ? platform::recordFolder() : settings.recordFolder;
  if (auto store = kodo::RecordStore::open(folder)) store->removeStaleTemporaries();

  const std::string key = task.RemotePath.load();
  auto info = account->bucketManager->StatKey(task.Bucket, key, ctx);
  if (!info) return std::unexpected(kodo::Error::local("获取文件信息失败: " + info.error().text));
  task.Size = info->Fsize;
  const ObjectIdentity object{task.Bucket, key, info->Hash, info->Fsize};

  // Only a file that our records show as ours is appended to or counted as
  // done; anything else at the path makes the download take a free name.
  auto target = chooseDownloadTarget(task.LocalPath.load(), object, folder);
  if (!target) return std::unexpected(target.error());
  if (target->path != task.LocalPath.load()) manager.setLocalPath(task, target->path);

  if (target->mode == DownloadTarget::Mode::Complete) {
    if (auto r = markComplete(folder, object, target->path, modifiedNsOf(target->path)); !r)
      return r;
    task.Current = info->Fsize;
    task.Progress = 100;
    return {};
  }

  // The link's bucket-info and domain requests take the run's stop, so a pause here ends at once.
  std::string link = objects::sourceShare(*account->bucketManager, account->mac, task.Bucket, key,
                                          settings.downloadLinkSeconds, ctx);
  if (ctx.stop_requested()) return std::unexpected(kodo::Error::canceled());
  if (link.empty()) return std::unexpected(kodo::Error::local("无法获取下载链接"));

  const int64_t offset = target->mode == DownloadTarget::Mode::Resume ? target->offset : 0;
  if (auto r = writeDownloadRecord(folder, {object, target->path, false, 0}); !r) return r;

  LocalFile file;
  ProgressReader reader{[&](std::string_view piece) { return file.write(piece); }, task};
  auto onStart = [&](int status, std::optional<int64_t> length) -> kodo::Result<void> {
    const bool appending = offset > 0 && status == 206;
    // A body of another length than the bytes still missing is not this
    // object (an answer made up on the way, say): none of it reaches the file.
    const int64_t missing = info->Fsize - (appending ? offset : 0);
    if (length && *length != missing)
      return std::unexpected(kodo::Error::local("服务器返回长度异常: " + std::to_string(*length) +
                                                ", 应为 " + std::to_string(missing)));
    int flags = O_CREAT;
    if (appending) {
      task.Current = offset;
      flags |= O_APPEND;
    } else {
      task.Current = 0;
      // A path that was free when chosen must still be free: never clobber a
      // file that appeared there since.
      flags |= target->mode == DownloadTarget::Mode::Fresh ? O_EXCL : O_TRUNC;
    }
    return file.open(target->path, flags);
  };
  auto answer = getDownload(link, offset, onStart,
                            [&](std::string_view piece) { return reader.Read(piece); }, ctx,
                            settings.downloadBytesPerSecond);
  if (!answer) return std::unexpected(answer.error());
  if (answer->status != 200 && answer->status != 206)
    return std::unexpected(
        kodo::Error::local("服务器返回状态异常: " + std::to_string(answer->status)));
  auto stamped = file.isOpen() ? file.closeAndStamp() : kodo::Result<int64_t>(modifiedNsOf(target->path));
  if (!stamped) return std::unexpected(stamped.error());
  return markComplete(folder, object, target->path, *stamped);
}

}  // namespace tarnwick
