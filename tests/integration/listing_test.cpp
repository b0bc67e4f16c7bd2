#include <gtest/gtest.h>

#include "integration/account_fixture.hpp"

namespace tarnwick::test {
namespace {

using nlohmann::json;
using ListingTest = SignedInTest;

TEST_F(ListingTest, DirListShapes) {
  emu.putObject("pub", "a/", "");
  emu.putObject("pub", "a/x.txt", "x");
  emu.putObject("pub", "a/sub/y.txt", "y");
  emu.putObject("pub", "a/sub2/z.txt", "z");
  emu.putObject("pub", "only/f1", "1");
  emu.putObject("pub", "only/f2", "2");
  emu.putObject("pub", "dirs/d/q", "q");
  emu.addBucket(ak, "empty", false, "z0");

  struct Case {
    std::string bucket, prefix;
    json want;
  };
  for (const auto& c : std::vector<Case>{
           {"pub", "a/", {{"dirs", {"a/sub/", "a/sub2/"}}, {"files", {"a/", "a/x.txt"}}}},
           {"pub", "only/", {{"dirs", nullptr}, {"files", {"only/f1", "only/f2"}}}},
           {"pub", "dirs/", {{"dirs", {"dirs/d/"}}}},
           {"pub", "", {{"dirs", {"a/", "dirs/", "only/"}}}},
           {"empty", "", {{"dirs", nullptr}}},
           {"pub", "nothing/", {{"dirs", nullptr}}},
           {"no-such-bucket", "", json::object()},
       })
    EXPECT_EQ(app.Get_dirlist(c.bucket, c.prefix), c.want) << c.bucket << " " << c.prefix;

  auto lists = requestsWithPath("/list");
  ASSERT_FALSE(lists.empty());
  for (auto pair : {"bucket=pub", "delimiter=%2F", "limit=1000", "prefix=a%2F"})
    EXPECT_TRUE(queryHas(lists[0].query, pair)) << lists[0].query << " lacks " << pair;
}

TEST_F(ListingTest, DirListReadsOnlyTheFirstPageOf1000) {
  putMany("pub", "many/", 1500);
  emu.clearLog();
  auto listing = app.Get_dirlist("pub", "many/");
  ASSERT_TRUE(listing.contains("files"));
  EXPECT_EQ(listing["files"].size(), 1000u);
  EXPECT_EQ(listing["files"].back(), "many/00999");
  EXPECT_EQ(requestsWithPath("/list").size(), 1u);
}

TEST_F(ListingTest, BucketsWithPrivateFlagInfoFailureAsPublicListFailureAsShowAuth) {
  EXPECT_EQ(app.Get_bucket(), (json{{{"name", "pub"}, {"private", 0}}, {{"name", "priv"}, {"private", 1}}}));

  emu.addFault({{"host", "*"}, {"path", "/v2/bucketInfo"}, {"count", 100}, {"kind", "status"}, {"status", 612}});
  EXPECT_EQ(app.Get_bucket(), (json{{{"name", "pub"}, {"private", 0}}, {{"name", "priv"}, {"private", 0}}}));
  EXPECT_TRUE(host.pushed("showAuth").empty());
  emu.clearFaults();

  emu.addFault({{"host", "*"}, {"path", "/buckets"}, {"count", 100}, {"kind", "status"}, {"status", 401},
                {"body", R"({"error":"bad token"})"}});
  EXPECT_EQ(app.Get_bucket(), json::array());
  EXPECT_EQ(host.pushed("showAuth"), std::vector<json>{"bad token"});
}

}  // namespace
}  // namespace tarnwick::test
