/*
 * Checks the key arithmetic behind prefix walks and then the walks themselves: paging, batching,
 * overlap of source and destination, and what is reported when a call breaks or a source is
 * missing. The walks run on a FakeStore whose counters (lists, batchSizes, removes, statted) show
 * which requests were sent, so a test can tell a right result from one reached with needless or
 * repeated calls. A path ending in a slash is walked as a folder, and other paths stand for one
 * exact key. As fill adds a marker, 2499 objects make a folder of 2500 keys.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "objects/prefix_walk.hpp"
#include "unit/fake_object_store.hpp"

namespace tarnwick::objects {
namespace {

TEST(ObjectsPrefixWalkHelpers, DestinationKeySameObjectAndOverlap) {
  struct Case {
    std::string key, src, dst, want;
  };
  // The source prefix is cut off and the rest is put behind the destination: a/b/c.txt loses a/b/,
  // and c.txt becomes x/b/c.txt. When key and source are equal the rest is empty, so the
  // destination itself is the result.
  for (const auto& c : std::vector<Case>{
           {"a/b/c.txt", "a/b/", "x/b/", "x/b/c.txt"},
           {"a/b/", "a/b/", "x/b/", "x/b/"},  // the folder's own marker object
           {"a/f.txt", "a/f.txt", "x/f.txt", "x/f.txt"},
           {"a/b/c", "a/b/", "", "c"},
           {"p/q", "", "z/", "z/p/q"},
       })
    EXPECT_EQ(destinationKey(c.key, c.src, c.dst), c.want) << c.key << " " << c.src;

  EXPECT_TRUE(sameObject("b", "k", "b", "k"));
  EXPECT_FALSE(sameObject("b", "k", "c", "k"));
  EXPECT_FALSE(sameObject("b", "k", "b", "k2"));

  struct Overlap {
    Transfer t;
    bool want;
  };
  // Overlap needs the same bucket and one prefix inside the other, in either direction. Moving
  // a/b/ into a/ turns a/b/b/x into a/b/x, which is under the source again. The closing slash
  // keeps ab/ from counting as part of a/.
  for (const auto& c : std::vector<Overlap>{
           {{OpKind::Move, "b", "a/", "b", "a/sub/"}, true},
           {{OpKind::Copy, "b", "a/", "b", "a/"}, true},
           {{OpKind::Move, "b", "a/b/", "b", "a/"}, true},  // a/b/a/b/x lands under a/b/
           {{OpKind::Move, "b", "a/", "c", "a/sub/"}, false},
           {{OpKind::Move, "b", "a/", "b", "ab/"}, false},
           {{OpKind::Copy, "b", "a/", "b", "x/a/"}, false},
       })
    EXPECT_EQ(writesIntoSource(c.t), c.want) << c.t.srcPrefix << " -> " << c.t.dstPrefix;
  // a folder into itself or below is refused before any walk
  EXPECT_EQ(transferPath(*std::make_unique<FakeStore>(), {OpKind::Move, "b", "a/", "b", "a/sub/"})
                .firstFailure,
            "不能移动到自身或其子文件夹");
}

TEST(ObjectsPrefixWalk, FolderOf2500KeysMovesInThreePagesWithItsMarker) {
  for (auto kind : {OpKind::Move, OpKind::Copy}) {
    FakeStore store;
    store.fill("b", "a/b/", 2499);  // 2499 objects + the marker a/b/
    auto r = transferPath(store, {kind, "b", "a/b/", "b", "x/b/"});
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.count, 2500);
    EXPECT_EQ(store.lists, 3);
    // One batch is sent for each listed page, so the 2500 keys split as 1000, 1000 and 500.
    EXPECT_EQ(store.batchSizes, (std::vector<size_t>{1000, 1000, 500}));
    EXPECT_TRUE(store.buckets["b"].contains("x/b/"));
    EXPECT_TRUE(store.buckets["b"].contains("x/b/02498"));
    EXPECT_EQ(store.buckets["b"].contains("a/b/00007"), kind == OpKind::Copy);
  }
}

// Without listing first, a later page would list keys that an earlier batch wrote under
// the source (here: the parent folder) and move or copy them once more.
TEST(ObjectsPrefixWalk, FolderIntoItsParentHandlesEachKeyOnce) {
  for (auto kind : {OpKind::Move, OpKind::Copy}) {
    FakeStore store;
    store.fill("b", "a/b/", 1800);
    auto before = store.keys("b");
    auto r = transferPath(store, {kind, "b", "a/b/", "b", "a/"});
    EXPECT_FALSE(r.error);
    // The count is checked beside the key set because a key handled twice could still leave the
    // right keys behind.
    EXPECT_EQ(r.count, 1801);
    std::set<std::string> want;
    for (const auto& k : before) {
      want.insert(destinationKey(k, "a/b/", "a/"));
      if (kind == OpKind::Copy) want.insert(k);
    }
    EXPECT_EQ(store.keys("b"), want);
  }
}

TEST(ObjectsPrefixWalk, SelfTransferSendsNothingAndCountsZero) {
  FakeStore store;
  store.fill("b", "a/", 3);
  store.buckets["b"]["f.txt"] = "body";

  auto folder = transferPath(store, {OpKind::Move, "b", "a/", "b", "a/"});
  EXPECT_EQ(folder.count, 0);
  EXPECT_FALSE(folder.error);
  EXPECT_TRUE(store.batchSizes.empty());

  // The folder case above may have listed, so the file case is judged by the difference: moving a
  // file onto itself must not list at all.
  int listsBefore = store.lists;
  auto file = transferPath(store, {OpKind::Move, "b", "f.txt", "b", "f.txt"});
  EXPECT_EQ(file.count, 0);
  EXPECT_FALSE(file.error);
  EXPECT_EQ(store.lists, listsBefore);
  EXPECT_EQ(store.buckets["b"]["f.txt"], "body");
  EXPECT_EQ(store.keys("b").size(), 5u);
}

TEST(ObjectsPrefixWalk, FileMoveTouchesOnlyThatKey) {
  FakeStore store;
  // As a plain prefix a/f.txt also matches a/f.txt.bak, so the walk has to compare the whole key
  // before it moves anything.
  store.buckets["b"] = {{"a/f.txt", "1"}, {"a/f.txt.bak", "2"}};
  auto r = transferPath(store, {OpKind::Move, "b", "a/f.txt", "c", "x/f.txt"});
  EXPECT_EQ(r.count, 1);
  EXPECT_EQ(store.keys("b"), (std::set<std::string>{"a/f.txt.bak"}));
  EXPECT_EQ(store.keys("c"), (std::set<std::string>{"x/f.txt"}));

  // only a longer key exists: nothing is moved, and the stat's answer says why
  store.batchSizes.clear();
  auto missing = transferPath(store, {OpKind::Move, "b", "a/f.txt", "b", "a/g.txt"});
  EXPECT_EQ(missing.count, 0);
  EXPECT_FALSE(missing.error);
  EXPECT_EQ(missing.failed, 1);
  EXPECT_EQ(missing.firstFailure, "no such file or directory");
  EXPECT_TRUE(store.batchSizes.empty());
  // statted was not cleared after the first move, so this single entry also shows that moving an
  // existing file needs no stat.
  EXPECT_EQ(store.statted, std::vector<std::string>{"a/f.txt"});
}

TEST(ObjectsPrefixWalk, FailuresKeepTheCountSoFar) {
  struct Case {
    std::string name;
    int failList, failBatch;
    int64_t count;
    std::string error;
  };
  // The 2500 keys take three pages, and each page is moved before the next is listed. A third
  // listing that breaks therefore leaves 2000 moved, and a second batch that breaks leaves 1000.
  // The value -1 leaves that failure switched off.
  for (const auto& c : std::vector<Case>{
           {"first list", 1, -1, 0, "list broke"},
           {"third list", 3, -1, 2000, "list broke"},
           {"second batch", -1, 2, 1000, "batch broke"},
       }) {
    FakeStore store;
    store.fill("b", "a/", 2499);
    store.failListAt = c.failList;
    store.failBatchAt = c.failBatch;
    auto r = transferPath(store, {OpKind::Move, "b", "a/", "b", "x/"});
    EXPECT_EQ(r.count, c.count) << c.name;
    ASSERT_TRUE(r.error) << c.name;
    EXPECT_EQ(r.error->text, c.error) << c.name;
  }
}

TEST(ObjectsPrefixWalk, DeleteSumsFoldersAndFilesSkippingEmptyKeys) {
  FakeStore store;
  store.fill("b", "a/", 1200);
  store.buckets["b"]["b.txt"] = "x";
  store.buckets["b"]["keep"] = "x";
  // The folder gives 1201 and b.txt gives 1. An empty key taken as a prefix would match the whole
  // bucket, so it must be skipped, and the surviving key keep proves that it was.
  EXPECT_EQ(deleteKeys(store, "b", {"a/", "", "b.txt", "missing.txt"}).count, 1202);
  EXPECT_EQ(store.keys("b"), (std::set<std::string>{"keep"}));
  EXPECT_EQ(store.removes, 1);  // the empty key sent nothing, the missing one only its stat
  EXPECT_EQ(store.statted, (std::vector<std::string>{"b.txt", "missing.txt"}));

  auto missing = deletePath(store, "b", "missing.txt");
  EXPECT_EQ(missing.count, 0);
  EXPECT_FALSE(missing.error);
  EXPECT_EQ(missing.firstFailure, "no such file or directory");
}

TEST(ObjectsPrefixWalk, PairsAddFolderSlashAndSumAcrossRefusals) {
  FakeStore store;
  store.fill("b", "a/d/", 2);
  store.buckets["b"]["a/f.txt"] = "f";
  // The destination x/d gets a slash because its source is a folder; without it a/d/00000 would
  // become x/d00000. The folder adds 3 with its marker and the file adds 1.
  auto total = transferPairs(store, OpKind::Copy, "b", "c",
                             std::map<std::string, std::string>{
                                 {"a/d/", "x/d"}, {"a/f.txt", "x/f.txt"}, {"a/none", "x/none"}});
  EXPECT_EQ(total.count, 4);
  EXPECT_EQ(total.failed, 1) << "a missing source is a failure";
  ASSERT_EQ(total.failures.size(), 1u);
  EXPECT_EQ(total.failures[0].key, "a/none");
  EXPECT_EQ(total.failures[0].error, "no such file or directory");
  EXPECT_EQ(store.keys("c"), (std::set<std::string>{"x/d/", "x/d/00000", "x/d/00001", "x/f.txt"}));
}

TEST(ObjectsClearNull, DropsEmptyEntriesKeepingOrder) {
  EXPECT_EQ(clearNull({"", "a", "", "b"}), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(clearNull({"", ""}), (std::vector<std::string>{}));
  EXPECT_EQ(clearNull({}), (std::vector<std::string>{}));
}

}  // namespace
}  // namespace tarnwick::objects
