/*
 * Asks for share links with extreme lifetimes and checks that the deadline in each lies over a
 * century ahead and that the link still opens.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

#include "integration/account_fixture.hpp"

namespace tarnwick::test {
namespace {

using ShareLifetimeTest = SignedInTest;

TEST_F(ShareLifetimeTest, HugeLifetimeGivesALinkThatLastsInsteadOfOverflowing) {
  emu.putObject("priv", "r/s.txt", "secret");
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  // Adding the current time overflows the first two values. The third survives that sum but would
  // overflow if scaled to nanoseconds.
  for (int64_t seconds : {std::numeric_limits<int64_t>::max(),
                          std::numeric_limits<int64_t>::max() - 10, int64_t(1) << 62}) {
    auto link = app.SourceShare("priv", "r/s.txt", seconds);
    auto at = link.find("?e=");
    ASSERT_NE(at, std::string::npos) << link;
    auto deadline = std::stoll(link.substr(at + 3));
    EXPECT_GT(deadline, now + 100LL * 365 * 24 * 3600) << link;
    EXPECT_EQ(app.GetFileContentStatus(link)["status"], 200) << link;
  }
}

}  // namespace
}  // namespace tarnwick::test
