#include "host/worker_pool.hpp"

#include <pthread.h>

#include <utility>

namespace tarnwick {

WorkerPool::WorkerPool(Shape shape) : shape_(std::move(shape)) {
  std::lock_guard lock(mu_);
  for (std::size_t i = 0; i < shape_.resident; ++i) spawnLocked();
}

WorkerPool::~WorkerPool() { shutdown(); }

void WorkerPool::submit(std::function<void()> job) {
  std::lock_guard lock(mu_);
  if (stopping_) return;
  reapLocked();
  jobs_.push_back(std::move(job));
  // Every queued job needs a waiting thread of its own; a thread counts as waiting until it
  // takes a job under this lock, so jobs queued just before this one are accounted for.
  if (jobs_.size() <= waiting_) {
    wake_.notify_one();
  } else if (threads_.size() < shape_.most) {
    spawnLocked();
  }
}

void WorkerPool::shutdown() {
  std::list<std::thread> all;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    wake_.notify_all();
  }
  // A thread retiring now moves itself to leaving_, so take both lists in a loop until empty.
  for (;;) {
    {
      std::lock_guard lock(mu_);
      all.splice(all.end(), threads_);
      all.splice(all.end(), leaving_);
    }
    if (all.empty()) return;
    for (auto& t : all)
      if (t.joinable()) t.join();
    all.clear();
  }
}

std::size_t WorkerPool::threads() const {
  std::lock_guard lock(mu_);
  return threads_.size();
}

void WorkerPool::spawnLocked() {
  threads_.emplace_back();
  auto self = std::prev(threads_.end());
  *self = std::thread([this, self] { work(self); });
}

void WorkerPool::reapLocked() {
  for (auto& t : leaving_) t.join();  // each has left work() and only returns
  leaving_.clear();
}

void WorkerPool::work(std::list<std::thread>::iterator self) {
  pthread_setname_np(pthread_self(), shape_.name.c_str());
  std::unique_lock lock(mu_);
  for (;;) {
    if (!jobs_.empty()) {
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      job = nullptr;  // whatever the job holds goes before the thread counts as waiting
      lock.lock();
      continue;
    }
    if (stopping_) return;
    ++waiting_;
    bool woken = wake_.wait_for(lock, shape_.linger, [&] { return stopping_ || !jobs_.empty(); });
    --waiting_;
    if (woken || threads_.size() <= shape_.resident) continue;
    // Idle past the linger time and above the resident few: leave, to be joined later.
    // The std::thread object moves lists but stays the same object, so `self` stays valid.
    leaving_.splice(leaving_.end(), threads_, self);
    return;
  }
}

}  // namespace tarnwick
