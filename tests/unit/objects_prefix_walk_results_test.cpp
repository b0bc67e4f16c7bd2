/*
 * Runs folder and single-object moves, copies and deletes against a FakeStore and checks the
 * WalkResult that comes back: what was counted, what was refused and why, what waits for a restore
 * and what conflicts. The tests fill a store, set up a condition such as archived keys, odd page
 * sizes or a second region, call the walk, and compare the result, often together with the keys
 * left in the buckets. Expected counts include the folder's marker, because fill writes one key
 * more than the number asked for. Each case builds its own store, so counters such as fetches and
 * removes start afresh.
 */
#include <gtest/gtest.h>

#include "objects/prefix_walk.hpp"
#include "unit/fake_object_store.hpp"

namespace tarnwick::objects {
namespace {

TEST(ObjectsWalkResults, RefusedOperationsAreReportedNotCounted) {
  struct Case {
    OpKind kind;
    int64_t count, failed;
    std::string firstFailure;
  };
  for (const auto& c : std::vector<Case>{
           {OpKind::Move, 3, 2, "archive unrestored"},
           {OpKind::Copy, 3, 2, "archive unrestored"},
           {OpKind::Delete, 5, 0, ""},  // archived objects may be deleted
       }) {
    FakeStore store;
    store.fill("b", "a/", 4);
    // Five keys match a/: the marker and 00000 to 00003. With two of them archived, a move or copy
    // counts 3 and refuses 2.
    store.archived = {"a/00001", "a/00003"};
    auto r = c.kind == OpKind::Delete ? deletePath(store, "b", "a/")
                                      : transferPath(store, {c.kind, "b", "a/", "b", "x/"});
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.count, c.count);
    EXPECT_EQ(r.failed, c.failed);
    EXPECT_EQ(r.firstFailure, c.firstFailure);
    if (c.kind == OpKind::Move) {
      // A refused move leaves its source in place, so both archived keys stay under a/ beside the
      // three keys that arrived under x/.
      EXPECT_EQ(store.keys("b"), (std::set<std::string>{"a/00001", "a/00003", "x/", "x/00000",
                                                        "x/00002"}));
    }
  }
}

// Every archived object a walk could not move is named, beyond the refusals kept with their
// texts, so that each can wait for its restore; other refusals are not among them.
TEST(ObjectsWalkResults, EveryUnrestoredObjectIsNamedBeyondTheKeptRefusals) {
  for (const char* dst : {"b", "c", "far"}) {
    SCOPED_TRACE(dst);
    FakeStore store;
    store.regions["far"] = "z1";
    store.fill("b", "a/", 300);
    std::set<std::string> archived;
    // Index 0 of the sorted keys is the marker a/, so i + 1 picks a/00000, a/00002 and so on up to
    // a/00298: 150 archived objects.
    for (int i = 0; i < 300; i += 2) archived.insert(*std::next(store.keys("b").begin(), i + 1));
    store.archived = archived;
    auto r = transferPath(store, {OpKind::Copy, "b", "a/", dst, "x/"});
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.failed, 150);
    // The kept refusals stop at kMaxFailures while failed goes on counting, so a caller must take
    // the keys to restore from unrestored.
    EXPECT_EQ(r.failures.size(), kMaxFailures);
    EXPECT_EQ(std::set<std::string>(r.unrestored.begin(), r.unrestored.end()), archived);
    EXPECT_EQ(r.unrestored.size(), archived.size()) << "each named once";
  }
  WalkResult other;
  other.refused("k", "file exists");
  EXPECT_TRUE(other.unrestored.empty());
}

TEST(ObjectsWalkResults, DeleteOfKeysAlreadyGoneIsNeitherCountedNorRefused) {
  FakeStore store;
  store.fill("b", "a/", 2);
  store.buckets["b"]["f"] = "f";
  // The folder gives 3 and f gives 1. The missing key changes neither number, whereas deletePath
  // on a missing path reports a firstFailure.
  auto r = deleteKeys(store, "b", {"a/", "f", "gone"});
  EXPECT_EQ(r.count, 4);
  EXPECT_EQ(r.failed, 0);
}

// The service may answer short or empty pages while more follow; only the marker ends a walk.
TEST(ObjectsWalkResults, WalksGoOnOverShortAndEmptyPagesUntilTheMarkerEnds) {
  struct Case {
    std::string name;
    Transfer t;
  };
  for (const auto& c : std::vector<Case>{
           {"move page by page", {OpKind::Move, "b", "p/a/", "c", "x/"}},
           {"copy into its parent, listed first", {OpKind::Copy, "b", "p/a/", "b", "p/"}},
           {"move between regions", {OpKind::Move, "b", "p/a/", "far", "x/"}},
       }) {
    FakeStore store;
    store.regions["far"] = "z1";
    store.fill("b", "p/a/", 1500);
    // These sizes add up to 1004, fewer than the 1501 keys present, so the walk also has to go on
    // past the 1000-key page and the empty one at the end.
    store.pageSizes = {0, 3, 0, 0, 1000, 1, 0};
    auto before = store.keys("b");
    auto r = transferPath(store, c.t);
    // The text after << is evaluated only when the expectation fails, so error is dereferenced
    // only when it holds something.
    EXPECT_FALSE(r.error) << c.name << ": " << r.error->text;
    EXPECT_EQ(r.count, 1501) << c.name;
    EXPECT_EQ(r.failed, 0) << c.name;
    std::set<std::string> want;
    for (const auto& k : before) want.insert(destinationKey(k, c.t.srcPrefix, c.t.dstPrefix));
    auto got = store.keys(c.t.dstBucket);
    // A copy within one bucket leaves the sources beside the results, so they are taken out before
    // comparing. No result is lost by this: p/a/00000 becomes p/00000, which is not a source key.
    if (c.t.kind == OpKind::Copy)
      for (const auto& k : before) got.erase(k);
    EXPECT_EQ(got, want) << c.name;
  }

  FakeStore store;
  store.buckets["b"] = {{"f", "1"}};
  store.pageSizes = {0, 0, 1};
  EXPECT_EQ(transferPath(store, {OpKind::Move, "b", "f", "b", "g"}).count, 1)
      << "a single object behind empty pages";
  EXPECT_EQ(store.keys("b"), std::set<std::string>{"g"});
}

// Empty pages that promise more must not hold the walk for ever. It gives up with an error after a
// bounded number of listings, at most 101 here, with nothing counted.
TEST(ObjectsWalkResults, ListingThatNeverAdvancesEnds) {
  FakeStore store;
  store.fill("b", "a/", 3);
  store.pageSizes = {0};
  auto r = transferPath(store, {OpKind::Move, "b", "a/", "b", "x/"});
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.count, 0);
  EXPECT_LE(store.lists, 101);
}

// Between regions each object is fetched into the destination; a move deletes a source only
// once its copy holds the same content.
TEST(ObjectsWalkResults, AcrossRegionsSourcesGoOnlyAfterTheirVerifiedCopy) {
  for (auto kind : {OpKind::Move, OpKind::Copy}) {
    FakeStore store;
    store.regions["far"] = "z1";
    store.fill("b", "a/", 1200);
    store.archived = {"a/00010"};
    store.fetchedWrong = {"a/00020"};
    int progress = 0;
    auto r = transferPath(store, {kind, "b", "a/", "far", "x/"}, [&] { ++progress; });
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.count, 1199);
    EXPECT_EQ(r.failed, 2);
    EXPECT_EQ(r.firstFailure, "archive unrestored") << "the fetch's refusal of a frozen archive told apart";
    EXPECT_EQ(r.unrestored, std::vector<std::string>{"a/00010"}) << "not the copy that differed";
    // Progress is reported for refused objects as well: 1199 done and 2 failed make 1201 calls.
    EXPECT_EQ(progress, 1201);
    EXPECT_EQ(store.fetches, 1201);
    EXPECT_TRUE(store.batchSizes.empty());
    EXPECT_EQ(store.removes, kind == OpKind::Move ? 1199 : 0) << "each source right after its copy";
    auto left = store.keys("b");
    EXPECT_EQ(left.size(), kind == OpKind::Move ? 2u : 1201u);
    EXPECT_TRUE(left.contains("a/00010") && left.contains("a/00020"));
    EXPECT_EQ(store.buckets["far"]["x/00005"], "5");
  }

  FakeStore gone;
  gone.regions["far"] = "z1";
  gone.fill("b", "a/", 5);
  gone.noBucket = "far";
  auto stopped = transferPath(gone, {OpKind::Copy, "b", "a/", "far", "x/"});
  ASSERT_TRUE(stopped.error) << "a missing destination bucket ends the walk";
  EXPECT_EQ(stopped.error->text, "no such bucket");
  // The first fetch already shows that the bucket is missing. That is an error of the whole walk,
  // not a refusal of one object, so the other five keys are not tried.
  EXPECT_EQ(gone.fetches, 1);

  FakeStore store;
  store.regions["far"] = "z1";
  store.buckets["b"] = {{"f.txt", "body"}};
  auto one = transferPath(store, {OpKind::Move, "b", "f.txt", "far", "g.txt"});
  EXPECT_EQ(one.count, 1);
  EXPECT_TRUE(store.keys("b").empty());
  EXPECT_EQ(store.buckets["far"]["g.txt"], "body");
}

// A run cut after its fetch landed (a kill, a lost answer) is resumed: a destination that already
// holds the source's bytes finishes the move or copy; one holding other bytes stays a conflict.
TEST(ObjectsWalkResults, AcrossRegionsADestinationHoldingTheSourcesBytesIsDone) {
  for (auto kind : {OpKind::Move, OpKind::Copy}) {
    SCOPED_TRACE(kind == OpKind::Move ? "move" : "copy");
    FakeStore store;
    store.regions["far"] = "z1";
    store.buckets["b"] = {{"a/landed", "same"}, {"a/theirs", "mine"}};
    store.buckets["far"] = {{"x/landed", "same"}, {"x/theirs", "theirs"}};
    // With false as the last member an occupied destination is not replaced, so the one with other
    // bytes is reported as a conflict.
    auto r = transferPath(store, {kind, "b", "a/", "far", "x/", false});
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.count, 1);
    ASSERT_EQ(r.conflicts.size(), 1u);
    EXPECT_EQ(r.conflicts[0].source, "a/theirs");
    EXPECT_EQ(store.fetches, 0) << "nothing fetched again";
    EXPECT_EQ(store.buckets["far"]["x/theirs"], "theirs");
    EXPECT_EQ(store.buckets["b"].contains("a/landed"), kind == OpKind::Copy);
    EXPECT_EQ(store.buckets["b"]["a/theirs"], "mine");
  }
}

}  // namespace
}  // namespace tarnwick::objects
