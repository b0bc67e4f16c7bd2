// Restores asked from the file view, remembered for the estimate of their end.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "objects/restore_asks.hpp"

namespace tarnwick::objects {
namespace {

namespace fs = std::filesystem;

TEST(RestoreAsks, TheLastAskOfTheKeyWithinADay) {
  constexpr int64_t t0 = 1'000'000;
  auto asks = withRestoreAsks({}, "b", {"d/x", "lone"}, t0);
  asks = withRestoreAsks(std::move(asks), "b", {"d/x"}, t0 + 60);
  asks = withRestoreAsks(std::move(asks), "other", {"lone"}, t0 + 90);
  struct Case {
    const char* name;
    std::string bucket, key;
    int64_t now, want;
  };
  const std::vector<Case> cases = {
      {"a key asked", "b", "lone", t0 + 1, t0},
      {"asked again: the later ask", "b", "d/x", t0 + 61, t0 + 60},
      {"a key that only begins like one asked", "b", "lone2", t0 + 1, 0},
      {"the folder of a key asked", "b", "d/", t0 + 1, 0},
      {"the same key in another bucket", "other", "lone", t0 + 91, t0 + 90},
      {"nothing asked there", "c", "lone", t0 + 1, 0},
      {"a day later: still", "b", "lone", t0 + kRestoreAskKeptSeconds, t0},
      {"past a day: forgotten", "b", "lone", t0 + kRestoreAskKeptSeconds + 1, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(restoreAskedAt(asks, c.bucket, c.key, c.now), c.want) << c.name;

  // one entry per key; old asks go when others are noted; at most the latest `most`
  EXPECT_EQ(std::ranges::count_if(asks, [](auto& a) { return a.bucket == "b" && a.key == "d/x"; }), 1);
  asks = withRestoreAsks(std::move(asks), "b", {"late"}, t0 + 60 + kRestoreAskKeptSeconds + 1);
  EXPECT_EQ(asks.size(), 2u) << "lone of other and late kept";
  auto many = withRestoreAsks(withRestoreAsks({}, "b", {"1"}, t0), "b", {"2", "3"}, t0 + 1, 2);
  ASSERT_EQ(many.size(), 2u);
  EXPECT_EQ(restoreAskedAt(many, "b", "1", t0 + 1), 0);
}

TEST(RestoreAsks, KeptAcrossStoresAndADamagedRecordCountsAsNone) {
  const fs::path folder = fs::temp_directory_path() / ("restore-asks-" + std::to_string(::getpid()));
  fs::remove_all(folder);
  const int64_t now = restoreAskNow();
  ASSERT_TRUE(RestoreAskStore(folder.string()).note("b", {"d/x"}, now));
  ASSERT_TRUE(RestoreAskStore(folder.string()).note("b", {"k"}, now + 1));
  auto asks = RestoreAskStore(folder.string()).load();
  EXPECT_EQ(restoreAskedAt(asks, "b", "d/x", now), now);
  EXPECT_EQ(restoreAskedAt(asks, "b", "k", now + 1), now + 1);

  std::ofstream(folder / "restore_asks.json", std::ios::trunc) << "{\"asks\": [ broken";
  EXPECT_TRUE(RestoreAskStore(folder.string()).load().empty());
  ASSERT_TRUE(RestoreAskStore(folder.string()).note("b", {"k"}, now)) << "a damaged record is written anew";
  EXPECT_EQ(RestoreAskStore(folder.string()).load().size(), 1u);
  EXPECT_TRUE(RestoreAskStore("").load().empty());
  EXPECT_FALSE(RestoreAskStore("").note("b", {"k"}, now));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace tarnwick::objects
