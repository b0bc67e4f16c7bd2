/*
 * Checks folder jobs from the first file found to the last one finished: their counts and status,
 * the walk that feeds them, their saved form, the row deltas sent to the page, and which waiting
 * file starts next. Most tests use a real TransferManager whose run function is replaced by one
 * that ends according to the file's name. A job is made with NewJob, fed by addJobTasks and closed
 * by endJobWalk; until that last call it counts as reading. Runs happen on other threads, so
 * results are awaited with eventually() before they are compared.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <tuple>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "kodo/upload_target.hpp"
#include "transfer/folder_upload.hpp"
#include "transfer/job.hpp"
#include "transfer/run_places.hpp"
#include "transfer/transfer_manager.hpp"
#include "transfer/worker_runs.hpp"
#include "unit/transfer_test_support.hpp"

namespace tarnwick {
namespace {

using testing::eventually;
using Status = TaskStatus;

// A manager whose runs end by the file's key: "ok…" is done; "bad…" fails its first run and
// is done after; "clash…" ends in a conflict; "hold…" runs until it is stopped.
struct JobRig {
  testing::RecordingHost host;  // outlives the App, whose reporter pushes to it
  App app;
  int64_t clock = 1000;  // read under the manager's lock
  std::mutex runsMu;
  // Keyed by the whole object key, so files of the same name under two prefixes are counted apart.
  std::map<std::string, int> runs;  // key -> runs started
  std::atomic<int> started{0};
  std::atomic<bool> releaseLate{false};
  // Declared last so that it is destroyed first: its callbacks use the mutex, the map and the
  // counters above. The clock moves on by one at each reading, so no two readings are equal.
  TransferManager manager{app, {.run = [this](Task& task, std::stop_token stop) { return behave(task, stop); },
                                .openFolder = [](const std::string&) -> std::expected<void, std::string> { return {}; },
                                .now = [this] { return clock++; }}};

  // Signing in comes before any task is added, because without an account the queue starts
  // nothing.
  JobRig() {
    testing::signInAs(app);
    app.startup(&host);
  }

  // Called on the manager's worker threads, several at once, hence the lock around the map and the
  // atomic counters.
  kodo::Result<void> behave(Task& task, std::stop_token stop) {
    const std::string key = task.RemotePath.load();
    // For a key without a slash, npos + 1 wraps to 0 and the whole key is the name.
    std::string name = key.substr(key.find_last_of('/') + 1);
    int run = 0;
    {
      std::lock_guard lock(runsMu);
      run = ++runs[key];
    }
    // Counted before any waiting below, so a test can tell that a held run is under way.
    ++started;
    if (name.starts_with("hold")) {
      while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      // The same answer serves a pause and a cancel; which of them it was is known to the manager,
      // not to the run.
      return std::unexpected(kodo::Error::canceled());
    }
    if (name.starts_with("late")) {
      // stopped past the point of no return: the work is finished all the same
      while (!stop.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      while (!releaseLate) std::this_thread::sleep_for(std::chrono::milliseconds(2));
      return {};
    }
    // Only the first run of a key fails, which makes a retry succeed.
    if (name.starts_with("bad") && run == 1) return std::unexpected(kodo::Error::local("坏了"));
    if (name.starts_with("clash")) {
      // The conflict is built from a refusal with status kFileExists, the way a server's answer
      // would arrive. It is then counted under Conflicts as well as Failed.
      kodo::Error refused = kodo::Error::local("file exists");
      kodo::ErrorRecord record;
      record.status = kodo::kFileExists;
      refused.record = record;
      return std::unexpected(uploadConflict(refused));
    }
    return {};
  }

  // Leaves the job still reading: the caller has to call endJobWalk before it can reach a final
  // status.
  std::string job(const std::vector<std::string>& names, const std::string& prefix = "up/") {
    auto id = manager.NewJob("upload", "b", "/src", prefix);
    std::vector<TransferManager::JobFile> files;
    // of unknown size: each takes one of the user's places
    for (auto& name : names) files.push_back({"/src/" + name, prefix + name, 0, "/src"});
    manager.addJobTasks(id, std::move(files));
    return id;
  }
};

using Counts = std::tuple<int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t, int64_t>;
// Puts the counts in one tuple, in the order of the column heading in Step, so that a single
// comparison covers them all.
Counts countsOf(const Job& job) {
  return {job.Total, job.Done, job.Failed, job.Canceled, job.Paused, job.Running, job.Waiting, job.Conflicts};
}

// The job's counts, status and text after each change of its files.
TEST(JobCounts, FollowEveryChangeOfTheFiles) {
  struct Step {
    std::string op;  // "end walk", "retry", "pause job", "resume job", "cancel job", "pause N", "resume N",
                     // "cancel N", "delete N", "" (runs settle)
    //          Total Done Failed Canceled Paused Running Waiting Conflicts
    Counts want;
    std::string status;
    std::string errMsg;
  };
  struct Case {
    std::string name;
    int64_t concurrency;
    std::vector<std::string> files;
    std::vector<Step> steps;
  };
  // Total equals the six counts that follow it; Conflicts is a part of Failed and adds nothing.
  // With 3 places and 4 held files, 3 run and 1 waits. In the last case there is one place:
  // pausing file 0 lets file 1 run, and cancelling file 1 leaves only a paused file, so the job
  // reads as paused.
  const std::vector<Case> cases = {
      {"a failure, then its retry",
       3,
       {"ok1", "ok2", "bad"},
       {{"", {3, 2, 1, 0, 0, 0, 0, 0}, "reading", ""},
        {"end walk", {3, 2, 1, 0, 0, 0, 0, 0}, "error", "完成 2 个，失败 1 个"},
        {"retry", {3, 3, 0, 0, 0, 0, 0, 0}, "done", "完成 3 个"}}},
      {"the whole job paused, resumed, cancelled",
       3,
       {"hold1", "hold2", "hold3", "hold4"},
       {{"end walk", {4, 0, 0, 0, 0, 3, 1, 0}, "running", ""},
        {"pause job", {4, 0, 0, 0, 4, 0, 0, 0}, "paused", ""},
        {"resume job", {4, 0, 0, 0, 0, 3, 1, 0}, "running", ""},
        {"cancel job", {4, 0, 0, 4, 0, 0, 0, 0}, "canceled", "完成 0 个"}}},
      {"a conflict is a failure; a file taken off leaves the counts",
       3,
       {"clash", "ok"},
       {{"end walk", {2, 1, 1, 0, 0, 0, 0, 1}, "error", "完成 1 个，失败 1 个"},
        {"delete 0", {1, 1, 0, 0, 0, 0, 0, 0}, "done", "完成 1 个"}}},
      {"files paused, cancelled and resumed one by one",
       1,
       {"hold1", "hold2"},
       {{"end walk", {2, 0, 0, 0, 0, 1, 1, 0}, "running", ""},
        {"pause 0", {2, 0, 0, 0, 1, 1, 0, 0}, "running", ""},
        {"cancel 1", {2, 0, 0, 1, 1, 0, 0, 0}, "paused", ""},
        {"resume 0", {2, 0, 0, 1, 0, 1, 0, 0}, "running", ""},
        {"cancel 0", {2, 0, 0, 2, 0, 0, 0, 0}, "canceled", "完成 0 个"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    JobRig rig;
    rig.manager.setConcurrency(c.concurrency);
    auto id = rig.job(c.files);
    // Taken once, before the steps, so that a number in a step keeps meaning the same file after
    // another has been deleted.
    auto files = rig.manager.snapshot();
    for (const auto& step : c.steps) {
      SCOPED_TRACE(step.op);
      const std::string& op = step.op;
      // Takes the last character as one digit, so a case can name files 0 to 9 only. For steps
      // such as "pause job" the value is meaningless and is not used.
      const int file = op.empty() ? 0 : op.back() - '0';
      if (op == "end walk") rig.manager.endJobWalk(id, {});
      std::string answer;
      if (op == "retry") answer = rig.manager.RetryFailed(id);
      if (op == "pause job") answer = rig.manager.PauseJob(id);
      if (op == "resume job") answer = rig.manager.ResumeJob(id);
      if (op == "cancel job") answer = rig.manager.CancelJob(id);
      EXPECT_EQ(answer, "");
      // "pause job" also begins with "pause ", so the job forms have to be excluded here and in
      // the next two lines.
      if (op.starts_with("pause ") && op != "pause job") rig.manager.PauseTask(files[file]->ID);
      if (op.starts_with("resume ") && op != "resume job") rig.manager.ResumeTask(files[file]->ID);
      if (op.starts_with("cancel ") && op != "cancel job") rig.manager.CancelTask(files[file]->ID);
      if (op.starts_with("delete ")) rig.manager.DeleteRecord(files[file]->ID);
      // Counts, status and text must all match in the same reading; matching one after another
      // could pass on a state that never existed as a whole.
      auto settled = [&] {
        auto job = rig.manager.jobOf(id);
        return job && countsOf(*job) == step.want && jobStatus(*job) == step.status && job->ErrMsg == step.errMsg;
      };
      EXPECT_TRUE(eventually(settled));
      // Read again after the wait, so that a timeout prints which of the values differ.
      auto job = rig.manager.jobOf(id);
      ASSERT_TRUE(job);
      EXPECT_EQ(countsOf(*job), step.want);
      EXPECT_EQ(jobStatus(*job), step.status);
      EXPECT_EQ(job->ErrMsg, step.errMsg);
    }
  }
}

// A run that ends with its work done while the user pauses (and maybe resumes) is done, once:
// run again, a download would be saved a second time beside the first.
TEST(JobCounts, ARunThatFinishedAsItWasPausedIsDoneAndNotRunAgain) {
  // A file can be stopped through its job or on its own, and resumed or not before its run
  // returns; all four ways must end alike.
  const std::vector<std::vector<std::string>> cases = {
      {"pause job"}, {"pause job", "resume job"}, {"pause file"}, {"pause file", "resume file"}};
  for (const auto& ops : cases) {
    SCOPED_TRACE(::testing::PrintToString(ops));
    JobRig rig;
    auto id = rig.job({"late"});
    rig.manager.endJobWalk(id, {});
    // The run must already be under way, or the pause would merely hold back a waiting file and
    // the late finish would not be tested.
    ASSERT_TRUE(eventually([&] { return rig.started == 1; }));
    const std::string file = rig.manager.snapshot().at(0)->ID;
    for (const auto& op : ops) {
      std::string answer;
      if (op == "pause job") answer = rig.manager.PauseJob(id);
      if (op == "resume job") answer = rig.manager.ResumeJob(id);
      EXPECT_EQ(answer, "");
      if (op == "pause file") rig.manager.PauseTask(file);
      if (op == "resume file") rig.manager.ResumeTask(file);
    }
    // Released only after every operation has been applied, so the run returns success to a
    // manager that has meanwhile asked it to stop.
    rig.releaseLate = true;
    ASSERT_TRUE(eventually([&] {
      auto job = rig.manager.jobOf(id);
      return job && job->Done == 1;
    }));
    rig.manager.waitForWalks();
    EXPECT_EQ(jobStatus(*rig.manager.jobOf(id)), "done");
    EXPECT_EQ(rig.manager.snapshot().at(0)->Status, Status::done);
    // That nothing happens cannot be waited for, so a wrongly queued second run gets a moment to
    // start and be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(rig.started, 1) << "the finished file was not run again";
  }
}

TEST(JobCounts, SizesAndBytesDoneFollowTheFiles) {
  JobRig rig;
  auto id = rig.manager.NewJob("download", "b", "/dl/photos", "photos/");
  // Size is 300 + 50 = 350. The runs here report no bytes of their own, yet Progress is 300: a
  // finished file counts with its full size and the failed one with nothing.
  rig.manager.addJobTasks(id, {{"/dl/photos/ok1", "photos/ok1", 300, ""}, {"/dl/photos/bad", "photos/bad", 50, ""}});
  rig.manager.endJobWalk(id, {});
  ASSERT_TRUE(eventually([&] { return rig.manager.jobOf(id)->Failed == 1 && rig.manager.jobOf(id)->Done == 1; }));
  auto row = rig.manager.TransferRows()["rows"].at(0);
  EXPECT_EQ(row["Size"], 350);
  EXPECT_EQ(row["Progress"], 300);
  EXPECT_EQ(row["Found"], 2);
  EXPECT_EQ(row["Type"], "download");
  std::vector<std::string> members;
  // Both the names and their order are compared, so a change to the fields of jobRow has to be
  // made here too.
  auto fresh = jobRow(*rig.manager.jobOf(id), 0);
  for (auto& [key, value] : fresh.items()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"ID", "Kind", "Type", "Bucket", "LocalPath", "RemotePath", "Status",
                                               "Reading", "Found", "Total", "Done", "Failed", "Canceled", "Paused",
                                               "Running", "Waiting", "Conflicts", "Skipped", "Clashes", "Size",
                                               "Progress", "ErrMsg", "Created"}));
  // the end is told once, as an error while a file failed
  EXPECT_EQ(rig.host.payloadsOf("showToast"),
            std::vector<std::string>{R"({"text":"完成 1 个，失败 1 个","tone":"error"})"});
  // The total counts the files that match the filter, not all files of the job. A filter that is
  // not known is refused, as the call with "everything" below shows.
  auto failed = rig.manager.JobTasks(id, 0, 500, "failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["total"], 1);
  EXPECT_EQ((*failed)["tasks"][0]["remotePath"], "photos/bad");
  EXPECT_EQ((*failed)["tasks"][0]["errMsg"], "坏了");
  EXPECT_EQ((*failed)["tasks"][0]["JobID"], id);
  EXPECT_EQ(rig.manager.DeleteJob("nope"), "找不到这个任务");
  EXPECT_FALSE(rig.manager.JobTasks(id, 0, 10, "everything"));
  EXPECT_EQ(rig.manager.DeleteJob(id), "");
  EXPECT_TRUE(rig.manager.snapshot().empty()) << "a deleted job takes its files' records";
}

TEST(JobCounts, ClearFinishedTakesFinishedJobsAndLeavesOnesWithFailures) {
  JobRig rig;
  auto good = rig.job({"ok1", "ok2"}, "good/");
  auto bad = rig.job({"ok3", "bad"}, "bad/");
  auto open = rig.job({"ok4"}, "open/");  // still reading
  rig.manager.endJobWalk(good, {});
  rig.manager.endJobWalk(bad, {});
  // Jobs are cleared only once their files have ended, so all runs must be over first.
  ASSERT_TRUE(eventually([&] { return rig.manager.activeCount() == 0 && rig.manager.jobOf(bad)->Failed == 1; }));
  EXPECT_EQ(rig.manager.ClearFinished().size(), 2u);
  EXPECT_FALSE(rig.manager.jobOf(good));
  EXPECT_TRUE(rig.manager.jobOf(bad));
  EXPECT_TRUE(rig.manager.jobOf(open));
  // Even with its only file finished, a job whose walk is open cannot be deleted, because more
  // files may still be added.
  EXPECT_EQ(rig.manager.DeleteJob(open), "任务还没有结束，请先取消");
  // Left are ok3 and bad of the job with a failure, and ok4 of the one still reading. Finished
  // files inside a job that stays are kept with it.
  EXPECT_EQ(rig.manager.snapshot().size(), 3u);
}

TEST(JobText, NumbersAreGroupedByThousands) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0"}, {999, "999"}, {1000, "1 000"}, {12345, "12 345"}, {99998, "99 998"}, {1234567, "1 234 567"}};
  for (auto& [n, want] : cases) EXPECT_EQ(groupedNumber(n), want);
  EXPECT_EQ(jobSummary(99998, 2), "完成 99 998 个，失败 2 个");
  EXPECT_EQ(jobSummary(5, 0), "完成 5 个");
  EXPECT_EQ(jobSummary(3, 1, 1997), "完成 3 个，跳过 1 997 个（已存在相同内容），失败 1 个");
  EXPECT_EQ(jobSummary(0, 0, 5, 2), "完成 0 个，跳过 3 个（已存在相同内容），跳过 2 个（本地已有同名文件）");
}

TEST(JobRecord, ComesBackAsItWasKept) {
  Job reading;
  reading.ID = "17";
  reading.Type = "upload";
  reading.Bucket = "b";
  reading.LocalPath = "/home/u/caf\xe9";  // not UTF-8: kept byte-exact
  reading.RemotePath = "up/caf/";
  reading.Reading = true;
  reading.Found = 12345;
  reading.Created = 1700000000;
  reading.UserPaused = true;
  // Starts as a copy, so it keeps the pause flag, the count found and the creation time of the
  // first record.
  Job ended = reading;
  ended.ID = "18";
  ended.Type = "download";
  ended.LocalPath = "/dl/x";
  ended.Reading = false;
  ended.WalkError = "未能读取文件夹 x/: refused";
  ended.ErrMsg = "完成 3 个；未能读取文件夹 x/: refused";
  ended.Ended = true;
  for (auto& job : {reading, ended}) {
    SCOPED_TRACE(job.ID);
    // through text, as a store keeps it
    auto back = decodeJob(nlohmann::json::parse(encodeJob(job).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(encodeJob(*back), encodeJob(job));
    // Compared apart from the encoded form: dump replaces invalid UTF-8, so a path written raw
    // into the JSON would come back altered.
    EXPECT_EQ(back->LocalPath, job.LocalPath);
  }
  // Three records that must be refused: an unknown type, a missing id, and a text where a boolean
  // belongs.
  for (auto bad : {R"({"id":"1","type":"move","bucket":"b","localPath":"","remotePath":"","reading":false,"found":0})",
                   R"({"type":"upload","bucket":"b","localPath":"","remotePath":"","reading":false,"found":0})",
                   R"({"id":"1","type":"upload","bucket":"b","localPath":"","remotePath":"","reading":"yes","found":0})"})
    EXPECT_FALSE(decodeJob(nlohmann::json::parse(bad))) << bad;
}

// A kill during the walk: the files found were listed (and kept) as they were found; the walk does
// not go on after the restart. The row says the reading was cut short and how many were found.
TEST(JobRecord, AWalkCutShortByTheEndOfTheProgramSaysSoAndOffersNoMore) {
  JobRig rig;
  Job cut;
  cut.ID = "42";
  cut.Type = "upload";
  cut.Bucket = "b";
  cut.LocalPath = "/src";
  cut.RemotePath = "up/";
  cut.Reading = true;
  cut.Found = 12345;
  // No tasks are restored with the job, so the 12 345 in the message comes from the record's own
  // Found and not from counting files.
  rig.manager.restoreJobs({encodeJob(cut)});
  auto job = rig.manager.jobOf("42");
  ASSERT_TRUE(job);
  EXPECT_FALSE(job->Reading);
  EXPECT_TRUE(job->ReadCut);
  EXPECT_EQ(job->ErrMsg, "读取文件夹时程序被关闭，只加入了已找到的 12 345 个文件");
  EXPECT_EQ(jobStatus(*job), "error");
  EXPECT_FALSE(rig.manager.addJobTasks("42", {})) << "nothing feeds it: no walk runs";
}

// The rows stream: for any series of changes, the deltas after any TransferRows answer, applied in
// order, give the TransferRows answer at the end: nothing lost, nothing extra.
TEST(TransferDeltas, AppliedAfterAnyRowsAnswerTheyGiveTheLastRows) {
  // Job rows name their id "ID" and rows of single files "id". The ids of both kinds share one map
  // below.
  auto keyOf = [](const nlohmann::json& row) {
    return row.contains("ID") ? row["ID"].get<std::string>() : row["id"].get<std::string>();
  };
  // A seed fixes the series of operations, though not the timing of the runs; its number is in the
  // trace so a failing series can be repeated.
  for (unsigned seed = 1; seed <= 16; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    JobRig rig;
    auto& m = rig.manager;
    // Few places keep some files waiting, so that operations meet waiting files as well as running
    // and ended ones.
    m.setConcurrency(2);
    std::mt19937 rng(seed);
    // The list must not be empty, since the remainder by zero is undefined; callers check this
    // first.
    auto pick = [&](auto& list) { return list[rng() % list.size()]; };
    // The first answer is an empty page at seq 0, so replaying every delta from nothing must also
    // lead to the final rows.
    std::vector<nlohmann::json> answers = {{{"seq", 0}, {"rows", nlohmann::json::array()}}};
    // Ids stay in these lists after a delete or a clear, so later operations also hit tasks and
    // jobs that are gone.
    std::vector<std::string> loose, jobs;
    int n = 0;
    for (int step = 0; step < 80; ++step) {
      const std::string name = (rng() % 3 == 0 ? "bad" : "ok") + std::to_string(n++);
      switch (rng() % 12) {
        case 0:
        case 1:
          m.AddTask("upload", "b", "/src/" + name, name, 10);
          // A new task is last in the snapshot, which is how its id is found.
          loose.push_back(m.snapshot().back()->ID);
          break;
        case 2:
          jobs.push_back(rig.job({name + "a", name + "b", name + "c"}, name + "/"));
          break;
        case 3:
          if (!jobs.empty()) m.endJobWalk(pick(jobs), {});
          break;
        case 4:
          if (!loose.empty()) m.PauseTask(pick(loose));
          break;
        case 5:
          if (!loose.empty()) m.ResumeTask(pick(loose));
          break;
        case 6:
          if (!loose.empty()) (rng() % 2 ? m.CancelTask(pick(loose)) : m.DeleteRecord(pick(loose)));
          break;
        case 7:
          if (!jobs.empty()) {
            auto id = pick(jobs);
            switch (rng() % 5) {
              case 0: m.PauseJob(id); break;
              case 1: m.ResumeJob(id); break;
              case 2: m.CancelJob(id); break;
              case 3: m.RetryFailed(id); break;
              case 4: m.DeleteJob(id); break;
            }
          }
          break;
        case 8:
          m.ClearFinished();
          break;
        case 9:
        case 10:
          m.pushDelta();
          break;
        case 11:
          // Kept with its seq, to be used below as one more starting point for the replay.
          answers.push_back(m.TransferRows());
          break;
      }
    }
    // Jobs left open by the random steps are closed here; ending a walk twice, or that of a
    // deleted job, has to do no harm.
    for (auto& id : jobs) m.endJobWalk(id, {});
    ASSERT_TRUE(eventually([&] { return m.activeCount() == 0; }));
    // Sends whatever changed since the last push. Without it the final rows could hold changes
    // that no delta carries.
    m.pushDelta();
    auto last = m.TransferRows();
    std::map<std::string, nlohmann::json> want;
    for (auto& row : last["rows"]) want[keyOf(row)] = row;

    std::vector<nlohmann::json> deltas;
    for (auto& text : rig.host.payloadsOf("TransferDelta")) deltas.push_back(nlohmann::json::parse(text));
    for (size_t i = 0; i < deltas.size(); ++i) ASSERT_EQ(deltas[i]["seq"], i + 1) << "numbered one by one";
    // The answer names the last delta it includes, and that must be the last one sent.
    ASSERT_EQ(last["seq"], deltas.size());
    for (auto& answer : answers) {
      std::map<std::string, nlohmann::json> rows;
      for (auto& row : answer["rows"]) rows[keyOf(row)] = row;
      for (auto& delta : deltas) {
        // Deltas up to the answer's seq are already part of its rows. Replaying them could bring
        // back a row that was removed since.
        if (delta["seq"] <= answer["seq"]) continue;
        // Removals come before changes, so an id found in both lists of one delta ends up present.
        for (auto& id : delta["removed"]) rows.erase(id.get<std::string>());
        for (auto& row : delta["changed"]) rows[keyOf(row)] = row;
      }
      // Both sides are maps sorted by id, so this compares the content of the rows and not their
      // order on the page.
      EXPECT_EQ(nlohmann::json(rows).dump(), nlohmann::json(want).dump()) << "after seq " << answer["seq"];
    }
  }
}

TEST(JobWalks, TheFirstFilesRunWhileTheWalkGoesOn) {
  JobRig rig;
  auto id = rig.manager.NewJob("upload", "b", "/src", "up/");
  bool startedDuringWalk = false;
  // The walk runs on its own thread and uses locals of this test by reference, so they may be read
  // only after waitForWalks has returned.
  rig.manager.startWalk(id, [&](std::stop_token) {
    rig.manager.addJobTasks(id, {{"/src/ok1", "up/ok1", 10, "/src"}});
    // the walk goes on only once the first file has started (or clearly never will)
    startedDuringWalk = eventually([&] { return rig.started > 0; });
    EXPECT_EQ(rig.manager.jobOf(id)->Reading, true);
    rig.manager.addJobTasks(id, {{"/src/ok2", "up/ok2", 10, "/src"}});
    rig.manager.endJobWalk(id, {});
  });
  rig.manager.waitForWalks();
  EXPECT_TRUE(startedDuringWalk);
  EXPECT_TRUE(eventually([&] { return rig.manager.jobOf(id)->Done == 2; }));
}

TEST(JobWalks, ACancelDuringTheWalkEndsItAndKeepsWhatWasFound) {
  JobRig rig;
  auto id = rig.manager.NewJob("upload", "b", "/src", "up/");
  // Starts as true, so that a walk which never ran would fail the test.
  bool fedAfterCancel = true;
  std::stop_token seen;
  rig.manager.startWalk(id, [&](std::stop_token stop) {
    rig.manager.addJobTasks(id, {{"/src/hold1", "up/hold1", 10, "/src"}, {"/src/hold2", "up/hold2", 10, "/src"}});
    // Called from inside the walk, so CancelJob must not wait for the walk to end; it would be
    // waiting for itself.
    EXPECT_EQ(rig.manager.CancelJob(id), "");
    // The token is kept so that the stop request can be checked after the walk is over.
    seen = stop;
    fedAfterCancel = rig.manager.addJobTasks(id, {{"/src/ok3", "up/ok3", 10, "/src"}});
    rig.manager.endJobWalk(id, {});
  });
  rig.manager.waitForWalks();
  EXPECT_FALSE(fedAfterCancel);
  EXPECT_TRUE(seen.stop_requested());
  auto job = rig.manager.jobOf(id);
  // The file offered after the cancel was refused and is not counted as found; the two before it
  // stay as cancelled.
  EXPECT_EQ(job->Found, 2);
  EXPECT_EQ(countsOf(*job), (Counts{2, 0, 0, 2, 0, 0, 0, 0}));
  EXPECT_EQ(jobStatus(*job), "canceled");
}

TEST(JobWalks, TheLocalWalkHandsEntriesOverAsItGoesAndStopsWhenAsked) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("walk-stream-" + std::to_string(::getpid()));
  // Clears leftovers of an earlier run with the same process id, which would change the number of
  // files.
  fs::remove_all(dir);
  // i % 4 spreads the files over four folders, ten in each, so the walk has to go through several
  // folders.
  for (int i = 0; i < 40; ++i) {
    fs::create_directories(dir / ("d" + std::to_string(i % 4)));
    std::ofstream(dir / ("d" + std::to_string(i % 4)) / ("f" + std::to_string(i))) << "x";
  }
  std::vector<std::string> keys;
  // Returning false stops the walk. At the tenth entry 10 < 10 is false, so exactly ten keys are
  // handed over.
  auto end = streamFolderUpload(dir, "up/", [&](FolderUploadEntry entry) {
    keys.push_back(entry.key);
    return keys.size() < 10;
  });
  EXPECT_TRUE(end.stopped);
  EXPECT_EQ(keys.size(), 10u);
  auto whole = folderUploadEntries(dir, "up/");
  ASSERT_EQ(whole.size(), 40u);
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], whole[i].key) << "the same order as the whole walk";
  fs::remove_all(dir);
}

// A chosen folder is one job at once; its files come in batches while nobody is signed in, so
// none runs and every one is counted as waiting.
TEST(JobWalks, AChosenFolderOfManyFilesIsOneJobRow) {
  namespace fs = std::filesystem;
  // The folder's own name becomes part of the keys, so the process id goes into the parent and the
  // keys stay predictable.
  const fs::path dir = fs::temp_directory_path() / ("walk-job-" + std::to_string(::getpid())) / "photos";
  fs::remove_all(dir.parent_path());
  fs::create_directories(dir);
  // Each file holds 4 bytes, which gives the 2400 expected for Size below.
  for (int i = 0; i < 600; ++i) std::ofstream(dir / ("p" + std::to_string(i) + ".jpg")) << "jpeg";
  testing::RecordingHost host;
  App app;
  app.startup(&host);
  auto queued = app.enqueueUploads({{dir.string(), "photos"}}, "b", "pics/");
  EXPECT_EQ(queued.folders, 1u);
  EXPECT_EQ(app.uploadsAnswer(queued, false), "");
  // The walk goes on after the folder has been queued; before this point Found and Waiting could
  // still be growing.
  app.transfers().waitForWalks();
  auto rows = app.TransferRows()["rows"];
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["Kind"], "job");
  EXPECT_EQ(rows[0]["RemotePath"], "pics/photos/");
  EXPECT_EQ(rows[0]["Reading"], false);
  EXPECT_EQ(rows[0]["Found"], 600);
  EXPECT_EQ(rows[0]["Waiting"], 600);
  EXPECT_EQ(rows[0]["Size"], 2400);
  // Starting at 590 of 600 leaves ten files, fewer than the 500 asked for, while the total still
  // covers the whole job.
  auto page = app.JobTasks(rows[0]["ID"], 590, 500, "");
  ASSERT_TRUE(page);
  EXPECT_EQ((*page)["total"], 600);
  EXPECT_EQ((*page)["tasks"].size(), 10u);
  EXPECT_EQ(host.payloadsOf("showToast"), std::vector<std::string>{R"({"text":"已加入上传队列","tone":"ok"})"});
  fs::remove_all(dir.parent_path());
}

TEST(RunPlaces, SmallFilesHavePlacesOfTheirOwnBesideTheLargeOnes) {
  struct Case {
    std::string name;
    int64_t n, runningLarge, runningSmall;
    // Queue positions of the first waiting file of each kind, lower being earlier; nullopt means
    // that none of that kind waits.
    std::optional<int64_t> firstLarge, firstSmall;
    RunKind want;
  };
  // With n = 3 there are 3 large places and 4 * 3 = 12 small ones. If both kinds have room, the
  // lower position wins: small at 2 goes before large at 5. With n lowered to 1, the 2 large and 5
  // small runs exceed the limits of 1 and 4, so nothing starts.
  const std::vector<Case> cases = {
      {"nothing waits", 3, 0, 0, std::nullopt, std::nullopt, RunKind::none},
      {"the earlier queued goes first", 3, 0, 0, 5, 2, RunKind::small},
      {"the earlier queued goes first, large", 3, 0, 0, 1, 2, RunKind::large},
      {"large places full: a small file still starts", 3, 3, 0, 1, 2, RunKind::small},
      {"small places full: a large file still starts", 3, 0, 12, 5, 2, RunKind::large},
      {"small files run beyond N, up to four times it", 3, 0, 11, std::nullopt, 2, RunKind::small},
      {"but no further", 3, 0, 12, std::nullopt, 2, RunKind::none},
      {"large files keep to N", 3, 3, 0, 1, std::nullopt, RunKind::none},
      {"a lowered N leaves surplus running", 1, 2, 5, 1, 2, RunKind::none},
  };
  for (auto& c : cases)
    EXPECT_EQ(nextToStart(c.n, c.runningLarge, c.runningSmall, c.firstLarge, c.firstSmall), c.want) << c.name;
  // The limit itself no longer counts as small. Sizes of 0 and below count as unknown and take a
  // large place, since such a file may turn out to be of any length.
  const std::vector<std::pair<int64_t, bool>> sizes = {
      {0, false}, {1, true}, {kSmallFileBytes - 1, true}, {kSmallFileBytes, false}, {-1, false}};
  for (auto& [size, small] : sizes) EXPECT_EQ(isSmallFile(size), small) << size;
}

TEST(RunPlaces, TheQueueRunsSmallFilesBesideLargeOnes) {
  JobRig rig;
  rig.manager.setConcurrency(1);
  for (int i = 0; i < 2; ++i) rig.manager.AddTask("upload", "b", "/big", "hold-big" + std::to_string(i), 0);
  // small files queued on their own keep the user's number of places; a folder job's get more
  for (int i = 0; i < 2; ++i) rig.manager.AddTask("upload", "b", "/s", "hold-lone" + std::to_string(i), 1000);
  auto job = rig.manager.NewJob("upload", "b", "/s", "s/");
  std::vector<TransferManager::JobFile> files;
  for (int i = 0; i < 6; ++i) files.push_back({"/s/" + std::to_string(i), "hold-small" + std::to_string(i), 1000, "/s"});
  ASSERT_TRUE(rig.manager.addJobTasks(job, std::move(files)));
  // The first part of the key is whether the task belongs to a job, so the two small files queued
  // on their own are counted with the large ones.
  std::map<std::pair<bool, Status>, int> seen;  // (small, status) -> tasks
  for (auto& task : rig.manager.snapshot()) ++seen[{!task->JobID.empty(), task->Status.load()}];
  // One place for the user's own queue: hold-big0 runs while hold-big1 and both lone files wait.
  // The job's six small files get 4 * 1 places, so 4 run and 2 wait.
  EXPECT_EQ(seen, (std::map<std::pair<bool, Status>, int>{{{false, Status::running}, 1},
                                                          {{false, Status::waiting}, 3},
                                                          {{true, Status::running}, 4},
                                                          {{true, Status::waiting}, 2}}));
  // The held runs end only when asked to stop, so they are stopped before the rig is torn down.
  rig.manager.stopActive(true);
}

}  // namespace
}  // namespace tarnwick
