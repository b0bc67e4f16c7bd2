// Saved sync pairs: what the page may send, how the list is kept, the report of a run.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "sync/sync_pairs.hpp"
#include "sync/sync_report.hpp"

namespace tarnwick::sync {
namespace {

namespace fs = std::filesystem;

// Covers a sync pair from the page's JSON to the report of its run. pairFromJson checks and
// normalizes what was sent, SyncPairStore keeps the resulting pairs in sync_pairs.json, and
// runReport merges what a run recorded with the outcome of its transfer job. The tests start from
// this one valid upload pair and change single members of it, so a different answer can be put
// down to that member.
nlohmann::json basePair() {
  return {{"localFolder", "/home/u/photos"}, {"bucket", "pub"}, {"prefix", "backup"}, {"direction", "upload"}};
}

TEST(SyncPairJson, AcceptsWhatThePageSendsAndRefusesTheRestWithAText) {
  auto pair = pairFromJson(basePair());
  ASSERT_TRUE(pair) << pair.error().text;
  EXPECT_EQ(pair->prefix, "backup/");  // a bucket folder always ends in "/"
  EXPECT_FALSE(pair->removeExtra);     // removals are off unless asked for

  // Normalizing loses the folder's trailing "/" and drops the empty pattern, so two spellings of
  // one folder do not become two pairs.
  auto trailing = basePair();
  trailing["localFolder"] = "/home/u/photos/";
  trailing["include"] = {"*.jpg", ""};
  ASSERT_TRUE(pairFromJson(trailing));
  EXPECT_EQ(pairFromJson(trailing)->localFolder, "/home/u/photos");
  EXPECT_EQ(pairFromJson(trailing)->include, std::vector<std::string>{"*.jpg"});

  struct Case {
    const char* member;
    nlohmann::json value;
  };
  // One bad member per case: a relative or empty folder, an empty bucket, an unknown direction, a
  // string where a list belongs, a number among the patterns, a string for a flag.
  const Case refused[] = {
      {"localFolder", "photos"},       {"localFolder", ""},         {"bucket", ""},
      {"direction", "both"},           {"include", "*.jpg"},        {"exclude", {1}},
      {"removeExtra", "yes"},
  };
  for (const auto& [member, value] : refused) {
    auto json = basePair();
    json[member] = value;
    auto answer = pairFromJson(json);
    ASSERT_FALSE(answer) << member << " = " << value.dump();
    EXPECT_FALSE(answer.error().text.empty());
  }
}

class SyncPairStoreTest : public ::testing::Test {
 protected:
  // The folder is cleared but not created: the first save has to work without it.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("sync-pairs-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(SyncPairStoreTest, ASecondSaveOfTheSamePlacesKeepsOnePairAndItsHistory) {
  SyncPairStore store(dir_.string());
  auto first = store.save(*pairFromJson(basePair()));
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_FALSE(first->id.empty());
  // The dereference takes the bool out of the result: true when a pair with that id was found and
  // changed, false for an unknown id, as checked after the removal below.
  ASSERT_TRUE(*store.update(first->id, [](SyncPair& p) {
    p.lastRun = 42;
    p.lastReport = {{"sent", 3}};
  }));

  // the page saves the dialog again without the id, with other filters
  auto again = basePair();
  again["exclude"] = {"*.tmp"};
  auto second = store.save(*pairFromJson(again));
  ASSERT_TRUE(second);
  // Folder, bucket, prefix and direction are unchanged, so the store reuses the id although this
  // JSON carries none. Changing the direction alone, as below, makes a second pair.
  EXPECT_EQ(second->id, first->id);
  auto other = basePair();
  other["direction"] = "download";
  auto third = store.save(*pairFromJson(other));
  ASSERT_TRUE(third);
  EXPECT_NE(third->id, first->id);

  auto listed = store.pairs();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  // The second save replaced the filters but kept lastRun and lastReport, which the saved pair did
  // not carry.
  EXPECT_EQ((*listed)[0].exclude, std::vector<std::string>{"*.tmp"});
  EXPECT_EQ((*listed)[0].lastRun, 42);
  EXPECT_EQ((*listed)[0].lastReport, (nlohmann::json{{"sent", 3}}));

  ASSERT_TRUE(store.remove(first->id));
  ASSERT_TRUE(store.remove(first->id));  // already gone: no failure
  EXPECT_EQ(store.pairs()->size(), 1u);
  EXPECT_FALSE(*store.update(first->id, [](SyncPair&) {}));

  struct stat st{};
  ASSERT_EQ(::stat((dir_ / "sync_pairs.json").c_str(), &st), 0);
  // Masked to the permission bits: the owner may read and write, nobody else has access.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SyncPairStoreTest, ADamagedFileIsToldAndNotWrittenOver) {
  fs::create_directories(dir_);
  ::chmod(dir_.c_str(), 0700);
  // JSON cut off in the middle. The temporary stream closes at the end of the statement, so the
  // bytes are in the file before the store reads it.
  std::ofstream(dir_ / "sync_pairs.json") << "{\"pairs\": [";
  SyncPairStore store(dir_.string());
  auto listed = store.pairs();
  ASSERT_FALSE(listed);
  EXPECT_NE(listed.error().text.find("已损坏"), std::string::npos) << listed.error().text;
  // Saving has to fail too: writing a list with only the new pair would destroy what could still
  // be recovered from the file.
  EXPECT_FALSE(store.save(*pairFromJson(basePair())));
  std::ifstream in(dir_ / "sync_pairs.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "{\"pairs\": [");
}

TEST(SyncRunReport, CountsWhatTheRunAndItsJobDid) {
  // What the run itself recorded, apart from its job: one skipped file and one failed removal.
  // They are the base that each case below adds to.
  const nlohmann::json run = {{"jobId", "j"},
                              {"unticked", 2},
                              {"skipped", {{{"path", "a.txt"}, {"reason", "计划后文件已不存在"}}}},
                              {"skippedCount", 1},
                              {"removed", 3},
                              {"failed", {{{"path", "gone.txt"}, {"reason", "删除失败"}}}}};
  auto ended = [](int64_t done, int64_t canceled, int64_t failedCount, std::vector<JobOutcome::Failure> failures = {},
                  std::string walkError = {}, bool found = true) {
    JobOutcome job;
    job.found = found;
    job.done = done;
    job.canceled = canceled;
    job.failedCount = failedCount;
    job.failures = std::move(failures);
    job.walkError = std::move(walkError);
    return job;
  };
  struct Case {
    const char* name;
    JobOutcome job;
    int64_t sent, skipped, failed;
  };
  // Cancelled files join the run's one skipped file (1 + 3 = 4) and failed files its one failure
  // (1 + 2 = 3). A job not found or a walk error counts as one more failure (1 + 1 = 2).
  const Case cases[] = {
      {"all sent", ended(5, 0, 0), 5, 1, 1},
      {"cancelled files are skipped, not failed", ended(2, 3, 0), 2, 4, 1},
      {"failed files with their reasons", ended(1, 0, 2, {{"x.bin", "上传失败"}, {"y.bin", "文件已存在"}}), 1, 1, 3},
      {"a job deleted before its end is a failure, not a success", ended(0, 0, 0, {}, {}, false), 0, 1, 2},
      {"the walk's failure", ended(0, 0, 0, {}, "无法读取本地文件夹"), 0, 1, 2},
  };
  for (const auto& c : cases) {
    auto report = runReport(run, c.job, 100);
    EXPECT_EQ(report["sent"], c.sent) << c.name;
    EXPECT_EQ(report["skipped"], c.skipped) << c.name;
    EXPECT_EQ(report["failedCount"], c.failed) << c.name;
    // In these cases each counted failure also has an entry of its own, including the missing job
    // and the walk error.
    EXPECT_EQ(report["failed"].size(), static_cast<size_t>(c.failed)) << c.name;
    EXPECT_EQ(report["removed"], 3) << c.name;
    EXPECT_EQ(report["unticked"], 2) << c.name;
    EXPECT_EQ(report["text"], reportText(c.sent, c.skipped, 3, c.failed)) << c.name;
  }
  auto withReasons = runReport(run, cases[2].job, 100);
  // The run's own failure, "gone.txt", comes first at index 0, so the job's failures start at 1.
  EXPECT_EQ(withReasons["failed"][1], (nlohmann::json{{"path", "x.bin"}, {"reason", "上传失败"}}));
  EXPECT_EQ(withReasons["skippedItems"][0]["reason"], "计划后文件已不存在");
}

// A run cut in its removals (the program ended after 1000 of 2500 settled) reports what it
// removed and counts every confirmed removal it did not settle: none is dropped in silence.
TEST(SyncRunReport, RemovalsCutShortAreCountedNotDropped) {
  // Of 2500 confirmed removals 1000 were settled: 998 removed and 2 skipped. The other 1500 must
  // show up as failures.
  const nlohmann::json run = {{"jobId", "j"}, {"removed", 998}, {"removals", 2500}, {"removalsSettled", 1000},
                              {"skippedCount", 2}, {"skipped", nlohmann::json::array()}, {"failed", nlohmann::json::array()}};
  JobOutcome job;
  job.found = true;
  auto report = runReport(run, job, 100);
  EXPECT_EQ(report["removed"], 998);
  EXPECT_EQ(report["failedCount"], 1500);
  // The 1500 unsettled removals share one entry that states their number, so here the list is
  // shorter than failedCount.
  ASSERT_EQ(report["failed"].size(), 1u);
  EXPECT_EQ(report["failed"][0]["reason"], "1500 个删除未完成或结果未确认（删除在中途停止）");
  EXPECT_EQ(report["removed"].get<int64_t>() + report["skipped"].get<int64_t>() + report["failedCount"].get<int64_t>(),
            2500);
}

}  // namespace
}  // namespace tarnwick::sync
