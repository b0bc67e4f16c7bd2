/*
 * Runs folder and key moves, copies, renames and deletes through the app against an emulated
 * storage service. Each test seeds objects, makes a call and checks its answer, and most then
 * compare the keys left in the buckets. Where the number or order of requests matters, the test
 * also reads the emulator's log, clearing it after seeding so that only the call under test is
 * counted.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "integration/account_fixture.hpp"
#include "kodo/encoding.hpp"

namespace tarnwick::test {
namespace {

using PrefixOpsTest = SignedInTest;

// The folder marker "a/b/" plus 2499 keys makes 2500 operations, which pages of 1000 split into
// 1000, 1000 and 500.
TEST_F(PrefixOpsTest, FolderOf2500KeysMovesWithThreeListsAndThreeBatches) {
  emu.putObject("pub", "a/b/", "");
  putMany("pub", "a/b/", 2499);
  // Begins with "a/b" but not with "a/b/", so it would be swept along if the trailing slash were
  // dropped from the prefix.
  emu.putObject("pub", "a/bc", "not in the folder");
  emu.clearLog();

  // The target has no trailing slash, yet the keys must land under "x/b/": the folder form of the
  // source decides.
  EXPECT_EQ(app.BatchMove("pub", "pub", {{"a/b/", "x/b"}}), "成功移动数量:2500");

  auto lists = requestsWithPath("/list");
  auto batches = requestsWithPath("/batch");
  ASSERT_EQ(lists.size(), 3u);
  ASSERT_EQ(batches.size(), 3u);
  for (auto& l : lists) {
    EXPECT_TRUE(queryHas(l.query, "prefix=a%2Fb%2F")) << l.query;
    EXPECT_TRUE(queryHas(l.query, "limit=1000")) << l.query;
    // A delimiter would make the service fold deeper keys into common prefixes, and the move would
    // miss them.
    EXPECT_EQ(l.query.find("delimiter"), std::string::npos) << l.query;
  }
  // every move operation of this folder has the same length, so body sizes show 1000/1000/500
  double full = static_cast<double>(batches[1].bodyLength);
  // The 1% margin leaves room for the marker's own operation, whose keys are shorter than the
  // numbered ones.
  EXPECT_NEAR(batches[0].bodyLength / full, 1.0, 0.01);
  EXPECT_NEAR(batches[2].bodyLength / full, 0.5, 0.01);

  auto keys = keysOf("pub");
  // 2500 moved keys plus the untouched "a/bc".
  EXPECT_EQ(keys.size(), 2501u);
  EXPECT_TRUE(std::ranges::count(keys, "x/b/"));
  EXPECT_TRUE(std::ranges::count(keys, "x/b/02498"));
  EXPECT_TRUE(std::ranges::count(keys, "a/bc"));
  EXPECT_FALSE(std::ranges::count(keys, "a/b/"));
}

TEST_F(PrefixOpsTest, FileMoveTouchesOnlyThatKey) {
  emu.putObject("pub", "a/f.txt", "f");
  // A listing by the prefix "a/f.txt" also matches this key, so the move has to compare whole
  // names.
  emu.putObject("pub", "a/f.txt.bak", "bak");
  EXPECT_EQ(app.BatchMove("pub", "priv", {{"a/f.txt", "x/f.txt"}}), "成功移动数量:1");
  EXPECT_EQ(keysOf("pub"), std::vector<std::string>{"a/f.txt.bak"});
  EXPECT_EQ(emu.getObject("priv", "x/f.txt"), "f");
}

TEST_F(PrefixOpsTest, RenameAnswers) {
  emu.putObject("pub", "a/f.txt", "f");
  struct Case {
    std::string srcKey, dstKey, want;
  };
  for (const auto& c : std::vector<Case>{
           // not listed: a stat (one batch) gives the service's own text
           {"a/missing.txt", "a/g.txt", "no such file or directory"},
           {"a/f.txt", "a/f.txt", "重命名成功"},  // same name: nothing is sent
       }) {
    // Clearing in each round lets the check after the loop see the self-rename alone, which
    // therefore has to stay the last case.
    emu.clearLog();
    EXPECT_EQ(app.Rename("pub", c.srcKey, "pub", c.dstKey), c.want) << c.srcKey;
    EXPECT_EQ(requestsWithPath("/batch").size(), c.srcKey == "a/missing.txt" ? 1u : 0u) << c.srcKey;
  }
  EXPECT_TRUE(emu.log().empty()) << "a self-rename sends no request at all";
  EXPECT_EQ(keysOf("pub"), std::vector<std::string>{"a/f.txt"});

  EXPECT_EQ(app.Rename("pub", "a/f.txt", "pub", "a/g.txt"), "重命名成功");
  EXPECT_EQ(keysOf("pub"), std::vector<std::string>{"a/g.txt"});

  emu.addFault({{"host", "*"}, {"path", "/list"}, {"kind", "status"}, {"status", 631},
                {"body", R"({"error":"no such bucket"})"}});
  // Rename lists before it sends a batch, so the text of a failed listing becomes its answer.
  EXPECT_EQ(app.Rename("pub", "a/g.txt", "pub", "a/h.txt"), "no such bucket");
}

TEST_F(PrefixOpsTest, DeleteSumsFolderAndFileSkippingEmptyKeys) {
  emu.putObject("pub", "a/", "");
  putMany("pub", "a/", 3);
  emu.putObject("pub", "b.txt", "b");
  emu.putObject("pub", "keep.txt", "k");
  emu.clearLog();
  // Marker, three folder keys and "b.txt" make 5. The empty and the missing key add nothing and do
  // not stop the rest.
  EXPECT_EQ(app.Delete("pub", {"a/", "", "b.txt", "missing.txt"}), "5");
  EXPECT_EQ(keysOf("pub"), std::vector<std::string>{"keep.txt"});
  // the folder's page: move, stat, expiry; the files: a stat of what is there, then the same
  EXPECT_EQ(requestsWithPath("/batch").size(), 7u);
  auto log = emu.log();
  EXPECT_EQ(std::ranges::count_if(log, [](auto& r) { return r.path.starts_with("/delete/"); }), 0)
      << "removals go into the trash; nothing for the empty key";

  // Asked for by itself, a missing key is an error, while the summing Delete above passes over it.
  auto missing = app.DeletePath("pub", "missing.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no such file or directory");
}

TEST_F(PrefixOpsTest, CopyOverwritesExistingKeys) {
  emu.putObject("pub", "src/a.txt", "new a");
  emu.putObject("pub", "src/b.txt", "new b");
  emu.putObject("pub", "dst/a.txt", "old a");
  EXPECT_EQ(app.BatchCopy("pub", "pub", {{"src/", "dst"}}), "成功复制数量:2");
  EXPECT_EQ(emu.getObject("pub", "dst/a.txt"), "new a");
  EXPECT_EQ(emu.getObject("pub", "dst/b.txt"), "new b");
  EXPECT_EQ(emu.getObject("pub", "src/a.txt"), "new a");
}

TEST_F(PrefixOpsTest, FolderIntoItsParentMovesEachKeyOnce) {
  // 1200 keys need two list pages, 1000 and 200, so a move that started after the first page would
  // show up below.
  putMany("pub", "d/sub/", 1200);
  emu.clearLog();
  auto moved = app.AdvMove("pub", "d/sub/", "pub", "d/");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(*moved, 1200);
  auto keys = keysOf("pub");
  ASSERT_EQ(keys.size(), 1200u);
  for (auto& k : keys) EXPECT_TRUE(k.starts_with("d/") && !k.starts_with("d/sub/")) << k;
  // all pages listed before the first batch
  auto log = emu.log();
  // The log is held in a named variable because the iterator found here is used again in the
  // count.
  auto firstBatch = std::ranges::find_if(log, [](auto& r) { return r.path == "/batch"; });
  EXPECT_EQ(std::count_if(log.begin(), firstBatch, [](auto& r) { return r.path == "/list"; }), 2);

  // An empty target is the bucket's root: "d/" is cut from each key, and the 1200 copies stand
  // beside their sources.
  auto copied = app.AdvCopy("pub", "d/", "pub", "");
  ASSERT_TRUE(copied) << copied.error();
  EXPECT_EQ(*copied, 1200);
  EXPECT_EQ(keysOf("pub").size(), 2400u);
}

TEST_F(PrefixOpsTest, SelfMoveOfFolderSendsNoBatch) {
  putMany("pub", "d/", 3);
  emu.clearLog();
  auto moved = app.AdvMove("pub", "d/", "pub", "d/");
  ASSERT_TRUE(moved);
  EXPECT_EQ(*moved, 0);
  EXPECT_TRUE(requestsWithPath("/batch").empty());
  EXPECT_EQ(keysOf("pub").size(), 3u);
}

TEST_F(PrefixOpsTest, WalkFailuresRejectWithTheServiceText) {
  putMany("pub", "d/", 3);
  struct Case {
    std::string path, error;
  };
  for (const auto& c : std::vector<Case>{{"/list", "list broke"}, {"/batch", "batch broke"}}) {
    // Without this the "/list" fault of the first round would still fire in the second and hide
    // the batch failure.
    emu.clearFaults();
    emu.putObject("pub", "x.txt", "x");
    emu.addFault({{"host", "*"}, {"path", c.path}, {"kind", "status"}, {"status", 400}, {"count", 100},
                  {"body", "{\"error\":\"" + c.error + "\"}"}});
    auto moved = app.AdvMove("pub", "d/", "pub", "e/");
    ASSERT_FALSE(moved) << c.path;
    EXPECT_EQ(moved.error(), c.error);
    // the error that ends one walk ends the call: the file after it is not reached
    std::string stage = c.path == "/list" ? "列举" : "移动";
    EXPECT_EQ(app.BatchMove("pub", "pub", {{"d/", "e"}, {"x.txt", "y.txt"}}),
              "成功移动数量:0，未完成：" + stage + "失败（" + c.error + "），其余未处理");
    // Delete's first failing batch is the move into the trash, so its stage is named differently
    // from that of a move.
    stage = c.path == "/list" ? "列举" : "移入回收站";
    EXPECT_EQ(app.Delete("pub", {"d/", "x.txt"}), "0，未完成：" + stage + "失败（" + c.error + "），其余未处理");
  }
  // Three folder keys and "x.txt": no failed round moved or removed anything.
  EXPECT_EQ(keysOf("pub").size(), 4u);
}

}  // namespace
}  // namespace tarnwick::test
