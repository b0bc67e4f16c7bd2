// The SyncPlan operation: both sides read, one listing, the plan answered as JSON.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "app/app_support.hpp"
#include "integration/account_fixture.hpp"

namespace tarnwick::test {
namespace {

namespace fs = std::filesystem;

class SyncPlanOp : public SignedInTest {
 protected:
  void SetUp() override {
    SignedInTest::SetUp();
    dir_ = fs::temp_directory_path() / ("sync-op-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "folder");
    setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_STATE_HOME");
    fs::remove_all(dir_);
  }
  std::string folder() const { return (dir_ / "folder").string(); }
  void write(const std::string& rel, const std::string& bytes) {
    auto path = dir_ / "folder" / rel;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    timespec past[2] = {{time(nullptr) - 600, 0}, {time(nullptr) - 600, 0}};
    utimensat(AT_FDCWD, path.c_str(), past, 0);
  }
  fs::path dir_;
};

TEST_F(SyncPlanOp, UploadPlanFromOneListingWithGroupsFiltersAndNoRequestPerFile) {
  write("same.txt", "same");
  write("sub/changed.txt", "new!");
  write("added.txt", "added");
  write("scratch.tmp", "t");
  emu.putObject("pub", "backup/same.txt", "same");
  emu.putObject("pub", "backup/sub/changed.txt", "old!");
  emu.putObject("pub", "backup/extra.txt", "extra");
  emu.putObject("pub", "backup/sub/", "");
  emu.putObject("pub", "backups/not-in-the-folder.txt", "x");
  emu.clearLog();

  auto answer = app.SyncPlan(folder(), "pub", "backup", "upload",
                             {{"exclude", {"*.tmp"}}, {"removeExtraneous", true}});
  ASSERT_TRUE(answer) << answer.error();
  const auto& counts = answer->at("counts");
  EXPECT_EQ(counts, (nlohmann::json{{"new", 1}, {"changed", 1}, {"unchanged", 1}, {"byTime", 0},
                                    {"onlyAtDestination", 1}, {"filteredOut", 1}, {"unusable", 0}}));
  EXPECT_EQ(answer->at("transfers"), 2);
  EXPECT_EQ(answer->at("transferBytes"), 9);
  EXPECT_EQ(answer->at("removals"), 1);
  EXPECT_EQ(answer->at("folderMarkers"), 1);
  EXPECT_EQ(answer->at("entriesLeftOut"), 0);
  std::map<std::string, nlohmann::json> byPath;
  for (const auto& e : answer->at("entries")) byPath[e.at("path")] = e;
  EXPECT_EQ(byPath["sub/changed.txt"].at("group"), "changed");
  EXPECT_EQ(byPath["sub/changed.txt"].at("reason"), "content differs");
  EXPECT_EQ(byPath["extra.txt"].at("remove"), true);
  EXPECT_EQ(byPath["scratch.tmp"].at("group"), "filteredOut");

  int lists = 0;
  for (const auto& r : emu.log()) {
    EXPECT_NE(r.path.substr(0, 6), "/stat/") << "no request per file";
    lists += r.path == "/list";
  }
  EXPECT_EQ(lists, 1);
  EXPECT_TRUE(fs::exists(dir_ / "state" / "tarnwick" / "sync_hashes.sqlite3"));
}

TEST_F(SyncPlanOp, DownloadPlanIntoAnEmptyFolder) {
  emu.putObject("priv", "photos/a.jpg", "a");
  emu.putObject("priv", "photos/2024/b.jpg", "bb");
  auto answer = app.SyncPlan(folder(), "priv", "photos/", "download", nullptr);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->at("counts").at("new"), 2);
  EXPECT_EQ(answer->at("transferBytes"), 3);
}

TEST_F(SyncPlanOp, RefusalsSayWhy) {
  struct Case {
    std::string folder, bucket, direction;
    nlohmann::json filters;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{
           {"relative/folder", "pub", "upload", nullptr, "absolute"},
           {folder(), "pub", "sideways", nullptr, "direction"},
           {folder(), "pub", "upload", {{"exclude", "*.tmp"}}, "list of patterns"},
           {folder(), "pub", "upload", {{"exclude", {"a//b"}}}, "pattern"},
           {folder(), "pub", "upload", {{"removeExtraneous", "yes"}}, "removeExtraneous"},
           {(dir_ / "missing").string(), "pub", "upload", nullptr, "missing"},
           {folder(), "", "upload", nullptr, "bucket"},
           {folder(), "no-such-bucket", "upload", nullptr, "no such"},
       }) {
    auto answer = app.SyncPlan(c.folder, c.bucket, "x", c.direction, c.filters);
    ASSERT_FALSE(answer) << c.text;
    EXPECT_NE(answer.error().find(c.text), std::string::npos) << answer.error();
  }
  App signedOut;
  auto answer = signedOut.SyncPlan(folder(), "pub", "", "upload", nullptr);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kNoAccount);
}

}  // namespace
}  // namespace tarnwick::test
