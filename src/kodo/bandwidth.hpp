#pragma once
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <stop_token>

namespace kodo {

// A token bucket shared by every transfer of one direction. Tokens are bytes; they fill at
// `rate` bytes per second up to `burst`. A draw takes its bytes whenever the bucket owes
// nothing and may leave it in debt, so that a piece larger than the burst (libcurl hands
// whole buffers) still passes; the next draw waits the debt off, so over time the rate holds.
class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  // Where the bucket reads the time and how it waits: the real clock by default; tests hand
  // in a clock of their own so that waits are computed, not slept.
  struct Timing {
    std::function<Clock::time_point()> now;
    // Waits on `changed` (with `lock` held on entry and exit) until `until`, a stop, or
    // `changedSince()` (a new rate). The lock is released while waiting.
    std::function<void(std::condition_variable_any& changed, std::unique_lock<std::mutex>& lock,
                       std::stop_token stop, Clock::time_point until,
                       const std::function<bool()>& changedSince)>
        waitUntil;
  };

  // What the bucket has done since it was made: the bytes drawn, the waits it asked for (and
  // their sum), and the time from the first draw to the last grant.
  struct Accounting {
    int64_t bytes = 0;
    int64_t waits = 0;
    Clock::duration waited{};
    Clock::time_point firstDraw{};
    Clock::time_point lastGrant{};
  };

  TokenBucket();
  explicit TokenBucket(Timing timing);
  TokenBucket(const TokenBucket&) = delete;
  TokenBucket& operator=(const TokenBucket&) = delete;

  // Bytes per second, 0 for no limit. Takes effect at once, also for draws that wait now.
  // The burst is `burst` bytes, or one second of the rate when 0 (never below one libcurl
  // buffer, 16 KiB).
  void setRate(int64_t bytesPerSecond, int64_t burst = 0);
  int64_t rate() const;

  // Takes `bytes`, waiting while the bucket is empty. False when `stop` fired first (nothing
  // is taken then). Never holds the bucket's lock while it waits.
  bool draw(int64_t bytes, std::stop_token stop);

  Accounting accounting() const;
  void resetAccounting();

 private:
  void refill(Clock::time_point now);  // under mu_

  Timing timing_;
  mutable std::mutex mu_;
  std::condition_variable_any changed_;
  int64_t rate_ = 0;
  int64_t burst_ = 0;
  double tokens_ = 0;
  Clock::time_point filled_{};
  uint64_t generation_ = 0;  // grows with every change of rate
  Accounting accounting_;
};

// The process's buckets: file content sent (form uploads and parts) and received (downloads).
TokenBucket& uploadBandwidth();
TokenBucket& downloadBandwidth();

// The largest piece a transfer under a limit of `rate` bytes per second moves at once: a
// quarter second of the rate, between 1 KiB and one libcurl buffer (16 KiB). Small pieces
// keep a low limit even, and give each of many transfers its turn well within the stall
// time, during which a transfer that moves nothing is given up.
inline size_t limitedPiece(int64_t rate) {
  return static_cast<size_t>(std::clamp<int64_t>(rate / 4, 1024, 16 * 1024));
}

}  // namespace kodo
