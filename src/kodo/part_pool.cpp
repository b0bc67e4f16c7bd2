/*
 * Runs queued tasks on a fixed set of threads. submit() and run() share the queue under one mutex
 * and one condition variable, which signals both new work and freed room.
 */
#include "kodo/part_pool.hpp"

#include <pthread.h>

#include <memory>

namespace kodo {

PartPool& PartPool::shared() {
  static PartPool pool(kThreads, kQueueLimit, kBufferSize);
  return pool;
}

PartPool::PartPool(size_t threads, size_t queueLimit, size_t bufferSize)
    : queueLimit_(queueLimit), bufferSize_(bufferSize) {
  for (size_t i = 0; i < threads; ++i)
    threads_.emplace_back([this](std::stop_token stop) {
      pthread_setname_np(pthread_self(), "tw-part");
      run(stop);
    });
}

PartPool::~PartPool() {
  for (auto& t : threads_) t.request_stop();
  changed_.notify_all();
  threads_.clear();  // joins
}

bool PartPool::submit(Task task, std::stop_token stop) {
  std::unique_lock lock(mu_);
  // A stop that has already fired still lets the task in when there is room.
  if (!changed_.wait(lock, stop, [&] { return queue_.size() < queueLimit_; })) return false;
  queue_.push_back(std::move(task));
  lock.unlock();
  // Waking a single waiter might reach another submitter instead of a worker.
  changed_.notify_all();
  return true;
}

void PartPool::run(std::stop_token stop) {
  // allocated on the first part, so an idle process holds no buffers
  std::unique_ptr<char[]> buffer;
  for (;;) {
    Task task;
    {
      std::unique_lock lock(mu_);
      // After a stop this still answers true while tasks remain, so the threads drain the queue
      // before they exit.
      if (!changed_.wait(lock, stop, [&] { return !queue_.empty(); })) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    changed_.notify_all();
    if (!buffer) buffer = std::make_unique_for_overwrite<char[]>(bufferSize_);
    task(std::span<char>(buffer.get(), bufferSize_));
  }
}

}  // namespace kodo
