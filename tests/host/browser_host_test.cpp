#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <fstream>
#include <thread>

#include "host/bridge.hpp"
#include "host/browser_host.hpp"

namespace tarnwick {
namespace {

struct Echoer {
  std::string Echo(std::string text) { return text; }
};

class BrowserHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge.bind("Echo", echoer, &Echoer::Echo);
    ASSERT_TRUE(host.start());
  }
  httplib::Client client() { return httplib::Client("127.0.0.1", host.port()); }
  std::string self() { return "127.0.0.1:" + std::to_string(host.port()); }

  Echoer echoer;
  Bridge bridge;
  BrowserHost host{bridge};
};

TEST_F(BrowserHostTest, RefusesRequestsThatFailAnyCheck) {
  const std::string call = R"({"op":"Echo","args":["hi"]})";
  struct Case {
    std::string name;
    httplib::Headers headers;
    std::string contentType;
    int want;
  };
  std::vector<Case> cases = {
      {"no token", {}, "application/json", 401},
      {"wrong token", {{"X-Tarnwick-Token", std::string(64, '0')}}, "application/json", 401},
      {"short token", {{"X-Tarnwick-Token", host.token().substr(0, 10)}}, "application/json", 401},
      {"foreign host", {{"X-Tarnwick-Token", host.token()}, {"Host", "example.com"}}, "application/json", 403},
      {"rebinding host", {{"X-Tarnwick-Token", host.token()}, {"Host", "127.0.0.1.evil.test:" + std::to_string(host.port())}}, "application/json", 403},
      {"foreign origin", {{"X-Tarnwick-Token", host.token()}, {"Origin", "http://evil.test"}}, "application/json", 403},
      {"origin on another port", {{"X-Tarnwick-Token", host.token()}, {"Origin", "http://127.0.0.1:1"}}, "application/json", 403},
      {"form body", {{"X-Tarnwick-Token", host.token()}}, "application/x-www-form-urlencoded", 415},
      {"plain text body", {{"X-Tarnwick-Token", host.token()}}, "text/plain", 415},
      {"all right", {{"X-Tarnwick-Token", host.token()}, {"Origin", "http://" + self()}}, "application/json", 200},
  };
  for (auto& c : cases) {
    auto cli = client();
    auto res = cli.Post("/__bridge/call", c.headers, call, c.contentType.c_str());
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->status, c.want) << c.name;
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin")) << c.name;
    if (c.want == 200) {
      EXPECT_EQ(res->body, R"({"ok":true,"value":"hi"})");
    }
  }
}

TEST_F(BrowserHostTest, ServesThePageWithItsPolicyButNotToForeignHosts) {
  auto cli = client();
  auto page = cli.Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'self'"),
            std::string::npos);
  EXPECT_EQ(cli.Get("/no-such-file")->status, 404);
  EXPECT_EQ(cli.Get("/", {{"Host", "attacker.test"}})->status, 403);
}

TEST_F(BrowserHostTest, PushesReachAConnectedPage) {
  std::atomic<bool> received = false;
  std::string data;
  std::jthread reader([&] {
    auto cli = client();
    cli.Get("/__bridge/events", {{"X-Tarnwick-Token", host.token()}},
            [&](const char* chunk, size_t size) {
              data.append(chunk, size);
              // the page may join between the two pushes of a round: wait for a whole round
              auto shown = data.find("showMsg");
              if (shown == std::string::npos || data.find("TransferUpdate", shown) == std::string::npos)
                return true;
              received = true;
              return false;
            });
  });
  for (int i = 0; i < 200 && !received; ++i) {
    host.emit("showMsg", "</script>\"quoted\"");
    nlohmann::ordered_json task = {{"id", "1"}, {"type", "upload"}, {"errMsg", ""}};
    host.emitOrdered("TransferUpdate", nlohmann::ordered_json::array({task}));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  reader.join();
  ASSERT_TRUE(received);
  auto line = data.substr(data.rfind("data: ", data.find("showMsg")) + 6);
  auto event = nlohmann::json::parse(line.substr(0, line.find('\n')));
  EXPECT_EQ(event["event"], "showMsg");
  EXPECT_EQ(event["payload"], "</script>\"quoted\"");
  // task members keep their order on the wire
  EXPECT_NE(data.find(R"("payload":[{"id":"1","type":"upload","errMsg":""}])"), std::string::npos);

  auto cli = client();
  EXPECT_EQ(cli.Get("/__bridge/events")->status, 401);
}

// A page busy drawing a long task list reads its stream late; when it reads again it must get
// the newest list soon, not replay every list pushed meanwhile (which once kept a new task off
// the panel for many seconds).
TEST_F(BrowserHostTest, APageThatReadsLateIsNotReplayedEveryOldTaskList) {
  std::mutex mu;
  std::condition_variable cv;
  bool connected = false, busy = true;
  std::string data;
  std::jthread reader([&] {
    auto cli = client();
    cli.set_read_timeout(std::chrono::seconds(60));
    cli.Get("/__bridge/events", {{"X-Tarnwick-Token", host.token()}}, [&](const char* chunk, size_t size) {
      std::unique_lock lock(mu);
      data.append(chunk, size);
      connected = true;
      cv.notify_all();
      cv.wait(lock, [&] { return !busy; });
      return data.find(R"("id":"newest")") == std::string::npos;
    });
  });
  for (int i = 0; i < 500; ++i) {
    host.emit("showMsg", "hello");
    std::unique_lock lock(mu);
    if (cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return connected; })) break;
  }
  // Lists far larger than the socket buffers, so most of them wait in the host while the page draws.
  constexpr int kLists = 48;
  const std::string filler(1 << 19, 'x');
  for (int i = 0; i < kLists; ++i) {
    nlohmann::ordered_json task = {{"id", std::to_string(i)}, {"errMsg", filler}};
    host.emitOrdered("TransferUpdate", nlohmann::ordered_json::array({task}));
  }
  host.emitOrdered("TransferUpdate", nlohmann::ordered_json::array({nlohmann::ordered_json{{"id", "newest"}}}));
  {
    std::lock_guard lock(mu);
    busy = false;
    cv.notify_all();
  }
  reader.join();
  size_t lists = 0;
  for (size_t at = data.find("TransferUpdate"); at != std::string::npos; at = data.find("TransferUpdate", at + 1))
    ++lists;
  ASSERT_NE(data.find(R"("id":"newest")"), std::string::npos);
  // What was already in the socket buffers arrives; the rest is passed over for the newest.
  EXPECT_LT(lists, size_t{kLists / 2}) << "lists received: " << lists;
}

// Deltas each carry their own changes: none is merged into a newer one. A page that falls a full
// queue behind keeps its other events and the newest delta, whose number shows it the gap to
// re-sync over; the queue stays bounded however far it falls behind.
TEST_F(BrowserHostTest, APageThatFallsBehindKeepsItsMessagesAndTheNewestDeltaShowsTheGap) {
  std::mutex mu;
  std::condition_variable cv;
  bool connected = false, busy = true;
  std::string data;
  std::jthread reader([&] {
    auto cli = client();
    cli.set_read_timeout(std::chrono::seconds(60));
    cli.Get("/__bridge/events", {{"X-Tarnwick-Token", host.token()}}, [&](const char* chunk, size_t size) {
      std::unique_lock lock(mu);
      data.append(chunk, size);
      connected = true;
      cv.notify_all();
      cv.wait(lock, [&] { return !busy; });
      return data.find(R"("seq":2000)") == std::string::npos;
    });
  });
  for (int i = 0; i < 500; ++i) {
    host.emit("showMsg", "hello");
    std::unique_lock lock(mu);
    if (cv.wait_for(lock, std::chrono::milliseconds(20), [&] { return connected; })) break;
  }
  // Deltas far larger than the socket buffers together, so most of them wait in the host; small
  // enough each that all are sent well within the host's write timeout on a slow (sanitizer) build.
  const std::string filler(1 << 14, 'x');
  for (int seq = 1; seq <= 2000; ++seq) {
    nlohmann::ordered_json delta = {{"seq", seq}, {"changed", nlohmann::ordered_json::array({{{"id", filler}}})},
                                    {"removed", nlohmann::ordered_json::array()}};
    host.emitOrdered("TransferDelta", delta);
    if (seq == 1000) host.emit("showMsg", "in the middle");
  }
  {
    std::lock_guard lock(mu);
    busy = false;
    cv.notify_all();
  }
  reader.join();
  std::vector<int64_t> seqs;
  for (size_t at = data.find(R"("seq":)"); at != std::string::npos; at = data.find(R"("seq":)", at + 1))
    seqs.push_back(std::stoll(data.substr(at + 6, 8)));
  ASSERT_FALSE(seqs.empty());
  EXPECT_EQ(seqs.back(), 2000) << "the newest delta arrives";
  EXPECT_TRUE(std::ranges::is_sorted(seqs)) << "deltas keep their order";
  EXPECT_LT(seqs.size(), size_t{1000}) << "the queue did not hold every delta";
  EXPECT_NE(data.find("in the middle"), std::string::npos) << "other events are not lost for deltas";
}

TEST_F(BrowserHostTest, LaunchFileIsPrivateToTheUser) {
  auto path = host.writeLaunchFile();
  ASSERT_TRUE(path);
  struct stat info {};
  ASSERT_EQ(stat(path->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  std::ifstream in(*path);
  std::string html((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(html.find("#token=" + host.token()), std::string::npos);
  host.stop();
  EXPECT_NE(stat(path->c_str(), &info), 0) << "the launch file is removed at stop";
}

TEST_F(BrowserHostTest, QuitFromThePageEndsTheWait) {
  std::jthread waiter([&] { host.waitForQuit(); });
  auto cli = client();
  auto res = cli.Post("/__bridge/window", {{"X-Tarnwick-Token", host.token()}},
                      R"({"window":"quit"})", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  waiter.join();
}

}  // namespace
}  // namespace tarnwick
