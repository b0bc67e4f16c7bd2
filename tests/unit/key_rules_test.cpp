// Names being made: one table, shared with the page's tests.
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "objects/key_rules.hpp"
#include "objects/prefix_walk.hpp"
#include "unit/fake_object_store.hpp"

namespace tarnwick::objects {
namespace {

// Checks the rules for names at three levels: keyProblem on a single key, destinationProblem on a
// source and destination together, and transferPairs on a whole batch against a fake store. The
// first two return the message shown to the user, and an empty string means the name may be used.
// The shared table is read from the source tree at run time, so a missing file ends the test with
// a parse exception.
nlohmann::json sharedCases() {
  std::ifstream in(std::string(TARNWICK_SOURCE_DIR) + "/tests/data/key_rules_cases.json");
  return nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
}

TEST(KeyRules, TheSharedTableOfKeysBeingMade) {
  auto cases = sharedCases().at("cases");
  // Without a minimum, an emptied table would pass with no key checked.
  ASSERT_GT(cases.size(), 10u);
  for (auto& c : cases) {
    std::string key;
    // Long keys are spelled briefly in the table: key "ab", times 3 and tail "c" give "abababc".
    // Without "times" the key is used once.
    for (int i = 0; i < c.value("times", 1); ++i) key += c.at("key").get<std::string>();
    key += c.value("tail", std::string());
    EXPECT_EQ(keyProblem(key), c.at("want").get<std::string>()) << nlohmann::json(key).dump();
  }
}

TEST(KeyRules, DestinationsBeingMadeAreCheckedSourcesAreNot) {
  struct Case {
    OpKind kind;
    std::string src, dst, want;
  };
  for (const auto& c : std::vector<Case>{
           {OpKind::Move, "a.txt", "../a.txt", "名称中的任何一级都不能是 . 或 .."},
           {OpKind::Copy, "f/", "x//f/", "名称中不能有连续的 /"},
           {OpKind::Move, "f/", "/f/", "名称不能以 / 开头"},
           {OpKind::Move, "a.txt", "", "名称不能为空"},
           {OpKind::Move, "f/", "", ""},               // a folder's contents to the top of the bucket
           {OpKind::Move, "odd//../k", "ok/k", ""},     // an existing odd key may leave
           {OpKind::Move, "odd//../k", "odd//../k", ""},  // and stays where it is without a word
           {OpKind::Copy, "f/", "f/sub/f/", "不能复制到自身或其子文件夹"},
       }) {
    // Both sides are bucket "b", which the last two cases need: staying at the same key, or
    // copying into one's own subfolder, can only happen within one bucket.
    EXPECT_EQ(destinationProblem(c.kind, "b", c.src, "b", c.dst), c.want) << c.src << " -> " << c.dst;
  }
}

TEST(KeyRules, ARefusedDestinationIsNotSentAndTheOtherPairsStillGo) {
  FakeStore store;
  store.fill("b", "f/", 2);
  store.buckets["b"]["a.txt"] = "A";
  auto r = transferPairs(store, OpKind::Move, "b", "b",
                         std::vector<TransferPair>{{"f/", "../f/", true}, {"a.txt", "x//a.txt", true},
                                                   {"f/00001", "g", false}});
  // Failures come in the order of the pairs: "../f/" first, then "x//a.txt". The third pair still
  // goes and makes the count of 1.
  ASSERT_EQ(r.failures.size(), 2u);
  EXPECT_EQ(r.failures[0].error, "名称中的任何一级都不能是 . 或 ..");
  EXPECT_EQ(r.failures[1].error, "名称中不能有连续的 /");
  EXPECT_EQ(r.count, 1);
  EXPECT_EQ(store.buckets["b"].count("a.txt"), 1u);
  // The refused "f/" pair must fail before its source folder is listed, or the count would be
  // higher.
  EXPECT_EQ(store.lists, 1) << "only the pair that may go was listed";
}

}  // namespace
}  // namespace tarnwick::objects
