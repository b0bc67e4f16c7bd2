// Downloads that wait for their archived object's restore: the schedule of looks, what each
// look decides, and the queue's waits against a scripted service, across restarts.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "transfer/queue_file.hpp"
#include "transfer/restore_wait.hpp"
#include "transfer/transfer_manager.hpp"
#include "unit/transfer_test_support.hpp"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;
using testing::eventually;

kodo::Error serviceError(int status, std::string text) {
  kodo::ErrorRecord record;
  record.status = status;
  return {kodo::Error::Kind::Service, std::move(text), record};
}

kodo::FileInfo classed(int type, int restoreStatus) {
  kodo::FileInfo info;
  info.Type = type;
  info.RestoreStatus = restoreStatus;
  return info;
}

TEST(RestoreWaitRules, LooksBackOffFromFiveSecondsToTenMinutes) {
  const std::vector<std::pair<int, int64_t>> cases = {{0, 5}, {1, 10}, {2, 20}, {6, 320}, {7, 600}, {8, 600}, {500, 600}};
  for (auto [attempt, want] : cases) EXPECT_EQ(restoreLookDelay(attempt), want) << attempt;

  // asked at 100: the attempts count from the ask; a look without an answer keeps its reason
  RestoreWait wait;
  scheduleNextLook(wait, RestoreMove::ask, 100);
  EXPECT_TRUE(wait.asked);
  EXPECT_EQ(wait.askedAt, 100);
  EXPECT_EQ(wait.nextLook, 105);
  scheduleNextLook(wait, RestoreMove::wait, 105);
  EXPECT_EQ(wait.nextLook, 115);
  scheduleNextLook(wait, RestoreMove::wait, 115, "connection reset");
  EXPECT_EQ(wait.nextLook, 135);
  EXPECT_EQ(wait.lastFailure, "connection reset");
  // an ask without an answer leaves the wait unasked; the next look decides again
  RestoreWait unanswered;
  scheduleNextLook(unanswered, afterAsk(std::unexpected(kodo::Error{kodo::Error::Kind::Transport, "timeout", std::nullopt})).move,
                   100, "timeout");
  EXPECT_FALSE(unanswered.asked);
  EXPECT_EQ(unanswered.nextLook, 110);
  // kept as written, and leniently read back
  auto back = restoreFromJson(nlohmann::json::parse(restoreJson(wait).dump()));
  EXPECT_EQ(restoreJson(back), restoreJson(wait));
  EXPECT_EQ(restoreFromJson(nlohmann::json::parse(R"({"days":9,"asked":"yes"})")).days, 1);
}

TEST(RestoreWaitRules, EachLookAndAskAnswerDecidesTheNextStep) {
  struct Case {
    std::string name;
    kodo::Result<kodo::FileInfo> stat;
    RestoreMove want;
    std::string why;
  };
  const kodo::Error reset{kodo::Error::Kind::Transport, "connection reset", std::nullopt};
  const std::vector<Case> cases = {
      {"archive, frozen", classed(2, 0), RestoreMove::ask, ""},
      {"deep archive, frozen", classed(3, 0), RestoreMove::ask, ""},
      {"archive, restoring: not asked again", classed(2, 1), RestoreMove::wait, ""},
      {"deep archive, restored", classed(3, 2), RestoreMove::go, ""},
      {"changed to standard meanwhile", classed(0, 0), RestoreMove::go, ""},
      {"archive IR reads directly", classed(4, 0), RestoreMove::go, ""},
      {"no answer", std::unexpected(reset), RestoreMove::wait, "connection reset"},
      {"service trouble", std::unexpected(serviceError(503, "service unavailable")), RestoreMove::wait, "service unavailable"},
      {"gone", std::unexpected(serviceError(612, "no such file or directory")), RestoreMove::fail, "no such file or directory"},
  };
  for (auto& c : cases) {
    auto d = decideRestore(c.stat);
    EXPECT_EQ(d.move, c.want) << c.name;
    EXPECT_EQ(d.why, c.why) << c.name;
  }
  EXPECT_EQ(afterAsk({}).move, RestoreMove::ask) << "asked: the wait counts from now";
  auto refused = afterAsk(std::unexpected(serviceError(403, "operation only allowed for archive or deep archive")));
  EXPECT_EQ(refused.move, RestoreMove::fail);
  EXPECT_EQ(refused.why, "解冻申请失败: operation only allowed for archive or deep archive");
  EXPECT_EQ(afterAsk(std::unexpected(reset)).move, RestoreMove::wait) << "the next look decides again";
}

// A scripted bucket: each key's class and restore state, the stats and asks it was sent, and
// restores that finish when the test says so.
struct ScriptedService {
  std::mutex mu;
  std::map<std::string, kodo::FileInfo> objects;
  std::vector<std::vector<std::string>> statBatches;
  std::multiset<std::string> asked;
  std::atomic<int64_t> clock{1'000'000};

  RestoreService service() {
    return {.stat =
                [this](const std::string&, const std::string&, const std::vector<std::string>& keys, std::stop_token) {
                  std::lock_guard lock(mu);
                  statBatches.push_back(keys);
                  std::vector<kodo::Result<kodo::FileInfo>> out;
                  for (auto& key : keys) {
                    auto at = objects.find(key);
                    if (at == objects.end())
                      out.push_back(std::unexpected(serviceError(612, "no such file or directory")));
                    else
                      out.push_back(at->second);
                  }
                  return out;
                },
            .ask =
                [this](const std::string&, const std::string&, const std::vector<std::string>& keys, int,
                       std::stop_token) {
                  std::lock_guard lock(mu);
                  std::vector<kodo::Result<void>> out;
                  for (auto& key : keys) {
                    asked.insert(key);
                    objects[key].RestoreStatus = 1;
                    out.push_back({});
                  }
                  return out;
                }};
  }
  void set(const std::string& key, int type, int restoreStatus) {
    std::lock_guard lock(mu);
    objects[key] = classed(type, restoreStatus);
  }
  void restoreAll() {
    std::lock_guard lock(mu);
    for (auto& [key, info] : objects)
      if (info.RestoreStatus == 1) info.RestoreStatus = 2;
  }
  size_t stats() {
    std::lock_guard lock(mu);
    return statBatches.size();
  }
  std::multiset<std::string> asks() {
    std::lock_guard lock(mu);
    return asked;
  }
  // A download reads an archived object only once it is restored, as the service allows.
  kodo::Result<void> run(Task& task) {
    std::lock_guard lock(mu);
    auto at = objects.find(task.RemotePath.load());
    if (at == objects.end()) return std::unexpected(serviceError(612, "no such file or directory"));
    if ((at->second.Type == 2 || at->second.Type == 3) && at->second.RestoreStatus != 2)
      return std::unexpected(serviceError(403, "archive unrestored"));
    return {};
  }
  TransferSeams seams() {
    return {.run = [this](Task& task, std::stop_token) { return run(task); },
            .openFolder = [](const std::string&) -> std::expected<void, std::string> { return {}; },
            .now = {},
            .forget = {},
            .restore = service(),
            .clock = [this] { return clock.load(); }};
  }
};

std::shared_ptr<Task> taskFor(TransferManager& manager, const std::string& key) {
  for (auto& t : manager.snapshot())
    if (t->RemotePath.load() == key) return t;
  return nullptr;
}

TEST(RestoreWaits, AFrozenObjectIsAskedOnceARestoringOneNeverAndBothDownloadWhenRestored) {
  ScriptedService bucket;
  bucket.set("cold", 2, 0);
  bucket.set("warm", 3, 1);  // restoring already, asked by someone else
  App app;
  testing::signInAs(app);
  TransferManager manager(app, bucket.seams());
  for (std::string key : {"cold", "warm", "gone"}) manager.AddTask("download", "bk", "/d/" + key, key);
  ASSERT_TRUE(eventually([&] {
    auto all = manager.snapshot();
    return std::ranges::all_of(all, [](auto& t) { return t->Status == TaskStatus::error; });
  }));
  EXPECT_EQ(taskFor(manager, "cold")->ErrMsg.load(), "archive unrestored");

  EXPECT_EQ(manager.WaitForRestore(taskFor(manager, "cold")->ID, 9), "解冻天数应在 1 到 7 之间");
  for (std::string key : {"cold", "warm", "gone"}) EXPECT_EQ(manager.WaitForRestore(taskFor(manager, key)->ID, 2), "");
  EXPECT_EQ(taskFor(manager, "cold")->Status.load(), TaskStatus::restoring);
  EXPECT_EQ(toJson(*taskFor(manager, "cold"))["status"], "restoring");
  const int64_t t0 = bucket.clock;
  manager.lookAtRestores();
  // one batched stat for the three, one ask for the frozen one only
  ASSERT_GE(bucket.stats(), 1u);
  EXPECT_EQ(bucket.statBatches[0], (std::vector<std::string>{"cold", "warm", "gone"}));
  EXPECT_EQ(bucket.asks(), (std::multiset<std::string>{"cold"}));
  EXPECT_EQ(taskFor(manager, "gone")->Status.load(), TaskStatus::error);
  EXPECT_EQ(taskFor(manager, "gone")->ErrMsg.load(), "no such file or directory");
  auto cold = taskFor(manager, "cold");
  auto warm = taskFor(manager, "warm");
  EXPECT_EQ(cold->Status.load(), TaskStatus::restoring);
  EXPECT_EQ(cold->restore.nextLook, t0 + 5);
  EXPECT_TRUE(cold->restore.asked);
  EXPECT_EQ(warm->restore.nextLook, t0 + 10);
  EXPECT_FALSE(warm->restore.asked);
  // what the row needs for the estimate of the end: the class looked at, and when this wait asked
  EXPECT_EQ(toJson(*cold)["restore"]["objectType"], 2);
  EXPECT_EQ(warm->restore.objectType, 3);
  EXPECT_EQ(manager.restoreAskedAt("bk", "cold"), t0);
  EXPECT_EQ(manager.restoreAskedAt("bk", "warm"), 0) << "a restore someone else asked for has no estimate";
  EXPECT_EQ(manager.restoreAskedAt("other", "cold"), 0);

  // nothing is due before its time
  const size_t stats = bucket.stats();
  bucket.clock = t0 + 4;
  manager.lookAtRestores();
  EXPECT_EQ(bucket.stats(), stats);
  // still restoring: looked at, not asked again, the next look further off
  bucket.clock = t0 + 5;
  manager.lookAtRestores();
  EXPECT_EQ(cold->restore.nextLook, t0 + 15);
  EXPECT_EQ(bucket.asks().size(), 1u);
  // restored: both download
  bucket.restoreAll();
  bucket.clock = t0 + 15;
  manager.lookAtRestores();
  ASSERT_TRUE(eventually([&] { return cold->Status == TaskStatus::done && warm->Status == TaskStatus::done; }));
  EXPECT_EQ(bucket.asks().size(), 1u);
  EXPECT_EQ(manager.restoreAskedAt("bk", "cold"), 0) << "the wait is over";
  EXPECT_EQ(manager.WaitForRestore(cold->ID, 1), "只有停下的下载任务可以解冻后继续");
}

// The program may stop after any look. Invariants, for a restart after each of them: the
// object is asked for once (never while it is restoring), the wait comes back as it was kept,
// and the file downloads exactly once, when restored.
TEST(RestoreWaits, ARestartAfterAnyLookKeepsTheWaitAndNeverAsksTwice) {
  constexpr int kLooks = 4;  // ask, restoring, restoring, restored
  for (int stopAfter = 0; stopAfter <= kLooks; ++stopAfter) {
    SCOPED_TRACE("restart after look " + std::to_string(stopAfter));
    const fs::path folder = fs::temp_directory_path() /
                            ("tarnwick-restores-" + std::to_string(::getpid()) + "-" + std::to_string(stopAfter));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    ScriptedService bucket;
    bucket.set("cold", 2, 0);
    int runs = 0;
    auto seams = bucket.seams();
    seams.run = [&](Task& task, std::stop_token) {
      ++runs;
      return bucket.run(task);
    };
    auto look = [&](TransferManager& manager, int n) {
      bucket.clock = 1'000'000 + 1000 * n;  // each look well after the last one's next
      if (n == 3) bucket.restoreAll();
      manager.lookAtRestores();
    };
    RestoreWait kept;
    int n = 0;
    {
      App app;
      testing::signInAs(app);
      TransferManager manager(app, seams);
      manager.attachStateFolder(folder.string());
      manager.AddTask("download", "bk", (folder / "cold").string(), "cold");
      ASSERT_TRUE(eventually([&] { return taskFor(manager, "cold")->Status == TaskStatus::error; }));
      ASSERT_EQ(manager.WaitForRestore(taskFor(manager, "cold")->ID, 3), "");
      for (; n < stopAfter; ++n) look(manager, n);
      if (stopAfter == kLooks) {
        ASSERT_TRUE(eventually([&] { return taskFor(manager, "cold")->Status == TaskStatus::done; }));
      }
      kept = taskFor(manager, "cold")->restore;
      ASSERT_TRUE(manager.flushQueue(std::chrono::seconds(5)));
    }
    App app;
    testing::signInAs(app);
    TransferManager manager(app, seams);
    manager.attachStateFolder(folder.string());
    auto cold = taskFor(manager, "cold");
    ASSERT_TRUE(cold);
    if (stopAfter < kLooks) {
      ASSERT_EQ(cold->Status.load(), TaskStatus::restoring);
      EXPECT_EQ(restoreJson(cold->restore), restoreJson(kept));
      EXPECT_EQ(cold->restore.days, 3);
    }
    for (; n < kLooks; ++n) look(manager, n);
    ASSERT_TRUE(eventually([&] { return cold->Status == TaskStatus::done; }));
    EXPECT_EQ(bucket.asks(), (std::multiset<std::string>{"cold"}));
    EXPECT_EQ(runs, 2) << "the failed first run and the one download after the restore";
    fs::remove_all(folder);
  }
}

// A move or copy of archived objects queued to wait for their restores: the restore is asked
// once for the frozen object and never for the one already restoring, a refused restore ends the
// task with the service's reason, and each runs once, after a restart, when restored.
TEST(RestoreWaits, AMoveOrCopyQueuedAfterRestoreAsksOnceAndRunsOnceAcrossARestart) {
  for (std::string type : {"move", "copy"}) {
    SCOPED_TRACE(type);
    const fs::path folder = fs::temp_directory_path() / ("tarnwick-restores-" + type + "-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all);
    ScriptedService bucket;
    bucket.set("cold", 2, 0);
    bucket.set("warm", 3, 1);
    bucket.set("odd", 2, 0);  // the service refuses its restore
    bucket.objects["cold"].Fsize = 26;
    std::multiset<std::string> ran;
    auto seams = bucket.seams();
    auto ask = seams.restore.ask;
    seams.restore.ask = [&, ask](const std::string& ak, const std::string& b, const std::vector<std::string>& keys,
                                 int days, std::stop_token stop) {
      std::vector<kodo::Result<void>> out;
      for (auto& key : keys) {
        if (key != "odd") {
          out.push_back(ask(ak, b, {key}, days, stop).front());
          continue;
        }
        std::lock_guard lock(bucket.mu);
        bucket.asked.insert(key);
        out.push_back(std::unexpected(serviceError(403, "not archived")));
      }
      return out;
    };
    seams.run = [&](Task& task, std::stop_token) {
      ran.insert(task.RemotePath.load() + ">" + task.DestBucket + ":" + task.DestKey);
      return bucket.run(task);
    };
    {
      App app;
      testing::signInAs(app);
      TransferManager manager(app, seams);
      manager.attachStateFolder(folder.string());
      EXPECT_EQ(manager.QueueAfterRestore(type, "bk", "bk", {{"cold", "c/cold", false}}, 8), "解冻天数应在 1 到 7 之间");
      EXPECT_EQ(manager.QueueAfterRestore("delete", "bk", "bk", {{"cold", "c/cold", false}}, 1), "只能移动或复制");
      EXPECT_EQ(manager.QueueAfterRestore(type, "bk", "bk", {{"dir/", "c/dir/", false}}, 1), "只能逐个文件解冻后继续");
      EXPECT_TRUE(manager.snapshot().empty()) << "nothing queued from a refused call";
      ASSERT_EQ(manager.QueueAfterRestore(type, "bk", "dst",
                                          {{"cold", "c/cold", true}, {"warm", "c/warm", false}, {"odd", "c/odd", false}}, 2),
                "");
      for (auto& t : manager.snapshot()) EXPECT_EQ(t->Status.load(), TaskStatus::restoring);
      manager.lookAtRestores();
      EXPECT_EQ(bucket.asks(), (std::multiset<std::string>{"cold", "odd"})) << "the restoring one is not asked";
      EXPECT_EQ(taskFor(manager, "odd")->Status.load(), TaskStatus::error);
      EXPECT_EQ(taskFor(manager, "odd")->ErrMsg.load(), "解冻申请失败: not archived");
      EXPECT_TRUE(ran.empty()) << "nothing runs before its restore";
      EXPECT_EQ(taskFor(manager, "cold")->Size.load(), 26) << "a waiting row shows the object's size";
      ASSERT_TRUE(manager.flushQueue(std::chrono::seconds(5)));
    }
    App app;
    testing::signInAs(app);
    TransferManager manager(app, seams);
    manager.attachStateFolder(folder.string());
    auto cold = taskFor(manager, "cold");
    ASSERT_TRUE(cold);
    EXPECT_EQ(cold->Status.load(), TaskStatus::restoring);
    EXPECT_EQ(cold->Type, type);
    EXPECT_TRUE(cold->Overwrite.load()) << "the user's choice to replace is kept";
    EXPECT_TRUE(cold->restore.asked);
    EXPECT_EQ(cold->restore.days, 2);
    EXPECT_EQ(cold->Size.load(), 26);
    bucket.restoreAll();
    bucket.clock = bucket.clock + 10'000;
    manager.lookAtRestores();
    ASSERT_TRUE(eventually([&] {
      return taskFor(manager, "cold")->Status == TaskStatus::done && taskFor(manager, "warm")->Status == TaskStatus::done;
    }));
    EXPECT_EQ(bucket.asks(), (std::multiset<std::string>{"cold", "odd"})) << "not asked again after the restart";
    EXPECT_EQ(ran, (std::multiset<std::string>{"cold>dst:c/cold", "warm>dst:c/warm"}));
    EXPECT_EQ(toJson(*taskFor(manager, "warm"))["dstKey"], "c/warm");
    fs::remove_all(folder);
  }
}

TEST(RestoreWaits, RowsOfEarlierVersionsAndWaitingRowsDecode) {
  auto row = nlohmann::json::parse(
      R"({"id":"t","type":"download","status":"restoring","progress":0,"localPath":"/a","remotePath":"a",)"
      R"("bucket":"b","size":1,"current":0,"errMsg":"","conflict":false,"overwrite":false,)"
      R"("restore":{"days":2,"asked":true,"attempt":3,"nextLook":1234,"askedAt":1000,"lastFailure":""}})");
  auto task = decodeTask(row, true);
  ASSERT_TRUE(task) << task.error().text;
  EXPECT_EQ((*task)->Status.load(), TaskStatus::restoring) << "a wait is not turned into a waiting download";
  EXPECT_EQ((*task)->restore.nextLook, 1234);
  EXPECT_EQ((*task)->restore.days, 2);
  row["type"] = "upload";
  EXPECT_FALSE(decodeTask(row, true)) << "an upload never waits for a restore";
}

}  // namespace
}  // namespace tarnwick
