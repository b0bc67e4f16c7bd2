#include "transfer/transfer_state.hpp"

#include <pthread.h>

#include <chrono>
#include <filesystem>

#include "transfer/queue_file.hpp"

namespace tarnwick {

TransferState::TransferState(const std::string& folder) {
  if (folder.empty()) {
    refusal_ = "没有状态目录（未设置 HOME）";
    return;
  }
  auto store = kodo::RecordStore::open(folder);
  if (!store) {
    refusal_ = "状态目录不可用: " + store.error().text;
    return;
  }
  store->removeStaleTemporaries();
  store_ = std::move(*store);
}

TransferState::Loaded TransferState::load() {
  Loaded out;
  if (!store_) {
    out.notice = "传输队列和设置不会保存到下次启动，" + refusal_;
    return out;
  }
  if (auto text = store_->read(kPrefsFileName)) {
    try {
      out.prefs = prefsFromJson(nlohmann::json::parse(*text));
    } catch (const nlohmann::json::exception&) {
      // an unreadable choice falls back to the defaults; the user can choose again
    }
  }
  std::error_code ec;
  const auto path = store_->folder() / std::string(kQueueFileName);
  if (!std::filesystem::exists(path, ec)) return out;
  auto text = store_->read(kQueueFileName);
  auto tasks = text ? decodeQueue(*text, out.prefs.continueAtStart)
                    : kodo::Result<std::vector<std::shared_ptr<Task>>>(std::unexpected(text.error()));
  if (tasks) {
    out.tasks = std::move(*tasks);
    return out;
  }
  auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
  auto aside = store_->folder() / ("transfer_queue.damaged-" + std::to_string(stamp) + ".json");
  std::filesystem::rename(path, aside, ec);
  out.notice = ec ? "传输队列文件已损坏，未能恢复任务列表: " + path.string()
                  : "传输队列文件已损坏，已另存为 " + aside.string() + "，任务列表从空开始";
  return out;
}

TransferState::~TransferState() {
  // The last list is on disk before the manager goes, whose runs have all ended by now.
  if (writer_.joinable()) writer_.join();
}

void TransferState::saveQueue(std::vector<std::shared_ptr<Task>> tasks, uint64_t seq) {
  if (!store_) return;
  std::lock_guard lock(mu_);
  if (seq > pendingSeq_) {
    pending_ = std::move(tasks);
    pendingSeq_ = seq;
  }
  if (writing_) return;
  writing_ = true;
  // A writer that has ended takes the lock no more: this join is short.
  if (writer_.joinable()) writer_.join();
  writer_ = std::jthread([this] {
    pthread_setname_np(pthread_self(), "tw-queue");
    writeQueue();
  });
}

void TransferState::writeQueue() {
  while (true) {
    std::vector<std::shared_ptr<Task>> newest;
    uint64_t seq = 0;
    {
      std::lock_guard lock(mu_);
      if (pendingSeq_ <= written_) {
        writing_ = false;
        settled_.notify_all();
        return;
      }
      newest = pending_;
      seq = pendingSeq_;
    }
    // Read now, each task shows its present status, which is at least as new as the change.
    // A list that cannot be written now is tried again with the next change.
    bool wrote = static_cast<bool>(store_->write(kQueueFileName, encodeQueue(newest)));
    std::lock_guard lock(mu_);
    settled_.notify_all();
    if (!wrote) {
      writing_ = false;
      return;
    }
    written_ = seq;
  }
}

bool TransferState::flush(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  settled_.wait_until(lock, deadline, [&] { return written_ >= pendingSeq_ || !writing_; });
  return written_ >= pendingSeq_;
}

kodo::Result<void> TransferState::savePrefs(const TransferPrefs& prefs) {
  if (!store_) return std::unexpected(kodo::Error::local(refusal_));
  return store_->write(kPrefsFileName, prefsJson(prefs).dump());
}

}  // namespace tarnwick
