/*
 * Limits transfer speed with a bucket of byte tokens that may go into debt. A draw refills the
 * bucket for the time passed, takes its bytes if nothing is owed, and otherwise waits on changed_
 * until the debt should be paid. setRate wakes the waiting draws, which then work out their wait
 * again at the new rate. One mutex guards rate, tokens and accounting, and time is read through
 * timing_.
 */
#include "kodo/bandwidth.hpp"

#include <algorithm>

namespace kodo {
namespace {

constexpr int64_t kMinBurst = 16 * 1024;

TokenBucket::Timing realTiming() {
  return {
      .now = [] { return TokenBucket::Clock::now(); },
      .waitUntil =
          [](std::condition_variable_any& changed, std::unique_lock<std::mutex>& lock, std::stop_token stop,
             TokenBucket::Clock::time_point until, const std::function<bool()>& changedSince) {
            changed.wait_until(lock, stop, until, changedSince);
          },
  };
}

}  // namespace

TokenBucket::TokenBucket() : TokenBucket(realTiming()) {}

TokenBucket::TokenBucket(Timing timing) : timing_(std::move(timing)) {}

void TokenBucket::refill(Clock::time_point now) {
  if (rate_ > 0 && now > filled_) {
    const double seconds = std::chrono::duration<double>(now - filled_).count();
    tokens_ = std::min(static_cast<double>(burst_), tokens_ + seconds * static_cast<double>(rate_));
  }
  // Moves on even without a limit, so unlimited time earns no tokens later.
  filled_ = now;
}

void TokenBucket::setRate(int64_t bytesPerSecond, int64_t burst) {
  {
    std::lock_guard lock(mu_);
    const int64_t was = rate_;
    // Credits the time passed at the old rate before the new one applies.
    refill(timing_.now());
    rate_ = std::max<int64_t>(bytesPerSecond, 0);
    burst_ = std::max(burst > 0 ? burst : rate_, kMinBurst);
    // A bucket that was off starts full; one that was on keeps what it held (or owed).
    tokens_ = was == 0 ? static_cast<double>(burst_) : std::min(tokens_, static_cast<double>(burst_));
    ++generation_;
  }
  changed_.notify_all();
}

int64_t TokenBucket::rate() const {
  std::lock_guard lock(mu_);
  return rate_;
}

bool TokenBucket::draw(int64_t bytes, std::stop_token stop) {
  std::unique_lock lock(mu_);
  Clock::time_point now = timing_.now();
  if (accounting_.bytes == 0 && accounting_.waits == 0) accounting_.firstDraw = now;
  while (true) {
    // Tested before the rate, so a stopped draw fails even without a limit.
    if (stop.stop_requested()) return false;
    if (rate_ == 0) break;
    refill(now);
    // a thousandth of a byte is rounding, not debt
    if (tokens_ > -1e-3) {
      // At 16384 bytes per second, a full bucket of 16384 and a draw of 49152 leave -32768, so the
      // next draw waits 2 seconds.
      tokens_ -= static_cast<double>(bytes);
      break;
    }
    // Wait until the debt is paid off; a new rate or a stop ends the wait early.
    const double seconds = -tokens_ / static_cast<double>(rate_);
    const auto until = now + std::chrono::ceil<Clock::duration>(std::chrono::duration<double>(seconds));
    ++accounting_.waits;
    // Adds the planned wait, even if a new rate or a stop cuts it short.
    accounting_.waited += until - now;
    const uint64_t seen = generation_;
    timing_.waitUntil(changed_, lock, stop, until, [&] { return generation_ != seen; });
    now = timing_.now();
  }
  accounting_.bytes += bytes;
  accounting_.lastGrant = now;
  return true;
}

TokenBucket::Accounting TokenBucket::accounting() const {
  std::lock_guard lock(mu_);
  return accounting_;
}

void TokenBucket::resetAccounting() {
  std::lock_guard lock(mu_);
  accounting_ = {};
}

TokenBucket& uploadBandwidth() {
  // Made on first use, which the language keeps thread-safe, and shared by all callers.
  static TokenBucket bucket;
  return bucket;
}

TokenBucket& downloadBandwidth() {
  static TokenBucket bucket;
  return bucket;
}

}  // namespace kodo
