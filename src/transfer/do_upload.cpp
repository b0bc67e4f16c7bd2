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
#include "kodo/record_store.hpp"
#include "kodo/resumable_upload.hpp"
#include "platform/paths.hpp"
#include "transfer/drop_spool.hpp"
#include "transfer/progress.hpp"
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

// A FIFO would block the open, a folder cannot be read as bytes: only plain files are sent.
kodo::Result<void> plainReadableFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(kodo::Error::local("无法读取 " + path + ": " + std::strerror(errno)));
  struct stat info{};
  bool plain = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  ::close(fd);
  if (!plain) return std::unexpected(kodo::Error::local("无法读取 " + path + ": 不是普通文件"));
  return {};
}

kodo::Result<void> uploadOnce(App& app, Task& task, std::stop_token ctx,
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

kodo::Result<void> uploadOnce(App& app, Task& task, std::stop_token ctx,
                              const TransferSettings& settings) {
  auto account = app.account();
  if (!account) return std::unexpected(kodo::Error::local("未登录"));

  const fs::path folder = settings.recordFolder.empty() ? fs::path(platform::recordFolder())
                                                       : fs::path(settings.recordFolder);
  std::error_code ignored;
  auto store = kodo::RecordStore::open(folder);
  if (store) store->removeStaleTemporaries();
  // Without a store the upload still runs; it only cannot skip parts later.
  const kodo::RecordStore* records = store ? &*store : nullptr;

  const std::string path = task.LocalPath.load();
  if (auto readable = plainReadableFile(path); !readable) return readable;
  const std::string key = task.RemotePath.load();
  // Only an upload the user chose to overwrite may replace; any other is refused at an
  // existing key with other content, and that refusal is the conflict.
  const auto mode = task.Overwrite ? kodo::UploadMode::mayReplace : kodo::UploadMode::addOnly;
  if (auto size = fs::file_size(path, ignored); !ignored) task.Size = static_cast<int64_t>(size);

  const auto lifetime = std::chrono::seconds(settings.tokenLifetimeSeconds);
  const auto margin = std::chrono::seconds(settings.renewBeforeSeconds);
  while (true) {
    // A run longer than one token's lifetime goes on under a new token; the
    // record carries the upload id and the stored parts across.
    std::string token = kodo::MakeUploadToken(
        account->mac, kodo::uploadPolicy(task.Bucket, key, mode,
                                         static_cast<uint64_t>(settings.tokenLifetimeSeconds)));
    std::stop_source renewal;
    std::optional<TokenWatch> watch;
    if (records && margin < lifetime) watch.emplace(renewal, lifetime - margin);
    auto onPart = [&](int64_t part, const kodo::PartAnswer&) { onPartStored(task, part); };
    // The renewal ends the parts but never a completion in flight.
    auto result = kodo::resumableUploadFile(kodo::UploadSettings{.UseHttps = true}, ctx, token, key,
                                            path, records, onPart, renewal.get_token());
    if (result) {
      // Parts finish out of order and skipped ones never report: the whole file is there now.
      task.Current = task.Size.load();
      return {};
    }
    if (result.error().status() == kodo::kFileExists) return std::unexpected(uploadConflict(result.error()));
    bool renew = watch && watch->endedAttempt() && !ctx.stop_requested();
    if (!renew) return std::unexpected(result.error());
  }
}

}  // namespace

}  // namespace tarnwick
