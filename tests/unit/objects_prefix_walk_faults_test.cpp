/*
 * Runs moves, copies and deletes of folders and files against an in-memory store and checks that
 * the result they report matches what the store then holds. Each case fills a fresh store, sets
 * its faults before the run, because they are picked by request position, and then compares
 * counts, failures, conflicts and the stopping error with the buckets. The early tests pin single
 * situations with exact numbers. The last one sweeps a fault over the request positions of several
 * operations and checks general rules instead.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>

#include "objects/prefix_walk.hpp"
#include "unit/fake_object_store.hpp"

namespace tarnwick::objects {
namespace {

using Bucket = std::map<std::string, std::string>;

// A walk that ends early ends the whole call: what was done is counted, the rest is not
// reached, and the error and the request that failed are kept for the answer.
TEST(ObjectsWalkFaults, TheErrorThatEndsAWalkEndsTheCall) {
  struct Case {
    std::string name;
    std::function<void(FakeStore&)> fault;
    std::function<WalkResult(FakeStore&)> run;
    // notReached counts the paths after the one that stopped, not the objects left in it: here it
    // is 1, for f, even when 500 objects under a/ were not handled.
    int64_t count, notReached;
    std::string stopped;
  };
  auto pairs = [](OpKind kind) {
    return [kind](FakeStore& s) {
      // The map sorts a/ before f, so the folder goes first and f is the path that a stop leaves
      // untouched.
      return transferPairs(s, kind, "b", "b", std::map<std::string, std::string>{{"a/", "x/a"}, {"f", "g"}});
    };
  };
  auto remove = [](FakeStore& s) { return deleteKeys(s, "b", {"a/", "f"}); };
  for (const auto& c : std::vector<Case>{
           {"second listing of a move", [](FakeStore& s) { s.failListAt = 2; }, pairs(OpKind::Move),
            1000, 1, "列举失败（list broke）"},
           {"first listing of a copy", [](FakeStore& s) { s.failListAt = 1; }, pairs(OpKind::Copy), 0,
            1, "列举失败（list broke）"},
           {"second batch of a move", [](FakeStore& s) { s.failBatchAt = 2; }, pairs(OpKind::Move),
            1000, 1, "移动失败（batch broke）"},
           {"second listing of a delete", [](FakeStore& s) { s.failListAt = 2; }, remove, 1000, 1,
            "列举失败（list broke）"},
       }) {
    FakeStore store;
    // The marker a/ and 1499 objects make 1500 keys. The first 1000 go in one page and one batch,
    // so a fault in the second listing or batch leaves a count of 1000.
    store.fill("b", "a/", 1499);
    store.buckets["b"]["f"] = "f";
    c.fault(store);
    auto r = c.run(store);
    ASSERT_TRUE(r.error) << c.name;
    EXPECT_EQ(r.count, c.count) << c.name;
    EXPECT_EQ(r.notReached, c.notReached) << c.name;
    EXPECT_EQ(r.stoppedText(), c.stopped) << c.name;
    EXPECT_TRUE(store.buckets["b"].contains("f")) << c.name << ": the key after the stop stays";
  }

  FakeStore full;
  // Another region for the target makes the copy go object by object, so it can stop between two
  // objects of the same folder.
  full.regions["far"] = "z1";
  full.fill("b", "a/", 3);
  full.diskFull = {"a/00001"};
  auto r = transferPairs(full, OpKind::Move, "b", "far",
                         std::map<std::string, std::string>{{"a/", "a"}, {"f", "f"}});
  ASSERT_TRUE(r.error) << "a full disk on this machine ends the walk";
  EXPECT_EQ(r.stoppedText(), "跨区域复制失败（No space left on device）");
  EXPECT_EQ(r.count, 2);  // the marker and a/00000
  // Only f is left after the folder that stopped; a/00001 and a/00002 belong to that folder and
  // are not counted here.
  EXPECT_EQ(r.notReached, 1);
  EXPECT_TRUE(full.buckets["b"].contains("a/00001"));
}

// An answer lost on the way: the batch is sent again and finds its work done (612, 614).
TEST(ObjectsWalkFaults, WorkDoneBeforeALostAnswerCountsWhenProven) {
  struct Case {
    std::string name;
    Transfer t;  // Delete: srcPrefix is the key
    // Which batch or which single delete is answered as if sent twice; -1 means none. A folder of
    // 1200 keys takes two batches, so 2 picks the one with the last 200.
    int resendBatch, resendRemove;
    int64_t count;
  };
  for (const auto& c : std::vector<Case>{
           {"delete of a folder", {OpKind::Delete, "b", "a/", "", ""}, 2, -1, 1200},
           {"move of a folder", {OpKind::Move, "b", "a/", "b", "x/"}, 1, -1, 1200},
           {"move without force", {OpKind::Move, "b", "a/", "b", "x/", false}, 2, -1, 1200},
           {"copy without force", {OpKind::Copy, "b", "a/", "b", "x/", false}, 1, -1, 1200},
           {"copy with force", {OpKind::Copy, "b", "a/", "b", "x/"}, 1, -1, 1200},
           {"rename of a file", {OpKind::Move, "b", "a/00007", "b", "y"}, 1, -1, 1},
           {"single delete", {OpKind::Delete, "b", "a/00007", "", ""}, -1, 1, 1},
           {"move across regions", {OpKind::Move, "b", "a/", "far", "x/"}, -1, 5, 1200},
       }) {
    FakeStore store;
    store.regions["far"] = "z1";
    store.fill("b", "a/", 1199);
    store.resendBatchAt = c.resendBatch;
    store.resendRemoveAt = c.resendRemove;
    // A delete has only a source, so it goes through deletePath and the empty target fields of its
    // Transfer are not used.
    auto r = c.t.kind == OpKind::Delete ? deletePath(store, "b", c.t.srcPrefix)
                                        : transferPath(store, c.t);
    EXPECT_FALSE(r.error) << c.name;
    EXPECT_EQ(r.count, c.count) << c.name;
    // The second answer holds refusals for work the first attempt did; none of them may show up as
    // a failure.
    EXPECT_EQ(r.failed, 0) << c.name << ": " << r.firstFailure;
  }

  // what a stat does not prove is not counted: a listed source deleted by someone else
  // before the batch, and one whose destination holds other content
  FakeStore store;
  store.fill("b", "a/", 2);
  // a/00000 vanishes after it was listed and before the batch runs, so neither attempt can move
  // it.
  store.beforeBatch = [&] { store.buckets["b"].erase("a/00000"); };
  // The first attempt moves a/00001, then its target is overwritten before the second. The source
  // is gone, but the content at x/00001 no longer proves that this move put it there.
  store.betweenAttempts = [&] { store.buckets["b"]["x/00001"] = "other"; };
  store.resendBatchAt = 1;
  auto r = transferPath(store, {OpKind::Move, "b", "a/", "b", "x/"});
  EXPECT_FALSE(r.error);
  EXPECT_EQ(r.count, 1) << "only the marker a/ is proven moved";
  EXPECT_EQ(r.failed, 2);
  EXPECT_EQ(r.firstFailure, "no such file or directory");
}

// When a folder moves up into its parent, one object's target can be another's source. With m/m/
// going to m/, m/m/m/z.txt lands on m/m/z.txt, which must have left for m/z.txt by then. Listing
// order is the wrong order here, since m/m/m/z.txt sorts before m/m/z.txt.
TEST(ObjectsWalkFaults, SourcesAreMovedOutBeforeAnythingLandsOnThem) {
  struct Case {
    std::string name;
    Bucket before;
    Transfer t;
    Bucket after;
  };
  for (const auto& c : std::vector<Case>{
           {"folder m/m/ into the root folder",
            {{"m/m/z.txt", "1"}, {"m/m/m/z.txt", "2"}},
            {OpKind::Move, "b", "m/m/", "b", "m/"},
            {{"m/z.txt", "1"}, {"m/m/z.txt", "2"}}},
           {"three levels", {{"m/m/z", "1"}, {"m/m/m/z", "2"}, {"m/m/m/m/z", "3"}, {"m/m/q", "4"}},
            {OpKind::Move, "b", "m/m/", "b", "m/"},
            {{"m/z", "1"}, {"m/m/z", "2"}, {"m/m/m/z", "3"}, {"m/q", "4"}}},
           {"copy",
            {{"m/m/z.txt", "1"}, {"m/m/m/z.txt", "2"}},
            {OpKind::Copy, "b", "m/m/", "b", "m/"},
            {{"m/z.txt", "1"}, {"m/m/z.txt", "2"}, {"m/m/m/z.txt", "2"}}},
       }) {
    FakeStore store;
    store.buckets["b"] = c.before;
    // the fake carries out a batch in order, so a batch holding both operations in the wrong
    // order would overwrite the first source: each round must be a batch of its own
    auto r = transferPath(store, c.t);
    EXPECT_FALSE(r.error) << c.name;
    EXPECT_EQ(store.buckets["b"], c.after) << c.name;
    // Every key in these buckets lies under m/m/, so the count must equal the size of the bucket
    // before the run.
    EXPECT_EQ(r.count, static_cast<int64_t>(c.before.size())) << c.name;
  }
}

TEST(ObjectsWalkFaults, FolderIntoItselfIsRefusedWithNothingSent) {
  struct Case {
    OpKind kind;
    std::string src, dst, dstBucket, want;
  };
  for (const auto& c : std::vector<Case>{
           {OpKind::Move, "f/", "f/sub/f/", "b", "不能移动到自身或其子文件夹"},
           {OpKind::Copy, "f/", "f/f/", "b", "不能复制到自身或其子文件夹"},
           {OpKind::Move, "f/", "f/", "b", ""},        // the same place: nothing to do
           {OpKind::Move, "f/", "fx/f/", "b", ""},     // a sibling whose name begins alike
           {OpKind::Copy, "f/", "f/sub/f/", "c", ""},  // another bucket
           {OpKind::Move, "f", "f/x", "b", ""},        // a file
           {OpKind::Delete, "f/", "f/a/", "b", ""},
       }) {
    // The check needs only the names, no store. The trailing slash marks a folder and keeps f/
    // from matching fx/f/.
    EXPECT_EQ(destinationProblem(c.kind, "b", c.src, c.dstBucket, c.dst), c.want)
        << c.src << " -> " << c.dst;
    // Only the refused rows go on to a real run; both of them stay within bucket b, as the call
    // below assumes.
    if (c.want.empty()) continue;
    FakeStore store;
    store.fill("b", "f/", 3);
    auto before = store.buckets["b"];
    auto r = transferPairs(store, c.kind, "b", "b",
                           std::vector<TransferPair>{{c.src, c.dst, true}, {"f/00001", "g", false}});
    // A refused pair is a failure of its own and not an error that ends the call, so f/00001 still
    // moves to g.
    EXPECT_EQ(r.count, 1) << "the other pair still goes";
    ASSERT_EQ(r.failures.size(), 1u);
    EXPECT_EQ(r.failures[0].key, c.src);
    EXPECT_EQ(r.failures[0].error, c.want);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(store.lists, 1) << "nothing listed for the refused pair";
  }
}

TEST(ObjectsWalkFaults, ForceOnlyWhereChosenAndConflictsListedPerObject) {
  FakeStore store;
  store.fill("b", "a/", 3);
  store.buckets["b"]["x/00001"] = "theirs";
  store.buckets["b"]["f"] = "f";
  store.buckets["b"]["g"] = "g";
  auto r = transferPairs(store, OpKind::Move, "b", "b",
                         std::vector<TransferPair>{{"a/", "x/", false}, {"f", "g", true}});
  EXPECT_FALSE(r.error);
  // Of the four keys under a/, three move and a/00001 stays because x/00001 is taken. The fourth
  // counted is f, which replaces g because its pair has force set.
  EXPECT_EQ(r.count, 4);
  ASSERT_EQ(r.conflicts.size(), 1u);
  EXPECT_EQ(r.conflicts[0].source, "a/00001");
  EXPECT_EQ(r.conflicts[0].target, "x/00001");
  // A conflict is kept apart from refusals, so a taken name must not raise this number.
  EXPECT_EQ(r.refusedCount(), 0);
  EXPECT_EQ(store.buckets["b"]["x/00001"], "theirs");
  EXPECT_EQ(store.buckets["b"]["a/00001"], "1");
  EXPECT_EQ(store.buckets["b"]["g"], "f");

  FakeStore far;
  far.regions["far"] = "z1";
  far.fill("b", "a/", 2);
  far.buckets["far"]["x/00000"] = "theirs";
  auto across = transferPairs(far, OpKind::Copy, "b", "far",
                              std::vector<TransferPair>{{"a/", "x/", false}});
  // The marker and a/00001 are copied. Between regions a taken target must be reported as a
  // conflict too, just as in a batch.
  EXPECT_EQ(across.count, 2);
  ASSERT_EQ(across.conflicts.size(), 1u);
  EXPECT_EQ(far.buckets["far"]["x/00000"], "theirs");
}

// Between regions a copy counts only when both hashes are known and equal; a missing one is
// asked for with a stat. Otherwise the source stays and the object is reported.
TEST(ObjectsWalkFaults, CopiesAcrossRegionsCountOnlyWhenVerified) {
  struct Case {
    std::string name;
    std::function<void(FakeStore&)> setUp;
    bool verified;
  };
  for (const auto& c : std::vector<Case>{
           {"listed without a hash", [](FakeStore& s) { s.unlistedHash = {"a/00001"}; }, true},
           {"fetch answered no hash", [](FakeStore& s) { s.fetchNoHash = {"a/00001"}; }, true},
           {"neither, and nothing was copied",
            [](FakeStore& s) {
              // With no hash from the listing or the fetch, both sides have to be asked for, and
              // the target isn't there to answer.
              s.unlistedHash = {"a/00001"};
              s.fetchNoHash = {"a/00001"};
              s.fetchNotDone = {"a/00001"};
            },
            false},
           {"copy differs", [](FakeStore& s) { s.fetchedWrong = {"a/00001"}; }, false},
       }) {
    FakeStore store;
    store.regions["far"] = "z1";
    store.fill("b", "a/", 3);
    c.setUp(store);
    auto r = transferPath(store, {OpKind::Move, "b", "a/", "far", "x/"});
    EXPECT_FALSE(r.error) << c.name;
    // The marker and three objects make four keys; the one that can't be verified drops the count
    // to three and is reported as one failure.
    EXPECT_EQ(r.count, c.verified ? 4 : 3) << c.name;
    EXPECT_EQ(r.failed, c.verified ? 0 : 1) << c.name;
    EXPECT_EQ(store.buckets["b"].contains("a/00001"), !c.verified) << c.name;
    EXPECT_TRUE(store.batchSizes.empty()) << c.name << ": each source deleted on its own";
    // The delete of a source must come after its check, so an unverified object gets no delete
    // request at all.
    EXPECT_EQ(store.removes, c.verified ? 4 : 3) << c.name;
  }
}

// Conservation and honest answers at every request position of each operation, for a fault
// that does nothing (a reset) and for a batch carried out whose answer is lost and sent again.
TEST(ObjectsWalkFaults, InvariantsHoldWhereverAFaultFalls) {
  struct Op {
    std::string name;
    std::function<WalkResult(FakeStore&)> run;
    // where each original object may be afterwards (key in "b" or "far")
    std::function<std::vector<std::pair<std::string, std::string>>(const std::string&)> places;
    OpKind kind;
    // Six of the seven keys lie under a/; the delete also names k, which makes 7, and the rename
    // touches k alone.
    int64_t all;  // effects of a run without faults
  };
  auto under = [](std::string src, std::string dst, std::string bucket) {
    return [=](const std::string& k) {
      // An object may always still be at its own key; its target is added only if the key lies
      // under the moved prefix.
      std::vector<std::pair<std::string, std::string>> out{{"b", k}};
      if (k.starts_with(src)) out.push_back({bucket, destinationKey(k, src, dst)});
      return out;
    };
  };
  std::vector<Op> ops{
      {"move", [](FakeStore& s) { return transferPath(s, {OpKind::Move, "b", "a/", "b", "x/"}); },
       under("a/", "x/", "b"), OpKind::Move, 6},
      {"copy without force",
       [](FakeStore& s) {
         return transferPairs(s, OpKind::Copy, "b", "b", std::vector<TransferPair>{{"a/", "x/", false}});
       },
       under("a/", "x/", "b"), OpKind::Copy, 6},
      {"move up a level", [](FakeStore& s) { return transferPath(s, {OpKind::Move, "b", "a/", "b", ""}); },
       under("a/", "", "b"), OpKind::Move, 6},
      {"delete", [](FakeStore& s) { return deleteKeys(s, "b", {"a/", "k"}); },
       [](const std::string& k) { return std::vector<std::pair<std::string, std::string>>{{"b", k}}; },
       OpKind::Delete, 7},
      {"rename", [](FakeStore& s) { return transferPath(s, {OpKind::Move, "b", "k", "b", "k2"}); },
       under("k", "k2", "b"), OpKind::Move, 1},
      {"move across regions",
       [](FakeStore& s) { return transferPath(s, {OpKind::Move, "b", "a/", "far", "x/"}); },
       under("a/", "x/", "far"), OpKind::Move, 6},
  };
  int runs = 0;
  for (const auto& op : ops) {
    // 0 fails a request with no effect, 1 answers a batch as sent twice, 2 does the same for a
    // single delete.
    for (int fault = 0; fault < 3; ++fault) {
      // The loop has no bound of its own. It ends once the position lies past the last request of
      // the run, so its final round has no fault and checks a full success.
      for (int at = 1;; ++at) {
        FakeStore store;
        store.regions["far"] = "z1";
        // Small pages split the six keys under a/ over more than one listing, so a fault can fall
        // between pages.
        store.pageSizes = {2};
        // Each body is different, so an object is known by its content wherever it lands. Moving
        // up a level puts a/a/1 on the old key of a/1, and only the body tells them apart.
        store.buckets["b"] = {{"a/1", "1"}, {"a/2", "2"}, {"a/a/1", "3"}, {"a/a/a/1", "4"},
                              {"a/3", "5"}, {"k", "6"}, {"a/a/3", "7"}};
        const auto before = store.buckets["b"];
        if (fault == 0) store.failRequestAt = at;
        if (fault == 1) store.resendBatchAt = at;
        if (fault == 2) store.resendRemoveAt = at;
        auto r = op.run(store);
        ++runs;
        std::string where = op.name + " fault " + std::to_string(fault) + " at " + std::to_string(at);
        int64_t effects = 0;
        for (const auto& [key, body] : before) {
          bool atSource = store.buckets["b"].contains(key) && store.buckets["b"][key] == body;
          bool kept = false, done = false;
          for (const auto& [bucket, place] : op.places(key)) {
            auto& objects = store.buckets[bucket];
            // The contains test comes first because the index operator would add an empty object
            // to the store under check.
            if (objects.contains(place) && objects[place] == body) {
              kept = true;
              if (place != key || bucket != "b") done = true;
            }
          }
          if (op.kind == OpKind::Delete) {
            done = !store.buckets["b"].contains(key);
            kept = true;  // every key is one the delete listed or asked for
          }
          // A move that has copied an object but not yet deleted its source is only half done, so
          // it doesn't count as an effect.
          if (op.kind == OpKind::Move && done && atSource) done = false;
          EXPECT_TRUE(kept) << where << ": " << key << " lost";
          effects += done;
        }
        if (!r.error) {
          EXPECT_EQ(r.count, effects) << where;
        }
        // After an error the count may fall short of what was done, but it must not claim more.
        EXPECT_LE(r.count, effects) << where;
        if (!r.error && r.failed == 0) {
          EXPECT_EQ(effects, op.all) << where << ": a success did it all";
        }
        // These checks come after the assertions, so the round without a fault is tested as well.
        if (fault == 0 && at > store.requests) break;
        if (fault == 1 && at > static_cast<int>(store.batchSizes.size())) break;
        if (fault == 2 && at > store.removes) break;
      }
    }
  }
  std::printf("walk invariants: %d runs\n", runs);
}

}  // namespace
}  // namespace tarnwick::objects
