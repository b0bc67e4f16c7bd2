/*
 * Drives folder and multi-pair operations of a signed-in App while the service emulator fails,
 * cuts or alters its answers. A test fills a bucket, adds fault rules, calls an App method, then
 * compares the text or report it gives with the keys that are really left. Fault rules and bucket
 * contents carry over between the stages of a test, so stages clear old rules where needed and the
 * expected counts build on the stage before. The request log shows how many batches were sent, or
 * that none was.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "integration/account_fixture.hpp"

namespace tarnwick::test {
namespace {

using nlohmann::json;

class PrefixFaultsTest : public SignedInTest {
 protected:
  // The n-th list request (1-based) is the first that `fault` hits: the ones before it pass
  // through a rule that changes nothing.
  void faultFromList(int n, json fault) {
    // For n = 2 a rule with no delay and a count of 1 uses up the first list request, and the
    // fault meets the second. It must be added first. For n = 1 there is nothing to let through.
    if (n > 1)
      emu.addFault({{"host", "*"}, {"path", "/list"}, {"kind", "delay"}, {"delayMs", 0}, {"count", n - 1}});
    // fault is passed by value, so the caller's object is not changed; host and path given by the
    // caller would be overwritten.
    fault.update({{"host", "*"}, {"path", "/list"}});
    emu.addFault(fault);
  }
  int countUnder(const std::string& bucket, const std::string& prefix) {
    auto keys = keysOf(bucket);
    return static_cast<int>(std::ranges::count_if(keys, [&](auto& k) { return k.starts_with(prefix); }));
  }
};

TEST_F(PrefixFaultsTest, ListingIsRetriedAndAWalkThatStopsSaysWhatIsLeft) {
  // 1500 keys need two list requests, with 1000 on the first page, so a fault on the second
  // strikes in the middle of the walk.
  putMany("pub", "d/", 1500);
  faultFromList(2, {{"kind", "status"}, {"status", 503}, {"count", 1}});
  EXPECT_EQ(app.BatchMove("pub", "pub", {{"d/", "e"}}), "成功移动数量:1500") << "one 503 is retried";
  EXPECT_EQ(countUnder("pub", "e/"), 1500);

  emu.clearFaults();
  // 100 failures outlast the retries. The first page has been moved by then, so 1000 keys are
  // under f/ and 500 remain under e/. The pair x, y comes after the stop and is not tried.
  faultFromList(2, {{"kind", "status"}, {"status", 503}, {"count", 100}});
  EXPECT_EQ(app.BatchMove("pub", "pub", {{"e/", "f"}, {"x", "y"}}),
            "成功移动数量:1000，未完成：列举失败（503），其余未处理");
  EXPECT_EQ(countUnder("pub", "f/"), 1000);
  EXPECT_EQ(countUnder("pub", "e/"), 500);

  emu.clearFaults();
  // The 500 keys left under e/ fit in one list request, so the second request is the one for f/.
  // The 500 in the text are therefore all from e/.
  faultFromList(2, {{"kind", "status"}, {"status", 503}, {"count", 100}});
  EXPECT_EQ(app.Delete("pub", {"e/", "f/"}), "500，未完成：列举失败（503），其余未处理");
  EXPECT_EQ(countUnder("pub", "f/"), 1000) << "the folder after the stop is not touched";
  EXPECT_EQ(keysOf("pub").size(), 1000u);

  emu.clearFaults();
  faultFromList(1, {{"kind", "status"}, {"status", 503}, {"count", 100}});
  auto report = app.TransferPairs("copy", "pub", "pub",
                                  json::array({{{"source", "f/"}, {"target", "g/"}, {"overwrite", false}},
                                               {{"source", "f/x"}, {"target", "g/x"}, {"overwrite", false}}}));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ((*report)["text"], "成功复制数量:0，未完成：列举失败（503），其余未处理");
  EXPECT_EQ((*report)["done"], 0);
  EXPECT_EQ((*report)["stopped"], "列举失败（503）");
  // Counts only the pair after the one that stopped: f/ failed while listing and is told by
  // "stopped", f/x was not tried.
  EXPECT_EQ((*report)["notReached"], 1);
}

// The emulator's truncate fault carries a batch out and cuts its answer: the client sends the
// batch again, which finds the work done.
TEST_F(PrefixFaultsTest, ALostBatchAnswerGivesHonestCounts) {
  putMany("pub", "m/", 5);
  putMany("pub", "del/", 1200);
  emu.putObject("pub", "r.txt", "r");
  struct Case {
    std::string name;
    std::function<std::string()> run;
    std::string want;
  };
  // The cases share one bucket but touch separate keys, so the final listing can check all three
  // at once.
  for (const auto& c : std::vector<Case>{
           {"move", [&] { return app.BatchMove("pub", "pub", {{"m/", "n"}}); }, "成功移动数量:5"},
           {"delete", [&] { return app.Delete("pub", {"del/"}); }, "1200"},
           {"rename", [&] { return app.Rename("pub", "r.txt", "pub", "s.txt"); }, "重命名成功"},
       }) {
    emu.clearFaults();
    // Read anew for each case, as the counter may include earlier cuts. The difference of one
    // proves that an answer was really lost, without which the case would show nothing.
    int cut = emu.faultCounts()["byKind"]["truncate"];
    emu.addFault({{"host", "*"}, {"path", "/batch"}, {"kind", "truncate"}, {"count", 1}});
    EXPECT_EQ(c.run(), c.want) << c.name;
    EXPECT_EQ(emu.faultCounts()["byKind"]["truncate"], cut + 1) << c.name;
  }
  // The moved and renamed objects are there once, and all 1200 under del/ are gone.
  EXPECT_EQ(keysOf("pub"), (std::vector<std::string>{"n/00000", "n/00001", "n/00002", "n/00003",
                                                      "n/00004", "s.txt"}));

  // the copy without force sent again meets its own copy (614) and proves it by its hash
  putMany("pub", "c/", 3);
  emu.addFault({{"host", "*"}, {"path", "/batch"}, {"kind", "truncate"}, {"count", 1}});
  auto report = app.TransferPairs("copy", "pub", "pub",
                                  json::array({{{"source", "c/"}, {"target", "k/"}, {"overwrite", false}}}));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ((*report)["text"], "成功复制数量:3");
  // The client's own first copy must not be reported to the user as somebody else's file.
  EXPECT_EQ((*report)["conflicts"], json::array());
}

TEST_F(PrefixFaultsTest, RenameOfAMissingKeyAnswersTheServiceText) {
  EXPECT_EQ(app.Rename("pub", "a/missing.txt", "pub", "a/g.txt"), "no such file or directory");
  // Rename gives its failure as ordinary text, AdvMove as an error, and both pass on the same
  // wording.
  auto moved = app.AdvMove("pub", "a/missing.txt", "pub", "a/g.txt");
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "no such file or directory");
  EXPECT_TRUE(keysOf("pub").empty());
}

// The listing gives m/m/m/z.txt before m/m/z.txt; in one batch the deeper key would replace
// m/m/z.txt before that one moves on.
TEST_F(PrefixFaultsTest, MovingAFolderUpKeepsEveryObject) {
  emu.putObject("pub", "m/m/z.txt", "outer");
  emu.putObject("pub", "m/m/m/z.txt", "inner");
  // m/m/z.txt goes to m/z.txt and m/m/m/z.txt goes to m/m/z.txt, so the target of one is the
  // source of the other. The first must have left before the second arrives, hence two rounds.
  EXPECT_EQ(app.BatchMove("pub", "pub", {{"m/m/", "m"}}), "成功移动数量:2");
  EXPECT_EQ(keysOf("pub"), (std::vector<std::string>{"m/m/z.txt", "m/z.txt"}));
  // The contents are compared because the key names alone would not show two objects that had
  // changed places.
  EXPECT_EQ(emu.getObject("pub", "m/z.txt"), "outer");
  EXPECT_EQ(emu.getObject("pub", "m/m/z.txt"), "inner");
  EXPECT_EQ(requestsWithPath("/batch").size(), 2u) << "one batch per round";
}

TEST_F(PrefixFaultsTest, FolderIntoItselfIsRefusedBeforeAnythingIsSent) {
  putMany("pub", "f/", 3);
  // Emptied so that the check at the end sees only requests made by the calls below.
  emu.clearLog();
  EXPECT_EQ(app.BatchMove("pub", "pub", {{"f/", "f/sub/f"}}),
            "成功移动数量:0，失败数量:1，首个错误:不能移动到自身或其子文件夹");
  auto copied = app.AdvCopy("pub", "f/", "pub", "f/f/");
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error(), "不能复制到自身或其子文件夹");
  EXPECT_EQ(app.Rename("pub", "f/", "pub", "f/g/"), "不能移动到自身或其子文件夹");
  // Asking to overwrite does not lift the refusal, which is counted under "refused" and listed
  // among the failures.
  auto report = app.TransferPairs("move", "pub", "pub",
                                  json::array({{{"source", "f/"}, {"target", "f/x/"}, {"overwrite", true}}}));
  ASSERT_TRUE(report);
  EXPECT_EQ((*report)["failures"],
            json::array({{{"key", "f/"}, {"error", "不能移动到自身或其子文件夹"}}}));
  EXPECT_EQ((*report)["refused"], 1);
  EXPECT_TRUE(emu.log().empty());
  EXPECT_EQ(keysOf("pub").size(), 3u);
}

// A listing without hashes and a fetch answered without a hash (and not carried out): nothing
// proves the copy, so the source stays.
TEST_F(PrefixFaultsTest, CopyAcrossRegionsWithoutAKnownHashKeepsTheSource) {
  emu.putObject("pub", "h/a.txt", "a");
  // The listing is replaced by one that has key and size but no hash.
  emu.addFault({{"host", "*"}, {"path", "/list"}, {"kind", "status"}, {"status", 200},
                {"body", R"({"items":[{"key":"h/a.txt","fsize":1}],"marker":""})"}});
  // This 200 looks like success although nothing was copied. If the move trusted the status alone,
  // it would delete the only copy.
  emu.addFault({{"host", "*"}, {"path", "/fetch/"}, {"kind", "status"}, {"status", 200},
                {"body", R"({"fsize":1,"key":"h/a.txt"})"}});
  auto answer = app.BatchMove("pub", "priv", {{"h/", "h"}});
  EXPECT_EQ(answer, "成功移动数量:0，失败数量:1，首个错误:跨区域复制后无法确认内容与源文件一致，源文件已保留");
  EXPECT_EQ(emu.getObject("pub", "h/a.txt"), "a");

  // a listing without the hash, a real copy: a stat of the source proves it
  emu.clearFaults();
  emu.addFault({{"host", "*"}, {"path", "/list"}, {"kind", "status"}, {"status", 200},
                {"body", R"({"items":[{"key":"h/a.txt","fsize":1}],"marker":""})"}});
  // The list answer still lacks the hash, but the fetch is real this time. Its result can be
  // compared with the stat of the source, so the source may go.
  EXPECT_EQ(app.BatchMove("pub", "priv", {{"h/", "h"}}), "成功移动数量:1");
  EXPECT_EQ(emu.getObject("priv", "h/a.txt"), "a");
  EXPECT_FALSE(emu.getObject("pub", "h/a.txt"));
}

TEST_F(PrefixFaultsTest, TransferPairsForcesOnlyChosenPairsAndReportsConflicts) {
  emu.putObject("pub", "s/a.txt", "new a");
  emu.putObject("pub", "s/b.txt", "new b");
  emu.putObject("pub", "d/s/a.txt", "old a");
  emu.putObject("pub", "f.txt", "new f");
  emu.putObject("pub", "d/f.txt", "old f");
  emu.clearLog();
  auto report = app.TransferPairs("move", "pub", "pub",
                                  json::array({{{"source", "s/"}, {"target", "d/s/"}, {"overwrite", false}},
                                               {{"source", "f.txt"}, {"target", "d/f.txt"}, {"overwrite", true}}}));
  ASSERT_TRUE(report) << report.error();
  // s/b.txt and the forced f.txt make 2 done. s/a.txt meets an existing target without overwrite:
  // the text counts it as a failure, while the report lists it under "conflicts" and leaves
  // "failures" empty.
  EXPECT_EQ(*report, (json{{"text", "成功移动数量:2，失败数量:1，首个错误:file exists"},
                           {"done", 2},
                           {"refused", 0},
                           {"failures", json::array()},
                           {"conflicts", json::array({{{"source", "s/a.txt"}, {"target", "d/s/a.txt"}}})},
                           {"stopped", ""},
                           {"notReached", 0},
                           {"unrestored", json::array()}}));
  EXPECT_EQ(emu.getObject("pub", "d/s/a.txt"), "old a");
  EXPECT_EQ(emu.getObject("pub", "d/f.txt"), "new f");
  auto batches = requestsWithPath("/batch");
  ASSERT_EQ(batches.size(), 2u);

  // d/ now holds s/a.txt, s/b.txt and f.txt, which gives 3. The empty key and the missing one add
  // nothing to the count and cause no error.
  auto deleted = app.DeleteKeys("pub", {"d/", "", "gone.txt"});
  ASSERT_TRUE(deleted);
  EXPECT_EQ((*deleted)["text"], "3");
  EXPECT_EQ((*deleted)["done"], 3);

  // Rejected in turn: no array, a pair without target and overwrite, and a folder source whose
  // target has no trailing slash.
  for (const auto& bad : std::vector<json>{json::object(), json::array({{{"source", "a/"}}}),
                                           json::array({{{"source", "a/"}, {"target", "b"}, {"overwrite", true}}})})
    EXPECT_FALSE(app.TransferPairs("move", "pub", "pub", bad)) << bad.dump();
  EXPECT_FALSE(app.TransferPairs("rename", "pub", "pub", json::array()));

  // Being signed out still yields a report. The only pair counts as not reached, since the stop
  // came before any work.
  App signedOut;
  auto none = signedOut.TransferPairs("move", "pub", "pub",
                                      json::array({{{"source", "s/"}, {"target", "d/s/"}, {"overwrite", false}}}));
  ASSERT_TRUE(none);
  EXPECT_EQ((*none)["stopped"], "未登录");
  EXPECT_EQ((*none)["done"], 0);
  EXPECT_EQ((*none)["notReached"], 1);
}

}  // namespace
}  // namespace tarnwick::test
