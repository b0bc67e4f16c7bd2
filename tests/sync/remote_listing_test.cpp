// The bucket side of a plan, against the emulator.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "integration/emulator_fixture.hpp"
#include "kodo/bucket_client.hpp"
#include "kodo/etag.hpp"
#include "sync/remote_listing.hpp"

namespace tarnwick::sync {
namespace {

using test::Emulator;

// Lists bucket folders through BucketClient against the emulator, checking both the entries
// returned and the requests that fetched them. SetUp stores seven keys, four of them under
// "pair/"; each test then calls listBucketFolder and reads its result, and the paging test reads
// the emulator's log too.
class RemoteListing : public ::testing::Test {
 protected:
  void SetUp() override {
    emu.addAccount("ak-sync", "sk-sync");
    emu.addBucket("ak-sync", "docs", false, "z0");
    for (const char* key : {"pair/a.txt", "pair/sub/b.txt", "pair/sub/", "pair/sub/deep/c.txt", "pair.txt",
                            "pairs/x.txt", "other/d.txt"})
      emu.putObject("docs", key, key);
    emu.setPageSize(2);  // the folder spans several pages
    emu.clearLog();
  }
  Emulator& emu = Emulator::fresh();
  // Members are built before SetUp runs, so the client exists before its account does; its keys
  // must match those given to addAccount.
  kodo::BucketClient client{kodo::Credentials{"ak-sync", "sk-sync"}};
};

TEST_F(RemoteListing, TheWholeTreeUnderTheFolderInPagesWithoutADelimiter) {
  size_t lastSeen = 0;
  auto listed = listBucketFolder(client, "docs", folderPrefix("/pair"), {}, [&](size_t n) { lastSeen = n; });
  ASSERT_TRUE(listed) << listed.error().text;
  std::map<std::string, RemoteEntry> byPath;
  for (auto& e : *listed) byPath[e.path] = e;
  // "pair.txt" and "pairs/x.txt" share the letters but not the folder
  ASSERT_EQ(byPath.size(), 4u);
  EXPECT_EQ(byPath.count("sub/"), 1u) << "a folder marker comes through for the plan to leave out";
  // Each object's content is its own key, and "pair/sub/deep/c.txt" is 19 bytes long.
  EXPECT_EQ(byPath["sub/deep/c.txt"].size, 19);
  EXPECT_EQ(byPath["sub/deep/c.txt"].hash, kodo::etagOf("pair/sub/deep/c.txt"));
  EXPECT_GT(byPath["a.txt"].putTime, 0);
  // The callback's count runs across pages: it ends at 4, not at the 2 entries of the last page.
  EXPECT_EQ(lastSeen, 4u);

  auto log = emu.log();
  ASSERT_EQ(log.size(), 2u + 1u) << "two pages of two, and the region query before them";
  // Starts at 1 because entry 0 is the region query.
  for (size_t i = 1; i < log.size(); ++i) {
    EXPECT_EQ(log[i].path, "/list");
    EXPECT_EQ(log[i].query.find("delimiter=%2F"), std::string::npos) << log[i].query;
    EXPECT_NE(log[i].query.find("prefix=pair%2F"), std::string::npos) << log[i].query;
  }

  auto whole = listBucketFolder(client, "docs", folderPrefix(""));
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->size(), 7u);
}

TEST_F(RemoteListing, AFailedPageIsAnErrorNeverAShorterFolder) {
  emu.addFault({{"path", "/list"}, {"after", 1}, {"count", 20}, {"kind", "status"}, {"status", 400},
                {"body", R"({"error":"bad things"})"}});
  auto listed = listBucketFolder(client, "docs", folderPrefix("pair"));
  // A shortened list would look like a folder with fewer objects, so the whole call has to fail.
  ASSERT_FALSE(listed);
  EXPECT_NE(listed.error().text.find("bad things"), std::string::npos) << listed.error().text;
}

}  // namespace
}  // namespace tarnwick::sync
