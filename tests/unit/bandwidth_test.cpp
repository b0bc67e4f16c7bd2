// The process-wide bandwidth limit as a pure object: its waits are computed against a clock
// of the test's own, so nothing here sleeps except the one test of a real wait ended by a stop.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "kodo/bandwidth.hpp"

namespace kodo {
namespace {

using namespace std::chrono_literals;
using Clock = TokenBucket::Clock;
constexpr int64_t KiB = 1024;

// Time that moves only when the bucket waits (by the whole wait, unless a stop or a new rate
// ends it first); `onWait` runs in the middle of a wait, without the bucket's lock, as another
// thread would.
struct FakeTime {
  Clock::time_point t{};
  std::vector<Clock::duration> waits;
  std::function<void(size_t index)> onWait;

  TokenBucket::Timing timing() {
    return {.now = [this] { return t; },
            .waitUntil = [this](std::condition_variable_any&, std::unique_lock<std::mutex>& lock,
                                std::stop_token stop, Clock::time_point until,
                                const std::function<bool()>& changedSince) {
              waits.push_back(until - t);
              if (onWait) {
                lock.unlock();
                onWait(waits.size() - 1);
                lock.lock();
              }
              if (!stop.stop_requested() && !changedSince()) t = until;
            }};
  }
};

struct Draw {
  Clock::duration at;  // since the start
  int64_t bytes;
};

TEST(TokenBucket, WaitsFollowTheRateTheBurstAndTheDebtOfLargePieces) {
  struct Case {
    const char* name;
    int64_t rate;
    int64_t burst;
    std::vector<Draw> draws;
    std::vector<Clock::duration> waits;
  };
  const std::vector<Case> cases = {
      {"no limit never waits", 0, 0, {{0s, 1 << 30}, {0s, 1 << 30}}, {}},
      {"one second of burst, then the rate", 16 * KiB, 0, {{0s, 16 * KiB}, {0s, 16 * KiB}, {0s, 16 * KiB}}, {1s}},
      {"a burst of four pieces", 64 * KiB, 0,
       {{0s, 16 * KiB}, {0s, 16 * KiB}, {0s, 16 * KiB}, {0s, 16 * KiB}, {0s, 16 * KiB}, {0s, 16 * KiB}}, {250ms}},
      {"a piece larger than the burst passes and is paid off after", 16 * KiB, 0, {{0s, 64 * KiB}, {0s, 1}}, {3s}},
      {"a burst smaller than a second of the rate", 32 * KiB, 16 * KiB,
       {{0s, 16 * KiB}, {0s, 16 * KiB}, {0s, 16 * KiB}}, {500ms}},
      {"time between draws fills the bucket", 16 * KiB, 0, {{0s, 32 * KiB}, {1s, 16 * KiB}, {1s, 16 * KiB}}, {1s}},
      {"an idle bucket holds no more than its burst", 16 * KiB, 0, {{10s, 16 * KiB}, {10s, 16 * KiB}, {10s, 1}}, {1s}},
  };
  for (const auto& c : cases) {
    FakeTime time;
    TokenBucket bucket(time.timing());
    bucket.setRate(c.rate, c.burst);
    int64_t total = 0;
    for (const auto& d : c.draws) {
      if (time.t < Clock::time_point{} + d.at) time.t = Clock::time_point{} + d.at;
      EXPECT_TRUE(bucket.draw(d.bytes, std::stop_token{})) << c.name;
      total += d.bytes;
    }
    EXPECT_EQ(time.waits, c.waits) << c.name;
    auto acc = bucket.accounting();
    EXPECT_EQ(acc.bytes, total) << c.name;
    EXPECT_EQ(acc.waits, static_cast<int64_t>(c.waits.size())) << c.name;
  }
}

TEST(TokenBucket, AStopDuringAWaitTakesNothingAndAnswersFalse) {
  FakeTime time;
  TokenBucket bucket(time.timing());
  bucket.setRate(16 * KiB);
  std::stop_source stop;
  time.onWait = [&](size_t) { stop.request_stop(); };
  ASSERT_TRUE(bucket.draw(32 * KiB, stop.get_token()));
  EXPECT_FALSE(bucket.draw(16 * KiB, stop.get_token()));
  EXPECT_EQ(time.waits, (std::vector<Clock::duration>{1s}));
  EXPECT_EQ(bucket.accounting().bytes, 32 * KiB);
  // and a stop already set takes nothing either, without a wait
  EXPECT_FALSE(bucket.draw(1, stop.get_token()));
  EXPECT_EQ(time.waits.size(), 1u);
}

TEST(TokenBucket, ANewLimitAppliesToADrawThatWaits) {
  struct Case {
    const char* name;
    int64_t newRate;
    std::vector<Clock::duration> waits;
  };
  // 16 KiB/s, 16 KiB owed: a wait of one second, cut short by the change
  const std::vector<Case> cases = {
      {"lifted", 0, {1s}},
      {"doubled", 32 * KiB, {1s, 500ms}},
      {"halved", 8 * KiB, {1s, 2s}},
  };
  for (const auto& c : cases) {
    FakeTime time;
    TokenBucket bucket(time.timing());
    bucket.setRate(16 * KiB);
    time.onWait = [&](size_t index) {
      if (index == 0) bucket.setRate(c.newRate);
    };
    ASSERT_TRUE(bucket.draw(32 * KiB, std::stop_token{})) << c.name;
    EXPECT_TRUE(bucket.draw(16 * KiB, std::stop_token{})) << c.name;
    EXPECT_EQ(time.waits, c.waits) << c.name;
  }
}

// The real clock: a draw that would wait for minutes ends as soon as its run is stopped.
TEST(TokenBucket, AStopFromAnotherThreadEndsARealWait) {
  TokenBucket bucket;
  bucket.setRate(16 * KiB);
  std::stop_source stop;
  ASSERT_TRUE(bucket.draw(16 * KiB * 600, stop.get_token()));
  std::jthread stopper([&] {
    while (bucket.accounting().waits == 0) std::this_thread::sleep_for(1ms);
    stop.request_stop();
  });
  EXPECT_FALSE(bucket.draw(1, stop.get_token()));
}

TEST(TokenBucket, LiftingTheLimitFromAnotherThreadEndsARealWait) {
  TokenBucket bucket;
  bucket.setRate(16 * KiB);
  ASSERT_TRUE(bucket.draw(16 * KiB * 600, std::stop_token{}));
  std::jthread lifter([&] {
    while (bucket.accounting().waits == 0) std::this_thread::sleep_for(1ms);
    bucket.setRate(0);
  });
  EXPECT_TRUE(bucket.draw(1, std::stop_token{}));
}

}  // namespace
}  // namespace kodo
