#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <atomic>
#include <optional>
#include <thread>

#include "app/app.hpp"
#include "kodo/auth.hpp"
#include "kodo/form_upload.hpp"
#include "kodo/record_store.hpp"
#include "kodo/etag.hpp"
#include "kodo/resumable_upload.hpp"
#include "objects/bucket_store.hpp"
#include "objects/remote_door.hpp"
#include "platform/paths.hpp"
#include "transfer/drop_spool.hpp"
#include "transfer/key_looks.hpp"
#include "transfer/open_beneath.hpp"
#include "transfer/progress.hpp"
#include "transfer/transfer_manager.hpp"
#include "transfer/worker_runs.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Ends an attempt when fewer than the margin remain of its token's lifetime.
// Parts stored by then are in the record; only those in flight are sent again.
class TokenWatch {
 public:
  TokenWatch(std::stop_source attempt, Clock::duration renewIn) : attempt_(std::move(attempt)) {
    auto until = Clock::now() + renewIn;
    thread_ = std::jthread([this, until](std::stop_token stop) {
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      cv.wait_until(lock, stop, until, [] { return false; });
      if (stop.stop_requested()) return;
      ended_ = true;
      attempt_.request_stop();
    });
  }
  bool endedAttempt() const { return ended_; }

 private:
  std::stop_source attempt_;
  std::atomic<bool> ended_{false};
  std::jthread thread_;  // last: stopped and joined before the rest goes
};

kodo::Error unreadable(const std::string& path, std::string_view reason) {
  return kodo::Error::local("无法读取 " + path + ": " + std::string(reason));
}

// The task's file as it is now. A file from a chosen folder is opened relative to the folder,
// so a link swapped in since the folder was walked cannot lead out of it. A FIFO would block
// the open and a folder cannot be read as bytes: only plain files are sent.
kodo::Result<OwnedFd> openTaskFile(const Task& task, const std::string& path) {
  OwnedFd file;
  if (task.FolderRoot.empty()) {
    file = OwnedFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!file) return std::unexpected(unreadable(path, std::strerror(errno)));
  } else {
    const std::string& root = task.FolderRoot;
    const bool below = path.size() > root.size() + 1 && path.starts_with(root) &&
                       (root.ends_with('/') || path[root.size()] == '/');
    if (!below) return std::unexpected(unreadable(path, "不在所选文件夹 " + root + " 中"));
    OwnedFd rootFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd) return std::unexpected(unreadable(path, "所选文件夹 " + root + ": " + std::strerror(errno)));
    const size_t skip = root.size() + (root.ends_with('/') ? 0 : 1);
    auto opened = openBeneath(rootFd.get(), std::string_view(path).substr(skip));
    if (!opened && opened.error().outside)
      return std::unexpected(unreadable(path, "已不是所选文件夹 " + root + " 中的文件"));
    if (!opened) return std::unexpected(unreadable(path, opened.error().reason));
    file = std::move(*opened);
  }
  struct stat info{};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
    return std::unexpected(unreadable(path, "不是普通文件"));
  return file;
}

// The one place an upload's token is made, so its policy is decided here: every upload only
// adds. One refused at an existing key is a conflict; one chosen to overwrite has had the old
// version moved into the trash by the remote door first, so a writer that got in between is a
// conflict too, never overwritten.
std::string uploadTokenFor(const kodo::Credentials& mac, const Task& task, const std::string& key,
                           const TransferSettings& settings) {
  return kodo::MakeUploadToken(
      mac, kodo::uploadPolicy(task.Bucket, key, kodo::UploadMode::addOnly,
                              static_cast<uint64_t>(settings.tokenLifetimeSeconds),
                              static_cast<uint32_t>(task.FileType)));
}

// Reads a small file whole; `before` is the file as it was opened and must still be so after.
kodo::Result<std::string> readWhole(int fd, const struct stat& before, const std::string& path) {
  std::string content(static_cast<size_t>(before.st_size), '\0');
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::pread(fd, content.data() + done, content.size() - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(unreadable(path, std::strerror(errno)));
    if (n == 0) break;  // shorter than it was: caught as a change below
    done += static_cast<size_t>(n);
  }
  struct stat after{};
  if (::fstat(fd, &after) != 0) return std::unexpected(unreadable(path, std::strerror(errno)));
  if (done != content.size() || after.st_size != before.st_size ||
      after.st_mtim.tv_sec != before.st_mtim.tv_sec || after.st_mtim.tv_nsec != before.st_mtim.tv_nsec)
    return std::unexpected(kodo::Error::local(std::string(kodo::kChangedWhileUploading) + ": " + path));
  return content;
}

// Whether a failure may have come after the service stored the object: no answer at all, or
// one from a server in trouble.
bool mayHaveLanded(const kodo::Error& error) {
  return error.kind == kodo::Error::Kind::Transport ||
         (error.kind == kodo::Error::Kind::Service && error.status() >= 500);
}

// An empty file has no parts to complete a resumable upload with, and a small one would spend
// three requests (start, part, completion) where one does: both go as one form upload of the
// bytes read. An answer lost on the way back is settled as the resumable path settles a lost
// completion: the work happened when the key now holds exactly these bytes.
kodo::Result<void> uploadInOneRequest(const Account& account, Task& task, int fd,
                                      const struct stat& before, const std::string& path,
                                      const std::string& key, std::stop_token ctx,
                                      const TransferSettings& settings) {
  auto content = readWhole(fd, before, path);
  if (!content) return std::unexpected(content.error());
  auto put = kodo::formUpload(kodo::UploadSettings{.UseHttps = true}, ctx,
                              uploadTokenFor(account.mac, task, key, settings), key, *content);
  if (!put) {
    // a replacement's own write, sent again after its answer was lost, finds itself there
    if (put.error().status() == kodo::kFileExists && task.Overwrite) {
      auto info = account.bucketManager->StatKey(task.Bucket, key, ctx);
      if (info && info->Hash == kodo::etagOf(*content)) {
        task.Current = task.Size.load();
        return {};
      }
    }
    if (put.error().status() == kodo::kFileExists) return std::unexpected(uploadConflict(put.error()));
    if (!mayHaveLanded(put.error())) return std::unexpected(put.error());
    auto info = account.bucketManager->StatKey(task.Bucket, key, ctx);
    if (!info || info->Hash != kodo::etagOf(*content)) return std::unexpected(put.error());
  }
  task.Current = task.Size.load();
  return {};
}

// An answer lost after the completion was carried out comes back, when the completion is
// sent again, as an upload id the service no longer knows. The work happened when the key now
// holds exactly this file's bytes: its hash is the file's own etag.
bool landedWhole(const Account& account, const Task& task, const std::string& key, int fd,
                 std::stop_token ctx) {
  auto info = account.bucketManager->StatKey(task.Bucket, key, ctx);
  if (!info || !kodo::isBlockEtag(info->Hash)) return false;
  kodo::Etag local;
  if (!kodo::etagFeedFile(local, fd)) return false;
  return local.finish() == info->Hash;
}

kodo::Result<void> uploadOnce(App& app, Task& task, std::stop_token ctx,
                              const TransferSettings& settings);
kodo::Result<void> sendFile(const Account& account, Task& task, std::stop_token ctx,
                            const TransferSettings& settings);

}  // namespace

kodo::Error uploadConflict(kodo::Error refused) {
  refused.text = "目标已存在";
  return refused;
}

bool isUploadConflict(const kodo::Error& error) {
  return error.status() == kodo::kFileExists && error.text == "目标已存在";
}

kodo::Result<void> doUpload(App& app, Task& task, std::stop_token ctx,
                            const TransferSettings& settings) {
  auto result = uploadOnce(app, task, ctx, settings);
  // A dropped file's spool copy goes with the end of its upload, not with a pause or an error.
  const std::string path = task.LocalPath.load();
  if ((result || task.Status == TaskStatus::canceled) && isDropSpoolFile(path)) {
    std::error_code ignored;
    fs::remove(path, ignored);
  }
  return result;
}

namespace {

constexpr const char* kChangedAfterPlan = "计划后已改动，未覆盖";

// An upload chosen to overwrite: the old version, as the decision saw it, goes aside through
// the remote door; then the file is sent add-only.
kodo::Result<void> replaceObject(App& app, const Account& account, Task& task, std::stop_token ctx,
                                 const TransferSettings& settings) {
  objects::BucketStore store(*account.bucketManager);
  const std::string key = task.RemotePath.load();
  const std::string seen = task.ReplaceHash.load();
  objects::DoorChoice choice{.keepDays = static_cast<int>(app.transfers().preferences().trashKeepDays),
                             .takeUnseen = seen.empty()};
  auto replaced = objects::replaceSeen(store, task.Bucket, {key, seen, -1}, choice,
                                       [&] { return sendFile(account, task, ctx, settings); });
  if (replaced.written) return {};
  if (replaced.conflict) {
    if (task.ReplaceFromPlan) return std::unexpected(kodo::Error::local(kChangedAfterPlan));
    // offered again: the user decides on what is there now
    auto refused = replaced.error ? *replaced.error : kodo::Error::local("");
    kodo::ErrorRecord record;
    record.status = kodo::kFileExists;
    refused.kind = kodo::Error::Kind::Service;
    refused.record = record;
    return std::unexpected(uploadConflict(std::move(refused)));
  }
  return std::unexpected(replaced.error ? *replaced.error : kodo::Error::local(replaced.old.reason));
}

kodo::Result<void> uploadOnce(App& app, Task& task, std::stop_token ctx,
                              const TransferSettings& settings) {
  auto owned = accountFor(app, task);
  if (!owned) return std::unexpected(owned.error());
  if (task.Overwrite) return replaceObject(app, **owned, task, ctx, settings);
  return sendFile(**owned, task, ctx, settings);
}

kodo::Result<void> sendFile(const Account& accountRef, Task& task, std::stop_token ctx,
                            const TransferSettings& settings) {
  const Account* account = &accountRef;
  const std::string path = task.LocalPath.load();
  auto file = openTaskFile(task, path);
  if (!file) return std::unexpected(file.error());
  const std::string key = task.RemotePath.load();
  struct stat info{};
  if (::fstat(file->get(), &info) != 0) return std::unexpected(unreadable(path, std::strerror(errno)));
  task.Size = static_cast<int64_t>(info.st_size);
  task.SameContent = false;
  // An upload not chosen to overwrite looks first: a key that already holds these very bytes
  // keeps its object as it is (class, lifecycle, headers and metadata); nothing is sent. A look
  // that fails proves nothing, and the upload goes on.
  if (!task.Overwrite) {
    auto seen = task.SeenAtKey ? task.SeenAtKey : keySeen(account->bucketManager->StatKey(task.Bucket, key, ctx));
    if (seen && sameContent(*seen, file->get(), task.Size.load())) {
      task.SameContent = true;
      task.Current = task.Size.load();
      return {};
    }
  }
  if (info.st_size == 0 || info.st_size < settings.oneRequestBelowBytes)
    return uploadInOneRequest(*account, task, file->get(), info, path, key, ctx, settings);

  // Only a resumable upload keeps a record: a small file never opens the record folder.
  const fs::path folder = settings.recordFolder.empty() ? fs::path(platform::recordFolder())
                                                       : fs::path(settings.recordFolder);
  auto store = kodo::RecordStore::open(folder);
  if (store) store->removeStaleTemporaries();
  // Without a store the upload still runs; it only cannot skip parts later.
  const kodo::RecordStore* records = store ? &*store : nullptr;

  const auto lifetime = std::chrono::seconds(settings.tokenLifetimeSeconds);
  const auto margin = std::chrono::seconds(settings.renewBeforeSeconds);
  while (true) {
    // A run longer than one token's lifetime goes on under a new token; the
    // record carries the upload id and the stored parts across.
    std::string token = uploadTokenFor(account->mac, task, key, settings);
    std::stop_source renewal;
    std::optional<TokenWatch> watch;
    if (records && margin < lifetime) watch.emplace(renewal, lifetime - margin);
    auto onPart = [&](int64_t part, const kodo::PartAnswer&) { onPartStored(task, part); };
    // The renewal ends the parts but never a completion in flight.
    auto result = kodo::resumableUploadOpened(kodo::UploadSettings{.UseHttps = true}, ctx, token, key,
                                              kodo::OpenedFile{file->get(), path}, records, onPart,
                                              renewal.get_token());
    if (result) {
      // Parts finish out of order and skipped ones never report: the whole file is there now.
      task.Current = task.Size.load();
      return {};
    }
    if (result.error().status() == kodo::kFileExists && task.Overwrite &&
        landedWhole(*account, task, key, file->get(), ctx)) {
      task.Current = task.Size.load();
      return {};
    }
    if (result.error().status() == kodo::kFileExists) return std::unexpected(uploadConflict(result.error()));
    if (kodo::uploadIdGone(result.error()) && landedWhole(*account, task, key, file->get(), ctx)) {
      task.Current = task.Size.load();
      return {};
    }
    bool renew = watch && watch->endedAttempt() && !ctx.stop_requested();
    if (!renew) return std::unexpected(result.error());
  }
}

}  // namespace

}  // namespace tarnwick
