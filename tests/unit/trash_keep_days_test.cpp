// 回收站保留天数: checked, kept beside the other transfer choices, and read back leniently.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/app.hpp"
#include "transfer/transfer_manager.hpp"
#include "transfer/transfer_prefs.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// Sets the number of days through App, lets that App go and reads the value back through a second
// one attached to the same folder. Loading is also checked directly with odd values, which fall
// back to 30 where the setter would refuse.
TEST(TrashKeepDays, CheckedKeptBesideTheOtherChoicesAndComesBack) {
  const fs::path folder = fs::temp_directory_path() / ("tarnwick_trash_days_" + std::to_string(::getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all);
  {
    App app;
    app.transfers().attachStateFolder(folder.string());
    EXPECT_EQ(app.GetTransferSettings()["trashKeepDays"], 30) << "30 days until chosen";
    // The values just outside 0 to 3650, so both bounds are included in the range.
    for (int64_t wrong : {-1, 3651}) {
      auto refused = app.SetTrashKeepDays(wrong);
      ASSERT_FALSE(refused) << wrong;
      EXPECT_EQ(refused.error(), "回收站保留天数应在 0 到 3650 之间（0 为立即删除）");
    }
    auto answer = app.SetTrashKeepDays(0);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["trashKeepDays"], 0);
    EXPECT_TRUE(answer->contains("concurrency")) << "the whole settings object";
    // the other choices keep it
    ASSERT_TRUE(app.SetTransferSettings(4, "", false));
    // Each of these setters saves settings of its own and must carry the 0 along instead of
    // putting 30 back.
    ASSERT_TRUE(app.SetBandwidthLimits(0, 0));
    ASSERT_TRUE(app.SetUploadClass(1));
    EXPECT_EQ(app.GetTransferSettings()["trashKeepDays"], 0);
    ASSERT_TRUE(app.transfers().flushQueue(std::chrono::seconds(5)));
  }
  App app;
  app.transfers().attachStateFolder(folder.string());
  EXPECT_EQ(app.GetTransferSettings()["trashKeepDays"], 0);
  // Below range, wrong type, above range and absent all give the default.
  for (const char* odd : {R"({"trashKeepDays":-3})", R"({"trashKeepDays":"7"})", R"({"trashKeepDays":99999})", "{}"})
    EXPECT_EQ(prefsFromJson(nlohmann::json::parse(odd)).trashKeepDays, 30) << odd;
  fs::remove_all(folder);
}

}  // namespace
}  // namespace tarnwick
