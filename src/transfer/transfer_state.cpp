#include "transfer/transfer_state.hpp"

#include <pthread.h>

#include <chrono>
#include <filesystem>

#include "kodo/encoding.hpp"
#include "transfer/queue_file.hpp"
#include "platform/paths.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// "<stem>-<seconds since 1970><ext>" in `folder`, or with "-2", "-3"… when that is taken.
fs::path freeAsideName(const fs::path& folder, const std::string& stem, const std::string& ext) {
  auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
  const std::string base = stem + "-" + std::to_string(stamp);
  std::error_code ec;
  auto path = folder / (base + ext);
  for (int n = 2; fs::exists(path, ec); ++n) path = folder / (base + "-" + std::to_string(n) + ext);
  return path;
}

std::string damagedNotice(const fs::path& aside, bool movedAside, const fs::path& path) {
  return movedAside ? "传输队列文件已损坏，已另存为 " + aside.string() + "，任务列表从空开始"
                    : "传输队列文件已损坏，未能恢复任务列表: " + path.string();
}

void addNotice(std::string& notice, const std::string& more) {
  notice += (notice.empty() ? "" : "；") + more;
}

}  // namespace

TransferState::TransferState(const std::string& folder) {
  if (folder.empty()) {
    const std::string refused = platform::stateFolderRefusal();
    refusal_ = refused.empty() ? "没有状态目录（未设置 HOME）" : "状态目录不可用: " + refused;
    return;
  }
  auto store = kodo::RecordStore::open(folder);
  if (!store) {
    refusal_ = "状态目录不可用: " + store.error().text;
    return;
  }
  store->removeStaleTemporaries();
  folder_ = std::move(*store);
  openStore();
  if (store_) importEarlierFiles();
}

void TransferState::openStore() {
  const auto path = folder_->folder() / std::string(kQueueDbName);
  auto opened = QueueStore::open(path);
  if (!opened && opened.error().damaged) {
    setAside();
    opened = QueueStore::open(path);
  }
  if (!opened) {
    refusal_ = "传输队列数据库不可用: " + opened.error().text;
    return;
  }
  store_ = std::move(*opened);
}

void TransferState::setAside() {
  store_.reset();  // closed before its files move
  const auto path = folder_->folder() / std::string(kQueueDbName);
  const auto aside = freeAsideName(folder_->folder(), "transfer_queue.damaged", ".db");
  std::error_code ec;
  fs::rename(path, aside, ec);
  addNotice(notice_, damagedNotice(aside, !ec, path));
  if (ec) return;
  // The log belongs to the database it was written for; the index is rebuilt from them.
  fs::path wal = path.string() + "-wal";
  if (fs::exists(wal, ec)) fs::rename(wal, aside.string() + "-wal", ec);
  fs::remove(path.string() + "-shm", ec);
}

// Each file is taken in by one transaction that also notes its hash, and renamed after: a
// kill before the commit leaves the file to be taken in at the next start; a kill between the
// commit and the rename leaves a file whose hash is noted, which is then only renamed. Either
// way every task is in the database once (rows are written by id in any case).
void TransferState::importEarlierFiles() {
  QueueStore::Imported imported;
  std::vector<std::string_view> taken;
  for (auto name : {kPrefsFileName, kQueueFileName}) {
    const auto path = folder_->folder() / std::string(name);
    std::error_code ec;
    if (!fs::exists(path, ec)) continue;
    auto bytes = folder_->read(name);
    if (!bytes) {
      addNotice(notice_, "传输队列文件未能导入，下次启动时再试: " + bytes.error().text);
      continue;
    }
    const auto hash = kodo::sha256Hex(*bytes);
    if (auto noted = store_->importedHash(name); noted && *noted == hash) {
      taken.push_back(name);
      continue;
    }
    if (name == kPrefsFileName) {
      // an unreadable choice is left out; the user can choose again
      if (auto json = nlohmann::json::parse(*bytes, nullptr, false); !json.is_discarded())
        imported.prefs = prefsFromJson(json);
    } else {
      // Kept "waiting" for now: which of waiting or paused they come back as is decided at
      // each start by the choice then.
      auto tasks = decodeQueue(*bytes, true);
      if (!tasks) {
        auto aside = freeAsideName(folder_->folder(), "transfer_queue.damaged", ".json");
        fs::rename(path, aside, ec);
        addNotice(notice_, damagedNotice(aside, !ec, path));
        continue;
      }
      imported.tasks = std::move(*tasks);
    }
    imported.fileHashes.emplace_back(std::string(name), hash);
    taken.push_back(name);
  }
  if (!imported.fileHashes.empty()) {
    if (auto done = store_->importFiles(imported); !done) {
      addNotice(notice_, "传输队列文件未能导入，下次启动时再试: " + done.error().text);
      return;
    }
  }
  for (auto name : taken) {
    std::error_code ec;
    // left in place, it is only renamed at the next start: its hash is noted
    fs::rename(folder_->folder() / std::string(name),
               folder_->folder() / (std::string(name) + std::string(kImportedSuffix)), ec);
  }
}

TransferState::Loaded TransferState::load() {
  Loaded out;
  if (!store_) {
    out.notice = notice_;
    addNotice(out.notice, "传输队列和设置不会保存到下次启动，" + refusal_);
    return out;
  }
  // an unreadable choice falls back to the defaults; the user can choose again
  if (auto prefs = store_->loadPrefs(); prefs && *prefs) out.prefs = **prefs;
  auto rows = store_->loadTasks();
  auto jobs = rows ? store_->loadJobs() : QueueStore::Answer<std::vector<nlohmann::json>>();
  auto failure = !rows ? rows.error() : !jobs ? jobs.error() : QueueStore::Failure{};
  if (rows && jobs) {
    for (auto& row : *rows) {
      auto task = decodeTask(row, out.prefs.continueAtStart);
      if (!task) {
        failure = {true, task.error().text};
        break;
      }
      out.tasks.push_back(std::move(*task));
    }
    out.jobs = std::move(*jobs);
  }
  if (failure.damaged) {
    out.tasks.clear();
    out.jobs.clear();
    setAside();
    openStore();
    // the choices were readable: they go on in the fresh database
    if (store_) (void)store_->savePrefs(out.prefs);
  } else if (!failure.text.empty()) {
    // left as it is: what is kept there comes back at a later start
    out.tasks.clear();
    out.jobs.clear();
    addNotice(notice_, "传输队列未能读取，本次从空列表开始: " + failure.text);
  }
  out.notice = notice_;
  if (!store_) addNotice(out.notice, "传输队列和设置不会保存到下次启动，" + refusal_);
  return out;
}

TransferState::~TransferState() {
  // The last changes are on disk before the manager goes, whose runs have all ended by now.
  if (writer_.joinable()) writer_.join();
}

void TransferState::saveChanges(QueueChanges changes, uint64_t seq) {
  if (!store_) return;
  std::lock_guard lock(mu_);
  pending_.add(std::move(changes));
  pendingSeq_ = std::max(pendingSeq_, seq);
  if (writing_) return;
  writing_ = true;
  // A writer that has ended takes the lock no more: this join is short.
  if (writer_.joinable()) writer_.join();
  writer_ = std::jthread([this] {
    pthread_setname_np(pthread_self(), "tw-queue");
    writeChanges();
  });
}

// Threads: pending_, the seqs and writing_ are only touched under mu_. A task's members are
// read by encodeTask without the manager's lock: the ones that change are atomics (or
// AtomicText), and FolderRoot, DropName and JobID are set before the task is first handed
// here and never after, which mu_ orders before this thread's read.
void TransferState::writeChanges() {
  while (true) {
    QueueChanges batch;
    uint64_t seq = 0;
    {
      std::lock_guard lock(mu_);
      if (pendingSeq_ <= written_ && pending_.empty()) {
        writing_ = false;
        settled_.notify_all();
        return;
      }
      batch = pending_.take();
      seq = pendingSeq_;
    }
    // Each task is read now, so it shows its present status, which is at least as new as
    // the change. Changes that cannot be written now go out with the next ones.
    auto wrote = store_->apply(batch);
    std::lock_guard lock(mu_);
    settled_.notify_all();
    if (!wrote) {
      ChangeBatch retry;
      retry.add(std::move(batch));
      retry.add(pending_.take());
      pending_ = std::move(retry);
      writing_ = false;
      return;
    }
    written_ = std::max(written_, seq);
  }
}

bool TransferState::flush(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  settled_.wait_until(lock, deadline, [&] { return written_ >= pendingSeq_ || !writing_; });
  return written_ >= pendingSeq_;
}

kodo::Result<void> TransferState::savePrefs(const TransferPrefs& prefs) {
  if (!store_) return std::unexpected(kodo::Error::local(refusal_));
  return store_->savePrefs(prefs);
}

}  // namespace tarnwick
