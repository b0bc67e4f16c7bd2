/*
 * Runs a real BrowserHost on the loopback address and posts dropped files to it over HTTP. An
 * accepted drop is written to the spool folder and answered with an id, which takeDropped
 * exchanges for the file's name and local path. The fixture gives each test a host of its own and
 * a temporary state folder, so the number of spooled files starts at zero.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "host/bridge.hpp"
#include "host/browser_host.hpp"
#include "transfer/drop_spool.hpp"

namespace tarnwick {
namespace {
namespace fs = std::filesystem;

// A file dropped onto the browser mode's page: streamed in, spooled privately, handed out once.
class BrowserDropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side apart; remove_all clears what an
    // earlier process with the same id left.
    root = fs::temp_directory_path() / ("browser-drop-" + std::to_string(::getpid()));
    fs::remove_all(root);
    // The old value is copied, since setenv may overwrite the text getenv points to. The variable
    // is set before the host starts, so that the spool lies under `root`.
    if (const char* old = std::getenv("XDG_STATE_HOME")) oldState = old;
    ::setenv("XDG_STATE_HOME", root.c_str(), 1);
    ASSERT_TRUE(host.start());
  }
  void TearDown() override {
    // The host stops while its state folder is still there and the variable still points to it.
    host.stop();
    oldState ? ::setenv("XDG_STATE_HOME", oldState->c_str(), 1) : ::unsetenv("XDG_STATE_HOME");
    fs::remove_all(root);
  }
  httplib::Client client() { return httplib::Client("127.0.0.1", host.port()); }
  size_t spooled() {
    std::error_code ec;
    // When the folder cannot be opened the iterator equals the end, so a missing spool folder
    // counts as 0.
    return std::distance(fs::directory_iterator(dropSpoolFolder(), ec), {});
  }
  // `size` bytes made as they are sent: the test never holds the body either.
  httplib::Result send(const std::string& name, size_t size, httplib::Headers headers,
                       const char* type = "application/octet-stream") {
    auto cli = client();
    return cli.Post(("/__bridge/drop?name=" + httplib::detail::encode_query_param(name)).c_str(), headers, size,
                    [](size_t offset, size_t length, httplib::DataSink& sink) {
                      std::string chunk(std::min<size_t>(length, 1 << 16), '\0');
                      // Each byte depends on its place in the whole body, however it is split:
                      // byte 1 is 7, byte 36 is 252 % 251 = 1. The pattern repeats every 251
                      // bytes, so a lost 65536-byte chunk shifts it by 25 and shows.
                      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((offset + i) * 7 % 251);
                      return sink.write(chunk.data(), chunk.size());
                    },
                    type);
  }

  fs::path root;
  std::optional<std::string> oldState;
  // Members are built in this order, and `host` is built from `bridge`, so `bridge` has to come
  // first.
  Bridge bridge;
  BrowserHost host{bridge};
};

// Each case is wrong in one respect only, so its status tells which check refused it.
TEST_F(BrowserDropTest, RefusesADropThatFailsAnyCheckAndKeepsNothing) {
  const httplib::Headers token{{"X-Tarnwick-Token", host.token()}};
  struct Case {
    std::string what, name;
    httplib::Headers headers;
    const char* type;
    int want;
  } cases[] = {
      {"no token", "a.bin", {}, "application/octet-stream", 401},
      {"foreign origin", "a.bin", {{"X-Tarnwick-Token", host.token()}, {"Origin", "http://evil.test"}}, "application/octet-stream", 403},
      {"form body", "a.bin", token, "application/x-www-form-urlencoded", 415},
      {"above the folder", "../a.bin", token, "application/octet-stream", 400},
      {"empty element", "a//b.bin", token, "application/octet-stream", 400},
      {"no name", "", token, "application/octet-stream", 400},
  };
  for (auto& c : cases) {
    auto res = send(c.name, 1000, c.headers, c.type);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.want) << c.what;
  }
  EXPECT_EQ(spooled(), 0u);
}

TEST_F(BrowserDropTest, ABodyLargerThanACallArrivesWholeInAPrivateFileHandedOutOnce) {
  // More than one call message may hold, so a 200 shows that drops are not bound by that limit.
  const size_t size = Bridge::kMaxMessageBytes + 12345;
  auto res = send("photos/2024/a.bin", size, {{"X-Tarnwick-Token", host.token()}});
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  auto id = nlohmann::json::parse(res->body).at("id").get<std::string>();

  auto items = host.takeDropped(id);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "photos/2024/a.bin");
  EXPECT_TRUE(isDropSpoolFile(items[0].localPath));
  struct stat info{};
  ASSERT_EQ(::stat(items[0].localPath.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(static_cast<size_t>(info.st_size), size);
  std::ifstream in(items[0].localPath, std::ios::binary);
  std::vector<char> buf(1 << 20);
  size_t offset = 0, wrong = 0;
  // The last block is usually short and puts the stream in a failed state, so the loop goes by
  // gcount and still compares those bytes.
  while (in.read(buf.data(), buf.size()), in.gcount() > 0) {
    for (std::streamsize i = 0; i < in.gcount(); ++i, ++offset)
      wrong += buf[i] != static_cast<char>(offset * 7 % 251);
  }
  EXPECT_EQ(wrong, 0u);
  EXPECT_TRUE(host.takeDropped(id).empty());

  // calls keep the bridge's limit: refused on their length alone, before any body is read
  int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  // A plain socket sends the head alone. The host has to answer from Content-Length; if it waited
  // for the body, the read below would not return.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(host.port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string head = "POST /__bridge/call HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host.port()) +
                     "\r\nX-Tarnwick-Token: " + host.token() +
                     "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
  ASSERT_EQ(::write(sock, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  char answer[64] = {};
  // "HTTP/1.1 413" has 12 characters, so a longer read holds the whole status. One byte of the
  // buffer stays zero to end the text.
  ASSERT_GT(::read(sock, answer, sizeof answer - 1), 12);
  ::close(sock);
  EXPECT_TRUE(std::string_view(answer).starts_with("HTTP/1.1 413")) << answer;
}

TEST_F(BrowserDropTest, DropsNobodyTookAreRemovedAtTheEnd) {
  ASSERT_EQ(send("a.bin", 10, {{"X-Tarnwick-Token", host.token()}})->status, 200);
  EXPECT_EQ(spooled(), 1u);
  // TearDown stops the host again, so stop has to bear a second call.
  host.stop();
  EXPECT_EQ(spooled(), 0u);
}

}  // namespace
}  // namespace tarnwick
