/*
 * Checks which port a browser host takes, and how a request for files ends when its page leaves or
 * stays silent. The fixture runs one event-stream client on its own thread, which shares atomic
 * flags with the test body. A test calls connectPage first, so that a page is listening before
 * openMultipleFilesDialog blocks the test thread.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "host/bridge.hpp"
#include "host/browser_host.hpp"
#include "host/browser_port.hpp"

namespace tarnwick {
namespace {

using std::chrono::steady_clock;

TEST(BrowserPort, IsTheSameForAUserAndBelowTheOutgoingRange) {
  struct Case {
    unsigned uid;
    int want;
  };
  // The wanted ports fit 20000 + uid % 12000: 65534 leaves 5534 and gives 25534, while 12000 wraps
  // to the port of uid 0.
  for (auto [uid, want] : std::vector<Case>{{0, 20000}, {1000, 21000}, {1001, 21001}, {12000, 20000}, {65534, 25534}}) {
    EXPECT_EQ(preferredBrowserPort(uid), want) << uid;
    EXPECT_LT(preferredBrowserPort(uid), 32768) << uid;
  }
}

TEST(BrowserHostPort, ASecondProgramOnATakenPortFallsBackOrFails) {
  Bridge bridge;
  BrowserHost first(bridge);
  ASSERT_TRUE(first.start());
  BrowserHost second(bridge);
  // The first host still listens here, so only the true argument, which allows another port, lets
  // this start succeed.
  ASSERT_TRUE(second.start(first.port(), true));
  EXPECT_NE(second.port(), first.port()) << "two programs must never share one port";
  BrowserHost third(bridge);
  EXPECT_FALSE(third.start(first.port())) << "a port named by the user is not replaced";
}

// A page connected to the event stream that leaves once it has been asked for files.
class FileRequestTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(host.start()); }

  void connectPage(bool leaveWhenAsked) {
    page = std::jthread([this, leaveWhenAsked] {
      httplib::Client cli("127.0.0.1", host.port());
      cli.Get("/__bridge/events", {{"X-Tarnwick-Token", host.token()}}, [&](const char* chunk, size_t size) {
        connected = true;
        asked = asked || std::string_view(chunk, size).find("__chooseFiles") != std::string_view::npos;
        // Returning false makes httplib drop the connection, which is how the page leaves.
        return !(asked && leaveWhenAsked) && !done;
      });
    });
    // The client's callback runs only when bytes arrive, so pushes are repeated, for about five
    // seconds at most, until one gets through.
    for (int i = 0; i < 250 && !connected; ++i) {
      host.emit("showMsg", "");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(connected);
  }

  void TearDown() override {
    done = true;
    host.stop();
  }

  Bridge bridge;
  BrowserHost host{bridge};
  std::atomic<bool> connected = false, asked = false, done = false;
  // Declared last so that it is destroyed, and thereby joined, while the host and flags its thread
  // uses still exist.
  std::jthread page;
};

TEST_F(FileRequestTest, SettlesWithNothingWhenTheAskedPageGoesAway) {
  connectPage(true);
  auto start = steady_clock::now();
  auto chosen = host.openMultipleFilesDialog();
  ASSERT_TRUE(chosen);
  EXPECT_TRUE(chosen->empty());
  EXPECT_TRUE(asked);
  EXPECT_LT(steady_clock::now() - start, std::chrono::seconds(15));
}

TEST_F(FileRequestTest, SettlesWithNothingWhenThePageNeverAnswers) {
  host.setDialogTimeout(std::chrono::milliseconds(300));
  connectPage(false);
  auto start = steady_clock::now();
  auto chosen = host.openMultipleFilesDialog();
  ASSERT_TRUE(chosen);
  EXPECT_TRUE(chosen->empty());
  // The lower bound shows that the call waited out its time-out instead of giving up at once.
  EXPECT_GE(steady_clock::now() - start, std::chrono::milliseconds(300));
  // an answer that comes after the time-out finds nobody waiting
  httplib::Client cli("127.0.0.1", host.port());
  auto late = cli.Post("/__bridge/dialog", {{"X-Tarnwick-Token", host.token()}},
                       R"({"id":"whatever","paths":["/x"]})", "application/json");
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 404);
}

}  // namespace
}  // namespace tarnwick
