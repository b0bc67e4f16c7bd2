/*
 * Exercises bridge calls on a pool that grows past its resident threads and shrinks again. JSON
 * messages go to the runner together with a sink; the sinks append answers from pool threads to
 * one mutex-guarded list, and the test thread waits for its count to rise. Calls that block on a
 * gate or on each other show whether work overlaps or queues.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "host/bridge.hpp"
#include "host/call_runner.hpp"
#include "host/worker_pool.hpp"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

// A bridge whose "Wait" blocks until the test opens the gate, beside a quick "Echo".
struct Gate {
  std::promise<void> gate;
  // A shared future lets several blocked calls wait on one promise. It is initialised from gate,
  // so it has to stay declared after it.
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<int> inside{0};
  std::once_flag once;
  void open() {
    // Both a test and its cleanup may open the gate, and a second set_value would throw.
    std::call_once(once, [&] { gate.set_value(); });
  }
  std::string Wait(std::string text) {
    ++inside;
    opened.wait();
    return text;
  }
  std::string Echo(std::string text) { return text; }
};

// Gate cannot be copied, so the bound calls work on the caller's object, which has to outlive
// them.
Bridge gateBridge(Gate& gate) {
  Bridge bridge;
  bridge.bind("Wait", gate, &Gate::Wait);
  bridge.bind("Echo", gate, &Gate::Echo);
  return bridge;
}

std::string message(const char* op, const std::string& text) {
  // An Echo of "fast3" becomes {"args":["fast3"],"op":"Echo"}.
  return nlohmann::json{{"op", op}, {"args", {text}}}.dump();
}

// Collects answers from the pool's threads.
struct Answers {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> texts;
  // The sink keeps a pointer to this object, so the tests declare their Answers before the runner
  // that calls it.
  std::function<void(std::string)> sink() {
    return [this](std::string text) {
      std::lock_guard lock(mu);
      texts.push_back(std::move(text));
      cv.notify_all();
    };
  }
  // Returns false if fewer than count answers have come by the limit; more than count also
  // satisfies it.
  bool waitFor(std::size_t count, std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return texts.size() >= count; });
  }
};

TEST(CallRunner, BlockedCallsDoNotDelayOthersAndEverySettles) {
  Gate gate;
  Bridge bridge = gateBridge(gate);
  Answers answers;
  {
    // fewer resident threads than blocked calls: the pool has to grow past them
    CallRunner runner(bridge, {"test-call", 1, 16, 50ms});
    // a failed assertion still lets the blocked calls go, or joining them would hang
    struct Release {
      Gate& gate;
      // This guard is declared after the runner and so destroyed before it, which opens the gate
      // ahead of the join.
      ~Release() { gate.open(); }
    } release{gate};
    for (int i = 0; i < 4; ++i) runner.run(message("Wait", "slow" + std::to_string(i)), answers.sink());
    for (int i = 0; i < 20; ++i) runner.run(message("Echo", "fast" + std::to_string(i)), answers.sink());
    // With the gate still shut, the 20 answers can only come from the Echo calls.
    ASSERT_TRUE(answers.waitFor(20)) << "quick calls waited behind blocked ones";
    // All quick answers may be in before the last Wait has started, so its entry gets up to about
    // five seconds.
    for (int i = 0; i < 1000 && gate.inside < 4; ++i) std::this_thread::sleep_for(5ms);
    {
      std::lock_guard lock(answers.mu);
      for (auto& text : answers.texts) EXPECT_NE(text.find("fast"), std::string::npos) << text;
    }
    EXPECT_EQ(gate.inside, 4) << "blocked calls did not all start";
    gate.open();
    ASSERT_TRUE(answers.waitFor(24));
  }
  std::set<std::string> got(answers.texts.begin(), answers.texts.end());
  // The texts all differ, so a call answered twice in place of another would leave fewer than 24
  // here.
  EXPECT_EQ(got.size(), 24u);
  EXPECT_TRUE(got.contains(R"({"ok":true,"value":"slow3"})"));
  EXPECT_TRUE(got.contains(R"({"ok":true,"value":"fast19"})"));
}

TEST(CallRunner, CallsOverlapAndFailuresStillAnswer) {
  // each call waits until all are inside at once, so they only finish in time side by side
  constexpr int kCalls = 6;
  struct Meet {
    std::mutex mu;
    std::condition_variable cv;
    int inside = 0;
    std::string Join(std::string text) {
      std::unique_lock lock(mu);
      ++inside;
      cv.notify_all();
      // If only two calls could run at once, inside would stop at 2 and both would return "alone"
      // after five seconds.
      cv.wait_for(lock, 5s, [&] { return inside >= kCalls; });
      return inside >= kCalls ? text : "alone";
    }
  } meet;
  Bridge bridge;
  bridge.bind("Join", meet, &Meet::Join);
  Answers answers;
  CallRunner runner(bridge, {"test-call", 2, 16, 50ms});
  for (int i = 0; i < kCalls; ++i) runner.run(message("Join", std::to_string(i)), answers.sink());
  runner.run("not json", answers.sink());
  runner.run(message("Missing", "x"), answers.sink());
  // The unparsable message and the unbound op have to reach their sinks too: six joins and two
  // errors make 8.
  ASSERT_TRUE(answers.waitFor(kCalls + 2));
  std::lock_guard lock(answers.mu);
  EXPECT_EQ(std::count(answers.texts.begin(), answers.texts.end(), R"({"ok":true,"value":"alone"})"), 0);
  EXPECT_EQ(std::count_if(answers.texts.begin(), answers.texts.end(),
                          [](auto& t) { return t.starts_with(R"({"error")"); }),
            2);
}

TEST(WorkerPool, ShrinksToResidentThreadsWhenIdleAndRunsQueuedJobsOnShutdown) {
  WorkerPool pool({"test-pool", 2, 3, 30ms});
  EXPECT_EQ(pool.threads(), 2u);
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<int> done{0};
  // three blockers fill the pool to its limit; the rest queue behind them
  for (int i = 0; i < 3; ++i)
    pool.submit([&, released] {
      released.wait();
      ++done;
    });
  for (int i = 0; i < 5; ++i) pool.submit([&] { ++done; });
  EXPECT_EQ(pool.threads(), 3u);
  // Gives a wrongly started fourth job time to show itself in done.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(done, 0) << "a job ran beyond the pool's limit";
  release.set_value();
  auto until = std::chrono::steady_clock::now() + 10s;
  // Threads leave only after an idle spell, so finished jobs alone (3 blockers + 5 queued = 8) do
  // not end the wait.
  while ((done < 8 || pool.threads() > 2) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(5ms);
  EXPECT_EQ(done, 8);
  EXPECT_EQ(pool.threads(), 2u) << "threads above the resident ones stayed after going idle";

  for (int i = 0; i < 10; ++i) pool.submit([&] {
    std::this_thread::sleep_for(1ms);
    ++done;
  });
  // Ten jobs of 1 ms each on at most three threads are likely still queued here; shutdown has to
  // run them before it returns, taking done from 8 to 18.
  pool.shutdown();
  EXPECT_EQ(done, 18) << "shutdown dropped queued jobs";
  // A late submit must not bring any thread back.
  pool.submit([&] { ++done; });
  EXPECT_EQ(pool.threads(), 0u);
}

}  // namespace
}  // namespace tarnwick
