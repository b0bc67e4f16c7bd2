#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace kodo {

// The instruction sets the lane hasher can run on. Portable is plain vector code for the
// baseline of the build target (SSE2 on x86-64).
enum class Md5Isa { Portable, Avx2, Avx512 };

bool md5IsaSupported(Md5Isa isa);
// The best set this CPU runs.
Md5Isa bestMd5Isa();

// MD5 of whole buffers, several at a time: each 32-bit SIMD lane carries one buffer. Callers on
// different threads that ask at about the same time share the passes: the first becomes the
// leader and hashes every waiting buffer until its own is done, then hands the lead on.
class Md5LaneHasher {
 public:
  explicit Md5LaneHasher(Md5Isa isa);  // `isa` must be supported
  Md5LaneHasher(const Md5LaneHasher&) = delete;
  Md5LaneHasher& operator=(const Md5LaneHasher&) = delete;

  // The one hasher of the process, on the best set of this CPU.
  static Md5LaneHasher& shared();

  // 32 lowercase hex characters; blocks until the digest is ready.
  std::string hex(std::span<const char> data);
  // The digests of several buffers, hashed side by side (and beside other callers' buffers).
  std::vector<std::string> hexAll(std::span<const std::span<const char>> buffers);

  // How full the lanes were: blocks hashed for buffers, over block passes times lanes.
  struct Fill {
    uint64_t bufferBlocks = 0;
    uint64_t passes = 0;
    uint64_t laneBlocks = 0;
  };
  Fill fill() const;

 private:
  struct Job;
  void run(std::span<Job* const> own);
  template <class Ready>
  void lead(std::unique_lock<std::mutex>& lock, const Ready& ready);

  const Md5Isa isa_;
  mutable std::mutex mu_;
  std::condition_variable changed_;
  std::deque<Job*> waiting_;
  std::vector<Job*> active_;  // only the leader touches it
  bool leading_ = false;
  Fill fill_;
};

}  // namespace kodo
