// The bandwidth limits as the page sets them: checked, in effect at once for the process's
// buckets, kept beside the other transfer choices and back after a restart.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/app.hpp"
#include "kodo/bandwidth.hpp"
#include "transfer/transfer_manager.hpp"
#include "transfer/transfer_prefs.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// A state folder private to this process, since its path holds the process id. The destructor also
// zeroes both buckets, which belong to the process and would otherwise carry a test's limit into
// the next one.
struct StateFolder {
  fs::path folder = fs::temp_directory_path() / ("tarnwick_limits_" + std::to_string(::getpid())) / "state";
  StateFolder() {
    fs::remove_all(folder.parent_path());
    fs::create_directories(folder);
    // The mode is replaced, not added to, so both levels end as 0700 whatever the umask was.
    fs::permissions(folder.parent_path(), fs::perms::owner_all);
    fs::permissions(folder, fs::perms::owner_all);
  }
  ~StateFolder() {
    kodo::uploadBandwidth().setRate(0);
    kodo::downloadBandwidth().setRate(0);
    fs::remove_all(folder.parent_path());
  }
};

TEST(BandwidthSettings, LimitsOutOfRangeAreRefusedWithTheirReason) {
  const std::string range = "应在 0 到 1048576 KiB/s 之间（0 为不限）";
  struct Case {
    int64_t up, down;
    std::string error;
  };
  // Both ends of the range are allowed. The last row is 2^40, whose low 32 bits are all zero:
  // narrowed to 32 bits before the check it would pass as 0, no limit.
  const std::vector<Case> cases = {
      {0, 0, ""},
      {1, 1048576, ""},
      {-1, 0, "上传限速" + range},
      {1048577, 0, "上传限速" + range},
      {0, -5, "下载限速" + range},
      {0, int64_t{1} << 40, "下载限速" + range},
  };
  for (auto& c : cases) {
    auto checked = checkedLimits(c.up, c.down);
    EXPECT_EQ(checked ? "" : checked.error(), c.error) << c.up << " " << c.down;
  }
  // read back leniently, like the other members
  auto read = prefsFromJson(nlohmann::json::parse(R"({"uploadLimitKiB":-3,"downloadLimitKiB":"9"})"));
  EXPECT_EQ(read.uploadLimitKiB, 0);
  EXPECT_EQ(read.downloadLimitKiB, 0);
}

TEST(BandwidthSettings, LimitsApplyAtOnceStayBesideTheOtherChoicesAndComeBack) {
  // Declared before either App, so the folder is removed only after both are gone.
  StateFolder state;
  {
    App app;
    app.transfers().attachStateFolder(state.folder.string());
    auto answer = app.SetBandwidthLimits(512, 2048);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["uploadLimitKiB"], 512);
    EXPECT_EQ((*answer)["downloadLimitKiB"], 2048);
    // Settings are in KiB/s and the buckets in bytes per second: 512 becomes 524288.
    EXPECT_EQ(kodo::uploadBandwidth().rate(), 512 * 1024);
    EXPECT_EQ(kodo::downloadBandwidth().rate(), 2048 * 1024);

    // the other choices keep the limits, and the limits keep the other choices
    ASSERT_TRUE(app.SetTransferSettings(5, "", true));
    EXPECT_EQ(app.GetTransferSettings()["uploadLimitKiB"], 512);
    auto refused = app.SetBandwidthLimits(-1, 0);
    ASSERT_FALSE(refused);
    EXPECT_EQ(kodo::uploadBandwidth().rate(), 512 * 1024) << "a refused limit changes nothing";
    ASSERT_TRUE(app.SetBandwidthLimits(0, 100));
    EXPECT_EQ(app.GetTransferSettings()["concurrency"], 5);
    EXPECT_EQ(kodo::uploadBandwidth().rate(), 0) << "0 lifts the limit";
    // The choices must be on disk before this App goes, as the second one knows only the folder.
    ASSERT_TRUE(app.transfers().flushQueue(std::chrono::seconds(5)));
  }
  // The bucket outlives the first App. Left at 102400 it would satisfy the last check even if
  // nothing had been read back.
  kodo::downloadBandwidth().setRate(0);
  App app;
  app.transfers().attachStateFolder(state.folder.string());
  auto settings = app.GetTransferSettings();
  EXPECT_EQ(settings["uploadLimitKiB"], 0);
  EXPECT_EQ(settings["downloadLimitKiB"], 100);
  EXPECT_EQ(settings["concurrency"], 5);
  EXPECT_EQ(kodo::downloadBandwidth().rate(), 100 * 1024) << "a kept limit is in effect from the start";
}

}  // namespace
}  // namespace tarnwick
