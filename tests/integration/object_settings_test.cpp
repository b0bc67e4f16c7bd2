#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <ctime>
#include <optional>

#include "integration/account_fixture.hpp"
#include "kodo/auth.hpp"

namespace tarnwick::test {
namespace {

using ObjectSettingsTest = SignedInTest;

// The program's state folder inside the test's own folder while it lives.
class ScopedStateFolder {
 public:
  ScopedStateFolder()
      : folder_(std::filesystem::temp_directory_path() / ("object-settings-state-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(folder_);
    if (const char* old = std::getenv("XDG_STATE_HOME")) old_ = old;
    ::setenv("XDG_STATE_HOME", folder_.c_str(), 1);
  }
  ~ScopedStateFolder() {
    old_ ? ::setenv("XDG_STATE_HOME", old_->c_str(), 1) : ::unsetenv("XDG_STATE_HOME");
    std::filesystem::remove_all(folder_);
  }

 private:
  std::filesystem::path folder_;
  std::optional<std::string> old_;
};

std::map<std::string, int> typesOf(Emulator& emu, const std::string& bucket) {
  std::map<std::string, int> out;
  for (auto& o : emu.listObjects(bucket)) out[o.at("key")] = o.value("type", 0);
  return out;
}

std::map<std::string, std::string> failuresOf(const nlohmann::json& report) {
  std::map<std::string, std::string> out;
  for (auto& f : report.at("failures")) out[f.at("key")] = f.at("error");
  return out;
}

// A folder of every class, one archived object restored: a change to 低频 and back, in one
// batch each way, with the refusals the service gives per object.
TEST_F(ObjectSettingsTest, ChangeTypeOverAMixedFolderAndBack) {
  emu.putObject("pub", "d/std", "a");
  emu.putClassed("pub", "d/ia", "b", 1);
  emu.putClassed("pub", "d/arch", "c", 2);
  emu.putClassed("pub", "d/thawed", "d", 3, 2);
  emu.putClassed("pub", "d/tier", "e", 5);
  emu.putObject("pub", "lone", "f");

  auto to1 = app.ChangeType("pub", {"d/", "lone"}, 1);
  ASSERT_TRUE(to1) << to1.error();
  EXPECT_EQ((*to1)["done"], 4) << to1->dump();
  EXPECT_EQ((*to1)["refused"], 2);
  EXPECT_EQ(failuresOf(*to1), (std::map<std::string, std::string>{{"d/ia", "already in line stat"},
                                                                  {"d/arch", "archive unrestored"}}));
  EXPECT_EQ((*to1)["stopped"], "");
  EXPECT_EQ((std::map<std::string, int>{{"d/std", 1}, {"d/ia", 1}, {"d/arch", 2}, {"d/thawed", 1}, {"d/tier", 1}, {"lone", 1}}),
            typesOf(emu, "pub"));
  // the first refusal in listing order: d/arch before d/ia
  EXPECT_EQ((*to1)["text"], "已修改存储类型: 4 个，失败数量:2，首个错误:archive unrestored");

  // One batch for the folder's page, one stat batch for the single file and one for its change:
  // never a request per object.
  int batches = 0;
  for (auto& r : emu.log()) batches += r.path == "/batch";
  EXPECT_EQ(batches, 3);
  for (auto& r : emu.log()) EXPECT_EQ(r.path.find("/chtype/"), std::string::npos) << r.path;

  auto back = app.ChangeType("pub", {"d/", "lone"}, 0);
  ASSERT_TRUE(back);
  EXPECT_EQ((*back)["done"], 5);
  EXPECT_EQ(failuresOf(*back), (std::map<std::string, std::string>{{"d/arch", "archive unrestored"}}));

  EXPECT_FALSE(app.ChangeType("pub", {"lone"}, 6));
}

TEST_F(ObjectSettingsTest, MeasurePathsCountsObjectsBytesAndClasses) {
  emu.putObject("pub", "d/a", "12345");
  emu.putClassed("pub", "d/sub/b", "123", 2);
  emu.putClassed("pub", "c", "12", 1);
  auto m = app.MeasurePaths("pub", {"d/", "c", "missing"});
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ((*m)["objects"], 3);
  EXPECT_EQ((*m)["bytes"], 10);
  EXPECT_EQ((*m)["byType"], nlohmann::json({1, 1, 1, 0, 0, 0}));
  EXPECT_EQ((*m)["restoring"], 0);
}

// Only archived objects not yet restoring are asked; the restore finishes after the delay and
// the object can be read then.
TEST_F(ObjectSettingsTest, RestoreAsksOnlyFrozenArchivedObjects) {
  ScopedStateFolder state;
  emu.setRestoreDelay(600);
  emu.putClassed("pub", "d/arch", "x", 2);
  emu.putClassed("pub", "d/deep", "y", 3);
  emu.putClassed("pub", "d/thawing", "z", 2, 1);
  emu.putClassed("pub", "d/thawed", "w", 3, 2);
  emu.putObject("pub", "d/plain", "v");

  auto r = app.RestoreArchived("pub", {"d/"}, 3);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["done"], 2) << r->dump();
  EXPECT_EQ((*r)["refused"], 0);
  EXPECT_EQ((*r)["restoring"], 1);
  EXPECT_EQ((*r)["restored"], 1);
  EXPECT_EQ((*r)["notArchived"], 1);
  EXPECT_EQ((*r)["text"], "已申请解冻: 2 个，未再申请：1 个正在解冻、1 个已解冻、1 个不是归档存储");
  for (auto& q : emu.log())
    if (q.path.find("restoreAr") != std::string::npos) ADD_FAILURE() << "a restore sent alone: " << q.path;

  const int64_t askedBy = std::time(nullptr);
  auto s = app.StatObject("pub", "d/arch");
  ASSERT_TRUE(s);
  EXPECT_EQ((*s)["restoreStatus"], 1);
  // when the restores this program asked for were asked, for the estimate of their end; none
  // for the one that was restoring before
  for (const char* key : {"d/arch", "d/deep"}) {
    auto asked = app.StatObject("pub", key);
    ASSERT_TRUE(asked && asked->contains("restoreAskedAt")) << key;
    EXPECT_LE((*asked)["restoreAskedAt"].get<int64_t>(), askedBy) << key;
    EXPECT_GE((*asked)["restoreAskedAt"].get<int64_t>(), askedBy - 60) << key;
  }
  EXPECT_FALSE(app.StatObject("pub", "d/thawing")->contains("restoreAskedAt"));
  // asked again at once: both are restoring now, nothing is sent
  auto again = app.RestoreArchived("pub", {"d/arch", "d/deep"}, 1);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["done"], 0);
  EXPECT_EQ((*again)["restoring"], 2);
  emu.advanceClock(600);
  EXPECT_EQ((*app.StatObject("pub", "d/arch"))["restoreStatus"], 2);
  EXPECT_FALSE(app.StatObject("pub", "d/arch")->contains("restoreAskedAt")) << "restored: nothing to estimate";
  EXPECT_FALSE(app.RestoreArchived("pub", {"d/arch"}, 8));
}

TEST_F(ObjectSettingsTest, ExpiryAndLifecycleShowTheirDatesInStat) {
  emu.putObject("pub", "d/a", "x");
  emu.putObject("pub", "d/b", "y");
  auto e = app.ExpireAfterDays("pub", {"d/"}, 30);
  ASSERT_TRUE(e);
  EXPECT_EQ((*e)["done"], 2);
  auto a = app.StatObject("pub", "d/a");
  ASSERT_TRUE(a);
  int64_t putSeconds = (*a)["putTime"].get<int64_t>() / 10'000'000;
  int64_t expires = (*a)["expiration"].get<int64_t>();
  // the midnight (UTC+8) after upload time plus 30 days
  EXPECT_GT(expires, putSeconds + 30 * 86400);
  EXPECT_LE(expires, putSeconds + 31 * 86400);
  EXPECT_EQ((expires + 8 * 3600) % 86400, 0);

  auto l = app.SetLifecycle("pub", {"d/a"}, {{"toIA", 10}, {"toArchive", 20}});
  ASSERT_TRUE(l) << l.error();
  EXPECT_EQ((*l)["done"], 1);
  a = app.StatObject("pub", "d/a");
  EXPECT_TRUE(a->contains("transitionToIA"));
  EXPECT_TRUE(a->contains("transitionToARCHIVE"));
  EXPECT_EQ((*a)["expiration"], expires) << "0 leaves a stage as it is";

  // -1 cancels a stage; deleteAfterDays 0 cancels the expiry
  ASSERT_TRUE(app.SetLifecycle("pub", {"d/a"}, {{"toIA", -1}}));
  ASSERT_TRUE(app.ExpireAfterDays("pub", {"d/a"}, 0));
  a = app.StatObject("pub", "d/a");
  EXPECT_FALSE(a->contains("transitionToIA"));
  EXPECT_FALSE(a->contains("expiration"));
  EXPECT_TRUE(a->contains("transitionToARCHIVE"));

  auto missing = app.ExpireAfterDays("pub", {"nope"}, 3);
  ASSERT_TRUE(missing);
  EXPECT_EQ(failuresOf(*missing), (std::map<std::string, std::string>{{"nope", "no such file or directory"}}));
  EXPECT_FALSE(app.SetLifecycle("pub", {"d/a"}, nlohmann::json::object()));
  EXPECT_FALSE(app.SetLifecycle("pub", {"d/a"}, {{"toIA", -2}}));
}

}  // namespace
}  // namespace tarnwick::test

namespace tarnwick::test {
namespace {

// Type, headers and metadata in one chgm, read back in stat; a refusal of the rules
// sends nothing, the service's refusal of a frozen object comes back in its words.
TEST_F(ObjectSettingsTest, ChangeMetaSendsTypeHeadersAndMetadataInOneChange) {
  emu.putObject("pub", "doc.txt", "hello", "text/plain");
  emu.putClassed("pub", "frozen", "x", 2);
  auto d = app.ChangeMeta("pub", "doc.txt",
                          {{"mimeType", "text/markdown"},
                           {"cacheControl", "no-cache"},
                           {"contentDisposition", "attachment; filename=\"doc.txt\""},
                           {"meta", {{"color", "deep blue"}, {"rev", "7"}}}});
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ((*d)["mimeType"], "text/markdown");
  EXPECT_EQ((*d)["meta"], nlohmann::json({{"color", "deep blue"}, {"rev", "7"}}));
  auto removed = app.ChangeMeta("pub", "doc.txt", {{"meta", {{"rev", ""}}}});
  ASSERT_TRUE(removed);
  EXPECT_EQ((*removed)["meta"], nlohmann::json({{"color", "deep blue"}}));

  emu.clearLog();
  auto refused = app.ChangeMeta("pub", "doc.txt", {{"meta", {{"a.b", "x"}}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "元数据名称只能含字母、数字、- 和 _：a.b");
  EXPECT_TRUE(emu.log().empty()) << "nothing sent for a refused name";
  auto frozen = app.ChangeMeta("pub", "frozen", {{"meta", {{"a", "b"}}}});
  ASSERT_FALSE(frozen);
  EXPECT_EQ(frozen.error(), "archive unrestored");
}

}  // namespace
}  // namespace tarnwick::test

namespace tarnwick::test {
namespace {

// Clearing in the details dialog: a header or an entry given empty is gone at the service
// (its download default back), whatever else the same change sets, and nothing else moves.
TEST_F(ObjectSettingsTest, ChangeMetaWithAnEmptyPartRemovesItAtTheService) {
  const nlohmann::json full = {{"cacheControl", "no-cache"},
                               {"contentDisposition", "inline"},
                               {"meta", {{"rev", "7"}, {"keep", "yes"}}}};
  struct Case {
    const char* name;
    nlohmann::json change;
    nlohmann::json headers;  // as the emulator keeps them: the parts set, by name
    nlohmann::json meta;
  };
  const std::vector<Case> cases = {
      {"Cache-Control cleared", {{"cacheControl", ""}}, {{"contentDisposition", "inline"}}, {{"rev", "7"}, {"keep", "yes"}}},
      {"Content-Disposition cleared beside a new Cache-Control",
       {{"cacheControl", "max-age=60"}, {"contentDisposition", ""}},
       {{"cacheControl", "max-age=60"}},
       {{"rev", "7"}, {"keep", "yes"}}},
      {"an entry cleared between two headers set",
       {{"cacheControl", "max-age=5"}, {"contentDisposition", "attachment"}, {"meta", {{"rev", ""}}}},
       {{"cacheControl", "max-age=5"}, {"contentDisposition", "attachment"}},
       {{"keep", "yes"}}},
      {"everything cleared at once",
       {{"cacheControl", ""}, {"contentDisposition", ""}, {"meta", {{"rev", ""}, {"keep", ""}}}},
       nlohmann::json::object(),
       nlohmann::json::object()},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string key = "doc-" + std::to_string(n++) + ".txt";
    emu.putObject("pub", key, "hello", "text/plain");
    ASSERT_TRUE(app.ChangeMeta("pub", key, full)) << c.name;
    auto changed = app.ChangeMeta("pub", key, c.change);
    ASSERT_TRUE(changed) << c.name << ": " << changed.error();
    EXPECT_EQ(changed->value("meta", nlohmann::json::object()), c.meta) << c.name;
    for (auto& o : emu.listObjects("pub")) {
      if (o.at("key") != key) continue;
      EXPECT_EQ(o.at("headers"), c.headers) << c.name;
      EXPECT_EQ(o.at("meta"), c.meta) << c.name;
      EXPECT_EQ(o.at("mimeType"), "text/plain") << c.name;
    }
  }
}

}  // namespace
}  // namespace tarnwick::test
