#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <stop_token>
#include <thread>
#include <vector>

namespace kodo {

// Threads that send the parts of resumable uploads, fed by a bounded queue. Each thread owns
// one buffer that it reuses for every part it reads.
class PartPool {
 public:
  using Task = std::function<void(std::span<char> buffer)>;

  static constexpr size_t kThreads = 4;
  static constexpr size_t kQueueLimit = 16;
  static constexpr size_t kBufferSize = 4 << 20;

  // The one pool of the process.
  static PartPool& shared();

  PartPool(size_t threads, size_t queueLimit, size_t bufferSize);
  ~PartPool();
  PartPool(const PartPool&) = delete;
  PartPool& operator=(const PartPool&) = delete;

  // Waits while the queue is full; answers false, without queuing, when `stop` fires first.
  bool submit(Task task, std::stop_token stop);

 private:
  void run(std::stop_token stop);

  const size_t queueLimit_;
  const size_t bufferSize_;
  std::mutex mu_;
  std::condition_variable_any changed_;
  std::deque<Task> queue_;
  std::vector<std::jthread> threads_;
};

}  // namespace kodo
