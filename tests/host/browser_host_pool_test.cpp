#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/bridge.hpp"
#include "host/browser_host.hpp"

namespace tarnwick {
namespace {

using namespace std::chrono_literals;

struct Gated {
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::once_flag once;
  std::string Wait(std::string text) {
    opened.wait();
    return text;
  }
  std::string Echo(std::string text) { return text; }
  void open() {
    std::call_once(once, [&] { gate.set_value(); });
  }
};

// Open pages' event streams and calls that block hold connections of their own; a quick call
// coming after them still has to be answered at once, and every blocked call once released.
TEST(BrowserHostConnections, StreamsAndBlockedCallsLeaveRoomForQuickCalls) {
  Gated gated;
  Bridge bridge;
  bridge.bind("Wait", gated, &Gated::Wait);
  bridge.bind("Echo", gated, &Gated::Echo);
  BrowserHost host(bridge);
  ASSERT_TRUE(host.start());
  const httplib::Headers auth{{"X-Tarnwick-Token", host.token()}};
  auto post = [&](const std::string& body) {
    httplib::Client cli("127.0.0.1", host.port());
    cli.set_read_timeout(20, 0);
    return cli.Post("/__bridge/call", auth, body, "application/json");
  };

  std::vector<std::thread> streams;
  // whatever fails, the blocked calls are let go and the streams ended before the threads join
  struct Cleanup {
    Gated& gated;
    BrowserHost& host;
    std::vector<std::thread>& streams;
    ~Cleanup() {
      gated.open();
      host.stop();
      for (auto& t : streams) t.join();
    }
  } cleanup{gated, host, streams};
  for (int i = 0; i < 3; ++i)
    streams.emplace_back([&] {
      httplib::Client cli("127.0.0.1", host.port());
      cli.set_read_timeout(30, 0);
      cli.Get("/__bridge/events", auth, [](const char*, size_t) { return true; });
    });
  std::vector<std::future<httplib::Result>> blocked;
  for (int i = 0; i < 4; ++i)
    blocked.push_back(std::async(std::launch::async, post,
                                 R"({"op":"Wait","args":["slow )" + std::to_string(i) + R"("]})"));
  std::this_thread::sleep_for(200ms);  // let the streams and the blocked calls take their threads

  auto started = std::chrono::steady_clock::now();
  auto quick = post(R"({"op":"Echo","args":["quick"]})");
  auto took = std::chrono::steady_clock::now() - started;
  gated.open();
  ASSERT_TRUE(quick);
  EXPECT_EQ(quick->body, R"({"ok":true,"value":"quick"})");
  EXPECT_LT(took, 5s) << "the quick call waited for a blocked one";
  for (int i = 0; i < 4; ++i) {
    auto res = blocked[static_cast<size_t>(i)].get();  // before the cleanup: they need the host
    ASSERT_TRUE(res) << i;
    EXPECT_EQ(res->body, R"({"ok":true,"value":"slow )" + std::to_string(i) + R"("})");
  }
}

}  // namespace
}  // namespace tarnwick
