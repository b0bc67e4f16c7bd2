#pragma once
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <thread>

namespace tarnwick {

// A pool that keeps a few named threads waiting and grows up to `most` while
// every thread is busy, so a job that blocks (a listing, a folder walk, a file
// dialog, an event stream) never delays the next one. Threads above `resident`
// leave after `linger` without work, so an idle program holds only the few.
class WorkerPool {
 public:
  struct Shape {
    std::string name;  // thread name, at most 15 bytes
    std::size_t resident = 1;
    std::size_t most = 64;
    std::chrono::milliseconds linger{5000};
  };

  explicit WorkerPool(Shape shape);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `job` on a waiting thread, or on a new one while fewer than `most` exist; beyond
  // that it waits its turn. Jobs submitted after shutdown() are dropped.
  void submit(std::function<void()> job);
  // Runs the jobs already queued, then joins every thread.
  void shutdown();

  std::size_t threads() const;

 private:
  void spawnLocked();
  void work(std::list<std::thread>::iterator self);
  void reapLocked();

  const Shape shape_;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::list<std::thread> threads_;
  std::list<std::thread> leaving_;  // threads that retired and wait to be joined
  std::size_t waiting_ = 0;         // threads blocked on wake_, not yet handed a job
  bool stopping_ = false;
};

}  // namespace tarnwick
