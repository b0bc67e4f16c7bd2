/*
 * Checks what folder moves, copies and deletes leave behind and report for awkward data: archived
 * objects, short list pages, more than a thousand keys, a private source, objects over the fetch
 * limit. pub lies in region z0 and priv in z1, so transfers between them copy each object and
 * then, for a move, delete the source. Keys and hashes prove the result, and the emulator's
 * request log proves which route was taken.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

#include "integration/account_fixture.hpp"
#include "objects/bucket_store.hpp"

namespace tarnwick::test {
namespace {

class PrefixResultsTest : public SignedInTest {
 protected:
  std::vector<std::string> progressMessages() {
    std::vector<std::string> out;
    // Messages that are not strings are skipped before get, which would throw on them. Outcome
    // texts start differently and drop out.
    for (auto& m : host.pushed("showMsg"))
      if (m.is_string() && m.get<std::string>().starts_with("跨区域")) out.push_back(m);
    return out;
  }
};

// Keyed by object name, so the maps of two buckets can be compared directly, whatever the order of
// listing.
std::map<std::string, std::string> hashesOf(Emulator& emu, const std::string& bucket) {
  std::map<std::string, std::string> out;
  for (auto& o : emu.listObjects(bucket)) out[o.at("key")] = o.at("hash");
  return out;
}

TEST_F(PrefixResultsTest, ArchivedObjectsInAFolderMoveAreReportedAndStay) {
  putMany("pub", "a/", 3);
  emu.putArchived("pub", "a/cold-1", "c1");
  emu.putArchived("pub", "a/cold-2", "c2");
  emu.putArchived("pub", "a/thawed", "t", true);

  // The three plain objects and the thawed one make 4; the two cold ones fail and keep their keys.
  EXPECT_EQ(app.BatchMove("pub", "pub", {{"a/", "x/a"}}),
            "成功移动数量:4，失败数量:2，首个错误:archive unrestored");
  EXPECT_EQ(keysOf("pub"), (std::vector<std::string>{"a/cold-1", "a/cold-2", "x/a/00000",
                                                      "x/a/00001", "x/a/00002", "x/a/thawed"}));
  EXPECT_EQ(app.Rename("pub", "a/cold-1", "pub", "a/cold-3"), "archive unrestored");
  EXPECT_EQ(app.BatchCopy("pub", "pub", {{"a/cold-2", "b/cold-2"}}),
            "成功复制数量:0，失败数量:1，首个错误:archive unrestored");
  // Only the two cold objects are left under a/ by now, so nothing is deleted and both are
  // reported.
  EXPECT_EQ(app.Delete("pub", {"a/"}), "0，失败数量:2，首个错误:归档存储的对象未解冻，无法移入回收站")
      << "archived objects cannot go into the trash: they wait for 永久删除";
  // The last argument asks for permanent deletion, which skips the trash and so works on archived
  // objects.
  auto permanent = app.RemoveKeys("pub", {"a/"}, true);
  ASSERT_TRUE(permanent);
  EXPECT_EQ((*permanent)["done"], 2) << permanent->dump();
}

// The service may answer short or empty pages while more follow: the walks end on the marker.
TEST_F(PrefixResultsTest, WholeFolderActionsOverShortAndEmptyPagesHandleEveryKeyOnce) {
  struct Case {
    std::string name;
    std::function<std::string()> run;
    std::function<bool(const std::string&)> wanted;  // where a key belongs afterwards
  };
  std::vector<Case> cases{
      {"move", [&] { return app.BatchMove("pub", "pub", {{"d/", "e/d"}}); },
       [](const std::string& k) { return k.starts_with("e/d/"); }},
      {"copy into its parent",
       [&] {
         // Turns the count or the error into text, so that one check of the ending serves all the
         // cases.
         auto n = app.AdvCopy("pub", "d/", "pub", "");
         return n ? std::to_string(*n) : n.error();
       },
       [](const std::string&) { return true; }},
      {"delete", [&] { return app.Delete("pub", {"d/"}); },
       [](const std::string&) { return false; }},
  };
  for (const auto& c : cases) {
    // The reset drops account and bucket as well, so both are put back with the same keys before
    // the app, still signed in, goes on.
    emu.reset();
    emu.addAccount(ak, sk);
    emu.addBucket(ak, "pub", false, "z0");
    putMany("pub", "d/", 2100);
    // The first size is 0, so a walk that took an empty page for the end would handle nothing.
    for (int size : {0, 7, 0, 0, 1000, 3, 0})
      emu.addFault({{"host", "*"}, {"path", "/list"}, {"kind", "shortPage"}, {"size", size}});
    auto answer = c.run();
    // The count must be the last thing in the text, which also rules out a failure part after it.
    EXPECT_TRUE(answer.ends_with("2100")) << c.name << ": " << answer;
    auto keys = keysOf("pub");
    // The copy keeps its 2100 sources beside 2100 new keys, hence 4200.
    EXPECT_EQ(keys.size(), c.name == "copy into its parent" ? 4200u
                           : c.name == "move"                       ? 2100u
                                                                    : 0u)
        << c.name;
    EXPECT_TRUE(std::ranges::all_of(keys, c.wanted)) << c.name;
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size()) << c.name;
  }
}

TEST_F(PrefixResultsTest, FolderOf1200KeysMovesAcrossRegionsWithItsHashesAndProgress) {
  putMany("pub", "big/", 1200);
  // Taken before the move, since the sources are gone afterwards.
  auto before = hashesOf(emu, "pub");

  EXPECT_EQ(app.BatchMove("pub", "priv", {{"big/", "moved/big"}}), "成功移动数量:1200");

  EXPECT_TRUE(keysOf("pub").empty());
  auto after = hashesOf(emu, "priv");
  ASSERT_EQ(after.size(), 1200u);
  // The target keeps the folder's name, so big/00000 is found as moved/big/00000.
  for (auto& [key, hash] : before) EXPECT_EQ(after["moved/" + key], hash) << key;

  int fetched = 0;
  for (auto& r : emu.log())
    if (r.path.starts_with("/fetch/")) {
      ++fetched;
      // The fetch is sent to the region of the target bucket, not of the source.
      EXPECT_EQ(r.host, "io-z1.kodo.localhost");
      EXPECT_EQ(r.header("authorization"), "Qiniu");
    }
  EXPECT_EQ(fetched, 1200);
  EXPECT_TRUE(requestsWithPath("/batch").empty()) << "listed and fetched hashes need no stat";
  EXPECT_EQ(std::ranges::count_if(emu.log(), [](auto& r) { return r.path.starts_with("/delete/"); }), 1200)
      << "each source deleted right after its own verified copy";

  auto messages = host.pushed("showMsg");
  auto progress = progressMessages();
  // One message for every 100 objects: 1200 / 100 = 12.
  ASSERT_EQ(progress.size(), 12u);
  EXPECT_EQ(progress.front(), "跨区域移动中，已处理 100 个");
  EXPECT_EQ(progress.back(), "跨区域移动中，已处理 1200 个");
  EXPECT_EQ(messages.back(), "成功移动数量:1200") << "the outcome replaces the progress";
}

TEST_F(PrefixResultsTest, ObjectOfAPrivateBucketCopiesAcrossRegionsThroughASignedLink) {
  // The space in the key has to survive being written into the link and its signature.
  emu.putObject("priv", "r/secret one.txt", "secret");
  EXPECT_EQ(app.BatchCopy("priv", "pub", {{"r/secret one.txt", "got/secret.txt"}}), "成功复制数量:1");
  EXPECT_EQ(emu.getObject("pub", "got/secret.txt"), "secret");
  EXPECT_EQ(emu.getObject("priv", "r/secret one.txt"), "secret");
  auto log = emu.log();
  auto download = std::ranges::find_if(log, [](auto& r) { return r.host == "priv.z1.kodo.localhost"; });
  ASSERT_NE(download, log.end());
  EXPECT_EQ(download->status, 200);
  // A private download link carries its deadline in "e", followed by the signature in "token".
  EXPECT_TRUE(download->query.starts_with("e=")) << download->query;
  EXPECT_NE(download->query.find("&token="), std::string::npos);
  EXPECT_TRUE(progressMessages().empty()) << "one object shows no progress";
}

TEST_F(PrefixResultsTest, ArchivedObjectInAMoveAcrossRegionsIsReportedAndKept) {
  emu.putObject("pub", "f/a.txt", "a");
  emu.putArchived("pub", "f/cold.txt", "cold");
  auto answer = app.BatchMove("pub", "priv", {{"f/", "f"}});
  // Only the counts are fixed here; the wording of the error is left open.
  EXPECT_TRUE(answer.starts_with("成功移动数量:1，失败数量:1，首个错误:")) << answer;
  EXPECT_EQ(keysOf("pub"), std::vector<std::string>{"f/cold.txt"});
  EXPECT_EQ(keysOf("priv"), std::vector<std::string>{"f/a.txt"});
}

// Objects too large for the service's synchronous fetch go through this machine.
TEST_F(PrefixResultsTest, ObjectsBeyondTheFetchLimitAreCopiedThroughTheClient) {
  std::string big(5 * 1024 * 1024 + 3, '\0');
  // A cycle of 26 does not line up with power-of-two block sizes, so a misplaced part would change
  // the hash.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  emu.putObject("priv", "big/blob.bin", big);
  emu.putObject("priv", "big/small.txt", "small");
  auto before = hashesOf(emu, "priv");

  objects::BucketStore store(*app.account()->bucketManager);
  // Far below the big object and above the 5 bytes of the small one, so a single move takes both
  // routes.
  store.fetchLimit = 1024;
  auto r = objects::transferPath(store, {objects::OpKind::Move, "priv", "big/", "pub", "big/"});
  EXPECT_FALSE(r.error) << r.error->text;
  EXPECT_EQ(r.count, 2);
  EXPECT_EQ(r.failed, 0);

  // Equal maps mean that keys and hashes are unchanged, also for the object uploaded in parts.
  EXPECT_EQ(hashesOf(emu, "pub"), before);
  EXPECT_TRUE(keysOf("priv").empty());
  auto log = emu.log();
  EXPECT_EQ(std::ranges::count_if(log, [](auto& r) { return r.path.starts_with("/fetch/"); }), 1)
      << "only the small object is fetched by the service";
  EXPECT_EQ(std::ranges::count_if(log, [](auto& r) {
              return r.host == "up-z0.kodo.localhost" && r.method == "PUT";
            }),
            2)
      << "the large one is uploaded in two parts";
  // Shows that the client itself downloaded the large object from the source bucket.
  EXPECT_TRUE(std::ranges::any_of(log, [](auto& r) {
    return r.host == "priv.z1.kodo.localhost" && r.path == "/big/blob.bin" && r.status == 200;
  }));
}

}  // namespace
}  // namespace tarnwick::test
