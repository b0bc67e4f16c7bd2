#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "integration/account_fixture.hpp"

namespace tarnwick::test {
namespace {

using ContentTest = SignedInTest;

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::vector<LoggedRequest> uploads(const std::vector<LoggedRequest>& log) {
  std::vector<LoggedRequest> out;
  for (auto& r : log)
    if (r.method == "POST" && r.path == "/") out.push_back(r);
  return out;
}

TEST_F(ContentTest, CreateFolderAnswers) {
  emu.putObject("pub", "exists.txt", "keep me");
  struct Case {
    std::string key, want;
    bool uploaded;
  };
  for (const auto& c : std::vector<Case>{
           {"exists.txt", "创建失败已存在的目录", false},
           {"new folder/", "创建完成", true},
           {"dir/empty.txt", "创建完成", true},  // a name with "." is an empty file
       }) {
    emu.clearLog();
    EXPECT_EQ(app.CreateFolder("pub", c.key), c.want) << c.key;
    auto sent = uploads(emu.log());
    ASSERT_EQ(sent.size(), c.uploaded ? 1u : 0u) << c.key;
    if (c.uploaded) {
      EXPECT_FALSE(sent[0].tls) << "folders are created over http";
      EXPECT_EQ(emu.getObject("pub", c.key), "") << c.key;
    }
  }
  EXPECT_EQ(emu.getObject("pub", "exists.txt"), "keep me");

  emu.addFault({{"host", "*"}, {"path", "/"}, {"method", "POST"}, {"kind", "status"}, {"status", 401},
                {"count", 100}, {"body", R"({"error":"bad token"})"}});
  EXPECT_EQ(app.CreateFolder("pub", "other/"), "创建文件夹失败: bad token");
}

TEST_F(ContentTest, RefusedNamesSendNothingAndSayWhy) {
  struct Case {
    bool file;
    std::string key, want;
  };
  for (const auto& c : std::vector<Case>{
           {false, "../up/", "创建文件夹失败: 名称中的任何一级都不能是 . 或 .."},
           {false, "/lead/", "创建文件夹失败: 名称不能以 / 开头"},
           {false, "trail//", "创建文件夹失败: 名称中不能有连续的 /"},
           {false, "/", "创建文件夹失败: 名称不能为空"},
           {true, "a/../b.txt", "创建文件失败: 名称中的任何一级都不能是 . 或 .."},
           {true, "line\nbreak", "创建文件失败: 名称中不能有控制字符（如换行、制表符）"},
           {true, "notes/", "创建文件失败: 文件名不能以 / 结尾"},
           {true, std::string(751, 'x'), "创建文件失败: 名称过长：完整路径最多 750 字节，现为 751 字节"},
       }) {
    emu.clearLog();
    EXPECT_EQ(c.file ? app.CreateFile("pub", c.key) : app.CreateFolder("pub", c.key), c.want) << c.key;
    EXPECT_TRUE(emu.log().empty()) << c.key << ": nothing is asked of the service";
  }
  emu.putObject("pub", "exists.txt", "keep me");
  EXPECT_EQ(app.CreateFile("pub", "exists.txt"), "创建失败: 已存在同名文件");
  EXPECT_EQ(app.CreateFile("pub", "v1.2"), "创建完成");
  EXPECT_EQ(app.CreateFolder("pub", "v1.3/"), "创建完成");
  EXPECT_EQ(emu.getObject("pub", "v1.2"), "");
  EXPECT_EQ(emu.getObject("pub", "v1.3/"), "");
  EXPECT_EQ(emu.getObject("pub", "exists.txt"), "keep me");
}

// The existence check can fail (here every stat answers 503); the empty upload that follows
// only adds, so an object the check missed keeps its content and is answered as existing.
TEST_F(ContentTest, CreateOverAnExistingKeyWhoseCheckFailedLeavesTheObject) {
  emu.putObject("pub", "notes.txt", "the user's notes");
  emu.putObject("pub", "dir/", "");
  emu.addFault({{"host", "*"}, {"path", "/stat/"}, {"kind", "status"}, {"status", 503}, {"count", 1000}});
  struct Case {
    std::string key, want, content;
  };
  for (const auto& c : std::vector<Case>{
           {"notes.txt", "创建失败已存在的目录", "the user's notes"},
           // the same (empty) content is accepted by the service: the folder is there as asked
           {"dir/", "创建完成", ""},
           {"fresh/", "创建完成", ""},
       }) {
    emu.clearLog();
    EXPECT_EQ(app.CreateFolder("pub", c.key), c.want) << c.key;
    EXPECT_EQ(uploads(emu.log()).size(), 1u) << c.key;
    EXPECT_EQ(emu.getObject("pub", c.key), c.content) << c.key;
  }
  emu.clearFaults();
}

TEST_F(ContentTest, ShareLinksFetchThroughGetFileContent) {
  emu.putObject("pub", "dir/a b.txt", "public body");
  emu.putObject("priv", "r/secret.txt", "private body");
  const std::string port = std::to_string(emu.port());

  auto pub = app.SourceShare("pub", "dir/a b.txt", 3600);
  EXPECT_EQ(pub, "http://pub.z0.kodo.localhost:" + port + "/dir/a%20b.txt");
  EXPECT_EQ(app.GetFileContent(pub), "public body");

  auto priv = app.SourceShare("priv", "r/secret.txt", 3600);
  ASSERT_TRUE(priv.starts_with("http://priv.z1.kodo.localhost:" + port + "/r/secret.txt?e=")) << priv;
  EXPECT_NE(priv.find("&token=ak-o:"), std::string::npos) << priv;
  EXPECT_EQ(app.GetFileContent(priv), "private body");

  // the service's error body is answered as text
  emu.setClockOffset(7200);
  auto expired = app.GetFileContent(priv);
  emu.setClockOffset(0);
  EXPECT_NE(expired.find("token out of date"), std::string::npos) << expired;

  auto now = app.SourceShare("priv", "r/secret.txt", 0);
  auto e = std::stoll(now.substr(now.find("?e=") + 3));
  EXPECT_LE(std::abs(e - nowSeconds()), 1) << now;

  for (auto key : {"dir/", "", "r/"}) EXPECT_EQ(app.SourceShare("priv", key, 60), "") << key;
  EXPECT_EQ(app.SourceShare("no-such-bucket", "k", 60), "");

  for (auto bucket : {"pub", "priv"}) {
    emu.clearFaults();
    emu.addFault({{"host", "*"}, {"path", "/v3/domains"}, {"kind", "status"}, {"status", 200},
                  {"contentType", "application/json"}, {"body", "[]"}, {"count", 10}});
    EXPECT_EQ(app.SourceShare(bucket, "dir/a b.txt", 60), "") << bucket << " without domains";
  }
}

// One answer of a one-shot HTTP server on 127.0.0.1.
class OneShotServer {
 public:
  explicit OneShotServer(std::string answer) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    listen(fd_, 1);
    thread_ = std::jthread([this, answer = std::move(answer)] {
      int client = accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      char buf[4096];
      (void)!read(client, buf, sizeof buf);
      (void)!write(client, answer.data(), answer.size());
      close(client);
    });
  }
  ~OneShotServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::jthread thread_;
};

TEST(GetFileContentTest, OnlyHttpAndHttpsAreFetched) {
  App app;
  auto refused = app.GetFileContent("file:///etc/hostname");
  EXPECT_TRUE(refused.starts_with("拉取失败: ")) << refused;
  EXPECT_NE(refused.find("file"), std::string::npos) << refused;
  for (auto url : {"FILE:///etc/passwd", "ftp://127.0.0.1/x", "gopher://127.0.0.1/"})
    EXPECT_TRUE(app.GetFileContent(url).starts_with("拉取失败: ")) << url;

  OneShotServer redirect("HTTP/1.1 302 Found\r\nLocation: file:///etc/hostname\r\nContent-Length: 0\r\n\r\n");
  auto followed = app.GetFileContent(redirect.url("/x"));
  EXPECT_TRUE(followed.starts_with("拉取失败: ")) << followed;

  OneShotServer missing("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found");
  EXPECT_EQ(app.GetFileContent(missing.url("/y")), "not found");

  int closedPort;
  {
    OneShotServer gone("");
    closedPort = std::stoi(gone.url("").substr(17));
  }
  auto unreachable = app.GetFileContent("http://127.0.0.1:" + std::to_string(closedPort) + "/z");
  EXPECT_TRUE(unreachable.starts_with("拉取失败: ")) << unreachable;
  EXPECT_GT(unreachable.size(), std::string("拉取失败: ").size());
}

TEST_F(ContentTest, SaveAndEditToastsAndWritesOverHttps) {
  emu.putObject("pub", "notes/a.md", "old");
  app.SaveAndEdit("pub", "notes/a.md", "");
  EXPECT_EQ(emu.getObject("pub", "notes/a.md"), "");
  auto sent = uploads(emu.log());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].tls);

  app.SaveAndEdit("pub", "notes/a.md", "新的内容");
  EXPECT_EQ(emu.getObject("pub", "notes/a.md"), "新的内容");

  emu.addFault({{"host", "*"}, {"path", "/"}, {"method", "POST"}, {"kind", "status"}, {"status", 401},
                {"count", 100}, {"body", R"({"error":"bad token"})"}});
  app.SaveAndEdit("pub", "notes/a.md", "lost");
  EXPECT_EQ(emu.getObject("pub", "notes/a.md"), "新的内容");
  EXPECT_EQ(host.pushed("showToast"),
            (std::vector<nlohmann::json>{{{"text", "保存成功"}, {"tone", "ok"}},
                                          {{"text", "保存成功"}, {"tone", "ok"}},
                                          {{"text", "保存失败: bad token"}, {"tone", "error"}}}));
}

}  // namespace
}  // namespace tarnwick::test
