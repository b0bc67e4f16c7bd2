// The storage class of new uploads: kept on each task across restarts (old rows read as
// standard), and chosen as a default beside the other transfer settings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/app.hpp"
#include "transfer/queue_file.hpp"
#include "transfer/transfer_manager.hpp"
#include "transfer/transfer_prefs.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

TEST(UploadClassKept, TheTaskKeepsItsClassAndRowsWithoutOneAreStandard) {
  auto task = std::make_shared<Task>("t1", "upload", "bk", "/d/a.txt", "a.txt");
  task->FileType = 3;
  auto back = decodeQueue(encodeQueue({task}), false);
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ((*back)[0]->FileType, 3);
  EXPECT_EQ(toJson(*(*back)[0])["fileType"], 3) << "the row shows it";

  struct Case {
    std::string member;  // the row's fileType member as JSON text; empty: absent
    std::optional<int> want;  // none: the row is refused
  };
  const std::vector<Case> cases = {
      {"", 0}, {"0", 0}, {"1", 1}, {"5", 5}, {"6", std::nullopt}, {"-1", std::nullopt}, {"\"1\"", std::nullopt},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.member.empty() ? "absent" : c.member);
    // a row as a queue before classes wrote it
    auto row = nlohmann::json::parse(
        R"({"id":"t","type":"upload","status":"paused","progress":0,"localPath":"/a","remotePath":"a",)"
        R"("bucket":"b","size":1,"current":0,"errMsg":"","conflict":false,"overwrite":false})");
    if (!c.member.empty()) row["fileType"] = nlohmann::json::parse(c.member);
    auto decoded = decodeTask(row, false);
    ASSERT_EQ(decoded.has_value(), c.want.has_value());
    if (decoded) {
      EXPECT_EQ((*decoded)->FileType, *c.want);
    }
  }
}

TEST(UploadClassKept, TheDefaultIsCheckedKeptBesideTheOtherChoicesAndComesBack) {
  const fs::path folder = fs::temp_directory_path() / ("tarnwick_upload_class_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all);
  {
    App app;
    app.transfers().attachStateFolder(folder.string());
    EXPECT_EQ(app.GetTransferSettings()["uploadFileType"], 0) << "standard until chosen";
    for (int64_t wrong : {-1, 6}) {
      auto refused = app.SetUploadClass(wrong);
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error(), "存储类型应在 0 到 5 之间");
      auto asked = app.UploadAs("b", "", wrong);
      ASSERT_FALSE(asked) << "an upload with no such class is refused before anything is chosen";
    }
    auto answer = app.SetUploadClass(1);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["uploadFileType"], 1);
    // the other choices keep the class
    ASSERT_TRUE(app.SetTransferSettings(4, "", false));
    ASSERT_TRUE(app.SetBandwidthLimits(0, 0));
    EXPECT_EQ(app.GetTransferSettings()["uploadFileType"], 1);
    ASSERT_TRUE(app.transfers().flushQueue(std::chrono::seconds(5)));
  }
  App app;
  app.transfers().attachStateFolder(folder.string());
  EXPECT_EQ(app.GetTransferSettings()["uploadFileType"], 1);
  EXPECT_EQ(app.GetTransferSettings()["concurrency"], 4);
  // read back leniently, like the other members: out of range keeps the default
  EXPECT_EQ(prefsFromJson(nlohmann::json::parse(R"({"uploadFileType":9})")).uploadFileType, 0);
  EXPECT_EQ(prefsFromJson(nlohmann::json::parse(R"({"uploadFileType":"2"})")).uploadFileType, 0);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace tarnwick
