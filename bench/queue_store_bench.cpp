// Bytes written to the queue's storage per finished task, for a queue of 1 000, 10 000 and
// 100 000 tasks: the database (its log and its file, as the state writes them) beside the
// whole-list JSON file of before (its writer as it was, at 1 000 and 10 000), in one run.
// The work is what a folder job gives the queue: the tasks listed in batches as the walk
// finds them, then each task running and done, at a fixed pace of finished tasks per second.
// Usage: queue_store_bench [finished tasks per second = 1500]
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kodo/record_store.hpp"
#include "transfer/queue_file.hpp"
#include "transfer/transfer_state.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tarnwick::Task;
using tarnwick::TaskStatus;

constexpr size_t kWalkBatch = 500;
constexpr int kAtOnce = 3;

// Bytes this process has handed to write() and its kin so far.
int64_t bytesWritten() {
  std::ifstream in("/proc/self/io");
  std::string key;
  int64_t value = 0;
  while (in >> key >> value)
    if (key == "wchar:") return value;
  return 0;
}

// The whole-list writer as it was: every change hands it the list, a thread writes the
// newest list whole (temporary file, fsync, rename) while changes that come meanwhile wait.
class JsonQueueWriter {
 public:
  explicit JsonQueueWriter(kodo::RecordStore store) : store_(std::move(store)) {}
  ~JsonQueueWriter() {
    if (writer_.joinable()) writer_.join();
  }
  void saveQueue(std::vector<std::shared_ptr<Task>> tasks, uint64_t seq) {
    std::lock_guard lock(mu_);
    if (seq > pendingSeq_) {
      pending_ = std::move(tasks);
      pendingSeq_ = seq;
    }
    if (writing_) return;
    writing_ = true;
    if (writer_.joinable()) writer_.join();
    writer_ = std::jthread([this] { write(); });
  }
  void flush() {
    std::unique_lock lock(mu_);
    settled_.wait(lock, [&] { return written_ >= pendingSeq_ || !writing_; });
  }

 private:
  void write() {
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
      bool wrote = static_cast<bool>(store_.write("transfer_queue.json", tarnwick::encodeQueue(newest)));
      std::lock_guard lock(mu_);
      settled_.notify_all();
      if (!wrote) {
        writing_ = false;
        return;
      }
      written_ = seq;
    }
  }
  kodo::RecordStore store_;
  std::mutex mu_;
  std::vector<std::shared_ptr<Task>> pending_;
  uint64_t pendingSeq_ = 0, written_ = 0;
  bool writing_ = false;
  std::condition_variable settled_;
  std::jthread writer_;
};

std::shared_ptr<Task> makeTask(size_t i) {
  auto name = "photos/2024/IMG_" + std::to_string(100000 + i) + ".jpg";
  auto task = std::make_shared<Task>(std::to_string(1700000000000000000 + i), "upload", "backup",
                                     "/home/user/Pictures/" + name, name);
  task->Size = 1024;
  task->AccessKey.store("AK_0123456789abcdef0123456789abcdef");
  task->FolderRoot = "/home/user/Pictures";
  task->JobID = "1700000000000000000";
  return task;
}

// Runs the work against `change(tasks changed, whole list, removed)`; answers the seconds.
template <typename Change>
double runWork(size_t count, double perSecond, Change&& change) {
  std::vector<std::shared_ptr<Task>> all;
  all.reserve(count);
  for (size_t from = 0; from < count; from += kWalkBatch) {
    std::vector<std::shared_ptr<Task>> found;
    for (size_t i = from; i < std::min(count, from + kWalkBatch); ++i) found.push_back(makeTask(i));
    all.insert(all.end(), found.begin(), found.end());
    change(std::move(found), all);
  }
  const auto start = Clock::now();
  auto step = [&](size_t i, TaskStatus status) {
    all[i]->Status = status;
    if (status == TaskStatus::done) all[i]->Progress = 100;
    change({all[i]}, all);
  };
  for (size_t i = 0; i < count + kAtOnce; ++i) {
    if (i < count) step(i, TaskStatus::running);
    if (i >= kAtOnce) {
      step(i - kAtOnce, TaskStatus::done);
      std::this_thread::sleep_until(start + std::chrono::duration<double>((i - kAtOnce + 1) / perSecond));
    }
  }
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int64_t folderBytes(const fs::path& folder) {
  int64_t bytes = 0;
  for (auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file()) bytes += static_cast<int64_t>(entry.file_size());
  return bytes;
}

struct Figure {
  double bytesPerTask = 0;
  double seconds = 0;
  int64_t onDisk = 0;
};

Figure databaseRun(const fs::path& folder, size_t count, double perSecond) {
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all);
  Figure figure;
  const int64_t before = bytesWritten();
  {
    tarnwick::TransferState state(folder.string());
    (void)state.load();
    uint64_t seq = 0;
    figure.seconds = runWork(count, perSecond, [&](std::vector<std::shared_ptr<Task>> changed, auto&) {
      state.saveChanges({.tasks = std::move(changed)}, ++seq);
    });
    state.flush(Clock::now() + std::chrono::minutes(5));
  }  // closed: the log folded into the database, as at a quit
  figure.bytesPerTask = static_cast<double>(bytesWritten() - before) / static_cast<double>(count);
  figure.onDisk = folderBytes(folder);
  return figure;
}

Figure jsonRun(const fs::path& folder, size_t count, double perSecond) {
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all);
  auto store = kodo::RecordStore::open(folder);
  if (!store) return {};
  Figure figure;
  const int64_t before = bytesWritten();
  {
    JsonQueueWriter writer(std::move(*store));
    uint64_t seq = 0;
    figure.seconds = runWork(count, perSecond, [&](std::vector<std::shared_ptr<Task>>, auto& all) {
      writer.saveQueue(all, ++seq);  // the whole list, copied under the manager's lock as it was
    });
    writer.flush();
  }
  figure.bytesPerTask = static_cast<double>(bytesWritten() - before) / static_cast<double>(count);
  figure.onDisk = folderBytes(folder);
  return figure;
}

}  // namespace

int main(int argc, char** argv) {
  const double perSecond = argc > 1 ? std::stod(argv[1]) : 1500;
  if (perSecond <= 0) {
    std::fprintf(stderr, "Usage: queue_store_bench [finished tasks per second > 0]\n");
    return 2;
  }
  const fs::path root = fs::temp_directory_path() / ("tarnwick_queue_bench_" + std::to_string(::getpid()));
  fs::remove_all(root);
  std::printf("queue storage written per finished task, %.0f tasks finished per second, %d at once, "
              "listed in batches of %zu\n",
              perSecond, kAtOnce, kWalkBatch);
  std::printf("%8s  %-9s %14s %10s %14s\n", "tasks", "storage", "bytes/task", "seconds", "on disk");
  for (size_t count : {1000, 10000, 100000}) {
    auto db = databaseRun(root / ("db" + std::to_string(count)), count, perSecond);
    std::printf("%8zu  %-9s %14.0f %10.1f %14lld\n", count, "database", db.bytesPerTask, db.seconds,
                static_cast<long long>(db.onDisk));
    std::fflush(stdout);
    if (count > 10000) continue;
    auto json = jsonRun(root / ("json" + std::to_string(count)), count, perSecond);
    std::printf("%8zu  %-9s %14.0f %10.1f %14lld   (%.0f× the database's)\n", count, "json file",
                json.bytesPerTask, json.seconds, static_cast<long long>(json.onDisk),
                json.bytesPerTask / std::max(db.bytesPerTask, 1.0));
    std::fflush(stdout);
  }
  fs::remove_all(root);
  return 0;
}
