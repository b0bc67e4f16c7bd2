/*
 * Checks a pool of threads that run submitted tasks, each task being handed a buffer of the size
 * given to the pool. The first test fills the queue and stops a submit that is waiting for room;
 * the second records which buffer each thread hands out.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include "kodo/part_pool.hpp"

namespace kodo {
namespace {

TEST(PartPoolTest, QueueIsBoundedAndAWaitingSubmitEndsOnStop) {
  PartPool pool(1, 2, 16);
  std::latch started(1), release(1);
  std::atomic<int> ran = 0;
  std::stop_source never;
  ASSERT_TRUE(pool.submit(
      [&](std::span<char>) {
        started.count_down();
        release.wait();
        ++ran;
      },
      never.get_token()));
  // Without this wait the first task could still hold one of the two queue places, and the third
  // submit would then block on a token that nobody stops.
  started.wait();  // the only thread is busy, the queue is empty
  ASSERT_TRUE(pool.submit([&](std::span<char>) { ++ran; }, never.get_token()));
  ASSERT_TRUE(pool.submit([&](std::span<char>) { ++ran; }, never.get_token()));

  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    stop.request_stop();
  });
  // Adding 100 would make a wrongly run task stand out from the three expected ones.
  EXPECT_FALSE(pool.submit([&](std::span<char>) { ran += 100; }, stop.get_token()));

  release.count_down();
  for (int i = 0; i < 500 && ran < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(ran, 3);  // the refused task never ran
}

TEST(PartPoolTest, EachThreadReusesOneBufferOfTheGivenSize) {
  PartPool pool(2, 16, 4096);
  std::mutex mu;
  std::set<std::pair<std::thread::id, const char*>> seen;
  std::latch done(40);
  std::stop_source never;
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(pool.submit(
        [&](std::span<char> buffer) {
          EXPECT_EQ(buffer.size(), 4096u);
          std::lock_guard lock(mu);
          seen.insert({std::this_thread::get_id(), buffer.data()});
          done.count_down();
        },
        never.get_token()));
  }
  done.wait();
  std::set<std::thread::id> threads;
  for (auto& [id, data] : seen) threads.insert(id);
  // A thread that changed buffers would add a second pair under its id and make seen the larger
  // set.
  EXPECT_EQ(seen.size(), threads.size());  // one buffer per thread
  EXPECT_LE(threads.size(), 2u);
}

}  // namespace
}  // namespace kodo
