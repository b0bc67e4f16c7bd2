#include <gtest/gtest.h>

#include "integration/account_fixture.hpp"
#include "kodo/auth.hpp"
#include "kodo/encoding.hpp"

namespace tarnwick::test {
namespace {

using ObjectDetailsTest = SignedInTest;

std::string mimeOf(Emulator& emu, const std::string& bucket, const std::string& key) {
  for (auto& o : emu.listObjects(bucket))
    if (o.at("key") == key) return o.at("mimeType");
  return "";
}

TEST_F(ObjectDetailsTest, StatObjectAnswersTheListingMembersOrTheServiceText) {
  emu.putObject("priv", "docs/a.txt", "hello", "text/plain");
  auto details = app.StatObject("priv", "docs/a.txt");
  ASSERT_TRUE(details) << details.error();
  EXPECT_EQ((*details)["key"], "docs/a.txt");
  EXPECT_EQ((*details)["size"], 5);
  EXPECT_EQ((*details)["mimeType"], "text/plain");
  EXPECT_EQ((*details)["type"], 0);
  EXPECT_FALSE((*details)["hash"].get<std::string>().empty());
  EXPECT_GT((*details)["putTime"].get<int64_t>(), int64_t(1'600'000'000) * 10'000'000);

  auto missing = app.StatObject("priv", "docs/none.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no such file or directory");
}

TEST_F(ObjectDetailsTest, ChangeMimeSendsOneSignedChgmToTheRegionsRsHost) {
  emu.putObject("priv", "notes.log", "line\n", "application/octet-stream");
  auto changed = app.ChangeMime("priv", "notes.log", "text/plain");
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(*changed, "text/plain");
  EXPECT_EQ(mimeOf(emu, "priv", "notes.log"), "text/plain");
  auto sent = emu.log();
  ASSERT_FALSE(sent.empty());
  auto& chgm = sent.back();
  EXPECT_EQ(chgm.method, "POST");
  EXPECT_EQ(chgm.host, "rs-z1.kodo.localhost");
  EXPECT_EQ(chgm.path, "/chgm/" + kodo::EncodeEntry("priv", "notes.log") + "/mime/" +
                           kodo::base64UrlEncode("text/plain"));
  EXPECT_EQ(chgm.status, 200);
}

TEST_F(ObjectDetailsTest, ChangeMimeKeepsTheParametersOfAMediaType) {
  emu.putObject("pub", "demo.txt", "x", "text/plain");
  auto changed = app.ChangeMime("pub", "demo.txt", "text/x-demo; charset=utf-8");
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(mimeOf(emu, "pub", "demo.txt"), "text/x-demo; charset=utf-8");
}

TEST_F(ObjectDetailsTest, ChangeMimeFailures) {
  emu.putObject("pub", "a.txt", "x", "text/plain");
  struct Case {
    const char* name;
    std::string key;
    std::string mime;
    std::string want;
    bool sent;
  };
  for (const auto& c : {
           Case{"missing key", "gone.txt", "text/plain", "no such file or directory", true},
           Case{"not a media type", "a.txt", "plain", "无效的文件类型: plain（文件类型应写作“类型/子类型”，如 text/plain）", false},
           Case{"empty type", "a.txt", "", "无效的文件类型: （请填写文件类型）", false},
       }) {
    emu.clearLog();
    auto changed = app.ChangeMime("pub", c.key, c.mime);
    ASSERT_FALSE(changed) << c.name;
    EXPECT_EQ(changed.error(), c.want) << c.name;
    EXPECT_EQ(requestsWithPath("/chgm/" + kodo::EncodeEntry("pub", c.key) + "/mime/" +
                               kodo::base64UrlEncode(c.mime)).size(),
              c.sent ? 1u : 0u)
        << c.name;
  }
  EXPECT_EQ(mimeOf(emu, "pub", "a.txt"), "text/plain");
}

TEST_F(ObjectDetailsTest, ChangeMimeWithAWrongSecretKeyIsRefused) {
  emu.putObject("pub", "a.txt", "x", "text/plain");
  kodo::BucketClient wrong{kodo::Credentials{ak, "not-the-key"}, emu.ucHosts()};
  auto changed = wrong.ChangeMime("pub", "a.txt", "image/png");
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().status(), 401);
  EXPECT_EQ(changed.error().text, "bad token");
  EXPECT_EQ(mimeOf(emu, "pub", "a.txt"), "text/plain");
}

}  // namespace
}  // namespace tarnwick::test
